// qvassign's page: the spectrum with the predictions, and the panels below it.

import * as api from './api.js';
import {EditHistory} from './edits.js';
import {SpectrumPanel, stateColour, transitionKey, transitionLabel} from './spectrum.js';

const $ = (id) => document.getElementById(id);

const page = {
  setup: null,
  predictions: [],  // lines as objects: {state, ju, kau, kcu, jl, kal, kcl, nu, intensity, elow}
  candidates: [],   // of the current window, strongest first
  chosen: -1,       // index into candidates
  window: null,     // {from, to, centre, value}
  spectrum: null,
  history: null,
};

function status(text, isError = false) {
  const line = $('status');
  line.textContent = text;
  line.classList.toggle('error', isError);
}

// --- predictions -------------------------------------------------------------------

function chosenStates() {
  return [...document.querySelectorAll('#states input:checked')].map((b) => Number(b.value));
}

async function loadPredictions() {
  const states = chosenStates();
  if (states.length === 0) {
    page.predictions = [];
    page.spectrum.setSticks([]);
    return;
  }
  const constants = $('fitted').checked ? 'fitted' : 'files';
  const answer =
      await api.getPredictions(states, Number($('jmin').value), Number($('jmax').value), constants);
  page.predictions = answer.lines.map(
      ([state, ju, kau, kcu, jl, kal, kcl, nu, intensity, elow]) =>
          ({state, ju, kau, kcu, jl, kal, kcl, nu, intensity, elow}));
  page.spectrum.setSticks(page.predictions);
  status(
      `${page.predictions.length} predicted lines of state${states.length > 1 ? 's' : ''} ` +
      `${states.join(', ')}, J′ ${answer.j.first}..${answer.j.last}, constants of ` +
      (constants === 'fitted' ? `fit ${answer.fit_run}` : 'the parameter files'));
}

// --- observations ------------------------------------------------------------------

const observationKey = (o) => `${o.upper.state}:${o.upper.J},${o.upper.Ka},${o.upper.Kc}:${
    o.lower.J},${o.lower.Ka},${o.lower.Kc}`;

