// qvassign's page: the spectrum with the predictions, the window being assigned, and the
// panels below them (the assigned lines, Loomis–Wood, fit, levels, combination
// differences).

import * as api from './api.js';
import {CheckPanel} from './check.js';
import {EditHistory} from './edits.js';
import {asWritten, intensityText, signed, withError} from './format.js';
import {LevelsPanel} from './levels.js';
import {LoomisWoodPanel} from './loomis.js';
import {findPeaks, measureWindow, tracePolarity} from './peaks.js';
import {residualLabel, ResidualsPanel} from './residuals.js';
import {SpectrumPanel, stateColour, transitionKey, transitionLabel} from './spectrum.js';

const $ = (id) => document.getElementById(id);

const page = {
  setup: null,
  predictions: [],     // lines as objects: {state, ju, kau, kcu, jl, kal, kcl, nu, intensity, elow}
  constants: 'files',  // of the predictions: "files" or "fitted"
  candidates: [],      // of the current window, strongest first
  chosen: -1,          // index into candidates
  blend: new Set(),    // indices of further candidates assigned with the chosen one (a blend)
  window: null,        // {from, to, centre, value, method}
  spectrum: null,
  history: null,
  polarity: -1,  // +1: the lines of the measured trace stand up; -1: they dip
  panels: {},    // the panels that redraw when the predictions or observations change
  shown: 'assign',
  residuals: null,  // the fit's residuals plots

  // The assigned lines: [{key (transitionKey), state, value (cm-1)}], each transition of
  // a blend with the blend's wavenumber.
  assignedLines() {
    const out = [];
    for (const o of this.history.observations) {
      if (o.kind !== 'line') continue;
      const all = transitionsOf(o);
      for (const t of all)
        out.push({
          key: observationKey(t),
          state: t.upper.state,
          value: o.value,
          blended: all.length > 1
        });
    }
    return out;
  },

  // The peaks of a strip between from and to (cm-1), each coloured by the state of an
  // assigned line of `assigned` that sits on it (within two sample steps), else null.
  // The lines the server measured in the strip (profile fits) when it measures lines,
  // else those the page finds itself.
  peaksOf(strip, from, to, assigned) {
    if (!strip) return [];
    const step = strip.nu.length > 1 ?
        (strip.nu[strip.nu.length - 1] - strip.nu[0]) / (strip.nu.length - 1) :
        0;
    const found = strip.peaks ?
        strip.peaks.filter((l) => l.centre >= from && l.centre <= to).map((l) => fittedPeak(l)) :
        findPeaks(strip, this.polarity, from, to);
    return found.map((p) => {
      const on = assigned.find((a) => Math.abs(a.value - p.nu) <= 2 * step);
      return {...p, colour: on ? stateColour(on.state) : null};
    });
  },
};

// A line of the server's profile fits as a peak of a strip: its centre, and its extent
// (three half-widths of its profile each side, the Voigt half-width after Olivero and
// Longbothum, JQSRT 17 (1977) 233) as the window a click on it picks.
function fittedPeak(line) {
  const l = line.lorentz_hwhm, g = line.gauss_hwhm;
  const hwhm = 0.5346 * l + Math.sqrt(0.2166 * l * l + g * g);
  return {nu: line.centre, from: line.centre - 3 * hwhm, to: line.centre + 3 * hwhm, line};
}

function status(text, isError = false) {
  const line = $('status');
  line.textContent = text;
  line.classList.toggle('error', isError);
}

function report(e) { status(e.message || String(e), true); }

// --- panels that follow the predictions and the observations ------------------------

// `what` changed ("predictions" or "observations"): the panel on show redraws now, the
// others when they are next shown.
function refresh(what) {
  for (const [name, panel] of Object.entries(page.panels)) {
    panel.stale = panel.stale || what;
    if (page.shown === name) redrawPanel(name);
  }
}

function redrawPanel(name) {
  const panel = page.panels[name];
  if (!panel || !panel.stale) return;
  const what = panel.stale;
  panel.stale = null;
  panel.refresh(what).catch(report);
}

// --- predictions -------------------------------------------------------------------

function chosenStates() {
  return [...document.querySelectorAll('#states input:checked')].map((b) => Number(b.value));
}

