// Observation files: plain text, one observation a line.
#include "fit/observations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "driver/readers.h"
#include "error/fatal.h"
#include "hitran/intensity.h"
#include "hitran/record.h"
#include "hitran/states.h"

namespace fit {

// Reads observations from text, and checks that the levels they name exist and that their states
// lie within 0 to nv. read_observations chooses the route by content: HITRAN records go through
// records_as_observations, which gathers lines and lower-level energies first and settles the
// medians at the end, while other text goes line by line through parse_observation. Malformed
// plain text throws qv::Fatal with the file and line, which reads_as_observations turns into a
// plain no. set_observed_lower_levels and duplicate_warnings work afterwards on finished lists.
// The label order defined here serves the maps keyed by level and the sort that finds duplicates.
bool LevelLabel::operator<(const LevelLabel& o) const {
  return std::tie(state, j, ka, kc) < std::tie(o.state, o.j, o.ka, o.kc);
}

// The two sums together give 2J + 1 levels. For J = 2 they are 0 2, 1 1 and 2 0 (sum 2), then 1 2
// and 2 1 (sum 3); 0 3 also has the sum 3 but fails kc <= j.
bool label_exists(int j, int ka, int kc) {
  return j >= 0 && ka >= 0 && kc >= 0 && ka <= j && kc <= j && (ka + kc == j || ka + kc == j + 1);
}

namespace {

// The whole word must be the number, so an empty word and "12x" both fail. errno is cleared first
// because strtol sets it on overflow but does not reset it on success. The limit of a million
// keeps the cast to int exact. On failure out is left as it was.
bool parse_int(const std::string& text, int& out) {
  char* end;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000)
    return false;
  out = static_cast<int>(v);
  return true;
}

// Takes whatever strtod takes, "inf" and "nan" included, and an overflowing number becomes
// infinite, so callers test the result with isfinite. Unlike parse_int, it writes out even when it
// fails.
bool parse_real(const std::string& text, double& out) {
  char* end;
  out = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

}  // namespace

namespace {

bool as_level_use(const RecordReading& how) {
  return how.use == RecordUse::lower_levels || how.use == RecordUse::both;
}

// The observations of HITRAN records (see read_observations).
std::vector<Observation> records_as_observations(const std::string& text, const std::string& path,
                                                 double default_sigma, int nv,
                                                 const RecordReading& how, RecordCounts& counts) {
  // A record names its states by global quanta, and only the state file turns these into state
  // numbers, so nothing can be read without it.
  if (how.states == nullptr)
    throw qv::Fatal(path +
                    ": HITRAN records, and no state file to find their states by their global "
                    "quanta (the file named on configuration line 7; docs/states.md)");
  const hitran::StateFile& states = *how.states;
  std::vector<Observation> out;
  // Lower levels: the E" of their records, and the first record.
  struct Lower {
    std::vector<double> energy;
    int line = 0;
  };
  std::map<LevelLabel, Lower> lower;
  // The lines made, with the lower level of each, for the observed lower levels.
  std::vector<std::pair<std::size_t, LevelLabel>> line_lower;
  std::size_t pos = 0;
  int number = 0;
  while (pos < text.size()) {
    // The last line may lack its newline: end is then the text size, and pos = end + 1 ends the
    // loop. A carriage return before the newline is dropped. Empty lines still raise the number,
    // so messages point to the true line of the file.
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > pos && text[stop - 1] == '\r') --stop;
    ++number;
    const std::string record_text = text.substr(pos, stop - pos);
    pos = end + 1;
    if (record_text.empty()) continue;
    const hitran::Record r = hitran::parse_record(record_text, path, number);
    ++counts.records;
    if (r.molecule != states.molecule || r.isotopologue != states.isotopologue) {
      ++counts.other_molecule;
      continue;
    }
    const std::optional<int> found = hitran::state_of_quanta(states, r.upper_global);
    const std::optional<int> low = hitran::state_of_quanta(states, r.lower_global);
    // Unknown quanta and states beyond nv both become -1, which rules the record out as a line but
    // not as a source of its lower level.
    const int up = found && *found >= 0 && *found <= nv ? *found : -1;
    // A line needs both its states in the system; a lower level only its own.
    const bool as_line = how.use != RecordUse::lower_levels && up >= 0;
    const bool as_level = as_level_use(how);
    // With RecordUse::both, a record whose upper state is unknown passes here for the sake of its
    // lower level. Under a use that takes no levels the same record is counted as another band's
    // and skipped.
    if (!low || *low < 0 || *low > nv || (!as_line && !as_level)) {
      ++counts.other_band;
      continue;
    }
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Called only once the states are known to belong to the system, so records of other bands may
    // carry local quanta of another form. For a record that does belong, quanta that name no level
    // stop the reading instead of being skipped.
    const auto level = [&](const std::string& field, int state, const char* which) {
      const auto q = hitran::parse_h2o_local_quanta(field);
      if (!q || !label_exists(q->j, q->ka, q->kc))
        throw qv::Fatal(where + "the " + which + " local quanta '" + field +
                        "' are not J Ka Kc of a level (columns " +
                        (which[0] == 'u' ? "98-112" : "113-127") + ")");
      return LevelLabel{state, q->j, q->ka, q->kc};
    };
    const LevelLabel low_level = level(r.lower_local, *low, "lower");
    // The energy is collected before the record is tested as a line, so a record dropped further
    // down still counts towards the median of its lower level.
    if (as_level || how.observed_lower) {
      Lower& l = lower[low_level];
      if (l.energy.empty()) l.line = number;
      l.energy.push_back(r.lower_energy);
    }
    if (!as_line) {
      if (how.use == RecordUse::both) ++counts.other_band;  // its line is of another band
      continue;
    }
    const LevelLabel upper = level(r.upper_local, up, "upper");
    // A line is kept only if it goes from the ground state, 0, to an upper state. Transitions
    // within the ground state are counted here as well.
    if (*low != 0 || up == 0) {
      ++counts.between_upper_states;
      continue;
    }
    Observation o;
    o.is_line = true;
    o.upper = upper;
    o.lower = low_level;
    o.value = r.wavenumber;
    o.file = path;
    o.line = number;
    const bool intensity_alone = how.use == RecordUse::intensities;
    // One record can give two observations, the intensity first and then the wavenumber, each with
    // its own uncertainty code: ierr[1] for the intensity, ierr[0] for the position. A record of
    // zero intensity gives only the position.
    if ((how.intensities || intensity_alone) && r.intensity > 0) {
      // The suite's intensity: per atm of the pure isotopologue at 296 K.
      Observation s = o;
      s.is_intensity = true;
      s.value =
          hitran::intensity_per_atm(r.intensity / states.abundance, hitran::kReferenceTemperature);
      const std::optional<double> relative = hitran::intensity_uncertainty_of_code(r.ierr[1]);
      s.sigma = (relative ? *relative : how.default_intensity_percent / 100) * s.value;
      // out.size() is the index the observation is about to get, so this must come before the
      // push_back.
      line_lower.push_back({out.size(), low_level});
      out.push_back(s);
      ++counts.intensities;
    }
    if (intensity_alone) continue;
    const std::optional<double> sigma = hitran::uncertainty_of_code(r.ierr[0]);
    // A position without a usable code either takes default_sigma or is dropped; an intensity
    // already stored from the same record stays in both cases.
    if (sigma) {
      o.sigma = *sigma;
    } else if (how.keep_without_uncertainty) {
      o.sigma = default_sigma;
      ++counts.default_uncertainty;
    } else {
      ++counts.without_uncertainty;
      continue;
    }
    line_lower.push_back({out.size(), low_level});
    out.push_back(o);
    ++counts.lines;
  }
  // The records of a level give its E" to 1e-4 cm-1, but for a few of the database's
  // that give another value: the median is what most give, whatever one of them says.
  std::map<LevelLabel, double> median;
  // Energies 100.0000, 100.0000 and 100.5000 give the median e[1] = 100.0000, and their spread of
  // 0.5 counts the level as disagreeing. An even number takes the mean of the middle two. The list
  // is not empty, since an entry is made only together with its first energy.
  for (auto& [label, l] : lower) {
    std::vector<double>& e = l.energy;
    std::sort(e.begin(), e.end());
    const std::size_t n = e.size();
    median[label] = n % 2 ? e[n / 2] : (e[n / 2 - 1] + e[n / 2]) / 2;
    if (e.back() - e.front() > 1e-3) ++counts.disagreeing_levels;
  }
  // This waits until all records are read, because a median needs every energy of its level. Each
  // label has one, as energies are collected whenever observed_lower is set.
  if (how.observed_lower)
    for (const auto& [i, label] : line_lower) {
      out[i].lower_observed = true;
      out[i].lower_value = median[label];
    }
  // Levels are appended after the lines, so the indices in line_lower keep their meaning. They
  // come out in label order, each placed at the first record that gave it.
  for (auto& [label, l] : lower) {
    if (!as_level_use(how)) break;
    Observation o;
    o.upper = label;
    o.value = median[label];
    o.sigma = default_sigma;
    o.file = path;
    o.line = l.line;
    out.push_back(o);
    ++counts.lower_levels;
  }
  return out;
}

}  // namespace

