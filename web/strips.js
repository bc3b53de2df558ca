// Rows of strips of the measured spectrum, each centred on a wavenumber of its own (the
// prediction of a series member in the Loomis–Wood panel, the place a combination
// difference predicts in the Check panel), on one axis of the offset from that centre:
// the trace of each strip, its peaks marked at the lines' tips (grey, or in the colour of
// the state of an assigned line that sits on them), the assigned lines as dots, the
// centre as a dashed line. A click on a peak, or a drag along a row, picks a window of
// that row for assignment (a click beside the peaks picks nothing).

import {plainNumbers} from './format.js';
import uPlot from './lib/uPlot.esm.js';

const MIN_DRAG = 4;    // CSS pixels: anything shorter is a click
const PICK_REACH = 8;  // CSS pixels from a peak that a click still picks it
const BAND = 0.38;     // half-height of a row's trace, in rows

export class StripsPlot {
  // onPick(row, {from, to}, peak): a window of a row (cm-1) was picked, at a peak (a
  // click) or by a drag (peak null). onHover(text): what the pointer is over.
  constructor(element, {onPick, onHover, xLabel, yLabel, rightLabel}) {
    this.element = element;
    this.onPick = onPick;
    this.onHover = onHover;
    this.rows = [];
    this.half = 1;
    this.polarity = -1;
    this.ownScale = false;
    this.window = null;  // {row, from, to}: the picked window, cm-1
    this.drag = null;
    const plot = this;
    const rowSplits = () => this.rows.map((r) => r.y);
    const rowText = (key) => (u, splits) =>
        splits.map((y) => (this.rows.find((r) => r.y === y) || {})[key] || '');
    this.plot = new uPlot(
        {
          width: element.clientWidth || 800,
          height: 200,
          scales: {x: {time: false, auto: false}, y: {auto: false}},
          series: [{}, {stroke: 'transparent', points: {show: false}}],
          axes: [
            {label: xLabel, values: plainNumbers},
            {
              label: yLabel,
              splits: rowSplits,
              values: rowText('left'),
              size: 70,
              grid: {show: false}
            },
            {
              side: 1,
              scale: 'y',
              label: rightLabel,
              splits: rowSplits,
              values: rowText('right'),
              size: 210,
              grid: {show: false},
              font: '11px ui-monospace, monospace',
            },
          ],
          legend: {show: false},
          cursor: {drag: {x: false, y: false}, points: {show: false}},
          hooks: {
            draw: [(u) => plot.draw(u)],
            setCursor: [(u) => plot.hover(u)],
          },
        },
        [[-1, 1], [null, null]], element);
    this.bindMouse();
    new ResizeObserver(() => {
      const width = element.clientWidth;
      if (width > 0 && width !== this.plot.width)
        this.plot.setSize({width, height: this.plot.height});
    }).observe(element);
  }

  // The width of the plot's data area in CSS pixels: the pixels a strip is fetched for.
  dataWidth() { return Math.max(50, Math.round(this.plot.bbox.width / devicePixelRatio)); }

  // rows: [{y, left, right (axis labels), centre (cm-1), strip ({raw, nu, min, max}),
  // peaks ([{nu, colour}]: colour null for a peak no assigned line sits on), marks
  // ([{nu, colour, filled}]: assigned lines), ticks ([{nu, colour}]: other predicted
  // places), describe(nu) (the hover text at a wavenumber of the row)}], half (cm-1),
  // polarity (+1 lines up, -1 lines down), ownScale (each strip to its own range).
  setRows(rows, half, polarity, ownScale) {
    this.rows = rows;
    this.half = half;
    this.polarity = polarity;
    this.ownScale = ownScale;
    if (this.window && !rows[this.window.row]) this.window = null;
    const ys = rows.map((r) => r.y);
    const lo = ys.length ? Math.min(...ys) : 0, hi = ys.length ? Math.max(...ys) : 1;
    const rowPx = rows.length > 40 ? 16 : rows.length > 12 ? 26 : 32;
    const height = Math.max(160, (hi - lo + 1.2) * rowPx + 70);
    if (Math.abs(height - this.plot.height) > 1)
      this.plot.setSize({width: this.element.clientWidth || this.plot.width, height});
    this.plot.batch(() => {
      this.plot.setScale('x', {min: -half, max: half});
      this.plot.setScale('y', {min: lo - 0.6, max: hi + 0.6});
    });
    this.plot.redraw(false, true);
  }

