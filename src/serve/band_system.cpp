// Band system and predictions.
#include "serve/band_system.h"

#include <sys/stat.h>

#include "band/options.h"
#include "error/fatal.h"

namespace serve {

namespace {

// The run state of the files: read_inputs' readers without the message of the
// upper-state file.
std::unique_ptr<qv::RunState> read_state(qv::ConfigRest& rest) {
  struct stat info {};
  // Tested before any reader runs, so that a wrong directory gets this message.
  if (::stat("zrnconf.qv5", &info) != 0)
    throw qv::Fatal(
        "the working directory holds no zrnconf.qv5: run qvassign in a qvcalc working "
        "directory (korvi writes the configuration)");
  auto st = std::make_unique<qv::RunState>();
  // The configuration comes first because it names the files that the later readers open into the
  // same state.
  rest = qv::read_configuration(*st);
  qv::read_ground_file(*st);
  qv::read_band_file(*st, qv::TableSize::from_file);
  qv::read_upper_values(*st);
  qv::compute_s0(*st);
  if (st->model < 1 || st->model > 3) throw qv::Fatal("the configuration names no known model");
  return st;
}

}  // namespace

BandSystem read_band_system() {
  BandSystem s;
  s.st = read_state(s.rest);
  const qv::RunState& st = *s.st;
  s.layout.nva = st.nva;
  s.layout.nvb = st.nvb;
  s.layout.numb_diag = st.numb_diag;
  s.layout.numb_res = st.numb_res;
  s.layout.model = st.model;
  s.layout.ground_count = qv::kX0Read;
  int first = 0, last = 0;
  // A range that is absent, negative or backwards, such as 5..3, leaves the defaults 0..10 in
  // place.
  if (qv::config_j_range(s.rest, first, last) && first >= 0 && first <= last) {
    s.jfirst = first;
    s.jlast = last;
  }
  s.observation_file = st.name[5][0] != '\0' ? std::string(st.name[5]) : "qvassign.lin";
  return s;
}

band::Result predict(const BandSystem& system, const std::vector<int>& states, int jfirst,
                     int jlast, int jobs, const fit::FitResult* fitted) {
  const qv::RunState* st = system.st.get();
  std::unique_ptr<qv::RunState> moved;
  if (fitted != nullptr) {
    qv::ConfigRest rest;
    // The fitted constants go into a second state read anew from the files, so system.st keeps the
    // files' values; the current directory must therefore still hold them. `moved` owns that state
    // until the function returns.
    moved = read_state(rest);
    for (std::size_t k = 0; k < fitted->free.size(); ++k) {
      const fit::Constant& c = fitted->free[k];
      // The position indexes x0 for a ground constant and xu for any other; free[k] and value[k]
      // belong together.
      const auto at = static_cast<std::size_t>(fit::vector_position(system.layout, c));
      if (c.is_ground())
        moved->x0[at] = fitted->value[k];
      else
        moved->xu[at] = fitted->value[k];
    }
    st = moved.get();
  }
  if (jfirst < 0 || jfirst > jlast)
    throw qv::Fatal("the J range " + std::to_string(jfirst) + ".." + std::to_string(jlast) +
                    " must run upwards from 0 or more");
  band::Request rq;
  for (int v : states) {
    qv::check_upper_state(*st, v);
    // Comparing with the last accepted state is enough to keep the whole list ascending: 1, 3, 3
    // fails at the second 3.
    if (!rq.states.empty() && v <= rq.states.back())
      throw qv::Fatal("the states must be ascending, each named once");
    rq.states.push_back(v);
  }
  rq.jfirst = jfirst;
  rq.jlast = jlast;
  rq.threshold = st->mins;
  rq.jobs = band::jobs_or_cores(jobs);
  rq.double_precision = true;
  // Runs on the state with the fitted constants, if given, and before compute_band, so levels that
  // cannot be computed stop the work early.
  band::check_band_levels(*st, rq);
  band::Result r = band::compute_band(*st, rq);
  // Both level arguments come from r itself, so this can only follow compute_band.
  band::leave_out_divergences(r, r.upper_j0, r.ground_j0);
  return r;
}

}  // namespace serve