// Gives lines the observed energy of their lower level, taken from the ground-state term values in
// levels. Where a level is listed twice, emplace keeps the first value. The result counts
// observations whose own lower level was found; further transitions of a blend are filled in but
// not counted.
int set_observed_lower_levels(std::vector<Observation>& obs,
                              const std::vector<Observation>& levels) {
  std::map<LevelLabel, double> value;
  for (const Observation& o : levels)
    if (!o.is_line && o.upper.state == 0) value.emplace(o.upper, o.value);
  int n = 0;
  for (Observation& o : obs) {
    if (!o.is_line) continue;
    // The blend goes first, because the search for the observation's own lower level may leave the
    // loop body early.
    for (Transition& t : o.blend) {
      const auto it = value.find(t.lower);
      if (it == value.end()) continue;
      t.lower_observed = true;
      t.lower_value = it->second;
    }
    const auto it = value.find(o.lower);
    if (it == value.end()) continue;
    o.lower_observed = true;
    o.lower_value = it->second;
    ++n;
  }
  return n;
}

std::string record_summary(const RecordCounts& c) {
  std::string s = c.file + ": " + std::to_string(c.records) +
                  " HITRAN records: " + std::to_string(c.lines) + " lines, " +
                  std::to_string(c.lower_levels) + " lower-level term values";
  std::string skipped;
  // Reasons with a zero count are left out, and the comma is written only from the second reason
  // on.
  const auto add = [&](int n, const char* what) {
    if (n > 0) skipped += (skipped.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(c.other_molecule, "of another molecule or isotopologue");
  add(c.other_band, "of other bands");
  add(c.between_upper_states, "between two upper states");
  add(c.without_uncertainty, "without a usable uncertainty (ierr code 0 or 1)");
  if (c.intensities > 0) s += ", " + std::to_string(c.intensities) + " intensities";
  if (!skipped.empty()) s += "; skipped " + skipped;
  if (c.disagreeing_levels > 0)
    s += "; " + std::to_string(c.disagreeing_levels) +
         " lower levels whose records' E\" differ by more than 0.001 cm-1 (the median taken)";
  if (c.default_uncertainty > 0)
    s += "; " + std::to_string(c.default_uncertainty) +
         " lines without a usable uncertainty given the default";
  return s;
}

bool reads_as_observations(const std::string& path, int nv) {
  // Only a regular file holds observations: a FIFO or a device at an output path is
  // written as it is, and reading it here would wait for a writer (or read forever).
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text)) return false;
  // HITRAN text is accepted by its look alone, without parsing the records. Plain text must parse
  // to the end and hold at least one observation, so a file of nothing but comments is refused.
  // The uncertainty passed below does not affect the answer.
  if (hitran::is_hitran_text(text)) return true;
  try {
    return !read_observations(path, 0.001, nv).empty();
  } catch (const qv::Fatal&) {
    return false;
  }
}