function showObservations(list, version) {
  const assigned = new Map();
  for (const o of list)
    if (o.kind === 'line') assigned.set(observationKey(o), o.value);
  page.spectrum.setAssigned(assigned);
  const calc = new Map(page.predictions.map((l) => [transitionKey(l), l.nu]));
  const rows = $('assigned-rows');
  rows.replaceChildren();
  list.forEach((o, index) => {
    if (o.kind !== 'line') return;
    const c = calc.get(observationKey(o));
    const tr = document.createElement('tr');
    const cells = [
      o.upper.state,
      `${o.upper.J} ${o.upper.Ka} ${o.upper.Kc} ← ${o.lower.J} ${o.lower.Ka} ${o.lower.Kc}`,
      o.value.toFixed(4), c === undefined ? '' : c.toFixed(4),
      c === undefined ? '' : (o.value - c).toFixed(4)
    ];
    for (const text of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    const remove = document.createElement('button');
    remove.textContent = 'delete';
    remove.addEventListener('click', () => deleteObservation(index));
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

// The measurement of a window until line profiles are fitted here: the sample of the
// trace that lies farthest from the window's median (a dip of a transmittance or a peak
// of an absorbance alike), refined by the vertex of the parabola through it and its two
// neighbours when the trace shows its samples.
function extremeSample(from, to) {
  const [x, y] = page.spectrum.plot.data;
  const inside = [];
  for (let i = 0; i < x.length; ++i)
    if (x[i] >= from && x[i] <= to) inside.push(i);
  if (inside.length === 0) return null;
  const values = inside.map((i) => y[i]).sort((a, b) => a - b);
  const median = values[values.length >> 1];
  let best = inside[0];
  for (const i of inside)
    if (Math.abs(y[i] - median) > Math.abs(y[best] - median)) best = i;
  let centre = x[best], method = 'extreme sample';
  const curvature = y[best - 1] - 2 * y[best] + y[best + 1];
  if (page.spectrum.raw && best > 0 && best + 1 < x.length && curvature !== 0 &&
      Math.abs(x[best + 1] - 2 * x[best] + x[best - 1]) < 1e-9 * Math.abs(x[best])) {
    centre = x[best] + 0.5 * (x[best + 1] - x[best]) * (y[best - 1] - y[best + 1]) / curvature;
    method = 'parabola through the extreme sample and its neighbours';
  }
  return {centre, value: y[best], method};
}

function selectWindow({from, to}) {
  const measured = extremeSample(from, to);
  page.window = {from, to, ...(measured || {centre: (from + to) / 2, value: null})};
  page.candidates = page.predictions.filter((l) => l.nu >= from && l.nu <= to)
                        .sort((a, b) => b.intensity - a.intensity);
  page.chosen = -1;
  let nearest = Infinity;
  page.candidates.forEach((l, i) => {
    const d = Math.abs(l.nu - page.window.centre);
    if (d < nearest) [nearest, page.chosen] = [d, i];
  });
  showCandidates();
  showPanel('assign');
}

function showCandidates() {
  const w = page.window;
  const list = $('candidates');
  list.replaceChildren();
  $('accept').disabled = true;
  if (!w) {
    $('window').textContent = 'Drag across a peak of the spectrum to measure it.';
    return;
  }
  $('window').textContent = `Window ${w.from.toFixed(4)} – ${w.to.toFixed(4)} cm⁻¹; ` +
      (w.value === null ? 'no measured sample in it' :
                          `measured at ${w.centre.toFixed(4)} cm⁻¹ (${w.method})`) +
      `; ${page.candidates.length} predicted line${page.candidates.length === 1 ? '' : 's'} in it`;
  page.candidates.forEach((l, i) => {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'candidate';
    radio.checked = i === page.chosen;
    radio.addEventListener('change', () => {
      page.chosen = i;
    });
    label.append(
        radio,
        ` state ${l.state}: ${transitionLabel(l)}   ν ${l.nu.toFixed(4)}   ` +
            `S ${l.intensity.toExponential(2)}   obs − calc ${(w.centre - l.nu).toFixed(4)}`);
    label.style.color = stateColour(l.state);
    item.append(label);
    list.append(item);
  });
  $('accept').disabled = page.chosen < 0 || w.value === null;
}

async function acceptAssignment() {
  const w = page.window, line = page.candidates[page.chosen];
  if (!w || !line || w.value === null) return;
  const observation = {
    kind: 'line',
    upper: {state: line.state, J: line.ju, Ka: line.kau, Kc: line.kcu},
    lower: {J: line.jl, Ka: line.kal, Kc: line.kcl},
    // 1e-5 cm-1: below the uncertainty of any measured position, so that the file holds
    // no digits that mean nothing.
    value: Math.round(w.centre * 1e5) / 1e5,
    sigma: null,
    note: '',
  };
  const key = observationKey(observation);
  const next =
      page.history.observations.filter((o) => o.kind !== 'line' || observationKey(o) !== key);
  next.push(observation);
  await page.history.apply(next, {
    what: 'assign',
    window: [w.from, w.to],
    measurement: {method: w.method, centre: w.centre, value: w.value},
    prediction: {...line},
  });
  page.window = null;
  page.candidates = [];
  page.spectrum.clearSelection();
  showCandidates();
}

// --- fit ---------------------------------------------------------------------------

async function runFit() {
  const free = $('free').value.split(';').map((s) => s.trim()).filter((s) => s);
  try {
    await api.startFit(free, Number($('iterations').value));
  } catch (e) {
    $('fit-status').textContent = e.message;
    return;
  }
  $('fit-button').disabled = true;
  for (;;) {
    const p = await api.getFitProgress();
    $('fit-progress').value = p.max_iterations ? p.iteration / p.max_iterations : 0;
    $('fit-status').textContent =
        `fit ${p.run}: iteration ${p.iteration}, rms ${p.rms.toPrecision(4)} cm⁻¹`;
    if (!p.running) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  $('fit-progress').value = 1;
  $('fit-button').disabled = false;
  const r = await api.getFitResult();
  if (r.error) {
    $('fit-status').textContent = `fit ${r.run}: ${r.error}`;
    return;
  }
  $('fit-status').textContent =
      `fit ${r.run}: ${r.converged ? 'converged' : 'NOT converged'} after ` +
      `${r.iterations} iterations, rms ${r.rms.toPrecision(4)} cm⁻¹, ${r.data} data, ` +
      `weighted standard deviation ${r.sdev.toPrecision(4)}`;
  const rows = $('constants-rows');
  rows.replaceChildren();
  for (const c of r.constants) {
    const tr = document.createElement('tr');
    const [value, error] = withError(c.value, c.error);
    for (const text of [c.name, String(c.start), value, error]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    rows.append(tr);
  }
  $('fitted').disabled = false;
  $('save').disabled = false;
}

// A fitted value to the decimal of the second significant digit of its standard error,
// and the error to the same decimal: 27.87950 and 0.00014 for 27.8794956843 ± 0.000143.
function withError(value, error) {
  if (!(error > 0) || !Number.isFinite(error)) return [String(value), String(error)];
  const decimals = Math.min(20, Math.max(0, 1 - Math.floor(Math.log10(error))));
  return [value.toFixed(decimals), error.toFixed(decimals)];
}

async function saveConstants() {
  const answer = await api.save();
  $('fit-status').textContent = answer.written.length === 0 ?
      'Nothing to write: no fit yet.' :
      `Written: ${answer.written.join(', ')} (the parameter files are unchanged).`;
}

// --- the frame -----------------------------------------------------------------------

function showPanel(name) {
  for (const tab of document.querySelectorAll('#tabs button'))
    tab.classList.toggle('active', tab.dataset.panel === name);
  for (const panel of document.querySelectorAll('.panel'))
    panel.hidden = panel.id !== 'panel-' + name;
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

function report(e) { status(e.message || String(e), true); }

async function start() {
  page.setup = await api.getSetup();
  buildControls(page.setup);
  page.spectrum = new SpectrumPanel($('spectrum'), {
    fetchTrace: (from, to, pixels) =>
        page.setup.files.spectrum === null ? null : api.getSpectrum(from, to, pixels).catch((e) => {
          report(e);
          return null;
        }),
    onSelect: selectWindow,
    onHover: (text) => {
      $('hover').textContent = text;
    },
    yLabel: page.setup.files.spectrum || 'no spectrum',
  });
  page.history = new EditHistory(showObservations, stale);
  const observations = await api.getObservations();
  page.history.load(observations.observations, observations.version);
  await loadPredictions();
  showObservations(page.history.observations, page.history.version);
  if (page.setup.files.spectrum !== null) {
    const whole = await api.getSpectrum(undefined, undefined, 1);
    page.spectrum.setFullRange(whole.first, whole.last);
  } else if (page.predictions.length > 0) {
    const nus = page.predictions.map((l) => l.nu);
    page.spectrum.setFullRange(Math.min(...nus) - 1, Math.max(...nus) + 1);
    $('spectrum').dataset.drawn = '1';
  }

  $('predict').addEventListener(
      'click',
      () => loadPredictions()
                .then(() => showObservations(page.history.observations, page.history.version))
                .catch(report));
  $('fitted').addEventListener('change', () => loadPredictions().catch(report));
  $('accept').addEventListener('click', () => acceptAssignment().catch(report));
  $('undo').addEventListener('click', () => page.history.undo().catch(report));
  $('redo').addEventListener('click', () => page.history.redo().catch(report));
  $('fit-button').addEventListener('click', () => runFit().catch(report));
  $('save').addEventListener('click', () => saveConstants().catch(report));
  $('whole').addEventListener('click', () => page.spectrum.setRange(...page.spectrum.full));
  for (const tab of document.querySelectorAll('#tabs button'))
    tab.addEventListener('click', () => showPanel(tab.dataset.panel));
  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type !== 'radio') return;
    const key = e.key.toLowerCase();
    if (e.key === 'Enter' && page.window)
      acceptAssignment().catch(report);
    else if (e.key === 'Escape') {
      page.window = null;
      page.spectrum.clearSelection();
      showCandidates();
    } else if ((e.ctrlKey || e.metaKey) && key === 'z' && !e.shiftKey)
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