  setWindow(window) {
    this.window = window;
    this.plot.redraw(false);
  }

  // The value range that maps onto a row's band: all strips' (lines keep their relative
  // depths) or each strip's own.
  valueRange(row) {
    const of = this.ownScale ? [row] : this.rows;
    let lo = Infinity, hi = -Infinity;
    for (const r of of ) {
      const s = r.strip;
      if (!s) continue;
      for (let i = 0; i < s.nu.length; ++i) {
        const off = s.nu[i] - r.centre;
        if (off < -this.half || off > this.half) continue;
        lo = Math.min(lo, s.min[i]);
        hi = Math.max(hi, s.max[i]);
      }
    }
    return lo < hi ? [lo, hi] : [lo - 1, lo + 1];
  }

  draw(u) {
    const {ctx, bbox} = u;
    const dpr = devicePixelRatio;
    const X = (off) => u.valToPos(off, 'x', true), Y = (y) => u.valToPos(y, 'y', true);
    ctx.save();
    ctx.beginPath();
    ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
    ctx.clip();
    // The centre of every strip.
    ctx.strokeStyle = '#999';
    ctx.lineWidth = dpr;
    ctx.setLineDash([4 * dpr, 4 * dpr]);
    ctx.beginPath();
    ctx.moveTo(Math.round(X(0)) + 0.5, bbox.top);
    ctx.lineTo(Math.round(X(0)) + 0.5, bbox.top + bbox.height);
    ctx.stroke();
    ctx.setLineDash([]);
    const global = this.ownScale ? null : this.valueRange(null);
    this.rows.forEach((row, index) => {
      const [lo, hi] = global || this.valueRange(row);
      const V = (v) => Y(row.y - BAND + (2 * BAND * (v - lo)) / (hi - lo));
      const tip = Y(row.y + (this.polarity > 0 ? 1 : -1) * (BAND + 0.07));
      if (this.window && this.window.row === index) {
        ctx.fillStyle = 'rgba(255, 190, 0, 0.35)';
        const a = X(this.window.from - row.centre), b = X(this.window.to - row.centre);
        ctx.fillRect(a, Y(row.y + 0.5), b - a, Y(row.y - 0.5) - Y(row.y + 0.5));
      }
      const s = row.strip;
      if (s && s.nu.length > 0) {
        ctx.strokeStyle = '#222';
        ctx.lineWidth = dpr;
        ctx.beginPath();
        for (let i = 0; i < s.nu.length; ++i) {
          const x = X(s.nu[i] - row.centre);
          if (i === 0)
            ctx.moveTo(x, V(s.min[i]));
          else
            ctx.lineTo(x, V(s.min[i]));
          if (!s.raw) ctx.lineTo(x, V(s.max[i]));
        }
        ctx.stroke();
      }
      for (const t of row.ticks || []) {
        const x = Math.round(X(t.nu - row.centre)) + 0.5;
        ctx.strokeStyle = t.colour;
        ctx.beginPath();
        ctx.moveTo(x, Y(row.y + BAND));
        ctx.lineTo(x, Y(row.y - BAND));
        ctx.stroke();
      }
      // Peaks: a triangle beyond the tip of each line, pointing at it.
      const size = 5 * dpr, towards = this.polarity > 0 ? 1 : -1;
      for (const p of row.peaks || []) {
        const x = X(p.nu - row.centre);
        ctx.fillStyle = p.colour || '#999';
        ctx.beginPath();
        ctx.moveTo(x, tip + towards * size * 0.2);
        ctx.lineTo(x - size * 0.6, tip - towards * size);
        ctx.lineTo(x + size * 0.6, tip - towards * size);
        ctx.closePath();
        ctx.fill();
      }
      for (const m of row.marks || []) {
        const x = X(m.nu - row.centre);
        ctx.beginPath();
        ctx.arc(x, Y(row.y), 3.5 * dpr, 0, 2 * Math.PI);
        if (m.filled) {
          ctx.fillStyle = m.colour;
          ctx.fill();
        } else {
          ctx.strokeStyle = m.colour;
          ctx.lineWidth = 1.5 * dpr;
          ctx.stroke();
        }
      }
    });
    ctx.restore();
  }

