// The Check panel: combination differences of one upper level. Every predicted
// transition that reaches the level, placed where the level's observed energy puts it
// (E′ observed − E″, E″ the observed ground term value where the observations hold one,
// else the calculated one) or, while the level is not yet observed, at its prediction;
// whether a peak of the measured spectrum sits there, within a tolerance; and a strip of
// the spectrum around each place, whose peaks can be picked for assignment.

import {signed} from './format.js';
import {stateColour, transitionKey, transitionLabel} from './spectrum.js';
import {StripsPlot} from './strips.js';

const $ = (id) => document.getElementById(id);
const BRANCH = ['P', 'Q', 'R'];

export class CheckPanel {
  constructor(page, {pick, getStrips, getLevels}) {
    this.page = page;
    this.pickWindow = pick;
    this.getStrips = getStrips;
    this.getLevels = getLevels;
    this.level = null;  // {state, J, Ka, Kc}: chosen by the user or a panel
    this.rows = [];
    this.plot = new StripsPlot($('ck-plot'), {
      xLabel: 'ν − ν(place) / cm⁻¹',
      yLabel: 'branch, J″ Ka″ Kc″',
      rightLabel: 'transition, ν(place) / cm⁻¹',
      onPick: (row, window, peak) => {
        const t = this.rows[row];
        if (t) this.pickWindow(window, t.line, peak);
      },
      onHover: (text) => {
        $('ck-hover').textContent = text || '\u00a0';
      },
    });
    const again = () => {
      this.level = this.inputLevel();
      this.refresh('level').catch((e) => this.report(e));
    };
    for (const id of ['ck-state', 'ck-j', 'ck-ka', 'ck-kc', 'ck-tolerance', 'ck-half'])
      $(id).addEventListener('change', again);
    $('ck-from-window').addEventListener('click', () => {
      const l = page.candidates[page.chosen];
      if (!l) {
        this.report('No candidate is proposed: drag across a peak first.');
        return;
      }
      this.setLevel({state: l.state, J: l.ju, Ka: l.kau, Kc: l.kcu});
    });
  }

  report(e) { $('ck-status').textContent = e.message || String(e); }

  clearWindow() { this.plot.setWindow(null); }

  setLevel(level) {
    this.level = level;
    $('ck-state').value = level.state;
    $('ck-j').value = level.J;
    $('ck-ka').value = level.Ka;
    $('ck-kc').value = level.Kc;
    this.stale = 'level';
  }

  inputLevel() {
    return {
      state: Number($('ck-state').value),
      J: Number($('ck-j').value),
      Ka: Number($('ck-ka').value),
      Kc: Number($('ck-kc').value),
    };
  }

  // A first level to check: the upper level of the latest assigned line, else of the
  // strongest predicted one.
  proposeLevel() {
    const lines = this.page.history.observations.filter((o) => o.kind === 'line');
    if (lines.length) {
      const u = lines[lines.length - 1].upper;
      this.setLevel({state: u.state, J: u.J, Ka: u.Ka, Kc: u.Kc});
    } else if (this.page.predictions.length) {
      const s = this.page.predictions.reduce((a, b) => (b.intensity > a.intensity ? b : a));
      this.setLevel({state: s.state, J: s.ju, Ka: s.kau, Kc: s.kcu});
    }
  }

