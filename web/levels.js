// The Levels panel: the reduced term values E − ((B+C)/2)·J(J+1) of one upper state
// against J, one curve for each Ka and Kc parity (calculated), with the levels that the
// observations give as dots; below them the share of the other vibrational states in
// each level's eigenvector. A perturbation shows as a curve that bends where another
// state's level comes near, the share of that state rising there, and observed dots
// leaving the curve as the fit fails to follow them. A click on a level takes it to the
// Check panel.

import {plainNumbers, signed} from './format.js';
import uPlot from './lib/uPlot.esm.js';

const $ = (id) => document.getElementById(id);

// Colours of the curves by Ka, cycling past twelve (each curve is labelled with its Ka).
const KA_COLOURS = [
  '#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2', '#7f7f7f',
  '#bcbd22', '#393b79', '#637939'
];
export const kaColour = (ka) => KA_COLOURS[ka % KA_COLOURS.length];

const MIX_FLOOR = 1e-4;  // %, the bottom of the mixing plot's logarithmic axis
const DECADES = [1e-4, 1e-3, 0.01, 0.1, 1, 10, 100];

export class LevelsPanel {
  constructor(page, {getLevels, onChoose}) {
    this.page = page;
    this.getLevels = getLevels;
    this.onChoose = onChoose;
    this.data = null;
    this.energyPlot = null;
    this.residualPlot = null;
    this.mixingPlot = null;
    for (const id of ['lv-state', 'lv-ka-min', 'lv-ka-max'])
      $(id).addEventListener('change', () => this.refresh('state').catch((e) => this.report(e)));
    new ResizeObserver(() => {
      const width = $('lv-energy').clientWidth;
      for (const plot of [this.energyPlot, this.residualPlot, this.mixingPlot])
        if (plot && width > 0 && width !== plot.width) plot.setSize({width, height: plot.height});
    }).observe($('lv-energy'));
  }

  report(e) { $('lv-status').textContent = e.message || String(e); }

  clearWindow() {}

  async refresh() {
    const state = Number($('lv-state').value);
    const jmin = Number($('jmin').value), jmax = Number($('jmax').value);
    const answer = await this.getLevels(state, jmin, jmax, this.page.constants);
    this.data = shape(answer);
    // Ka from 0 to the largest observed (at least 4) at first: the levels of higher Ka
    // lie far above and would squeeze the others into a few pixels.
    if ($('lv-ka-max').value === '') {
      const observed = this.data.observed.map((o) => o.Ka);
      $('lv-ka-max').value = Math.max(4, ...observed);
    }
    const kaMin = Number($('lv-ka-min').value), kaMax = Number($('lv-ka-max').value);
    this.data.levels = this.data.levels.filter((l) => l.ka >= kaMin && l.ka <= kaMax);
    this.data.observed = this.data.observed.filter((o) => o.Ka >= kaMin && o.Ka <= kaMax);
    this.draw();
    const d = this.data;
    $('lv-status').textContent =
        `state ${state}: ${d.levels.length} levels of J ${jmin}..${jmax}, Ka ${kaMin}..${kaMax}` +
        ` (constants of ${
            answer.constants === 'fitted' ? 'fit ' + answer.fit_run : 'the parameter files'}), ` +
        `${d.observed.length} observed; reduced by (B+C)/2 = ${
            answer.half_b_plus_c.toFixed(6)} cm⁻¹ of ` +
        `the parameter files`;
    $('panel-levels').dataset.drawn = String(Number($('panel-levels').dataset.drawn || 0) + 1);
  }

