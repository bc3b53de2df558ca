// The residuals of a fit: obs − calc against J, one plot per state (state 0 the ground
// state's term values), coloured by Ka, as qvfit's figure draws them: the levels of one
// J spread across it by Ka, lines hollow and term values filled, data left out by the
// rejection grey and crossed, and the axis reaching what shows the data rather than
// their worst point (the larger of five robust standard deviations and the 98th
// percentile of |obs − calc|), residuals beyond it arrows at its edge. A click on a
// line's mark shows that line in the spectrum.

import {plainNumbers, signed} from './format.js';
import {clippedToPlot, kaColour, onClick} from './levels.js';
import uPlot from './lib/uPlot.esm.js';

const $ = (id) => document.getElementById(id);

// A residual's level or transition (the first of a blend).
export const residualLabel = (r) => `${r.upper.J} ${r.upper.Ka} ${r.upper.Kc}` +
    (r.kind === 'line' ? ` ← ${r.lower.J} ${r.lower.Ka} ${r.lower.Kc}` : '');

// The half-height of a panel's axis (cm⁻¹) for residuals d of its used data.
function axisReach(d) {
  const a = d.map(Math.abs).sort((x, y) => x - y);
  if (a.length === 0) return 1e-3;
  const at = (q) => a[Math.min(a.length - 1, Math.floor(q * (a.length - 1) + 0.5))];
  return Math.max(1e-5, 5 * 1.4826 * at(0.5), at(0.98)) * 1.15;
}

export class ResidualsPanel {
  // onShowLine(residual): a line's mark clicked; describe(residual): its label (a
  // blend's every transition).
  constructor({onShowLine, describe = residualLabel}) {
    this.onShowLine = onShowLine;
    this.describe = describe;
    this.plots = [];
    this.groups = [];
    new ResizeObserver(() => {
      const width = $('fit-residuals').clientWidth;
      for (const p of this.plots)
        if (width > 0 && width !== p.width) p.setSize({width, height: p.height});
    }).observe($('fit-residuals'));
  }

  // The residuals of a fit's result (/api/fit/result).
  show(result) {
    for (const p of this.plots) p.destroy();
    this.plots = [];
    $('fit-residuals').replaceChildren();
    const byState = new Map();
    // Intensities (cm⁻² atm⁻¹) have no place on an axis of cm⁻¹: counted in the legend.
    const intensities = result.residuals.filter((r) => r.kind === 'intensity').length;
    for (const r of result.residuals) {
      if (r.kind === 'intensity') continue;
      const s = r.upper.state;
      if (!byState.has(s)) byState.set(s, []);
      byState.get(s).push({...r, residual: r.obs - r.calc});
    }
    this.groups = [...byState.entries()].sort((a, b) => a[0] - b[0]);
    const width = $('fit-residuals').clientWidth || 800;
    for (const [state, rows] of this.groups) {
      // Each J's data spread across ±0.35 by Ka and Kc, so that none hides another.
      const byJ = new Map();
      for (const r of rows) {
        if (!byJ.has(r.upper.J)) byJ.set(r.upper.J, []);
        byJ.get(r.upper.J).push(r);
      }
      for (const same of byJ.values()) {
        same.sort(
            (a, b) => a.upper.Ka - b.upper.Ka || a.upper.Kc - b.upper.Kc ||
                (a.lower ? a.lower.J - b.lower.J : 0));
        same.forEach((r, i) => {
          r.x = r.upper.J + (same.length > 1 ? 0.7 * (i / (same.length - 1) - 0.5) : 0);
        });
      }
      const used = rows.filter((r) => r.used && !r.rejected);
      const reach = axisReach(used.map((r) => r.residual));
      const rms = Math.sqrt(
          used.reduce((s, r) => s + r.residual * r.residual, 0) / Math.max(1, used.length));
      const lines = rows.filter((r) => r.kind === 'line').length;
      const beyond = rows.filter((r) => Math.abs(r.residual) > reach).length;
      const js = rows.map((r) => r.upper.J);
      const title = document.createElement('p');
      title.className = 'plot-title';
      title.textContent = `${state === 0 ? 'state 0 (ground)' : 'state ' + state}: ` +
          [
            lines ? `${lines} line${lines === 1 ? '' : 's'}` : '',
            rows.length - lines ?
                `${rows.length - lines} term value${rows.length - lines === 1 ? '' : 's'}` :
                ''
          ].filter((t) => t)
              .join(', ') +
          `, rms ${rms.toPrecision(3)} cm⁻¹ of ${used.length} used` +
          (beyond ? `; ${beyond} beyond the axis (arrows)` : '');
      $('fit-residuals').append(title);
      const holder = document.createElement('div');
      $('fit-residuals').append(holder);
      const panel = this;
      const plot = new uPlot(
          {
            width,
            height: 240,
            scales: {
              x: {
                time: false,
                auto: false,
                range: [Math.min(...js) - 0.6, Math.max(...js) + 0.6],
              },
              y: {auto: false, range: [-reach, reach]},
            },
            series: [{label: 'J'}, {stroke: 'transparent', points: {show: false}}],
            axes: [
              {label: 'J (upper level)', values: plainNumbers, incrs: [1, 2, 5, 10, 20, 50]},
              {label: 'obs − calc / cm⁻¹', values: plainNumbers, size: 80, space: 24},
            ],
            legend: {show: false},
            cursor: {points: {show: false}, drag: {x: false, y: false}},
            hooks: {
              draw: [(u) => drawResiduals(u, rows, reach)],
              setCursor: [(u) => panel.hover(u, rows)],
            },
          },
          [[Math.min(...js) - 0.6, Math.max(...js) + 0.6], [null, null]], holder);
      plot.rows = rows;
      this.plots.push(plot);
      this.bindClick(plot, rows);
    }
    const kas = [...new Set(result.residuals.map((r) => r.upper.Ka))].sort((a, b) => a - b);
    const legend = $('fit-residuals-legend');
    legend.replaceChildren('Ka′: ');
    for (const ka of kas) {
      const s = document.createElement('span');
      s.style.color = kaColour(ka);
      s.textContent = `● ${ka}  `;
      legend.append(s);
    }
    legend.append(
        '○ a line, ● a term value; grey ✕ left out (rejected); the grey band ± the rms σ ' +
        'of the used data. Click a line to see it in the spectrum.' +
        (intensities ? ` The ${intensities} intensities fitted are not drawn.` : ''));
    $('fit-residuals').dataset.drawn = String(Number($('fit-residuals').dataset.drawn || 0) + 1);
  }