  async refresh() {
    if (!this.level) this.proposeLevel();
    if (!this.level) return;
    const {state, J, Ka, Kc} = this.level;
    if (!(J >= 0 && Ka >= 0 && Kc >= 0 && Ka <= J && Kc <= J &&
          (Ka + Kc === J || Ka + Kc === J + 1)))
      throw new Error(`${J} ${Ka} ${Kc} is no level: Ka + Kc must be J or J + 1`);
    const page = this.page;
    const half = Number($('ck-half').value), tolerance = Number($('ck-tolerance').value);
    const lines =
        page.predictions
            .filter((l) => l.state === state && l.ju === J && l.kau === Ka && l.kcu === Kc)
            .sort((a, b) => a.nu - b.nu);
    const levels = await this.getLevels(state, J, J, page.constants);
    const seen = levels.observed.filter((o) => o.J === J && o.Ka === Ka && o.Kc === Kc);
    // The observed energy of the level: the mean of what its observations give.
    const upper = seen.length ? seen.reduce((s, o) => s + o.E, 0) / seen.length : null;
    const ground =
        new Map(levels.ground.map(([j, ka, kc, calc, obs]) => [`${j} ${ka} ${kc}`, obs ?? calc]));
    const assigned = page.assignedLines();
    this.rows = lines.map((l) => {
      const lower = ground.get(`${l.jl} ${l.kal} ${l.kcl}`) ?? l.elow;
      const place = upper === null ? l.nu : upper - lower;
      const own = assigned.find((a) => a.key === transitionKey(l));
      return {line: l, place, own};
    });
    const pixels = this.plot.dataWidth();
    const strips = this.rows.length && page.setup.files.spectrum !== null ?
        (await this.getStrips(this.rows.map((r) => r.place), half, pixels, page.setup.peaks))
            .strips :
        this.rows.map(() => null);
    const table = $('ck-rows');
    table.replaceChildren();
    const plotRows = this.rows.map((r, i) => {
      const from = r.place - half, to = r.place + half;
      const near = assigned.filter((a) => a.value >= from && a.value <= to);
      const peaks = page.peaksOf(strips[i], from, to, near);
      let nearest = null;
      for (const p of peaks)
        if (!nearest || Math.abs(p.nu - r.place) < Math.abs(nearest.nu - r.place)) nearest = p;
      const l = r.line;
      const verdict = !strips[i] || strips[i].nu.length < 2 ? 'outside the spectrum' :
          r.own ? `assigned, ${signed(r.own.value - r.place)} from the place` :
          nearest && Math.abs(nearest.nu - r.place) <= tolerance ?
                  `peak at ${signed(nearest.nu - r.place)}` :
                  `no peak within ±${tolerance}`;
      const cells = [
        `${BRANCH[l.ju - l.jl + 1]}(${l.jl})`, transitionLabel(l), l.nu.toFixed(4),
        upper === null ? '' : r.place.toFixed(4), r.own ? r.own.value.toFixed(4) : '',
        nearest ? `${nearest.nu.toFixed(4)} (${signed(nearest.nu - r.place)})` : '', verdict
      ];
      const tr = document.createElement('tr');
      for (const text of cells) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      tr.classList.toggle('found', verdict.startsWith('peak') || verdict.startsWith('assigned'));
      table.append(tr);
      return {
        y: this.rows.length - 1 - i,
        left: `${BRANCH[l.ju - l.jl + 1]} ${l.jl} ${l.kal} ${l.kcl}`,
        right: `${transitionLabel(l).padEnd(17)} ${r.place.toFixed(4)}`,
        centre: r.place,
        strip: strips[i],
        peaks,
        marks: near.map((a) => ({nu: a.value, colour: stateColour(a.state), filled: a === r.own})),
        ticks: upper === null ? [] : [{nu: l.nu, colour: '#6a9fd8'}],
        describe: (nu) => `${transitionLabel(l)}   place ${r.place.toFixed(4)}   predicted ${
                              l.nu.toFixed(4)} cm⁻¹   ` +
            `pointer ${nu.toFixed(4)} (${signed(nu - r.place)})`,
      };
    });
    this.plot.setRows(plotRows, half, page.polarity, false);
    const shift = commonShift(plotRows.map((r) => r.peaks.map((p) => p.nu - r.centre)), tolerance);
    const spread =
        seen.length > 1 ? Math.max(...seen.map((o) => o.E)) - Math.min(...seen.map((o) => o.E)) : 0;
    $('ck-status').textContent = `state ${state} ${J} ${Ka} ${Kc}: ` +
        (upper === null ?
             `not observed yet; the strips are centred on the predictions of the ${
                 page.constants === 'fitted' ? 'fitted constants' : 'parameter files'}` :
             `E′ observed ${upper.toFixed(4)} cm⁻¹ from ${seen.length} observation${
                 seen.length > 1 ? 's' : ''}` +
                 (seen.length > 1 ? ` (spread ${spread.toFixed(4)})` : '') +
                 '; places E′ − E″, E″ observed where the file holds it; the predictions as blue ticks') +
        `; ${lines.length} predicted transitions reach it` +
        (shift && shift.rows > 1 ?
             `. ${shift.rows} of the ${plotRows.length} strips hold a peak at ${
                 signed(shift.offset)} cm⁻¹ ` +
                 `(±${tolerance}) from their places: ` +
                 (Math.abs(shift.offset) <= tolerance ?
                      'the level is confirmed' :
                      `the level may lie ${signed(shift.offset)} cm⁻¹ from ` +
                          (upper === null ? 'its prediction' : 'its observed value')) :
                      '');
    $('panel-check').dataset.drawn = String(Number($('panel-check').dataset.drawn || 0) + 1);
  }
}

// The offset from their places (cm-1) at which the most strips hold a peak, within the
// tolerance, when one upper level is misplaced: every transition to it is then off by the
// same amount. offsets[row] lists the offsets of a row's peaks. Returns {offset (the
// mean of the agreeing peaks, one per row), rows}, or null without peaks.
export function commonShift(offsets, tolerance) {
  let best = null;
  for (const candidate of offsets.flat()) {
    const agreeing = [];
    for (const row of offsets) {
      let nearest = null;
      for (const o of row)
        if (Math.abs(o - candidate) <= tolerance &&
            (nearest === null || Math.abs(o - candidate) < Math.abs(nearest - candidate)))
          nearest = o;
      if (nearest !== null) agreeing.push(nearest);
    }
    const offset = agreeing.reduce((a, b) => a + b, 0) / agreeing.length;
    if (!best || agreeing.length > best.rows ||
        (agreeing.length === best.rows && Math.abs(offset) < Math.abs(best.offset)))
      best = {offset, rows: agreeing.length};
  }
  return best;
}
