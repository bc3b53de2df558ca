// A measured-looking trace of n points for the plotting benchmark: the transmittance
// exp(-absorbance) of 400 Lorentzian lines, with noise, from a fixed seed.
export function makeTrace(n) {
  const x = new Float64Array(n), y = new Float64Array(n);
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const lines = [];
  for (let k = 0; k < 400; ++k) lines.push([3400 + 350 * random(), 0.9 * random(), 0.01 + 0.05 * random()]);
  for (let i = 0; i < n; ++i) x[i] = 3400 + (350 * i) / (n - 1);
  for (const [c, depth, w] of lines) {
    const lo = Math.max(0, Math.floor(((c - 3400 - 40 * w) / 350) * (n - 1)));
    const hi = Math.min(n - 1, Math.ceil(((c - 3400 + 40 * w) / 350) * (n - 1)));
    for (let i = lo; i <= hi; ++i) y[i] += (depth * w * w) / ((x[i] - c) ** 2 + w * w);
  }
  for (let i = 0; i < n; ++i) y[i] = Math.exp(-y[i]) + 0.004 * (random() - 0.5);
  return [x, y];
}

// Times `draw` (one redraw that the library finishes, microtasks included) and the same
// until the next animation frame, in ms.
export async function timeRedraw(draw) {
  const t0 = performance.now();
  draw();
  await null;
  const t1 = performance.now();
  await new Promise((r) => requestAnimationFrame(() => r()));
  return [t1 - t0, performance.now() - t0];
}

// The benchmark's steps on a drawn plot: `setRange(lo, hi)` redraws the x range.
// Zoom: 10 steps from the whole range down to 1 % of it; pan: 20 steps of a 10 % window
// across the range; full: the whole range again.
export async function runSteps(setRange) {
  const out = { zoom: [], pan: [], full: [] };
  for (let k = 1; k <= 10; ++k) {
    const half = 175 * Math.pow(0.01, k / 10);
    out.zoom.push(await timeRedraw(() => setRange(3575 - half, 3575 + half)));
  }
  for (let k = 0; k < 20; ++k) {
    const lo = 3400 + (315 * k) / 19;
    out.pan.push(await timeRedraw(() => setRange(lo, lo + 35)));
  }
  for (let k = 0; k < 5; ++k) out.full.push(await timeRedraw(() => setRange(3400, 3750)));
  return out;
}
