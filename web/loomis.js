// The Loomis–Wood panel: a series of predicted lines — one upper state, a branch ΔJ,
// Ka″ and ΔKa, the Kc″ of Ka″ + Kc″ = J″ or J″ + 1, over the running J″; or a list of
// transitions — drawn as rows, each a strip of the measured spectrum centred on its
// member's predicted wavenumber. A true series shows as a smooth track of peaks beside
// the centre line, which moves onto it as the constants improve.

import {signed} from './format.js';
import {stateColour, transitionKey, transitionLabel} from './spectrum.js';
import {StripsPlot} from './strips.js';

const $ = (id) => document.getElementById(id);
const BRANCH = {
  '-1': 'P',
  '0': 'Q',
  '1': 'R'
};

// The members of a series among the predicted lines: for each J″, the strongest line of
// the state with J′ = J″ + dJ, Ka′ = Ka″ + dKa, Ka″ + Kc″ = J″ + parity. Ascending in J″.
export function seriesMembers(lines, {state, dJ, kaLow, dKa, parity}) {
  const best = new Map();
  for (const l of lines) {
    if (l.state !== state || l.ju - l.jl !== dJ || l.kal !== kaLow || l.kau - l.kal !== dKa ||
        l.kal + l.kcl !== l.jl + parity)
      continue;
    const now = best.get(l.jl);
    if (!now || l.intensity > now.intensity) best.set(l.jl, l);
  }
  return [...best.values()].sort((a, b) => a.jl - b.jl);
}

// The members of a list: each line of the text names a transition "J′ Ka′ Kc′ J″ Ka″ Kc″"
// (an arrow or commas between them allowed) of the state; returns the predicted lines
// found and the lines of the text that name none.
export function listMembers(lines, state, text) {
  const byKey = new Map(lines.map((l) => [transitionKey(l), l]));
  const members = [], missing = [];
  for (const raw of text.split('\n')) {
    const t = raw.trim();
    if (!t) continue;
    const q = t.split(/[\s,←<-]+/).filter((w) => w).map(Number);
    const l = q.length === 6 && q.every(Number.isInteger) ?
        byKey.get(transitionKey(
            {state, ju: q[0], kau: q[1], kcu: q[2], jl: q[3], kal: q[4], kcl: q[5]})) :
        undefined;
    if (l)
      members.push(l);
    else
      missing.push(t);
  }
  return {members, missing};
}

export class LoomisWoodPanel {
  // page: the page's state (predictions, observations, polarity); pick(window, line,
  // strip): a window of a member's strip was picked for assignment, the member proposed.
  constructor(page, {pick, getStrips}) {
    this.page = page;
    this.pickWindow = pick;
    this.getStrips = getStrips;
    this.members = [];
    this.strips = new Map();  // key "centre half pixels" -> strip, the strips fetched
    this.chosen = false;      // a series has been chosen (else the strongest line's is proposed)
    this.plot = new StripsPlot($('lw-plot'), {
      xLabel: 'ν − ν(predicted) / cm⁻¹',
      yLabel: 'J″',
      rightLabel: 'member, ν(predicted) / cm⁻¹',
      onPick: (row, window, peak) => this.picked(row, window, peak),
      onHover: (text) => {
        $('lw-hover').textContent = text || '\u00a0';
      },
    });
    for (const id
             of ['lw-state', 'lw-branch', 'lw-ka', 'lw-dka', 'lw-parity', 'lw-half', 'lw-own',
                 'lw-by-list', 'lw-by-series'])
      $(id).addEventListener('change', () => {
        this.chosen = true;
        this.update().catch((e) => this.report(e));
      });
    $('lw-list').addEventListener('change', () => this.update().catch((e) => this.report(e)));
  }

  report(e) { $('lw-status').textContent = e.message || String(e); }

  // The series of the strongest predicted line within the measured spectrum, as a first
  // choice.
  proposeSeries() {
    const [first, last] = this.page.spectrum.full;
    const inside = this.page.predictions.filter((l) => l.nu >= first && l.nu <= last);
    const lines = inside.length ? inside : this.page.predictions;
    if (lines.length === 0) return;
    const strongest = lines.reduce((a, b) => (b.intensity > a.intensity ? b : a));
    $('lw-state').value = strongest.state;
    $('lw-branch').value = String(strongest.ju - strongest.jl);
    $('lw-ka').value = strongest.kal;
    $('lw-dka').value = strongest.kau - strongest.kal;
    $('lw-parity').value = String(strongest.kal + strongest.kcl - strongest.jl);
  }