// The names of the predictions' columns on the page (a column the page does not know,
// such as a predicted uncertainty "sigma", keeps its own).
const COLUMN_KEYS = {
  'state': 'state',
  'J\'': 'ju',
  'Ka\'': 'kau',
  'Kc\'': 'kcu',
  'J"': 'jl',
  'Ka"': 'kal',
  'Kc"': 'kcl',
  'nu': 'nu',
  'intensity': 'intensity',
  'E"': 'elow',
};

async function loadPredictions() {
  const states = chosenStates();
  page.constants = $('fitted').checked ? 'fitted' : 'files';
  if (states.length === 0) {
    page.predictions = [];
    page.spectrum.setSticks([]);
    refresh('predictions');
    return;
  }
  const answer = await api.getPredictions(
      states, Number($('jmin').value), Number($('jmax').value), page.constants);
  const keys = answer.columns.map((c) => COLUMN_KEYS[c] || c);
  page.predictions =
      answer.lines.map((row) => Object.fromEntries(row.map((value, i) => [keys[i], value])));
  page.spectrum.setSticks(page.predictions);
  if ($('synthetic').checked) page.spectrum.overlayChanged().catch(report);
  status(
      `${page.predictions.length} predicted lines of state${states.length > 1 ? 's' : ''} ` +
      `${states.join(', ')}, J′ ${answer.j.first}..${answer.j.last}, constants of ` +
      (page.constants === 'fitted' ? `fit ${answer.fit_run}` : 'the parameter files'));
  showObservations(page.history.observations, page.history.version);
  refresh('predictions');
}

// The synthetic spectrum of a range, when it is asked for: of the predictions shown
// (states, J, constants), with the settings of the panel.
const SYNTHETIC_SETTINGS = ['quantity', 'pressure', 'mole_fraction', 'path', 'resolution', 'slit'];

async function fetchSynthetic(from, to, pixels) {
  const states = chosenStates();
  if (!$('synthetic').checked || states.length === 0) {
    $('overlay-note').hidden = true;
    return null;
  }
  const settings = {};
  for (const name of SYNTHETIC_SETTINGS) settings[name] = $('syn-' + name).value.trim();
  try {
    const s = await api.getSynthetic(
        states, Number($('jmin').value), Number($('jmax').value), page.constants, settings, from,
        to, pixels);
    const apparatus = s.apparatus === 'fts' ?
        `, FTS of ${s.apparatus_width} cm maximum path difference` :
        s.apparatus === 'slit' ? `, slit of ${s.apparatus_width} cm⁻¹` :
                                 '';
    $('overlay-note').textContent = `Orange: the synthetic ${s.quantity} of ${s.lines} predicted ` +
        `lines (${page.constants === 'fitted' ? 'fitted constants' : 'parameter files'}; ` +
        `${s.pressure} atm, partial ${s.partial} atm, path ${s.path} cm, step ${s.step} cm⁻¹${
                                        apparatus})` +
        (s.quantity === 'transmittance' ? ', on the measured axis' :
                                          ', scaled onto the measured trace');
    $('overlay-note').hidden = false;
    return s;
  } catch (e) {
    report(e);
    return null;
  }
}

// --- observations ------------------------------------------------------------------

const observationKey = (o) => `${o.upper.state}:${o.upper.J},${o.upper.Ka},${o.upper.Kc}:${
    o.lower.J},${o.lower.Ka},${o.lower.Kc}`;

// The transitions of a line observation, {upper, lower} each: the line's own, then those
// it is blended with.
const transitionsOf = (o) => [{upper: o.upper, lower: o.lower}, ...(o.blend || [])];

function observationLabel(o) {
  const label = ({upper: u, lower: l}) => `${u.J} ${u.Ka} ${u.Kc} ← ${l.J} ${l.Ka} ${l.Kc}`;
  return transitionsOf(o).map(label).join(' + ');
}

// The calculated wavenumber of a line observation from the predictions (by transition
// key): a blend's the intensity-weighted mean of its transitions' (the convention of
// fitters of blended lines); undefined while one of them is not predicted.
function calculated(o, predicted) {
  let sum = 0, weight = 0;
  for (const t of transitionsOf(o)) {
    const l = predicted.get(observationKey(t));
    if (l === undefined) return undefined;
    sum += l.intensity * l.nu;
    weight += l.intensity;
  }
  return weight > 0 ? sum / weight : undefined;
}

