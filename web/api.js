// The server's JSON API (docs/qvassign-api.md). Every call carries the cookie that the
// first page load set; an answer that is not 2xx becomes an Error with the server's
// message and the HTTP status.

export class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

async function call(method, path, body) {
  const init = {method, headers: {}, credentials: 'same-origin'};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  let data = null;
  try {
    data = await response.json();
  } catch {
    data = null;
  }
  if (!response.ok) {
    const message = data && data.error ? data.error : `HTTP ${response.status}`;
    throw new ApiError(response.status, message, data);
  }
  return data;
}

export const getSetup = () => call('GET', '/api/setup');

// The measured trace between two wavenumbers (cm-1) for a plot `pixels` wide:
// decimated to min/max per pixel by the server, or the samples themselves.
export function getSpectrum(from, to, pixels) {
  const q = new URLSearchParams({pixels: String(Math.max(1, Math.round(pixels)))});
  if (from !== undefined) q.set('from', String(from));
  if (to !== undefined) q.set('to', String(to));
  return call('GET', '/api/spectrum?' + q);
}

// Strips of the measured spectrum, centre - half to centre + half (cm-1) around each of
// `centres`, each for a plot `pixels` wide; with `lines`, each with its lines measured
// by profile fits ("peaks").
export function getStrips(centres, half, pixels, lines = false) {
  const q = new URLSearchParams({
    centres: centres.join(','),
    half: String(half),
    pixels: String(Math.max(1, Math.round(pixels)))
  });
  if (lines) q.set('peaks', '1');
  return call('GET', '/api/strips?' + q);
}

// The lines between two wavenumbers measured by profile fits: {method, noise, lines:
// [{centre, sigma, area, height, gauss_hwhm, lorentz_hwhm, snr, flags}]}.
export function getPeaks(from, to) {
  return call('GET', '/api/peaks?' + new URLSearchParams({from: String(from), to: String(to)}));
}

// The synthetic spectrum of the predicted lines of `states`, J′ jmin..jmax, from the
// parameter files or the last fit, with `settings` ({quantity, pressure, mole_fraction,
// path, resolution, slit}: empty for the working directory's), between two
// wavenumbers for a plot `pixels` wide.
export function getSynthetic(states, jmin, jmax, constants, settings, from, to, pixels) {
  const q = new URLSearchParams({
    states: states.join(','),
    jmin,
    jmax,
    constants,
    from: String(from),
    to: String(to),
    pixels: String(Math.max(1, Math.round(pixels))),
  });
  for (const [name, value] of Object.entries(settings))
    if (value !== '') q.set(name, value);
  return call('GET', '/api/synthetic?' + q);
}

// Levels of upper state `state`, J = jmin..jmax, with their state mixing, the ground
// levels and the observed levels of the state.
export function getLevels(state, jmin, jmax, constants = 'files') {
  const q = new URLSearchParams({state, jmin, jmax, constants});
  return call('GET', '/api/levels?' + q);
}

// Predicted lines of `states` (upper-state numbers) and upper J jmin..jmax, from the
// parameter files ("files") or the last fit ("fitted").
export function getPredictions(states, jmin, jmax, constants = 'files') {
  const q = new URLSearchParams({states: states.join(','), jmin, jmax, constants});
  return call('GET', '/api/predictions?' + q);
}

export const getObservations = () => call('GET', '/api/observations');

// Replaces the observation list; `version` is the one last read (409 when stale).
export const putObservations = (version, observations, edit) =>
    call('PUT', '/api/observations', {version, observations, edit});

// A fit as qvfit's: {free: [choices], stages: "auto" or [stage texts] or null, loss:
// "huber:1.5" or "", reject: K (0 off), second_pass, max_iterations}.
export const startFit = (request) => call('POST', '/api/fit', request);
export const getFitProgress = () => call('GET', '/api/fit/progress');
export const getFitResult = () => call('GET', '/api/fit/result');
// The fitted constants written as qvfit writes them; with inPlace over the parameter files.
export const save = (inPlace = false) => call('POST', '/api/save', {in_place: inPlace});