  draw() {
    const d = this.data;
    const width = $('lv-energy').clientWidth || 800;
    const xs = [];
    for (let j = d.jmin; j <= d.jmax; ++j) xs.push(j);
    // One curve per (Ka, Ka + Kc - J): the calculated reduced energies and the mixing.
    const curves = [...new Set(d.levels.map((l) => `${l.ka} ${l.ka + l.kc - l.j}`))].map((k) => {
      const [ka, parity] = k.split(' ').map(Number);
      return {ka, parity, reduced: xs.map(() => null), other: xs.map(() => null)};
    });
    const curveOf = new Map(curves.map((c, i) => [`${c.ka} ${c.parity}`, i]));
    for (const l of d.levels) {
      if (l.divergent) continue;
      const c = curves[curveOf.get(`${l.ka} ${l.ka + l.kc - l.j}`)];
      c.reduced[l.j - d.jmin] = l.reduced;
      c.other[l.j - d.jmin] = Math.max(MIX_FLOOR, 100 * (1 - l.mixing[d.state - 1]));
    }
    const series = (c) => ({
      label: `Ka ${c.ka}${c.parity ? ', Ka+Kc = J+1' : ''}`,
      stroke: kaColour(c.ka),
      width: 1.5,
      dash: c.parity ? [6, 4] : undefined,
      points: {show: true, size: 4},
      spanGaps: false,
    });
    const panel = this;
    const energyOptions = {
      width,
      height: 420,
      scales: {x: {time: false, range: (u, lo, hi) => [lo - 0.5, hi + 1.2]}, y: {}},
      series: [{label: 'J'}, ...curves.map(series)],
      axes: [
        {label: 'J', values: plainNumbers, incrs: [1, 2, 5, 10, 20, 50]},
        {label: 'E − (B+C)/2·J(J+1) / cm⁻¹', values: plainNumbers, size: 80},
      ],
      legend: {show: false},
      cursor: {points: {show: false}, drag: {x: true, y: true, uni: 20}, sync: {key: 'levels'}},
      hooks: {
        draw: [(u) => panel.drawObserved(u, curves)],
        setCursor: [(u) => panel.hover(u)],
      },
    };
    const energyData = [xs, ...curves.map((c) => c.reduced)];
    if (this.energyPlot) this.energyPlot.destroy();
    $('lv-energy').replaceChildren();
    this.energyPlot = new uPlot(energyOptions, energyData, $('lv-energy'));
    this.bindClick(this.energyPlot);

    // Observed minus calculated, where a perturbation the constants do not follow
    // stands out from the scatter of the measurements.
    const residuals = [];
    const calc = new Map(d.levels.map((l) => [`${l.j} ${l.ka} ${l.kc}`, l]));
    for (const o of d.observed) {
      const c = calc.get(`${o.J} ${o.Ka} ${o.Kc}`);
      if (c && !c.divergent) residuals.push({...o, residual: o.E - c.energy});
    }
    const largest = Math.max(1e-3, ...residuals.map((r) => Math.abs(r.residual)));
    if (this.residualPlot) this.residualPlot.destroy();
    $('lv-residual').replaceChildren();
    this.residualPlot = new uPlot(
        {
          width,
          height: 200,
          scales: {
            x: {time: false, range: (u, lo, hi) => [lo - 0.5, hi + 1.2]},
            y: {auto: false, range: [-1.25 * largest, 1.25 * largest]},
          },
          series: [{label: 'J'}, {stroke: 'transparent', points: {show: false}}],
          axes: [
            {label: 'J', values: plainNumbers, incrs: [1, 2, 5, 10, 20, 50]},
            {label: 'obs − calc / cm⁻¹', values: plainNumbers, size: 80},
          ],
          legend: {show: false},
          cursor: {points: {show: false}, sync: {key: 'levels'}},
          hooks: {
            draw: [(u) => {
              const {ctx, bbox} = u;
              ctx.save();
              ctx.strokeStyle = '#999';
              ctx.beginPath();
              const zero = Math.round(u.valToPos(0, 'y', true)) + 0.5;
              ctx.moveTo(bbox.left, zero);
              ctx.lineTo(bbox.left + bbox.width, zero);
              ctx.stroke();
              for (const r of residuals)
                dot(ctx, u.valToPos(r.J, 'x', true), u.valToPos(r.residual, 'y', true), r.Ka,
                    r.from);
              ctx.restore();
            }],
          },
        },
        [xs, xs.map(() => null)], $('lv-residual'));
    $('lv-residual-note').textContent = residuals.length ?
        `Observed minus calculated levels (${residuals.length}), colour by Ka.` :
        'No observed level of this state in the range yet.';

    if (this.mixingPlot) this.mixingPlot.destroy();
    this.mixingPlot = null;
    $('lv-mixing').replaceChildren();
    $('lv-mixing-note').textContent = d.nv === 1 ?
        'One vibrational state in the band file: every level is of it alone.' :
        'Share of the other vibrational states in each calculated level (logarithmic; ' +
            `${MIX_FLOOR} % and below at the bottom).`;
    if (d.nv > 1) {
      this.mixingPlot = new uPlot(
          {
            width,
            height: 260,
            scales: {
              x: {time: false, range: (u, lo, hi) => [lo - 0.5, hi + 1.2]},
              y: {distr: 3, log: 10, auto: false, range: [MIX_FLOOR, 100]}
            },
            series: [{label: 'J'}, ...curves.map(series)],
            axes: [
              {label: 'J', values: plainNumbers, incrs: [1, 2, 5, 10, 20, 50]},
              {
                label: 'other states / %',
                size: 80,
                splits: () => DECADES,
                values: (u, splits) => splits.map((v) => (v == null ? '' : String(v))),
              },
            ],
            legend: {show: false},
            cursor: {points: {show: false}, sync: {key: 'levels'}},
            hooks: {setCursor: [(u) => panel.hover(u)]},
          },
          [xs, ...curves.map((c) => c.other)], $('lv-mixing'));
      this.bindClick(this.mixingPlot);
    }
  }

