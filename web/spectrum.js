// The spectrum panel: the measured trace (min/max per pixel from the server), the
// predicted sticks coloured by state with their height by intensity, the assigned lines
// marked. Wheel: zoom about the pointer; shift-drag or middle-drag: pan; double click:
// the whole range; drag: select a window (a click alone selects nothing).

import {intensityText, plainNumbers} from './format.js';
import uPlot from './lib/uPlot.esm.js';

export const STATE_COLOURS = [
  '#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2', '#7f7f7f',
  '#bcbd22'
];
export const stateColour = (state) => STATE_COLOURS[(state - 1) % STATE_COLOURS.length];

// The label of a transition: "J' Ka' Kc' ← J" Ka" Kc"".
export function transitionLabel(line) {
  return `${line.ju} ${line.kau} ${line.kcu} ← ${line.jl} ${line.kal} ${line.kcl}`;
}

export const OVERLAY_COLOUR = '#e6550d';

// Smallest drag, in CSS pixels, taken as a window: anything shorter is a click.
const MIN_DRAG = 4;

export class SpectrumPanel {
  // `fetchTrace(from, to, pixels)` returns the server's envelope for a range, and
  // `fetchOverlay(from, to, pixels)` that of the synthetic spectrum (or null when it is
  // not shown); `onSelect({from, to})` is called after a drag; `onHover(text)` as the
  // pointer moves.
  constructor(element, {fetchTrace, fetchOverlay, onSelect, onHover, yLabel}) {
    this.element = element;
    this.fetchTrace = fetchTrace;
    this.fetchOverlay = fetchOverlay;  // the synthetic spectrum of a range, or null
    this.overlay = null;
    this.polarity = -1;  // of the measured trace's lines
    this.onSelect = onSelect;
    this.onHover = onHover;
    this.sticks = [];  // predicted lines sorted by nu: {state, ju, ..., nu, intensity, elow}
    this.assigned = new Map();  // key of a transition -> observed value (cm-1)
    this.full = [0, 1];         // the whole range, cm-1
    this.shown = null;          // the range of the trace last fetched
    this.pending = 0;
    this.traceTop = Infinity;  // the largest value of the trace shown
    this.plot = new uPlot(this.options(yLabel), [[], []], element);
    this.bindPanAndZoom();
    new ResizeObserver(() => this.resize()).observe(element);
  }

  options(yLabel) {
    const panel = this;
    return {
      width: this.element.clientWidth || 800,
      height: 380,
      scales: {x: {time: false, auto: false}, y: {auto: false}},
      series: [
        {label: 'ν / cm⁻¹', value: (u, v) => (v == null ? '' : v.toFixed(4))},
        {label: 'measured', stroke: '#222', width: 1, points: {show: false}}
      ],
      axes: [
        // Ticks 80 px apart at least: a wavenumber of seven digits fits between them.
        {label: 'wavenumber / cm⁻¹', values: plainNumbers, space: 80}, {
          label: yLabel || 'measured',
          size: 60,
          // no numbers in the band of the sticks, above the trace
          values: (u, splits, ...rest) =>
              plainNumbers(u, splits, ...rest)
                  .map((text, i) => (splits[i] > panel.traceTop ? '' : text))
        }
      ],
      legend: {show: false},
      cursor: {
        drag: {x: true, y: false, setScale: false},
        points: {show: false},
        bind: {
          mousedown: (u, target, handler) => (e) => {
            if (e.shiftKey || e.button === 1) {
              panel.startPan(e);
              return null;
            }
            return handler(e);
          },
          dblclick: () => () => {
            panel.setRange(panel.full[0], panel.full[1]);
            return null;
          },
        },
      },
      hooks: {
        draw: [(u) => panel.drawOverlay(u), (u) => panel.drawSticks(u)],
        setSelect: [(u) => panel.selected(u)],
        setCursor: [(u) => panel.hover(u)],
        setScale: [(u, key) => key === 'x' && panel.rangeChanged()],
      },
    };
  }

  resize() {
    const width = this.element.clientWidth;
    if (width > 0 && width !== this.plot.width) {
      this.plot.setSize({width, height: this.plot.height});
      this.shown = null;
      this.rangeChanged();
    }
  }

  // The whole range of the data (cm-1), shown at once.
  setFullRange(from, to) {
    this.full = [from, to];
    this.setRange(from, to);
  }

  setRange(from, to) { this.plot.setScale('x', {min: from, max: to}); }

  range() { return [this.plot.scales.x.min, this.plot.scales.x.max]; }

  setSticks(lines) {
    this.sticks = [...lines].sort((a, b) => a.nu - b.nu);
    this.plot.redraw(false);
  }

  // Assigned transitions: a map from transitionKey() to the observed wavenumber.
  setAssigned(map) {
    this.assigned = map;
    this.plot.redraw(false);
  }