namespace {

[[noreturn]] void refuse(const std::string& where, const std::string& why) {
  throw qv::Fatal(where + why);
}

void check_label(const std::string& where, int j, int ka, int kc, const char* which) {
  if (!label_exists(j, ka, kc))
    refuse(where, which + std::string("level ") + std::to_string(j) + " " + std::to_string(ka) +
                      " " + std::to_string(kc) +
                      " does not exist (0 <= Ka <= J, 0 <= Kc <= J, Ka + Kc = J or J + 1)");
}

// The transition of the words f[first .. first + 6]: STATE J' KA' KC' J" KA" KC".
Transition parse_transition(const std::vector<std::string>& f, std::size_t first,
                            const std::string& where, int nv) {
  // The caller makes sure that seven words follow from first. The lower level has no state column:
  // it is put in state 0.
  int q[7] = {};
  for (std::size_t i = 0; i < 7; ++i)
    if (!parse_int(f[first + i], q[i]))
      refuse(where, "column " + std::to_string(first + i + 1) + " '" + f[first + i] +
                        "' is not an integer");
  Transition t;
  t.upper = {q[0], q[1], q[2], q[3]};
  t.lower = {0, q[4], q[5], q[6]};
  if (t.upper.state < 0 || t.upper.state > nv)
    refuse(where, "state " + std::to_string(t.upper.state) +
                      " is beyond the band file (states 0 to " + std::to_string(nv) +
                      ", 0 the ground state)");
  // State 0 passes the range check above, since it is valid for a term value, and is refused here
  // for a line.
  if (t.upper.state == 0)
    refuse(where,
           "the upper state of a line must be an upper state (1 to " + std::to_string(nv) + ")");
  check_label(where, q[1], q[2], q[3], "upper ");
  check_label(where, q[4], q[5], q[6], "lower ");
  return t;
}

// One observation of a plain file from its words (read_observations).
Observation parse_observation(const std::vector<std::string>& f, const std::string& where,
                              double default_sigma, int nv, const RecordReading& how) {
  const std::size_t n = f.size();
  // A blend: transitions of seven columns joined by '+'.
  std::vector<std::size_t> starts{0};
  // For "1 2 0 2 1 1 1 + 1 3 0 3 2 1 2 1595.3" the '+' is word 7, so starts is {0, 8}, tail is 8
  // and the value is word 15 of 16.
  for (std::size_t i = 0; i < n; ++i)
    if (f[i] == "+") starts.push_back(i + 1);
  const std::size_t tail = starts.back();  // the last transition's first column
  // A single line with an intensity also takes the branch below, with no '+' needed. The length
  // test comes first so that f is not read past its end.
  const bool intensity = n > tail + 7 && f[tail + 7] == "intensity";
  if (starts.size() > 1 || intensity) {
    // Neighbouring starts lie 8 apart: seven columns and the '+'.
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
      if (starts[k + 1] - starts[k] != 8)
        refuse(where, "transition " + std::to_string(k + 1) + " of the blend has " +
                          std::to_string(starts[k + 1] - starts[k] - 1) +
                          " columns; expected 7 (STATE J' KA' KC' J\" KA\" KC\") before each '+'");
    // A '+' that ends the line makes tail equal to n, which is reported as 0 columns. Passing this
    // check also keeps the unsigned subtraction in the next message from wrapping.
    if (n < tail + 7)
      refuse(where, "transition " + std::to_string(starts.size()) + " of the blend has " +
                        std::to_string(n - tail) +
                        " columns; expected 7 (STATE J' KA' KC' J\" KA\" KC\") after the last '+'");
    const std::size_t value_at = tail + 7 + (intensity ? 1 : 0);
    if (n != value_at + 1 && n != value_at + 2)
      refuse(where, std::string("expected ") +
                        (intensity ? "intensity VALUE [UNCERTAINTY]" : "WAVENUMBER [UNCERTAINTY]") +
                        " after the last transition (STATE J' KA' KC' J\" KA\" KC\"), found " +
                        std::to_string(n - tail - (intensity ? 8 : 7)) + " columns");
    Observation o;
    o.is_line = true;
    o.is_intensity = intensity;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const Transition t = parse_transition(f, starts[k], where, nv);
      // The first transition becomes the observation's own and the others go to blend, so blend
      // holds one fewer than the line lists.
      if (k == 0) {
        o.upper = t.upper;
        o.lower = t.lower;
      } else {
        o.blend.push_back(t);
      }
    }
    if (!parse_real(f[value_at], o.value))
      refuse(where,
             "column " + std::to_string(value_at + 1) + " '" + f[value_at] + "' is not a number");
    if (!std::isfinite(o.value)) refuse(where, "the observed value is not a finite number");
    // A relative uncertainty is multiplied by this value, so zero or a negative number would give
    // an unusable sigma.
    if (intensity && !(o.value > 0))
      refuse(where, "the intensity " + f[value_at] + " is not a positive number");
    // Words split at white space are not empty, so an empty string can stand for an uncertainty
    // that was not given.
    const std::string unc = n == value_at + 2 ? f[value_at + 1] : "";
    if (!intensity) {
      o.sigma = default_sigma;
      if (!unc.empty() && (!parse_real(unc, o.sigma) || !(o.sigma > 0) || !std::isfinite(o.sigma)))
        refuse(where, "the uncertainty " + unc + " is not a positive number");
      return o;
    }
    // An intensity's uncertainty: absolute, or relative with '%'.
    double percent = how.default_intensity_percent;
    bool relative = true;
    if (!unc.empty()) {
      // "5%" on an intensity of 0.002 gives sigma = 5 / 100 * 0.002 = 0.0001, while a plain
      // "0.0001" is taken as it is. A lone "%" leaves an empty number and is refused.
      relative = unc.back() == '%';
      double x = 0;
      if (!parse_real(relative ? unc.substr(0, unc.size() - 1) : unc, x) || !(x > 0) ||
          !std::isfinite(x))
        refuse(where, "the uncertainty " + unc +
                          " is not a positive number (cm-2 atm-1) or percentage (5%)");
      if (relative)
        percent = x;
      else
        o.sigma = x;
    }
    if (relative) o.sigma = percent / 100 * o.value;
    return o;
  }
  // Without '+' or "intensity", the number of columns alone tells a term value from a line. Seven
  // columns fit neither and are refused.
  if (n != 5 && n != 6 && n != 8 && n != 9)
    refuse(where,
           std::to_string(n) +
               " columns; expected 5 or 6 for a term value (STATE J KA KC ENERGY [UNCERTAINTY]), "
               "8 or 9 for a line (STATE J' KA' KC' J\" KA\" KC\" WAVENUMBER [UNCERTAINTY]), "
               "'intensity VALUE [UNCERTAINTY]' after a line's seven labels for an intensity, "
               "or transitions joined by ' + ' for a blend");
  Observation o;
  o.is_line = n >= 8;
  // The number of integer columns is also the index of the value: word 4 for a term value, word 7
  // for a line. An uncertainty is present when n is two more, 6 or 9.
  const std::size_t ints = o.is_line ? 7 : 4;
  if (o.is_line) {
    const Transition t = parse_transition(f, 0, where, nv);
    o.upper = t.upper;
    o.lower = t.lower;
  } else {
    int q[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
      if (!parse_int(f[i], q[i]))
        refuse(where, "column " + std::to_string(i + 1) + " '" + f[i] + "' is not an integer");
    o.upper = {q[0], q[1], q[2], q[3]};
    if (o.upper.state < 0 || o.upper.state > nv)
      refuse(where, "state " + std::to_string(o.upper.state) +
                        " is beyond the band file (states 0 to " + std::to_string(nv) +
                        ", 0 the ground state)");
    check_label(where, q[1], q[2], q[3], "");
  }
  if (!parse_real(f[ints], o.value))
    refuse(where, "column " + std::to_string(ints + 1) + " '" + f[ints] + "' is not a number");
  if (!std::isfinite(o.value)) refuse(where, "the observed value is not a finite number");
  o.sigma = default_sigma;
  if (n == ints + 2) {
    if (!parse_real(f[ints + 1], o.sigma))
      refuse(where,
             "column " + std::to_string(ints + 2) + " '" + f[ints + 1] + "' is not a number");
    if (!(o.sigma > 0) || !std::isfinite(o.sigma))
      refuse(where, "the uncertainty " + f[ints + 1] + " is not a positive number");
  }
  return o;
}

}  // namespace

