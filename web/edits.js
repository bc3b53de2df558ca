// The edits of the observation list, each undoable and redoable. An edit is a whole new
// list sent with the version it replaces; the server refuses it when another tab has
// written since (409), and the page then reloads what is on disk.

import {ApiError, getObservations, putObservations} from './api.js';

export class EditHistory {
  // `onChange(observations, version)` is called after every accepted write;
  // `onStale()` when the server refused one as stale.
  constructor(onChange, onStale) {
    this.onChange = onChange;
    this.onStale = onStale;
    this.version = 0;
    this.observations = [];
    this.undone = [];  // edits undone, the latest last: [{before, after, edit}]
    this.done = [];
  }

  load(observations, version) {
    this.observations = observations;
    this.version = version;
  }

  // Writes `next` as a new edit described by `edit` (what, measurement, prediction).
  async apply(next, edit) {
    const before = this.observations;
    if (await this.write(next, edit)) {
      this.done.push({before, after: next, edit});
      this.undone = [];
      this.onChange(this.observations, this.version);
    }
  }

  async undo() {
    const last = this.done.at(-1);
    if (!last) return;
    if (await this.write(last.before, {what: 'undo', of: last.edit})) {
      this.undone.push(this.done.pop());
      this.onChange(this.observations, this.version);
    }
  }

  async redo() {
    const last = this.undone.at(-1);
    if (!last) return;
    if (await this.write(last.after, {what: 'redo', of: last.edit})) {
      this.done.push(this.undone.pop());
      this.onChange(this.observations, this.version);
    }
  }

  async write(list, edit) {
    try {
      const answer = await putObservations(this.version, list, edit);
      // Read back for the ids the server gave the new entries.
      const back = await getObservations();
      this.observations = back.version === answer.version ? back.observations : list;
      this.version = answer.version;
      return true;
    } catch (e) {
      if (e instanceof ApiError && e.status === 409) {
        this.onStale(e);
        return false;
      }
      throw e;
    }
  }
}
