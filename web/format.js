// Numbers as the page prints them.

// Axis numbers as a spectroscopist writes them: no thousands separator, as many decimals
// as the tick step has (a uPlot axis' `values`).
export function plainNumbers(u, splits, axis, space, step) {
  const decimals = (String(Number(step.toPrecision(6))).split('.')[1] || '').length;
  return splits.map((v) => (v == null ? '' : v.toFixed(decimals)));
}

// A difference with its sign, a true minus sign for negative values: "+0.0123", "−0.0040".
export const signed = (x, digits = 4) => (x >= 0 ? '+' : '−') + Math.abs(x).toFixed(digits);

// A fitted value to the decimal of the second significant digit of its standard error,
// and the error to the same decimal: 27.87950 and 0.00014 for 27.8794956843 ± 0.000143.
export function withError(value, error) {
  if (!(error > 0) || !Number.isFinite(error)) return [String(value), String(error)];
  const decimals = Math.min(20, Math.max(0, 1 - Math.floor(Math.log10(error))));
  return [value.toFixed(decimals), error.toFixed(decimals)];
}

// A line intensity (cm⁻² atm⁻¹) to three significant digits: 1.49, 0.0231, 3.52e-5.
export function intensityText(s) {
  return s >= 0.01 && s < 1e4 ? String(Number(s.toPrecision(3))) : s.toExponential(2);
}

// A value of the parameter files (single precision) as the decimal it was written as: the
// shortest that reads back as the same float, 1594.749 rather than 1594.7490050098610.
export function asWritten(x) {
  for (let p = 1; p < 9; ++p)
    if (Math.fround(Number(x.toPrecision(p))) === Math.fround(x))
      return String(Number(x.toPrecision(p)));
  return String(Number(x.toPrecision(9)));
}
