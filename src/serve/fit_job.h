// One fit at a time, in the server's process, on a thread of its own: qvfit's fit, with
// its stages, its robust loss and its rejection of outlying data.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fit/fit.h"
#include "fit/stages.h"

namespace serve {

// What the page asks of a fit, in qvfit's words: free constants in its --free syntax
// ("1:A,B,C", "2/1:b0"); the stages (--stages auto, or --stage TEXT given by hand, each
// adding to the constants before it: "1:DK,DJK; J<=8"); the loss ("" least squares,
// "huber" or "cauchy", its scale in units of sigma); --reject K (0: off) and
// --second-pass; --max-iter (of each stage); the threads of the levels.
struct FitRequest {
  std::vector<std::string> free;
  bool auto_stages = false;
  std::vector<std::string> stages;
  std::string loss;
  double loss_scale = 1;
  double reject = 0;
  bool second_pass = false;
  int max_iterations = 50;
  int jobs = 1;
};

struct FitProgress {
  bool running = false;
  int iteration = 0, max_iterations = 0;  // of the stage (or pass) running
  double chi2 = 0, rms = 0;               // of the last iteration; rms in cm-1
  int stage = 0, stages = 0;  // the stage running, from 1, of how many (0 of 0: no stages)
  bool second_pass = false;   // the fit again without the rejected data
  long run = 0;               // number of the fit, from 1 (0: none started)
};

// A finished fit: the result, or why there is none.
struct FitOutcome {
  long run = 0;
  long observations_version = 0;  // of the list that was fitted
  std::vector<fit::Observation> obs;
  std::vector<long> ids;  // the observation file's name of each (serve::Entry::id), if given
  std::shared_ptr<const fit::FitResult> result;  // null when the fit could not run
  std::string error;
  std::vector<fit::StageResult> stages;  // those run, in order (empty: one fit)
  std::string warning;                   // the stage that did not converge, with why
  std::vector<bool> rejected;            // per observation, beyond reject * s * sigma
  bool second_pass = false;              // the result is that of the fit without them
};

// The data beyond `k` weighted standard deviations of a fit: |obs - calc| > k s sigma, as
// qvfit's --reject flags them.
std::vector<bool> beyond(const fit::FitResult& r, const std::vector<fit::Observation>& obs,
                         double k);

class FitJob {
 public:
  FitJob() = default;
  ~FitJob();  // waits for a running fit
  FitJob(const FitJob&) = delete;
  FitJob& operator=(const FitJob&) = delete;

  // Checks the request against the layout and the observations (throws
  // std::invalid_argument: a bad choice or stage with qvfit's message, no free constant,
  // fewer data than free constants, a bad loss, a fit already running) and starts qvfit's
  // fit of `start` on a thread: the stages in order (or one fit), then, with `reject`,
  // the data beyond it flagged and, with `second_pass`, the fit again without them.
  // `ids` names each observation (empty, or one per observation) in the outcome.
  // Returns the fit's number.
  long start(const fit::Model& start, const fit::Layout& layout, const FitRequest& request,
             std::vector<fit::Observation> obs, long observations_version,
             std::vector<long> ids = {});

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
