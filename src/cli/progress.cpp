// The progress bar.
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace cli {

// Draws a progress bar that each draw() rewrites from the start of its line, with times from
// clock_text(); open_line_ tells finish() whether that line still needs its newline.
bool progress_wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(bool enabled, std::FILE* out) : enabled_(enabled), out_(out) {}

std::string clock_text(double seconds) {
  // Rounding before the split into units lets the carry through: 59.6 becomes 60 and prints as
  // 1:00, not 0:60.
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void ProgressBar::draw(double fraction, const std::string& count) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  const bool last = fraction >= 1;
  // A skipped call leaves last_ unchanged, so the interval runs from the last bar actually drawn.
  if (!last && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  const double f = std::min(1.0, std::max(0.0, fraction));
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const int width = 30, filled = static_cast<int>(f * width + 0.5);
  // Assumes the average pace so far continues: 30 s at f = 0.25 gives 30 * 0.75 / 0.25 = 90 s,
  // shown as 1:30.
  const std::string left = f > 0 ? clock_text(elapsed * (1 - f) / f) : "-:--";
  // \033[K clears what a longer earlier line left to the right.
  std::fprintf(out_, "\r[%s%s] %s  %s elapsed  %s left\033[K%s", std::string(filled, '#').c_str(),
               std::string(width - filled, '-').c_str(), count.c_str(), clock_text(elapsed).c_str(),
               left.c_str(), last ? "\n" : "");
  std::fflush(out_);
  open_line_ = !last;
}

void ProgressBar::finish() {
  if (!open_line_) return;
  std::fputs("\n", out_);
  std::fflush(out_);
  open_line_ = false;
}

}  // namespace cli
