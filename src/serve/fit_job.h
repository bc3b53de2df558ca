// One fit at a time, in the server's process, on a thread of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fit/fit.h"

namespace serve {

// What the page asks of a fit: free constants in qvfit's syntax ("1:A,B,C", "2/1:b0"),
// the iterations, the threads of the levels.
struct FitRequest {
  std::vector<std::string> free;
  int max_iterations = 50;
  int jobs = 1;
};

struct FitProgress {
  bool running = false;
  int iteration = 0, max_iterations = 0;
  double chi2 = 0, rms = 0;  // of the last iteration; rms in cm-1
  long run = 0;              // number of the fit, from 1 (0: none started)
};

// A finished fit: the result, or why there is none.
struct FitOutcome {
  long run = 0;
  long observations_version = 0;  // of the list that was fitted
  std::vector<fit::Observation> obs;
  std::shared_ptr<const fit::FitResult> result;  // null when the fit could not run
  std::string error;
};

class FitJob {
 public:
  FitJob() = default;
  ~FitJob();  // waits for a running fit
  FitJob(const FitJob&) = delete;
  FitJob& operator=(const FitJob&) = delete;

  // Checks the request against the layout and the observations (throws
  // std::invalid_argument: a bad choice with qvfit's message, no free constant, fewer
  // data than free constants, a fit already running) and starts fit::run_fit of `start`
  // on a thread. Returns the fit's number.
  long start(const fit::Model& start, const fit::Layout& layout, const FitRequest& request,
             std::vector<fit::Observation> obs, long observations_version);

  FitProgress progress() const;
  // The last finished fit (run 0 when none has finished).
  FitOutcome last() const;
  // Waits for a running fit to end.
  void wait();

 private:
  mutable std::mutex mutex_;
  FitProgress progress_;
  FitOutcome last_;
  std::thread worker_;
};

}  // namespace serve