  // The synthetic spectrum changed (switched on or off, new settings or constants): the
  // visible range is fetched again.
  overlayChanged() {
    this.shown = null;
    return this.rangeChanged();
  }

  // The trace of the visible range, and the synthetic spectrum when it is shown, fetched
  // again when the range changes. Without a measured spectrum the synthetic one is the
  // trace.
  async rangeChanged() {
    const [from, to] = this.range();
    if (!(from < to) || !this.fetchTrace) return;
    if (this.shown && this.shown[0] === from && this.shown[1] === to) return;
    const ticket = ++this.pending;
    const pixels = this.plot.bbox.width / devicePixelRatio;
    const [measured, overlay] = await Promise.all([
      this.fetchTrace(from, to, pixels),
      this.fetchOverlay ? this.fetchOverlay(from, to, pixels) : null
    ]);
    if (ticket !== this.pending) return;
    const envelope = measured || overlay;
    this.overlay = measured ? overlay : null;
    if (!envelope) {
      this.plot.redraw(false);
      return;
    }
    this.shown = [from, to];
    this.raw = envelope.raw;  // the trace shows the samples themselves
    const data = envelopeData(envelope);
    this.plot.setData(data, false);
    // The y range of what is shown, with room above it for the sticks (the top 30 %); a
    // synthetic transmittance on the same axis counted in.
    let lo = Infinity, hi = -Infinity;
    for (const v of data[1]) [lo, hi] = [Math.min(lo, v), Math.max(hi, v)];
    if (this.overlay && this.overlay.quantity === 'transmittance')
      for (const v of [...this.overlay.min, ...this.overlay.max])
        [lo, hi] = [Math.min(lo, v), Math.max(hi, v)];
    if (lo <= hi) {
      const span = hi - lo || 1;
      this.traceTop = hi;
      this.plot.setScale('y', {min: lo - 0.05 * span, max: hi + 0.45 * span});
    }
    // The same x range again, so that uPlot takes the new samples' indices into it.
    this.plot.setScale('x', {min: from, max: to});
    this.element.dataset.drawn = String(Number(this.element.dataset.drawn || 0) + 1);
  }

  bindPanAndZoom() {
    const over = this.plot.over;
    over.addEventListener('wheel', (e) => {
      e.preventDefault();
      const [from, to] = this.range();
      const at = this.plot.posToVal(e.offsetX, 'x');
      const factor = e.deltaY > 0 ? 1.25 : 0.8;
      this.setRange(at - (at - from) * factor, at + (to - at) * factor);
    }, {passive: false});
    over.addEventListener('keydown', (e) => {
      const [from, to] = this.range();
      const step = (to - from) * 0.1;
      if (e.key === 'ArrowLeft') this.setRange(from - step, to - step);
      if (e.key === 'ArrowRight') this.setRange(from + step, to + step);
    });
  }