  // The mark nearest the pointer, within 8 pixels.
  nearest(u, rows) {
    const {left, top} = u.cursor;
    if (left == null || left < 0) return null;
    const reach = u.scales.y.max;
    let best = null, distance = 8;
    for (const r of rows) {
      const y = Math.max(-reach, Math.min(reach, r.residual));
      const d = Math.hypot(u.valToPos(r.x, 'x') - left, u.valToPos(y, 'y') - top);
      if (d < distance) [best, distance] = [r, d];
    }
    return best;
  }

  hover(u, rows) {
    const r = this.nearest(u, rows);
    if (!r) return;
    $('fit-residuals-hover').textContent = `state ${r.upper.state} ${this.describe(r)}: obs ${
        r.obs.toFixed(5)}, calc ${r.calc.toFixed(5)} cm⁻¹, obs − calc ${signed(r.residual, 6)} (${
        (r.residual / r.sigma).toFixed(1)} σ)${r.rejected ? ', rejected' : ''}${
        r.used ? '' : ', not used'}`;
  }

  bindClick(u, rows) {
    onClick(u.over, () => {
      const r = this.nearest(u, rows);
      if (r && r.kind === 'line') this.onShowLine(r);
    });
  }
}

// The marks of one panel: the band of ± the rms σ, the zero line, each datum at its
// spread J.
function drawResiduals(u, rows, reach) {
  const ctx = clippedToPlot(u), bbox = u.bbox;
  const dpr = devicePixelRatio;
  const used = rows.filter((r) => r.used && !r.rejected);
  const band =
      Math.sqrt(used.reduce((s, r) => s + r.sigma * r.sigma, 0) / Math.max(1, used.length));
  const top = u.valToPos(Math.min(band, reach), 'y', true);
  const bottom = u.valToPos(-Math.min(band, reach), 'y', true);
  ctx.fillStyle = 'rgba(0, 0, 0, 0.07)';
  ctx.fillRect(bbox.left, top, bbox.width, bottom - top);
  ctx.strokeStyle = '#999';
  ctx.lineWidth = dpr;
  ctx.beginPath();
  const zero = Math.round(u.valToPos(0, 'y', true)) + 0.5;
  ctx.moveTo(bbox.left, zero);
  ctx.lineTo(bbox.left + bbox.width, zero);
  ctx.stroke();
  for (const r of rows) {
    const x = u.valToPos(r.x, 'x', true);
    const out = Math.abs(r.residual) > reach;
    const y = u.valToPos(out ? Math.sign(r.residual) * reach : r.residual, 'y', true);
    const grey = r.rejected || !r.used;
    const colour = grey ? '#999' : kaColour(r.upper.Ka);
    ctx.strokeStyle = colour;
    ctx.fillStyle = colour;
    ctx.lineWidth = 1.5 * dpr;
    ctx.beginPath();
    if (out) {  // an arrow inside the edge, pointing the way the residual lies
      const inward = Math.sign(r.residual) * dpr;  // canvas y grows downwards
      ctx.moveTo(x, y + 2 * inward);
      ctx.lineTo(x - 4 * dpr, y + 10 * inward);
      ctx.lineTo(x + 4 * dpr, y + 10 * inward);
      ctx.closePath();
      ctx.fill();
    } else {
      ctx.arc(x, y, 3.5 * dpr, 0, 2 * Math.PI);
      if (r.kind === 'level') ctx.fill();
      ctx.stroke();
    }
    if (grey) {
      const c = 4 * dpr;
      ctx.beginPath();
      ctx.moveTo(x - c, y - c);
      ctx.lineTo(x + c, y + c);
      ctx.moveTo(x - c, y + c);
      ctx.lineTo(x + c, y - c);
      ctx.stroke();
    }
  }
  ctx.restore();
}
