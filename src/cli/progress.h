// The one progress bar of the programs: a line on standard error, redrawn in place, with the
// share of the work done, what is counted, the time elapsed and an estimate of the time left.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace cli {

// True when a bar is wanted: not asked to be quiet, and standard error is a terminal.
bool progress_wanted(bool quiet);

class ProgressBar {
 public:
  // A bar drawn on `out` when `enabled` (else every call does nothing).
  explicit ProgressBar(bool enabled, std::FILE* out = stderr);

  // Redraws the bar: `fraction` (0..1) of the work done, `count` what has been counted
  // ("3/21 J", "45 %", "iteration 7  rms 0.0123 cm-1"). Draws at most every 100 ms, except the
  // first and the last (fraction 1) time; the last ends the line.
  void draw(double fraction, const std::string& count);
  // Ends the bar's line, if one is drawn and not ended, so that a message after it starts a
  // line of its own.
  void finish();
  bool drawn() const { return drawn_; }

  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::FILE* out_;
  Clock::time_point start_ = Clock::now(), last_;
  bool drawn_ = false, open_line_ = false;
};

// "m:ss", or "h:mm:ss" from an hour on, of a time in seconds.
std::string clock_text(double seconds);

}  // namespace cli
