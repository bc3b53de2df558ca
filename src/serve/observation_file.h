// The observation file of a working directory as qvassign edits it: every edit replaces
// the whole list, is written whole (a temporary file renamed over the old one) in the
// format qvfit reads, and is recorded in an append-only journal beside it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fit/observations.h"

namespace serve {

// One observation of the file with what its line holds besides the numbers.
struct Entry {
  long id = 0;               // given by the file's reader or by replace(); stable across edits
  // File and line: where it was last read from. A blend (one peak measured for several
  // transitions) holds its further transitions in obs.blend, an intensity is_intensity.
  fit::Observation obs;
  bool sigma_given = false;  // the line names its uncertainty (else the default applies)
  std::string note;          // the comment after '#' on its line, without the '#'
  // Comment and blank lines between the previous observation (or the file's heading)
  // and this one, kept with it.
  std::vector<std::string> above;
  // The line of the file as it was read or last written; an entry that an edit leaves
  // as it was is written again as this text, byte for byte (spacing and digits as the
  // user wrote them). Empty for a new entry.
  std::string text;
};

// The list at one version.
struct Snapshot {
  long version = 0;
  std::vector<Entry> entries;
};

class ObservationFile {
 public:
  // Reads the observation file `path` (which need not exist yet: the list is then
  // empty) with qvfit's reader (fit::read_observations: default uncertainty
  // default_sigma cm-1, upper states 1..nv). The comment and blank lines before the
  // first observation are the file's heading, and those after the last its trailer,
  // kept as they are. The journal is
  // `path` + ".journal". Version 1. Throws qv::Fatal with qvfit's message
  // ("FILE:LINE: reason") when the file cannot be read.
  ObservationFile(std::string path, double default_sigma, int nv);

  Snapshot snapshot() const;
  const std::string& path() const { return path_; }
  std::string journal_path() const { return path_ + ".journal"; }

  enum class Outcome { replaced, stale };
  // Replaces the list by `next` when the list is still at version `expected` (else
  // returns stale and changes nothing). Entries with id 0 are new and get fresh ids; an
  // entry with the id of a kept one keeps its `above` lines when it brings none, and
  // its line's text when it has the same numbers and note. The
  // new file is written to a temporary file in the file's directory, read back by
  // qvfit's reader, and renamed over the file only when it reads back as `next`; then a
  // line is appended to the journal: the time (UTC), the new version, `edit_json` (the
  // client's account of the edit: a JSON value, "null" when there is none) and the
  // observation lines removed and added. On success the version grows by one and
  // `version_out` holds it. Throws std::invalid_argument with the reason when an entry
  // cannot be written so that qvfit reads it back (a label that does not exist, a
  // state out of range, an uncertainty <= 0, a value that is not finite), and
  // std::runtime_error when a file cannot be written; the file and the list are then
  // as they were, except when the journal's line alone cannot be written after the
  // file was replaced (a full disk): the edit is then made and the error thrown.
  Outcome replace(long expected, std::vector<Entry> next, const std::string& edit_json,
                  long& version_out);

 private:
  std::string path_;
  double default_sigma_;
  int nv_;
  mutable std::mutex mutex_;
  std::vector<std::string> heading_;  // lines before the first observation
  std::vector<std::string> trailer_;  // lines after the last one
  Snapshot current_;
  long next_id_ = 1;
};

// The line of the file for one entry (without its `above` lines or line break):
// "STATE J KA KC VALUE [SIGMA]" or "STATE J' KA' KC' J\" KA\" KC\" VALUE [SIGMA]", the
// numbers in the fixed decimal form of fewest decimals that reads back exactly (no
// exponent), then "  #note". A blend's transitions are joined by " + " before the
// wavenumber, as qvfit reads a blend: "1  5  1  5   4  0  4 + 1  5  0  5   4  1  4  1700.1234";
// an intensity's value follows the word "intensity" (its uncertainty absolute, cm-2 atm-1).
std::string entry_line(const Entry& e);

}  // namespace serve