  // The row nearest a height in CSS pixels of the plot, and the offset (cm-1) at a left
  // position.
  at(left, top) {
    const y = this.plot.posToVal(top, 'y');
    let best = -1, distance = 0.5;
    this.rows.forEach((r, i) => {
      if (Math.abs(r.y - y) <= distance) [best, distance] = [i, Math.abs(r.y - y)];
    });
    return {row: best, offset: this.plot.posToVal(left, 'x')};
  }

  hover(u) {
    const {left, top} = u.cursor;
    if (!this.onHover) return;
    // The pointer off the plot: nothing named (a name kept would go stale when the rows
    // move to new predictions).
    if (left == null || left < 0) {
      this.onHover('');
      return;
    }
    const {row, offset} = this.at(left, top);
    const r = this.rows[row];
    this.onHover(r && r.describe ? r.describe(r.centre + offset) : '');
  }

  bindMouse() {
    const over = this.plot.over;
    const position = (e) => {
      const box = over.getBoundingClientRect();
      return [e.clientX - box.left, e.clientY - box.top];
    };
    over.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      const [left, top] = position(e);
      const {row, offset} = this.at(left, top);
      this.drag = row < 0 ? null : {row, left, offset, moved: false};
    });
    over.addEventListener('mousemove', (e) => {
      if (!this.drag) return;
      const [left] = position(e);
      if (Math.abs(left - this.drag.left) < MIN_DRAG && !this.drag.moved) return;
      this.drag.moved = true;
      const row = this.rows[this.drag.row], offset = this.plot.posToVal(left, 'x');
      this.setWindow({
        row: this.drag.row,
        from: row.centre + Math.min(offset, this.drag.offset),
        to: row.centre + Math.max(offset, this.drag.offset),
      });
    });
    const end = (e) => {
      const drag = this.drag;
      this.drag = null;
      if (!drag) return;
      const row = this.rows[drag.row];
      if (drag.moved) {
        if (this.window) this.onPick(drag.row, {from: this.window.from, to: this.window.to}, null);
        return;
      }
      // A click: the peak of the row nearest the pointer, if one is near enough.
      const [left] = position(e);
      let best = null, distance = PICK_REACH;
      for (const p of row.peaks || []) {
        const d = Math.abs(this.plot.valToPos(p.nu - row.centre, 'x') - left);
        if (d <= distance) [best, distance] = [p, d];
      }
      if (!best) return;
      // The line from base to base, and at least three samples on each side.
      const w = pickWidth(row.strip, best.nu);
      const window = {from: Math.min(best.from, best.nu - w), to: Math.max(best.to, best.nu + w)};
      this.setWindow({row: drag.row, ...window});
      this.onPick(drag.row, window, best);
    };
    over.addEventListener('mouseup', end);
    over.addEventListener('mouseleave', () => {
      this.drag = null;
    });
  }
}

// Half the width of the window picked around a peak: three sample steps of the strip
// there (cm-1), enough to hold the line's tip and its neighbours.
function pickWidth(strip, nu) {
  const x = strip.nu;
  let i = 1;
  while (i + 1 < x.length && x[i] < nu) ++i;
  const step = x.length > 1 ? Math.abs(x[i] - x[i - 1]) : 0.001;
  return 3 * step;
}
