// Observation file: read with qvfit's reader, rewritten whole, journalled.
#include "serve/observation_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "driver/readers.h"
#include "error/fatal.h"
#include "fit/parwrite.h"

namespace serve {

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Columns of an observation line before its comment (those of its first transition and
// its numbers, as a plain line counts them: a blend's further transitions and an
// intensity's word left out), and the comment after '#'.
void split_comment(const std::string& line, int& columns, std::string& note) {
  const std::size_t hash = line.find('#');
  std::istringstream words(line.substr(0, hash));
  columns = 0;
  int joined = 0;  // the " + " of a blend, each before a transition of 7 columns
  for (std::string w; words >> w;)
    if (w == "+")
      ++joined;
    else if (w != "intensity")
      ++columns;
  columns -= 7 * joined;
  note = hash == std::string::npos ? "" : line.substr(hash + 1);
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

void write_all(int fd, const std::string& text, const std::string& what) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error(qv::with_reason("cannot write '" + what + "'", errno));
    done += static_cast<std::size_t>(w);
  }
}

// The same observation: kind, labels (a blend's every transition), value and, with
// `sigma`, uncertainty.
bool same_observation(const fit::Observation& a, const fit::Observation& b, bool sigma = true) {
  if (a.blend.size() != b.blend.size()) return false;
  for (std::size_t k = 0; k < a.blend.size(); ++k)
    if (!(a.blend[k].upper == b.blend[k].upper) || !(a.blend[k].lower == b.blend[k].lower))
      return false;
  return a.is_line == b.is_line && a.is_intensity == b.is_intensity && a.upper == b.upper &&
         (!a.is_line || a.lower == b.lower) && a.value == b.value && (!sigma || a.sigma == b.sigma);
}

// The value as a spectroscopist writes it, without an exponent: the fewest decimals that
// read back (strtod) as exactly v; the shortest form with an exponent only when no
// fixed form of up to 20 decimals does (values beyond any measured wavenumber).
std::string plain_decimal(double v) {
  char text[64];
  for (int decimals = 0; decimals <= 20; ++decimals) {
    const int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
    if (n > 0 && n < static_cast<int>(sizeof text) && std::strtod(text, nullptr) == v) return text;
  }
  return fit::shortest_decimal(v);
}

}  // namespace

std::string entry_line(const Entry& e) {
  const fit::Observation& o = e.obs;
  char text[96];
  const auto transition = [&text](const fit::LevelLabel& u, const fit::LevelLabel& l) {
    std::snprintf(text, sizeof text, "%d %2d %2d %2d  %2d %2d %2d", u.state, u.j, u.ka, u.kc, l.j,
                  l.ka, l.kc);
    return std::string(text);
  };
  std::string line;
  if (o.is_line) {
    line = transition(o.upper, o.lower);
    for (const fit::Transition& b : o.blend) line += " + " + transition(b.upper, b.lower);
    if (o.is_intensity) line += "  intensity";
  } else {
    std::snprintf(text, sizeof text, "%d %2d %2d %2d", o.upper.state, o.upper.j, o.upper.ka,
                  o.upper.kc);
    line = text;
  }
  line += "  " + plain_decimal(o.value);
  if (e.sigma_given) line += " " + plain_decimal(o.sigma);
  if (!e.note.empty()) line += "  #" + e.note;
  return line;
}

ObservationFile::ObservationFile(std::string path, double default_sigma, int nv)
    : path_(std::move(path)), default_sigma_(default_sigma), nv_(nv) {
  current_.version = 1;
  std::string text;
  if (!qv::read_whole_file(path_.c_str(), text)) {
    if (errno == ENOENT) return;
    throw qv::Fatal(qv::with_reason("cannot read the observation file '" + path_ + "'", errno));
  }
  const std::vector<fit::Observation> obs = fit::read_observations(path_, default_sigma_, nv_);
  const std::vector<std::string> lines = split_lines(text);
  std::size_t next_line = 0;  // index of the first line not yet taken
  for (const fit::Observation& o : obs) {
    Entry e;
    e.id = next_id_++;
    e.obs = o;
    const std::size_t at = static_cast<std::size_t>(o.line - 1);
    std::vector<std::string>& before = current_.entries.empty() ? heading_ : e.above;
    before.assign(lines.begin() + static_cast<std::ptrdiff_t>(next_line),
                  lines.begin() + static_cast<std::ptrdiff_t>(at));
    int columns = 0;
    split_comment(lines[at], columns, e.note);
    e.text = lines[at];
    e.sigma_given = columns == 6 || columns == 9;
    next_line = at + 1;
    current_.entries.push_back(std::move(e));
  }
  trailer_.assign(lines.begin() + static_cast<std::ptrdiff_t>(next_line), lines.end());
  if (obs.empty()) heading_.swap(trailer_);
}

Snapshot ObservationFile::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

