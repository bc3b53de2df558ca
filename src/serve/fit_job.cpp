// The fit thread: fit::run_fit with a progress callback that records each iteration.
#include "serve/fit_job.h"

#include <stdexcept>

#include "error/fatal.h"

namespace serve {

FitJob::~FitJob() { wait(); }

void FitJob::wait() {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(worker_);
  }
  if (done.joinable()) done.join();
}

long FitJob::start(const fit::Model& start, const fit::Layout& layout, const FitRequest& request,
                   std::vector<fit::Observation> obs, long observations_version) {
  std::vector<fit::Constant> free;
  for (const std::string& choice : request.free) {
    try {
      fit::add_constants(free, fit::parse_free_choice(choice, layout));
    } catch (const qv::Fatal& e) {
      throw std::invalid_argument("free constants '" + choice + "': " + e.what());
    }
  }
  if (free.empty()) throw std::invalid_argument("no free constant");
  if (obs.size() < free.size())
    throw std::invalid_argument(std::to_string(obs.size()) + " data for " +
                                std::to_string(free.size()) +
                                " free constants: a fit needs at least as many data as free "
                                "constants");
  if (request.max_iterations < 1 || request.max_iterations > 100000)
    throw std::invalid_argument("the iterations must be from 1 to 100000");
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress_.running) throw std::invalid_argument("a fit is running");
  if (worker_.joinable()) worker_.join();  // the last fit has ended: its thread is done
  const long run = progress_.run + 1;
  progress_ = FitProgress{true, 0, request.max_iterations, 0, 0, run};
  fit::FitOptions options;
  options.jobs = request.jobs;
  options.max_iterations = request.max_iterations;
  options.progress = [this](int it, double chi2, double rms, double) {
    std::lock_guard<std::mutex> l(mutex_);
    progress_.iteration = it;
    progress_.chi2 = chi2;
    progress_.rms = rms;
  };
  worker_ = std::thread([this, start, layout, free, options, run, observations_version,
                         data = std::move(obs)]() {
    FitOutcome out;
    out.run = run;
    out.observations_version = observations_version;
    out.obs = data;
    try {
      out.result =
          std::make_shared<const fit::FitResult>(fit::run_fit(start, layout, free, data, options));
    } catch (const std::exception& e) {
      out.error = e.what();
    }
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
