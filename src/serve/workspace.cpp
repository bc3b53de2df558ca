// Workspace and predictions.
#include "serve/workspace.h"

#include "cli/options.h"
#include "driver/readers.h"
#include "error/fatal.h"

namespace serve {

// Reads a band system once into a Workspace and predicts lines from it. The model number is
// checked before the layout is derived from the system, and both the fit model and the predictions
// rely on that layout. Fitted constants go into a copy of the system, so a workspace stays as read
// and can serve predictions with different fits in turn.
Workspace read_workspace(const std::string& directory, bool lenient) {
  Workspace w;
  w.system = qv::read_band_system(directory, qv::TableSize::from_file,
                                  band::program_reading(lenient), qv::MissingConfiguration::refuse);
  const qv::BandSystem& st = w.system;
  if (st.model < 1 || st.model > 3) throw qv::Fatal("the configuration names no known model");
  w.layout = fit::layout_of(st);
  int first = 0, last = 0;
  // The two ends are taken together or not at all: a range such as 5..3 leaves both defaults
  // standing.
  if (qv::config_j_range(st.rest, first, last) && first >= 0 && first <= last) {
    w.jfirst = first;
    w.jlast = last;
  }
  w.observation_name = st.name[5][0] != '\0' ? std::string(st.name[5]) : "qvassign.lin";
  w.observation_path = qv::path_in(st, w.observation_name);
  return w;
}

fit::Model files_model(const Workspace& w) { return fit::model_of(w.system, w.layout); }

band::Result predict(const Workspace& w, const std::vector<int>& states, int jfirst, int jlast,
                     int jobs, const fit::FitResult* fitted) {
  // Declared outside the branch because st may point to it until the end of the function.
  qv::BandSystem moved;
  const qv::BandSystem* st = &w.system;
  if (fitted != nullptr) {
    moved = w.system;
    for (std::size_t k = 0; k < fitted->free.size(); ++k) {
      const fit::Constant& c = fitted->free[k];
      // The position counts within the one vector that the constant's kind selects below.
      const auto at = static_cast<std::size_t>(fit::vector_position(w.layout, c));
      if (c.is_moment())  // a band moment: the lines' intensities
        moved.dimom.at(at) = static_cast<float>(fitted->value[k]);
      else if (c.is_ground())
        moved.x0[at] = fitted->value[k];
      else
        moved.xu[at] = fitted->value[k];
    }
    st = &moved;
  }
  if (jfirst < 0 || jfirst > jlast)
    throw qv::Fatal("the J range " + std::to_string(jfirst) + ".." + std::to_string(jlast) +
                    " must run upwards from 0 or more");
  band::Request rq;
  for (int v : states) {
    qv::check_upper_state(*st, v);
    // Comparing with the last accepted state covers both order and repeats: 3, 2 and 2, 2 are each
    // refused.
    if (!rq.states.empty() && v <= rq.states.back())
      throw qv::Fatal("the states must be ascending, each named once");
    rq.states.push_back(v);
  }
  rq.jfirst = jfirst;
  rq.jlast = jlast;
  rq.threshold = st->mins;
  rq.jobs = cli::jobs_or_cores(jobs);
  rq.double_precision = true;
  band::check_band_levels(*st, rq);
  band::Result r = band::compute_band(*st, rq);
  band::leave_out_divergences(r);
  return r;
}

}  // namespace serve