function showObservations(list, version) {
  const assigned = new Map();
  for (const o of list)
    if (o.kind === 'line')
      for (const t of transitionsOf(o)) assigned.set(observationKey(t), o.value);
  page.spectrum.setAssigned(assigned);
  const predicted = new Map(page.predictions.map((l) => [transitionKey(l), l]));
  const rows = $('assigned-rows');
  rows.replaceChildren();
  list.forEach((o, index) => {
    if (o.kind !== 'line') return;
    const c = calculated(o, predicted);
    const tr = document.createElement('tr');
    const cells = [
      [...new Set(transitionsOf(o).map((t) => t.upper.state))].join(' + '), observationLabel(o),
      o.value.toFixed(4), c === undefined ? '' : c.toFixed(4),
      c === undefined ? '' : signed(o.value - c)
    ];
    for (const text of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    const remove = document.createElement('button');
    remove.textContent = 'delete';
    remove.addEventListener('click', () => deleteObservation(index).catch(report));
    const td = document.createElement('td');
    td.append(remove);
    tr.append(td);
    rows.append(tr);
  });
  const lines = list.filter((o) => o.kind === 'line').length;
  $('observations-status').textContent =
      `${page.setup.files.observations}, version ${version}: ${list.length} observations, ` +
      `${lines} of them lines`;
  $('undo').disabled = page.history.done.length === 0;
  $('redo').disabled = page.history.undone.length === 0;
}

function observationsChanged(list, version) {
  showObservations(list, version);
  refresh('observations');
}

function stale() {
  status('Another tab has changed the observations since this page read them: reloading.', true);
  setTimeout(() => location.reload(), 1500);
}

async function deleteObservation(index) {
  const before = page.history.observations;
  const next = before.filter((_, i) => i !== index);
  await page.history.apply(next, {what: 'delete', observation: before[index]});
}

// --- assign ------------------------------------------------------------------------

let selecting = 0;  // the last selection asked for: an older one that ends late is dropped

// A window [from, to] (cm-1) chosen for assignment by a drag in the spectrum or a pick
// in a panel: its line measured — by the server's profile fits when it measures lines
// (the line at the picked peak, else the one of the highest signal-to-noise ratio), else
// on the samples of the window — the predicted lines in it listed strongest first (with
// `prefer`, the member of a panel's row, among them), the preferred one or else the one
// nearest the measured centre proposed.
async function selectWindow({from, to}, prefer = null, peak = null) {
  const ticket = ++selecting;
  const measured = await measure(from, to, peak);
  if (ticket !== selecting) return;
  page.window = {from, to, ...(measured || {centre: (from + to) / 2, value: null})};
  page.candidates = page.predictions.filter((l) => l.nu >= from && l.nu <= to);
  if (prefer && !page.candidates.some((l) => transitionKey(l) === transitionKey(prefer)))
    page.candidates.push(prefer);
  page.candidates.sort((a, b) => b.intensity - a.intensity);
  page.chosen = -1;
  page.blend = new Set();
  if (prefer) {
    page.chosen = page.candidates.findIndex((l) => transitionKey(l) === transitionKey(prefer));
  } else {
    let nearest = Infinity;
    page.candidates.forEach((l, i) => {
      const d = Math.abs(l.nu - page.window.centre);
      if (d < nearest) [nearest, page.chosen] = [d, i];
    });
  }
  if (prefer) page.spectrum.showWindow(from, to);
  showCandidates();
}

// The measurement of a window: {centre, value, method} and, from a profile fit, sigma
// (of the centre), snr, area, the profile's half-widths, flags and the lines found in
// the window. Null without a measured spectrum.
async function measure(from, to, peak) {
  if (page.setup.files.spectrum === null) return null;
  if (page.setup.peaks) {
    const fitted = await api.getPeaks(from, to);
    const lines = fitted.lines;
    if (lines.length > 0) {
      const at = peak && peak.line ? peak.line.centre : null;
      const best = lines.reduce(
          (a, b) => at !== null ? (Math.abs(b.centre - at) < Math.abs(a.centre - at) ? b : a) :
                                  (b.snr > a.snr ? b : a));
      return {
        centre: best.centre,
        value: best.height,
        method: fitted.method,
        sigma: best.sigma,
        snr: best.snr,
        area: best.area,
        gauss_hwhm: best.gauss_hwhm,
        lorentz_hwhm: best.lorentz_hwhm,
        flags: best.flags,
        lines: lines.length,
      };
    }
  }
  const samples = await api.getSpectrum(from, to, 100000);
  return measureWindow(samples, from, to, page.polarity);
}

function showCandidates() {
  const w = page.window;
  const list = $('candidates');
  list.replaceChildren();
  $('accept').disabled = true;
  $('candidates-legend').hidden = true;
  if (!w) {
    showBlend();
    $('window').textContent = 'Drag across a peak of the spectrum, or click a peak of a ' +
        'Loomis–Wood or Check strip, to measure it and see its candidates.';
    $('assign-box').dataset.shown = String(Number($('assign-box').dataset.shown || 0) + 1);
    return;
  }
  $('window').textContent = `Window ${w.from.toFixed(4)} – ${w.to.toFixed(4)} cm⁻¹; ` +
      (w.value === null ?
           'no measured sample in it' :
           w.sigma !== undefined ?
           `measured at ${w.centre.toFixed(5)} ± ${
               w.sigma === null ? '?' : w.sigma.toPrecision(2)} cm⁻¹, SNR ${w.snr.toFixed(0)}${
               w.flags ?
                   ', ' + w.flags :
                   ''}${w.lines > 1 ? ` (the strongest of ${w.lines} lines)` : ''} (${w.method})` :
           `measured at ${w.centre.toFixed(4)} cm⁻¹ (${w.method})`) +
      `; ${page.candidates.length} candidate${page.candidates.length === 1 ? '' : 's'}`;
  page.candidates.forEach((l, i) => {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'candidate';
    radio.checked = i === page.chosen;
    radio.addEventListener('change', () => {
      page.chosen = i;
      page.blend.delete(i);
      showCandidates();
    });
    // A blend: this transition too, for the same measured peak.
    const blend = document.createElement('input');
    blend.type = 'checkbox';
    blend.className = 'blend';
    blend.title = 'blended: this transition too, for the same peak';
    blend.checked = page.blend.has(i);
    blend.disabled = i === page.chosen;
    blend.hidden = page.candidates.length < 2;
    blend.addEventListener('change', () => {
      if (blend.checked)
        page.blend.add(i);
      else
        page.blend.delete(i);
      showBlend();
    });
    label.append(
        radio, blend,
        ` state ${l.state}: ${transitionLabel(l).padEnd(17)} ν ${l.nu.toFixed(4)}   ` +
            `S ${intensityText(l.intensity)} cm⁻² atm⁻¹   obs − calc ${signed(w.centre - l.nu)}` +
            // The predicted uncertainty of the fitted constants, against which obs − calc
            // tells a likely candidate from an unlikely one.
            (l.sigma == null ? '' : `   σ(predicted) ${l.sigma.toPrecision(2)}`));
    label.style.color = stateColour(l.state);
    item.append(label);
    list.append(item);
  });
  $('accept').disabled = page.chosen < 0 || w.value === null;
  $('candidates-legend').hidden = page.candidates.length < 2;
  showBlend();
  $('assign-box').dataset.shown = String(Number($('assign-box').dataset.shown || 0) + 1);
}

// The transitions the accept button assigns: the chosen candidate, then those ticked as
// blended with it.
function chosenTransitions() {
  if (!page.window || page.chosen < 0) return [];
  return [
    page.chosen, ...[...page.blend].filter((i) => i !== page.chosen).sort((a, b) => a - b)
  ].map((i) => page.candidates[i]);
}

function showBlend() {
  const n = chosenTransitions().length;
  $('accept').textContent = n > 1 ? `accept the blend of ${n} (Enter)` : 'accept (Enter)';
}

function clearWindow() {
  page.window = null;
  page.candidates = [];
  page.blend = new Set();
  page.spectrum.clearSelection();
  for (const panel of Object.values(page.panels)) panel.clearWindow && panel.clearWindow();
  showCandidates();
}

async function acceptAssignment() {
  const w = page.window, lines = chosenTransitions();
  if (!w || lines.length === 0 || w.value === null) return;
  const transition = (l) => ({
    upper: {state: l.state, J: l.ju, Ka: l.kau, Kc: l.kcu},
    lower: {J: l.jl, Ka: l.kal, Kc: l.kcl},
  });
  const observation = {
    kind: 'line',
    ...transition(lines[0]),
    // 1e-5 cm-1: below the uncertainty of any measured position, so that the file holds
    // no digits that mean nothing.
    value: Math.round(w.centre * 1e5) / 1e5,
    sigma: null,
    note: '',
  };
  if (lines.length > 1) observation.blend = lines.slice(1).map(transition);
  // An assignment replaces the earlier ones of any of its transitions.
  const keys = new Set(transitionsOf(observation).map(observationKey));
  const next = page.history.observations.filter(
      (o) => o.kind !== 'line' || !transitionsOf(o).some((t) => keys.has(observationKey(t))));
  next.push(observation);
  await page.history.apply(next, {
    what: lines.length > 1 ? 'assign a blend' : 'assign',
    window: [w.from, w.to],
    measurement: Object.fromEntries(Object.entries(w).filter(([k]) => !['from', 'to'].includes(k))),
    prediction: lines.length > 1 ? lines.map((l) => ({...l})) : {...lines[0]},
  });
  clearWindow();
}

// --- fit ---------------------------------------------------------------------------

// The fit's request from the panel, in qvfit's words.
function fitRequest() {
  const list = (text, by) => text.split(by).map((t) => t.trim()).filter((t) => t);
  const stages = $('fit-stages').value;
  const loss = $('fit-loss').value;
  return {
    free: list($('free').value, ';'),
    stages: stages === 'auto' ? 'auto' :
        stages === 'hand'     ? list($('fit-stage-list').value, '\n') :
                                null,
    loss: loss ? `${loss}:${$('fit-loss-scale').value || 1}` : '',
    reject: Number($('fit-reject').value) || 0,
    second_pass: $('fit-second-pass').checked,
    max_iterations: Number($('iterations').value),
  };
}

async function runFit() {
  try {
    await api.startFit(fitRequest());
  } catch (e) {
    $('fit-status').textContent = e.message;
    return;
  }
  $('fit-button').disabled = true;
  // Asked soon at first, then less often: a small fit ends within a few tens of ms.
  for (let wait = 10;; wait = Math.min(200, 2 * wait)) {
    const p = await api.getFitProgress();
    $('fit-progress').value = p.max_iterations ?
        (p.stages ? (p.stage - 1 + p.iteration / p.max_iterations) / p.stages :
                    p.iteration / p.max_iterations) :
        0;
    $('fit-status').textContent = `fit ${p.run}: ` +
        (p.second_pass ? 'second pass, ' :
             p.stages  ? `stage ${p.stage} of ${p.stages}, ` :
                         '') +
        `iteration ${p.iteration}, rms ${p.rms.toPrecision(4)} cm⁻¹`;
    if (!p.running) break;
    await new Promise((r) => setTimeout(r, wait));
  }
  $('fit-progress').value = 1;
  $('fit-button').disabled = false;
  const r = await api.getFitResult();
  if (r.error) {
    $('fit-status').textContent = `fit ${r.run}: ${r.error}`;
    return;
  }
  showFit(r);
  $('save').disabled = false;
  // Every prediction moves to the fitted constants at once.
  $('fitted').disabled = false;
  $('fitted').checked = true;
  await loadPredictions();
  document.body.dataset.fitRun = String(r.run);
}

// A fit's result: its summary, stages, residuals and constants.
function showFit(r) {
  const rejected = r.residuals.filter((x) => x.rejected).length;
  $('fit-status').textContent =
      `fit ${r.run}: ${r.converged ? 'converged' : 'NOT converged'} after ` +
      `${r.iterations} iterations${r.second_pass ? ' of the second pass' : ''}, ` +
      `rms ${r.rms.toPrecision(4)} cm⁻¹, ${r.data} data, ` +
      `weighted standard deviation ${r.sdev.toPrecision(4)}` +
      (rejected ?
           `; ${rejected} beyond ${$('fit-reject').value} s·σ${r.second_pass ? ', left out' : ''}` :
           '') +
      (r.warning ? `; ${r.warning}` : '') +
      (r.ill_determined.length ? `; ill-determined: ${r.ill_determined.join('; ')}` : '');
  const cells = (row, texts) => {
    for (const text of texts) {
      const td = document.createElement('td');
      td.textContent = text;
      row.append(td);
    }
  };
  $('fit-stage-table').hidden = r.stages.length === 0;
  $('fit-stage-rows').replaceChildren();
  r.stages.forEach((st, k) => {
    const tr = document.createElement('tr');
    cells(tr, [
      `${k + 1}: ${st.what}`, st.free, st.data, st.iterations, st.rms.toPrecision(4),
      st.sdev.toPrecision(4), st.converged ? '' : 'not converged'
    ]);
    $('fit-stage-rows').append(tr);
  });
  page.residuals.show(r);
  const rows = $('constants-rows');
  rows.replaceChildren();
  for (const c of r.constants) {
    const tr = document.createElement('tr');
    const error = withError(c.value, c.error)[1];
    cells(tr, [
      c.choice, asWritten(c.start), c.text, error,
      c.error > 0 ? ((c.value - c.start) / c.error).toFixed(1) : ''
    ]);
    rows.append(tr);
  }
}

// The label of a residual of the fit: its observation's, with a blend's every transition,
// while the observation is in the list.
function residualText(r) {
  const o = page.history.observations.find((x) => x.id === r.id);
  return o && o.kind === 'line' ? observationLabel(o) : residualLabel(r);
}

// A line of the fit's residuals shown in the spectrum: a range of ±0.25 cm⁻¹ around its
// observed wavenumber, the line named below the plot.
function showFittedLine(r) {
  page.spectrum.setRange(r.obs - 0.25, r.obs + 0.25);
  $('hover').textContent =
      `state ${r.upper.state}: ${residualText(r)}   obs ${r.obs.toFixed(5)}, calc ${
          r.calc.toFixed(5)} cm⁻¹ (the fit's), obs − calc ${signed(r.obs - r.calc, 5)}`;
  $('spectrum').dataset.line = String(r.obs);
  $('title').scrollIntoView({block: 'start'});
}

async function saveConstants() {
  const answer = await api.save($('save-in-place').checked);
  const written = answer.written.join(', ');
  if (answer.written.length === 0)
    $('fit-status').textContent = 'Nothing to write: no fit yet.';
  else if (answer.in_place)
    $('fit-status').textContent = `Written: ${written} (over the parameter files, as asked: ` +
        'their constants are now the fitted ones).';
  else
    $('fit-status').textContent = `Written: ${written} (the parameter files are unchanged).`;
}

// --- the frame -----------------------------------------------------------------------

function showPanel(name) {
  page.shown = name;
  for (const tab of document.querySelectorAll('#tabs button'))
    tab.classList.toggle('active', tab.dataset.panel === name);
  for (const panel of document.querySelectorAll('.panel'))
    panel.hidden = panel.id !== 'panel-' + name;
  redrawPanel(name);
}

function buildControls(setup) {
  $('title').textContent = `qvassign — ${setup.directory}`;
  $('model').textContent = `${setup.model}, ${setup.molecule}, ${setup.states.length} upper ` +
      `state${setup.states.length === 1 ? '' : 's'}, T = ${setup.temperature} K`;
  const box = $('states');
  for (const s of setup.states) {
    const label = document.createElement('label');
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.value = s.number;
    check.checked = true;
    check.addEventListener('change', () => loadPredictions().catch(report));
    label.append(check, ` ${s.number} (${s.kind})`);
    label.style.color = stateColour(s.number);
    box.append(label);
  }
  $('jmin').value = setup.j.first;
  $('jmax').value = setup.j.last;
}

async function start() {
  page.setup = await api.getSetup();
  buildControls(page.setup);
  page.spectrum = new SpectrumPanel($('spectrum'), {
    fetchTrace: (from, to, pixels) =>
        page.setup.files.spectrum === null ? null : api.getSpectrum(from, to, pixels).catch((e) => {
          report(e);
          return null;
        }),
    fetchOverlay: (from, to, pixels) => fetchSynthetic(from, to, pixels),
    onSelect: (w) => selectWindow(w).catch(report),
    onHover: (text) => {
      $('hover').textContent = text || '\u00a0';
    },
    yLabel: page.setup.files.spectrum === null ? 'no measured spectrum' :
                                                 `measured (${page.setup.files.spectrum})`,
  });
  page.history = new EditHistory(observationsChanged, stale);
  const observations = await api.getObservations();
  page.history.load(observations.observations, observations.version);

  const pick = (window, line, peak) => selectWindow(window, line, peak).catch(report);
  page.residuals = new ResidualsPanel({onShowLine: showFittedLine, describe: residualText});
  page.panels['loomis-wood'] = new LoomisWoodPanel(page, {pick, getStrips: api.getStrips});
  page.panels.check =
      new CheckPanel(page, {pick, getStrips: api.getStrips, getLevels: api.getLevels});
  page.panels.levels = new LevelsPanel(page, {
    getLevels: api.getLevels,
    onChoose: (level) => {
      page.panels.check.setLevel(level);
      showPanel('check');
    },
  });
  // The panels' choices of an upper state.
  for (const id of ['lw-state', 'lv-state', 'ck-state'])
    for (const s of page.setup.states) {
      const option = document.createElement('option');
      option.value = s.number;
      option.textContent = `${s.number} (${s.kind})`;
      $(id).append(option);
    }

  if (page.setup.files.spectrum !== null) {
    const whole = await api.getSpectrum(undefined, undefined, 2000);
    page.polarity = page.spectrum.polarity = tracePolarity(whole);
    page.spectrum.setFullRange(whole.first, whole.last);
  }
  await loadPredictions();
  if (page.setup.files.spectrum === null && page.predictions.length > 0) {
    const nus = page.predictions.map((l) => l.nu);
    page.spectrum.setFullRange(Math.min(...nus) - 1, Math.max(...nus) + 1);
    $('spectrum').dataset.drawn = '1';
  }

  $('predict').addEventListener('click', () => loadPredictions().catch(report));
  $('synthetic').addEventListener('change', () => page.spectrum.overlayChanged().catch(report));
  for (const name of SYNTHETIC_SETTINGS)
    $('syn-' + name).addEventListener('change', () => {
      if ($('synthetic').checked) page.spectrum.overlayChanged().catch(report);
    });
  $('fitted').addEventListener('change', () => loadPredictions().catch(report));
  $('accept').addEventListener('click', () => acceptAssignment().catch(report));
  $('undo').addEventListener('click', () => page.history.undo().catch(report));
  $('redo').addEventListener('click', () => page.history.redo().catch(report));
  $('fit-button').addEventListener('click', () => runFit().catch(report));
  $('fit-stages').addEventListener('change', () => {
    $('fit-stage-list').hidden = $('fit-stages').value !== 'hand';
  });
  $('save').addEventListener('click', () => saveConstants().catch(report));
  $('whole').addEventListener('click', () => page.spectrum.setRange(...page.spectrum.full));
  for (const tab of document.querySelectorAll('#tabs button'))
    tab.addEventListener('click', () => showPanel(tab.dataset.panel));
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if ((t instanceof HTMLInputElement && t.type !== 'radio' && t.type !== 'checkbox') ||
        t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement)
      return;
    const key = e.key.toLowerCase();
    if (e.key === 'Enter' && page.window)
      acceptAssignment().catch(report);
    else if (e.key === 'Escape')
      clearWindow();
    else if ((e.ctrlKey || e.metaKey) && key === 'z' && !e.shiftKey)
      page.history.undo().catch(report);
    else if ((e.ctrlKey || e.metaKey) && (key === 'y' || (key === 'z' && e.shiftKey)))
      page.history.redo().catch(report);
    else
      return;
    e.preventDefault();
  });
  showCandidates();
  showPanel('assign');
  document.body.dataset.ready = '1';
}

// The page's state, for the console and the browser tests.
window.qvassign = page;

start().catch(report);
