// The fit thread: qvfit's sequence of fits (stages, then the second pass without the
// rejected data) with a progress callback that records each iteration.
#include "serve/fit_job.h"

#include <cmath>
#include <functional>
#include <stdexcept>

#include "error/fatal.h"

namespace serve {

std::vector<bool> beyond(const fit::FitResult& r, const std::vector<fit::Observation>& obs,
                         double k) {
  std::vector<bool> out(obs.size(), false);
  for (std::size_t i = 0; i < obs.size() && i < r.calc.size(); ++i)
    out[i] = std::fabs(obs[i].value - r.calc[i]) > k * r.sdev * obs[i].sigma;
  return out;
}

FitJob::~FitJob() { wait(); }

void FitJob::wait() {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(worker_);
  }
  if (done.joinable()) done.join();
}

namespace {

// The free constants and stages of a request, as qvfit reads --free and --stage: each
// stage adds its constants to those of the stages before it, the first to the free ones.
std::vector<fit::Stage> stages_of(const FitRequest& request, const fit::Layout& layout,
                                  std::vector<fit::Constant>& free) {
  for (const std::string& choice : request.free) {
    try {
      fit::add_constants(free, fit::parse_free_choice(choice, layout));
    } catch (const qv::Fatal& e) {
      throw std::invalid_argument("free constants '" + choice + "': " + e.what());
    }
  }
  if (request.auto_stages && !request.stages.empty())
    throw std::invalid_argument("stages: automatic ones or stages by hand, not both");
  std::vector<fit::Stage> stages;
  for (const std::string& text : request.stages) {
    try {
      stages.push_back(fit::parse_stage(text, layout, stages.empty() ? free : stages.back().free));
    } catch (const qv::Fatal& e) {
      throw std::invalid_argument("stage '" + text + "': " + e.what());
    }
  }
  if (!stages.empty()) free = stages.back().free;
  return stages;
}

// What a fit runs: qvfit's fit of the free constants of `start`, in stages (none: one
// fit), with the request's rejection and second pass.
struct QvfitFit {
  fit::Model start;
  fit::Layout layout;
  std::vector<fit::Constant> free;
  std::vector<fit::Stage> stages;
  fit::FitOptions options;
  FitRequest request;
};

// Runs it on `data` as qvfit does: the stages in order, each from the constants of the
// one before (stopping after one that does not converge), then the data beyond
// reject * s * sigma flagged and, with the second pass, fitted again without them from
// the staged fit's constants. `started(k)` is called as stage k (from 1) starts, and
// started(0) as the second pass does. The outcome's result, or its error.
FitOutcome fit_as_qvfit(const QvfitFit& task, const std::vector<fit::Observation>& data,
                        const std::function<void(int)>& started) {
  FitOutcome out;
  try {
    fit::FitOptions options = task.options;
    fit::FitResult res;
    fit::Model base = task.start;  // where a second pass starts: qvfit's
    bool stage_failed = false;
    if (task.stages.empty()) {
      res = fit::run_fit(task.start, task.layout, task.free, data, options);
    } else {
      fit::StagedFit staged =
          fit::run_stages(task.start, task.layout, task.stages, data, options,
                          [&started](int k, const fit::Stage&) { started(k + 1); });
      out.stages = staged.stages;
      res = std::move(staged.last);
      base = res.fitted;
      if (staged.failed >= 0) {
        stage_failed = true;
        const fit::StageResult& f = staged.stages.back();
        out.warning = "stage " + std::to_string(staged.failed + 1) + " of " +
                      std::to_string(task.stages.size()) + " (" + f.stage.what +
                      ") did not converge: " + f.reason + "; the fit stopped there";
        res.reason = out.warning;
      }
    }
    if (task.request.reject > 0) {
      out.rejected = beyond(res, data, task.request.reject);
      std::size_t flagged = 0;
      for (const bool r : out.rejected) flagged += r;
      if (task.request.second_pass && flagged > 0 && !stage_failed) {
        if (data.size() - flagged < task.free.size()) {
          out.warning = "after leaving out " + std::to_string(flagged) +
                        " flagged data too few remain for the free constants: no second pass";
        } else {
          started(0);
          options.use.assign(data.size(), true);
          for (std::size_t i = 0; i < data.size(); ++i) options.use[i] = !out.rejected[i];
          res = fit::run_fit(base, task.layout, task.free, data, options);
          out.second_pass = true;
        }
      }
    }
    // The start of the whole fit (the parameter files'), not that of its last stage or
    // pass: the change of each constant is the fit's.
    for (std::size_t k = 0; k < res.free.size() && k < res.start.size(); ++k)
      res.start[k] = fit::constant_value(task.start, task.layout, res.free[k]);
    out.result = std::make_shared<const fit::FitResult>(std::move(res));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

long FitJob::start(const fit::Model& start, const fit::Layout& layout, const FitRequest& request,
                   std::vector<fit::Observation> obs, long observations_version,
                   std::vector<long> ids) {
  std::vector<fit::Constant> free;
  std::vector<fit::Stage> stages = stages_of(request, layout, free);
  if (free.empty()) throw std::invalid_argument("no free constant");
  if (obs.size() < free.size())
    throw std::invalid_argument(std::to_string(obs.size()) + " data for " +
                                std::to_string(free.size()) +
                                " free constants: a fit needs at least as many data as free "
                                "constants");
  if (request.max_iterations < 1 || request.max_iterations > 100000)
    throw std::invalid_argument("the iterations must be from 1 to 100000");
  if (!request.loss.empty() && request.loss != "huber" && request.loss != "cauchy")
    throw std::invalid_argument("the loss must be huber or cauchy (or none: least squares)");
  if (!(request.loss_scale > 0) || !std::isfinite(request.loss_scale))
    throw std::invalid_argument("the scale of the loss must be a positive number");
  if (!(request.reject >= 0) || !std::isfinite(request.reject))
    throw std::invalid_argument("reject must be a positive number of standard deviations, or 0");
  if (request.second_pass && request.reject == 0)
    throw std::invalid_argument("the second pass leaves out the data beyond reject: give reject");
  if (request.auto_stages) stages = fit::automatic_stages(free, layout, obs, {});
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress_.running) throw std::invalid_argument("a fit is running");
  if (worker_.joinable()) worker_.join();  // the last fit has ended: its thread is done
  const long run = progress_.run + 1;
  progress_ = FitProgress{};
  progress_.running = true;
  progress_.max_iterations = request.max_iterations;
  progress_.stages = static_cast<int>(stages.size());
  progress_.run = run;
  fit::FitOptions options;
  options.jobs = request.jobs;
  options.max_iterations = request.max_iterations;
  options.loss = request.loss;
  options.loss_scale = request.loss_scale;
  options.progress = [this](int it, double chi2, double rms, double) {
    std::lock_guard<std::mutex> l(mutex_);
    progress_.iteration = it;
    progress_.chi2 = chi2;
    progress_.rms = rms;
  };
  // A new stage (from 1) or the second pass (0) has started.
  const auto started = [this](int stage) {
    std::lock_guard<std::mutex> l(mutex_);
    if (stage > 0) progress_.stage = stage;
    progress_.second_pass = stage == 0;
    progress_.iteration = 0;
  };
  worker_ =
      std::thread([this, task = QvfitFit{start, layout, free, stages, options, request}, started,
                   run, observations_version, data = std::move(obs), names = std::move(ids)]() {
        FitOutcome out = fit_as_qvfit(task, data, started);
        out.run = run;
        out.observations_version = observations_version;
        out.obs = data;
        out.ids = names;
        std::lock_guard<std::mutex> l(mutex_);
        last_ = std::move(out);
        progress_.running = false;
      });
  return run;
}

FitProgress FitJob::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

FitOutcome FitJob::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace serve
