// Command-line vocabulary of the programs that compute bands.
#include "band/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/options.h"
#include "driver/statesets.h"
#include "hitran/partition.h"
#include "levels/engine.h"
#include "text/format.h"

namespace band {

using cli::parse_int;
using cli::parse_real;
using qv::Fatal;

std::vector<int> parse_states(const std::string& text) {
  const std::string bad = "--states '" + text + "': ";
  std::vector<int> states;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // A dash after the first character separates a range; a leading one is a sign.
    const std::size_t dash = item.find('-', 1);
    int a = 0, b = 0;
    bool ok;
    if (dash == std::string::npos) {
      // With no separating dash the item is one state, treated as a range of length one. "-2"
      // comes here, since its dash is the first character, and is then refused as below 1.
      ok = parse_int(item, -2147483647L, 2147483647L, a);
      b = a;
    } else {
      ok = parse_int(item.substr(0, dash), -2147483647L, 2147483647L, a) &&
           parse_int(item.substr(dash + 1), -2147483647L, 2147483647L, b);
    }
    if (!ok) throw Fatal(bad + "expected state numbers or ranges separated by commas, e.g. 1,3-4");
    // Tested before the direction of the range, so "3--1" is reported as a state below 1, not as a
    // backwards range.
    if (a < 1 || b < 1) throw Fatal(bad + "states are counted from 1");
    if (a > b) throw Fatal(bad + "range " + item + " runs backwards");
    // Both ends are at least 1 here, so b - a cannot overflow. The limit keeps a mistyped range
    // from filling memory: one item adds at most 1001 states.
    if (b - a > 1000) throw Fatal(bad + "range " + item + " is beyond any band file");
    for (int v = a; v <= b; ++v) states.push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // unique drops only neighbouring duplicates, so the sort has to come first. "3,1-3" gives 1, 2,
  // 3.
  std::sort(states.begin(), states.end());
  states.erase(std::unique(states.begin(), states.end()), states.end());
  return states;
}

void parse_j_range(const std::string& text, int& first, int& last) {
  const std::size_t colon = text.find(':');
  // The colon is tested first, so the substr calls have a valid position. Equal ends are accepted:
  // "5:5" is the single value 5.
  if (colon == std::string::npos || !parse_int(text.substr(0, colon), 0, 1000000, first) ||
      !parse_int(text.substr(colon + 1), 0, 1000000, last))
    throw Fatal("--j '" + text + "': expected FIRST:LAST, two integers of 0 or more");
  if (first > last) throw Fatal("--j '" + text + "': FIRST is greater than LAST");
}

float parse_min_intensity(const std::string& text) {
  double x;
  // The check is made on the float, because the threshold is stored as one: 1e39 is a finite
  // double but becomes infinite in single precision. Negative numbers pass.
  if (!parse_real(text, x) || !std::isfinite(static_cast<float>(x)))
    throw Fatal("--min-intensity '" + text + "': expected a number");
  return static_cast<float>(x);
}

bool parse_precision(const std::string& text) {
  if (text != "single" && text != "double")
    throw Fatal("--precision '" + text + "': expected single or double");
  return text == "double";
}

double parse_temperature(const std::string& option, const std::string& text) {
  double t;
  // Written as !(t > 0) and not t <= 0, so that a NaN is refused too.
  if (!parse_real(text, t) || !(t > 0))
    throw Fatal(option + " '" + text + "': expected a temperature in K above 0");
  return t;
}

std::vector<double> parse_temperatures(const std::string& text) {
  std::vector<double> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    double t;
    if (!parse_real(item, t) || !(t > 0))
      throw Fatal("--partition '" + text +
                  "': expected temperatures in K above 0, separated by commas, e.g. 200,296,1000");
    // Order and repeats are kept as typed, unlike the states, which are sorted and made unique.
    out.push_back(t);
    if (out.size() > 1000) throw Fatal("--partition '" + text + "': more than 1000 temperatures");
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

void choose_states_and_j(const qv::BandSystem& st, const std::vector<int>& states, bool j_given,
                         int jfirst, int jlast, Request& rq) {
  // An empty list means that the user named no states, and is replaced by 1..nv. It can still be
  // empty after that only when nv is below 1.
  rq.states = states;
  if (rq.states.empty())
    for (int v = 1; v <= st.nv; ++v) rq.states.push_back(v);
  if (rq.states.empty())
    throw Fatal(std::string("the band file '") + st.name[4] + "' declares no upper states");
  for (int v : rq.states) qv::check_upper_state(st, v);
  // An explicit range is taken as it stands, without reading the one of the configuration, so a
  // bad range there does not matter when --j is given.
  if (j_given) {
    rq.jfirst = jfirst;
    rq.jlast = jlast;
    return;
  }
  int a, b;
  // An unreadable or backwards range in the configuration is not an error but falls back to 0 to
  // 10.
  if (!qv::config_j_range(st.rest, a, b) || a > b) {
    a = 0;
    b = 10;
  }
  // parse_j_range already refuses negative values, so this concerns the configuration's range
  // alone.
  if (a < 0)
    throw Fatal("configuration line 14: the J range " + std::to_string(a) + " " +
                std::to_string(b) + " starts below 0; give the range with --j");
  rq.jfirst = a;
  rq.jlast = b;
}

std::vector<std::string> band_flags() { return {"--allow-divergent", "--lenient"}; }

std::vector<std::string> band_options() {
  return {"--states", "--j", "--min-intensity", "--precision", "--ground-model"};
}

// The names added here must each have a branch in read_band_option; one without it would be
// accepted by the syntax and then come back as not recognised.
void add_band_options(cli::Syntax& syntax) {
  for (const std::string& f : band_flags()) syntax.flags.push_back(f);
  for (const std::string& o : band_options()) syntax.with_value.push_back(o);
}

// False means that the option is not one of the band options, which lets a caller try its own. A
// bad value throws instead. The flags ignore `value`.
bool read_band_option(BandChoice& c, const std::string& opt, const std::string& value) {
  if (opt == "--allow-divergent") {
    c.allow_divergent = true;
  } else if (opt == "--lenient") {
    c.lenient = true;
  } else if (opt == "--states") {
    c.states = parse_states(value);
  } else if (opt == "--j") {
    parse_j_range(value, c.jfirst, c.jlast);
    c.j_given = true;
  } else if (opt == "--min-intensity") {
    c.threshold = parse_min_intensity(value);
    // Recorded separately because no threshold value can stand for "not given": 0 and negative
    // numbers are valid choices.
    c.threshold_given = true;
  } else if (opt == "--precision") {
    c.double_precision = parse_precision(value);
    c.precision_given = true;
  } else if (opt == "--ground-model") {
    c.ground_model = parse_ground_model(value);
  } else {
    return false;
  }
  return true;
}

int parse_ground_model(const std::string& text) {
  if (text == "Watson") return 1;
  if (text == "Pade-Borel") return 2;
  if (text == "G-functions") return 3;
  throw Fatal("--ground-model '" + text + "': expected Watson, Pade-Borel or G-functions");
}

Request band_request(const qv::BandSystem& st, const BandChoice& c, int jobs) {
  // The codes of parse_ground_model start at 1, so a value above 0 means that a model was chosen.
  // Even Watson is refused without double precision.
  if (c.ground_model > 0 && !c.double_precision)
    throw Fatal(
        "--ground-model needs --precision double (the single-precision engine computes the "
        "ground state as qvcalc does: Watson, numb_diag constants)");
  Request rq;
  choose_states_and_j(st, c.states, c.j_given, c.jfirst, c.jlast, rq);
  rq.double_precision = c.double_precision;
  // The same digits with any thread count of OpenBLAS; the J values run on the band's own
  // threads (a LAPACK that threads each small block as well only oversubscribes the cores:
  // twice the time of a triad run on 4 threads).
  if (rq.double_precision) levels::use_one_blas_thread();
  // Comes after the states, the J range and the precision are in the request, since it is given
  // the request to check.
  check_band_levels(st, rq);
  // Without --min-intensity the band file's own threshold applies.
  rq.threshold = c.threshold_given ? c.threshold : st.mins;
  rq.jobs = jobs;
  return rq;
}

void set_intensity_temperature(const qv::BandSystem& st, double temperature, Request& rq) {
  levels::use_one_blas_thread();
  std::vector<hitran::PartitionSum> q;
  // The refusal is thrown again with the temperature in front, so the message shows which option
  // led to it. rq is not yet changed at this point.
  try {
    q = hitran::partition_function(st, {temperature});
  } catch (const Fatal& e) {
    throw Fatal(qv::format("--temperature %g: ", temperature) + e.what());
  }
  rq.intensity_at.temperature = temperature;
  rq.intensity_at.partition = q[0].total;
  // The J = 0 ground level, the same zero of energy that hitran_fields takes for its records.
  rq.intensity_at.e0 = levels::compute_levels(qv::ground_state_set(st), 0, false).energy[0];
}

}  // namespace band