  startPan(e) {
    const [from, to] = this.range();
    const x0 = e.clientX;
    const perPixel = (to - from) / (this.plot.bbox.width / devicePixelRatio);
    const move = (m) => {
      const shift = (m.clientX - x0) * perPixel;
      this.setRange(from - shift, to - shift);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  // A drag across the plot: a window, unless it is too short to be one.
  selected(u) {
    const {left, width} = u.select;
    if (width >= MIN_DRAG) {
      const from = u.posToVal(left, 'x'), to = u.posToVal(left + width, 'x');
      this.onSelect && this.onSelect({from, to});
    }
  }

  // Marks the window [from, to] (cm-1) picked in another panel, the view moved onto it
  // (at the same width) when it lies outside.
  showWindow(from, to) {
    const [a, b] = this.range();
    if (from < a || to > b) {
      const half = (b - a) / 2, mid = (from + to) / 2;
      this.setRange(mid - half, mid + half);
    }
    const left = this.plot.valToPos(from, 'x'), right = this.plot.valToPos(to, 'x');
    this.plot.setSelect(
        {
          left,
          width: Math.max(1, right - left),
          top: 0,
          height: this.plot.bbox.height / devicePixelRatio
        },
        false);
  }

  clearSelection() { this.plot.setSelect({left: 0, width: 0, top: 0, height: 0}, false); }

  // The synthetic spectrum over the measured one: a transmittance on the same axis,
  // another quantity scaled onto the measured trace's range, its lines pointing the way
  // the measured ones do.
  drawOverlay(u) {
    const o = this.overlay;
    if (!o || o.nu.length === 0) return;
    let lo = Infinity, hi = -Infinity;
    for (const v of [...o.min, ...o.max]) [lo, hi] = [Math.min(lo, v), Math.max(hi, v)];
    const traceLo = u.scales.y.min + 0.05 / 1.5 * (u.scales.y.max - u.scales.y.min);
    const traceHi = this.traceTop;
    const same = o.quantity === 'transmittance';
    const flip = (this.polarity < 0) !== (o.quantity === 'transmittance');
    const y = (v) => u.valToPos(
        same     ? v :
            flip ? traceHi - (v - lo) / (hi - lo || 1) * (traceHi - traceLo) :
                   traceLo + (v - lo) / (hi - lo || 1) * (traceHi - traceLo),
        'y', true);
    const {ctx, bbox} = u;
    ctx.save();
    ctx.beginPath();
    ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
    ctx.clip();
    ctx.strokeStyle = OVERLAY_COLOUR;
    ctx.lineWidth = devicePixelRatio;
    ctx.beginPath();
    for (let i = 0; i < o.nu.length; ++i) {
      const x = u.valToPos(o.nu[i], 'x', true);
      if (i === 0)
        ctx.moveTo(x, y(o.min[i]));
      else
        ctx.lineTo(x, y(o.min[i]));
      if (!o.raw) ctx.lineTo(x, y(o.max[i]));
    }
    ctx.stroke();
    ctx.restore();
  }

  // The predicted sticks hang from the top of the plot, their length proportional to
  // the intensity (the strongest visible line: 28 % of the height, above the trace); an
  // assigned line has a dot at its foot.
  drawSticks(u) {
    const [from, to] = [u.scales.x.min, u.scales.x.max];
    const first = lowerBound(this.sticks, from), last = lowerBound(this.sticks, to);
    if (last <= first) return;
    let strongest = 0;
    for (let i = first; i < last; ++i) strongest = Math.max(strongest, this.sticks[i].intensity);
    const {ctx, bbox} = u;
    ctx.save();
    ctx.beginPath();
    ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
    ctx.clip();
    ctx.lineWidth = Math.max(1, devicePixelRatio);
    for (let i = first; i < last; ++i) {
      const line = this.sticks[i];
      const x = Math.round(u.valToPos(line.nu, 'x', true)) + 0.5;
      const length = Math.max(3, 0.28 * bbox.height * (line.intensity / strongest));
      ctx.strokeStyle = stateColour(line.state);
      ctx.beginPath();
      ctx.moveTo(x, bbox.top);
      ctx.lineTo(x, bbox.top + length);
      ctx.stroke();
      if (this.assigned.has(transitionKey(line))) {
        ctx.fillStyle = stateColour(line.state);
        ctx.beginPath();
        ctx.arc(x, bbox.top + length, 3.5 * devicePixelRatio, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.restore();
  }

  // The stick nearest the pointer, within 6 pixels, named.
  hover(u) {
    const left = u.cursor.left;
    if (!this.onHover) return;
    // The pointer off the plot: nothing named (a name kept would go stale when the
    // predictions move).
    if (left == null || left < 0) {
      this.onHover('');
      return;
    }
    const nu = u.posToVal(left, 'x');
    const i = lowerBound(this.sticks, nu);
    let best = null, bestDistance = 6;
    for (const j of [i - 1, i]) {
      const line = this.sticks[j];
      if (!line) continue;
      const d = Math.abs(u.valToPos(line.nu, 'x') - left);
      if (d < bestDistance) [best, bestDistance] = [line, d];
    }
    if (!best) {
      this.onHover(`ν ${nu.toFixed(4)} cm⁻¹`);
      return;
    }
    const observed = this.assigned.get(transitionKey(best));
    this.onHover(
        `state ${best.state}: ${transitionLabel(best)}   ν ${best.nu.toFixed(4)} cm⁻¹   ` +
        `S ${intensityText(best.intensity)} cm⁻² atm⁻¹   E″ ${best.elow.toFixed(4)} cm⁻¹` +
        // The predicted uncertainty of the position, once a fit's covariance gives one.
        (best.sigma == null ? '' : `   σ(predicted) ${best.sigma.toPrecision(2)} cm⁻¹`) +
        (observed === undefined ?
             '' :
             `   obs ${observed.toFixed(4)}, obs − calc ${(observed - best.nu).toFixed(4)} cm⁻¹`));
  }
}

// The key of a transition, as the assigned map holds it.
export const transitionKey = (l) =>
    `${l.state}:${l.ju},${l.kau},${l.kcu}:${l.jl},${l.kal},${l.kcl}`;

// uPlot's columns for an envelope: each pixel column as a vertical stroke from its
// minimum to its maximum; raw samples as they are.
export function envelopeData(e) {
  if (e.raw) return [e.nu, e.min];
  const x = new Float64Array(2 * e.nu.length), y = new Float64Array(2 * e.nu.length);
  for (let i = 0; i < e.nu.length; ++i) {
    x[2 * i] = x[2 * i + 1] = e.nu[i];
    y[2 * i] = e.min[i];
    y[2 * i + 1] = e.max[i];
  }
  return [x, y];
}

// First index of the sorted sticks whose nu is not below `nu`.
function lowerBound(sticks, nu) {
  let lo = 0, hi = sticks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sticks[mid].nu < nu)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}