ObservationFile::Outcome ObservationFile::replace(long expected, std::vector<Entry> next,
                                                  const std::string& edit_json, long& version_out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (expected != current_.version) return Outcome::stale;
  nlohmann::ordered_json record;
  record["time"] = utc_now();
  record["version"] = current_.version + 1;
  record["edit"] =
      nlohmann::ordered_json::parse(edit_json.empty() ? "null" : edit_json, nullptr, false);
  if (record["edit"].is_discarded()) throw std::invalid_argument("the edit is not JSON");
  std::map<long, const Entry*> kept;
  for (const Entry& e : current_.entries) kept[e.id] = &e;
  long ids = next_id_;
  for (Entry& e : next) {
    const auto it = e.id > 0 ? kept.find(e.id) : kept.end();
    // A line's default uncertainty; an intensity's (a percentage of its value) is the
    // reader's, found when the file is read back.
    if (!e.sigma_given) e.obs.sigma = e.obs.is_intensity ? 0 : default_sigma_;
    e.text.clear();
    if (it == kept.end()) {
      e.id = ids++;
    } else {
      const Entry& old = *it->second;
      if (e.above.empty()) e.above = old.above;
      if (same_observation(e.obs, old.obs, e.sigma_given) && e.sigma_given == old.sigma_given &&
          e.note == old.note)
        e.text = old.text;
    }
    if (e.note.find('\n') != std::string::npos || e.note.find('\r') != std::string::npos)
      throw std::invalid_argument("a note must be one line");
  }

  // The text, and the line of each entry in it.
  std::string text;
  std::vector<int> line_of;
  int line = 0;
  const auto add = [&](const std::string& l) {
    text += l;
    text += '\n';
    ++line;
  };
  for (const std::string& l : heading_) add(l);
  for (Entry& e : next) {
    for (const std::string& l : e.above) add(l);
    if (e.text.empty()) e.text = entry_line(e);
    add(e.text);
    line_of.push_back(line);
  }
  for (const std::string& l : trailer_) add(l);

  // Written beside the file, read back as qvfit reads it, then renamed over it.
  const std::size_t slash = path_.rfind('/');
  std::string tmp = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) +
                    ".qvassign-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) throw std::runtime_error(qv::with_reason("cannot write '" + path_ + "'", errno));
  struct stat old {};
  const mode_t mode = ::stat(path_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  try {
    write_all(fd, text, path_);
    if (fchmod(fd, mode) != 0 || close(fd) != 0)
      throw std::runtime_error(qv::with_reason("cannot write '" + path_ + "'", errno));
  } catch (...) {
    close(fd);
    unlink(tmp.c_str());
    throw;
  }
  try {
    std::vector<fit::Observation> back;
    try {
      back = fit::read_observations(tmp, default_sigma_, nv_);
    } catch (const qv::Fatal& e) {
      throw std::invalid_argument(e.what());
    }
    if (back.size() != next.size()) throw std::logic_error("observations lost in writing");
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (!same_observation(back[i], next[i].obs, next[i].sigma_given || !next[i].obs.is_intensity))
        throw std::invalid_argument("observation " + std::to_string(i + 1) + " '" + next[i].text +
                                    "' does not read back as written");
      // As qvfit's reader gives it (a blend's transitions too, for the fit).
      next[i].obs = back[i];
      next[i].obs.file = path_;
      next[i].obs.line = line_of[i];
    }
  } catch (const std::invalid_argument& e) {
    unlink(tmp.c_str());
    // "TMP:LINE: reason" names the observation instead of the temporary file.
    std::string why = e.what();
    if (why.compare(0, tmp.size() + 1, tmp + ":") == 0) {
      const int bad = std::atoi(why.c_str() + tmp.size() + 1);
      const std::size_t colon = why.find(": ", tmp.size() + 1);
      const auto it = std::find(line_of.begin(), line_of.end(), bad);
      if (it != line_of.end() && colon != std::string::npos)
        why = "observation " + std::to_string(it - line_of.begin() + 1) + " '" +
              next[static_cast<std::size_t>(it - line_of.begin())].text +
              "': " + why.substr(colon + 2);
    }
    throw std::invalid_argument(why);
  } catch (...) {
    unlink(tmp.c_str());
    throw;
  }
  // The journal is opened before the file is replaced, so that an edit is never made
  // that cannot be journalled.
  const std::string journal = journal_path();
  const int jfd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (jfd < 0 || std::rename(tmp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    if (jfd >= 0) close(jfd);
    throw std::runtime_error(
        qv::with_reason("cannot write '" + (jfd < 0 ? journal : path_) + "'", err));
  }

  // The journal: what was removed and added, as lines of the file.
  std::map<std::string, long> count;  // added minus removed, per line text
  for (const Entry& e : current_.entries) --count[e.text];
  for (const Entry& e : next) ++count[e.text];
  record["removed"] = nlohmann::ordered_json::array();
  record["added"] = nlohmann::ordered_json::array();
  for (const auto& [l, n] : count)
    for (long k = 0; k < (n < 0 ? -n : n); ++k) record[n < 0 ? "removed" : "added"].push_back(l);
  current_.entries = std::move(next);
  current_.version += 1;
  next_id_ = ids;
  version_out = current_.version;
  try {
    write_all(jfd, record.dump() + "\n", journal);
  } catch (...) {
    close(jfd);
    throw;
  }
  close(jfd);
  return Outcome::replaced;
}

}  // namespace serve