  series() {
    return {
      state: Number($('lw-state').value),
      dJ: Number($('lw-branch').value),
      kaLow: Number($('lw-ka').value),
      dKa: Number($('lw-dka').value),
      parity: Number($('lw-parity').value),
    };
  }

  // New predictions move the centres of the strips (fetched again); new observations
  // change the marks only.
  async refresh(what) {
    if (what === 'observations' && this.key)
      this.draw();
    else
      await this.update();
  }

  // The rows again: new predictions (their centres move), or a new series.
  async update() {
    if (!this.chosen) this.proposeSeries();
    const byList = $('lw-by-list').checked;
    let missing = [];
    if (byList)
      ({members: this.members, missing} =
           listMembers(this.page.predictions, Number($('lw-state').value), $('lw-list').value));
    else
      this.members = seriesMembers(this.page.predictions, this.series());
    const half = Number($('lw-half').value);
    if (!(half > 0)) throw new Error('the half-width of the strips must be above 0 cm⁻¹');
    const pixels = this.plot.dataWidth();
    const key = (l) => `${l.nu} ${half} ${pixels}`;
    const wanted = this.members.filter((l) => !this.strips.has(key(l)));
    if (wanted.length > 0 && this.page.setup.files.spectrum !== null) {
      const answer =
          await this.getStrips(wanted.map((l) => l.nu), half, pixels, this.page.setup.peaks);
      answer.strips.forEach((s, i) => this.strips.set(key(wanted[i]), s));
    }
    this.half = half;
    this.key = key;
    const [first, last] = this.page.spectrum.full;
    const outside = this.page.setup.files.spectrum === null ?
        0 :
        this.members.filter((l) => l.nu + half < first || l.nu - half > last).length;
    const s = this.series();
    $('lw-status').textContent = byList ?
        `${this.members.length} transitions of the list predicted` +
            (missing.length ? `; not among the predictions: ${missing.join('; ')}` : '') :
                              `state ${s.state}, ${BRANCH[s.dJ]} branch, Ka″ = ${s.kaLow}, ΔKa = ${s.dKa}, ` +
            `Ka″ + Kc″ = J″${s.parity ? ' + 1' : ''                      }: ${this.members.length} members predicted` +
            (this.members.length ?
                                       `, J″ ${this.members[0].jl}..${this.members[this.members.length - 1].jl}` :
                                       '') +
            (outside ? `; ${outside} of them outside the measured spectrum` : '');
    this.draw();
  }

  // The rows from the members, their strips and the assigned lines (no fetching).
  draw() {
    if (!this.key) return;
    const page = this.page;
    const assigned = page.assignedLines();
    const rows = this.members.map((l, index) => {
      const strip = this.strips.get(this.key(l)) || null;
      const from = l.nu - this.half, to = l.nu + this.half;
      const near = assigned.filter((a) => a.value >= from && a.value <= to);
      const own = assigned.find((a) => a.key === transitionKey(l));
      return {
        y: this.byList() ? this.members.length - 1 - index : l.jl,
        left: this.byList() ? String(index + 1) : String(l.jl),
        right: `${transitionLabel(l).padEnd(17)} ${l.nu.toFixed(4)}`,
        centre: l.nu,
        strip,
        peaks: page.peaksOf(strip, from, to, near),
        marks: near.map((a) => ({nu: a.value, colour: stateColour(a.state), filled: a === own})),
        describe: (nu) => describe(l, nu, own),
      };
    });
    this.plot.setRows(rows, this.half, page.polarity, $('lw-own').checked);
    $('lw-plot').dataset.drawn = String(Number($('lw-plot').dataset.drawn || 0) + 1);
  }

  byList() { return $('lw-by-list').checked; }

  picked(row, window, peak) {
    const line = this.members[row];
    if (line) this.pickWindow(window, line, peak);
  }

  clearWindow() { this.plot.setWindow(null); }
}

function describe(line, nu, own) {
  return `state ${line.state}: ${transitionLabel(line)}   ν(predicted) ${
             line.nu.toFixed(4)} cm⁻¹   ` +
      `pointer ${nu.toFixed(4)} (${signed(nu - line.nu)})` +
      (own ? `   assigned ${own.value.toFixed(4)}, obs − calc ${signed(own.value - line.nu)}` : '');
}
