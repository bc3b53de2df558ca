// Lines of the measured trace as the page finds and measures them itself, until the
// server measures them by profile fits: the peaks of a strip by their prominence over
// the noise, and the centre of the line in a dragged window.

// +1 when the lines of a trace stand up from its baseline (an absorbance, an emission),
// -1 when they dip below it (a transmittance): the side on which the extremes of the
// whole trace's envelope lie farther from its median.
export function tracePolarity(envelope) {
  const values = [...envelope.min, ...envelope.max].sort((a, b) => a - b);
  if (values.length === 0) return -1;
  const median = values[values.length >> 1];
  return values[values.length - 1] - median > median - values[0] ? 1 : -1;
}

// Robust standard deviation of white noise on a trace: 1.4826 times the median absolute
// first difference, over sqrt(2) (the difference of two samples has twice the variance).
// Lines move few of the differences, so they hardly move the median.
function noiseOf(signal) {
  const d = [];
  for (let i = 1; i < signal.length; ++i) d.push(Math.abs(signal[i] - signal[i - 1]));
  if (d.length === 0) return 0;
  d.sort((a, b) => a - b);
  return 1.4826 * d[d.length >> 1] / Math.SQRT2;
}

// Samples on each side within which a peak's bases are sought.
const REACH = 12;
// Smallest prominence of a peak, in noise standard deviations.
const PROMINENCE = 5;

// The peaks of a strip {raw, nu, min, max} (the answer of /api/strips or /api/spectrum)
// of a trace of the given polarity, between from and to (cm-1): every local extreme on
// the lines' side whose prominence — its height above the higher of its two bases, the
// lowest points on each side within REACH samples before the trace passes it — exceeds
// PROMINENCE noise standard deviations. Each peak: {nu (cm-1; the vertex of the
// parabola through the extreme sample and its neighbours when the strip holds the
// samples themselves), value (of the trace there), prominence, from and to (cm-1: its
// two bases, the extent of the line)}. Ascending in nu.
export function findPeaks(strip, polarity, from = -Infinity, to = Infinity) {
  const {nu, raw} = strip;
  const n = nu.length;
  if (n < 3) return [];
  const signal = new Float64Array(n);
  for (let i = 0; i < n; ++i) signal[i] = polarity > 0 ? strip.max[i] : -strip.min[i];
  let lo = Infinity, hi = -Infinity;
  for (const v of signal) [lo, hi] = [Math.min(lo, v), Math.max(hi, v)];
  const threshold = Math.max(PROMINENCE * noiseOf(signal), 1e-9 * (hi - lo));
  const peaks = [];
  for (let i = 1; i + 1 < n; ++i) {
    const top = signal[i];
    if (!(top > signal[i - 1] && top >= signal[i + 1]) || nu[i] < from || nu[i] > to) continue;
    let left = i, right = i;  // the bases: the lowest points on each side
    for (let k = i - 1; k >= Math.max(0, i - REACH) && signal[k] <= top; --k)
      if (signal[k] < signal[left]) left = k;
    for (let k = i + 1; k <= Math.min(n - 1, i + REACH) && signal[k] <= top; ++k)
      if (signal[k] < signal[right]) right = k;
    const prominence = top - Math.max(signal[left], signal[right]);
    if (!(prominence > threshold)) continue;
    peaks.push({
      nu: raw ? vertex(nu, signal, i) : nu[i],
      value: polarity > 0 ? strip.max[i] : strip.min[i],
      prominence,
      from: nu[left],
      to: nu[right],
    });
  }
  return peaks;
}

// The abscissa of the vertex of the parabola through samples i - 1, i, i + 1 of an
// evenly sampled trace (x[i] itself where the spacing is uneven or the three are on a
// line).
function vertex(x, y, i) {
  const curvature = y[i - 1] - 2 * y[i] + y[i + 1];
  const even = Math.abs(x[i + 1] - 2 * x[i] + x[i - 1]) < 1e-9 * Math.abs(x[i]);
  if (curvature === 0 || !even) return x[i];
  return x[i] + 0.5 * (x[i + 1] - x[i]) * (y[i - 1] - y[i + 1]) / curvature;
}

// The measurement of a window [from, to] (cm-1) of a strip {raw, nu, min, max} of a
// trace of the given polarity: the extreme sample on the lines' side (the bottom of a
// dip, the top of a peak), refined, when the strip holds the samples themselves, by the
// vertex of the parabola through it and its two neighbours. Returns {centre, value,
// method}, or null when no sample lies in the window.
export function measureWindow(strip, from, to, polarity) {
  const {nu} = strip;
  const side = polarity > 0 ? strip.max : strip.min;
  let best = -1;
  for (let i = 0; i < nu.length; ++i)
    if (nu[i] >= from && nu[i] <= to && (best < 0 || polarity * (side[i] - side[best]) > 0))
      best = i;
  if (best < 0) return null;
  const value = side[best];
  if (strip.raw && best > 0 && best + 1 < nu.length) {
    const centre = vertex(nu, side.map((v) => polarity * v), best);
    if (centre !== nu[best])
      return {centre, value, method: 'parabola through the extreme sample and its neighbours'};
  }
  return {centre: nu[best], value, method: strip.raw ? 'extreme sample' : 'extreme column'};
}