  // Observed levels as dots of their Ka's colour (a term value of the file: a square),
  // and the Ka of each curve at its right end.
  drawObserved(u, curves) {
    const d = this.data;
    const ctx = clippedToPlot(u);
    const dpr = devicePixelRatio;
    for (const o of d.observed)
      dot(ctx, u.valToPos(o.J, 'x', true), u.valToPos(o.reduced, 'y', true), o.Ka, o.from);
    ctx.font = `${11 * dpr}px system-ui, sans-serif`;
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';  // beyond the curve's end, whatever the axes' drawing left set
    for (const c of curves) {
      if (c.parity) continue;  // the pair's label once, at the Ka + Kc = J curve
      let last = c.reduced.length - 1;
      while (last >= 0 && c.reduced[last] === null) --last;
      if (last < 0) continue;
      ctx.fillStyle = kaColour(c.ka);
      ctx.fillText(
          `Ka ${c.ka}`, u.valToPos(d.jmin + last, 'x', true) + 6 * dpr,
          u.valToPos(c.reduced[last], 'y', true));
    }
    ctx.restore();
  }

  // The level nearest the pointer at the J under it, named with its mixing and its
  // observations.
  nearest(u) {
    const {left, top} = u.cursor;
    if (left == null || left < 0 || !this.data) return null;
    const j = Math.round(u.posToVal(left, 'x'));
    const y = u === this.energyPlot ? u.posToVal(top, 'y') : null;
    let best = null, distance = Infinity;
    for (const l of this.data.levels) {
      if (l.j !== j || l.divergent) continue;
      const value = y === null ? 100 * (1 - l.mixing[this.data.state - 1]) : l.reduced;
      const here = y === null ? u.posToVal(top, 'y') : y;
      const dd = y === null ?
          Math.abs(Math.log10(Math.max(value, MIX_FLOOR)) - Math.log10(Math.max(here, MIX_FLOOR))) :
          Math.abs(value - here);
      if (dd < distance) [best, distance] = [l, dd];
    }
    return best;
  }

  hover(u) {
    const l = this.nearest(u);
    if (!l) return;
    const d = this.data;
    const seen = d.observed.filter((o) => o.J === l.j && o.Ka === l.ka && o.Kc === l.kc);
    const mixing = l.mixing.map((w, i) => ({w, i}))
                       .filter(({w}) => w >= 5e-5)
                       .sort((a, b) => b.w - a.w)
                       .map(({w, i}) => `state ${i + 1} ${(100 * w).toFixed(w > 0.9995 ? 3 : 2)} %`)
                       .join(', ');
    $('lv-hover').textContent =
        `state ${d.state} ${l.j} ${l.ka} ${l.kc}: E ${l.energy.toFixed(4)} cm⁻¹ ` +
        `(reduced ${l.reduced.toFixed(4)}); mixing ${mixing}` +
        (seen.length ?
             `; observed ${
                 seen.map((o) => `${o.E.toFixed(4)} (${signed(o.E - l.energy)})`).join(', ')}` :
             '; not observed');
  }

  bindClick(u) {
    onClick(u.over, () => {
      const l = this.nearest(u);
      if (l) this.onChoose({state: this.data.state, J: l.j, Ka: l.ka, Kc: l.kc});
    });
  }
}

// The canvas of a uPlot plot, its state saved and clipped to the plotting area, for
// marks drawn in a draw hook (the caller restores it).
export function clippedToPlot(u) {
  const {ctx, bbox} = u;
  ctx.save();
  ctx.beginPath();
  ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
  ctx.clip();
  return ctx;
}

// Calls `handler` for a click on `element` that is not the end of a drag (the pointer
// moved at most 3 pixels between the button's press and its release).
export function onClick(element, handler) {
  let down = null;
  element.addEventListener('mousedown', (e) => {
    down = [e.clientX, e.clientY];
  });
  element.addEventListener('mouseup', (e) => {
    if (!down || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 3) return;
    down = null;
    handler(e);
  });
}

// An observed level at canvas position (x, y): a dot of its Ka's colour, a square for a
// term value of the file.
function dot(ctx, x, y, ka, from) {
  const dpr = devicePixelRatio;
  ctx.fillStyle = kaColour(ka);
  ctx.strokeStyle = '#000';
  ctx.lineWidth = dpr;
  ctx.beginPath();
  if (from === 'level')
    ctx.rect(x - 4 * dpr, y - 4 * dpr, 8 * dpr, 8 * dpr);
  else
    ctx.arc(x, y, 4.5 * dpr, 0, 2 * Math.PI);
  ctx.fill();
  ctx.stroke();
}

// The answer of /api/levels as objects, with the reduced energies.
function shape(a) {
  const h = a.half_b_plus_c;
  const reduce = (j, e) => e - h * j * (j + 1);
  const levels = a.levels.map(
      ([j, ka, kc, energy, divergent, mixing]) =>
          ({j, ka, kc, energy, divergent, mixing, reduced: reduce(j, energy)}));
  const observed = a.observed.map((o) => ({...o, reduced: reduce(o.J, o.E)}));
  return {
    state: a.state,
    jmin: a.j.first,
    jmax: a.j.last,
    nv: levels.length ? levels[0].mixing.length : 1,
    levels,
    observed,
  };
}