std::vector<Observation> read_observations(const std::string& path, double default_sigma, int nv,
                                           const RecordReading& records, RecordCounts* counts) {
  std::string whole;
  if (!qv::read_whole_file(path.c_str(), whole))
    throw qv::Fatal(qv::with_reason(path + ": cannot open the observation file", errno));
  // The content decides the format, not the file name. For plain text the caller's counts are left
  // untouched.
  if (hitran::is_hitran_text(whole)) {
    RecordCounts mine;
    // The counters are reset here, so a caller who reuses one object gets the counts of this file
    // only.
    RecordCounts& c = counts ? *counts : mine;
    c = RecordCounts();
    c.file = path;
    return records_as_observations(whole, path, default_sigma, nv, records, c);
  }
  std::istringstream in(whole);
  std::vector<Observation> out;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::size_t hash = text.find('#');
    // The rest of the line after '#' is a comment, so a line may carry one behind its data. Lines
    // left without words are skipped but still numbered.
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.empty()) continue;
    out.push_back(parse_observation(f, where, default_sigma, nv, records));
    // parse_observation knows its place only as the text for messages, so the file and line are
    // set here.
    out.back().file = path;
    out.back().line = number;
  }
  return out;
}

// Returns warnings in the order of the observations and removes nothing. There are at most `most`
// of them, plus one closing line if more were found.
std::vector<std::string> duplicate_warnings(const std::vector<Observation>& obs, std::size_t most) {
  // The observations sorted by kind and labels (then by their place), so that each
  // duplicate finds the first of its kind in one pass: N log N, not N^2.
  const auto key = [&](std::size_t i) {
    // The index comes last in the key, so among equal labels the earliest observation sorts first
    // and becomes the one the others are reported against. Term values get an empty lower label,
    // so whatever their lower field holds plays no part.
    const Observation& o = obs[i];
    const LevelLabel none{};
    return std::make_tuple(o.is_line, o.is_intensity, o.blend.size(), o.upper,
                           o.is_line ? o.lower : none, i);
  };
  std::vector<std::size_t> order(obs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<std::pair<std::size_t, std::size_t>> found;  // (duplicate, first of its kind)
  // For sorted kinds A A A B B, first stays 0 while k = 1 and 2 are reported against it, moves to
  // 3 at the first B, and k = 4 is reported against that. The comparison leaves out the index,
  // which differs for each entry.
  for (std::size_t k = 1, first = 0; k < order.size(); ++k) {
    const auto a = key(order[first]), b = key(order[k]);
    if (std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) &&
        std::get<2>(a) == std::get<2>(b) && std::get<3>(a) == std::get<3>(b) &&
        std::get<4>(a) == std::get<4>(b))
      found.emplace_back(order[k], order[first]);
    else
      first = k;
  }
  // Puts the pairs back from label order into the order of the input, by the index of the
  // duplicate.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (std::size_t n = 0; n < found.size() && n < most; ++n) {
    const Observation& d = obs[found[n].first];
    const Observation& f = obs[found[n].second];
    out.push_back(d.file + ":" + std::to_string(d.line) + ": duplicate of " + f.file + ":" +
                  std::to_string(f.line) + " (both kept)");
  }
  // With 12 duplicates and most = 10, the last line says that 2 more were found.
  if (found.size() > most)
    out.push_back(std::to_string(found.size() - most) + " more duplicates like these (all kept)");
  return out;
}

}  // namespace fit
