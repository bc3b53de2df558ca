// The formatted records of a band's lines kept in a temporary file while the band is
// computed (compute_band hands them over run by run: Request::take_run), and written out
// merged in the band's order at the end, so that the memory of a run does not grow with its
// line list: a run's records while its task formats them, and a small buffer per run while
// they are merged.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "band/band.h"

namespace band {

class LineSpill {
 public:
  // A line's records, one text for each output (the CSV row, the HITRAN record...):
  // format(line, texts) appends them to texts[0 .. outputs - 1].
  using Format = std::function<void(const Line& line, std::vector<std::string>& texts)>;

  // Records of `runs` runs (0 .. runs - 1) for `outputs` outputs, in an unlinked temporary
  // file in `directory` ("" the working directory: where the outputs go), or, where none
  // can be made there, in the system's temporary directory ($TMPDIR, else /tmp). Throws
  // qv::Fatal "cannot make a temporary file for the line list in 'DIR': REASON".
  LineSpill(const std::string& directory, int outputs, int runs, Format format);
  ~LineSpill();
  LineSpill(const LineSpill&) = delete;
  LineSpill& operator=(const LineSpill&) = delete;

  // Formats the lines of run `run` (each run once, its lines in the band's order) and
  // stores them; from any thread, several at once. Throws what `format` throws, and
  // qv::Fatal "error writing the temporary line list: REASON" (a full disk, say).
  void add(int run, const std::vector<Line>& lines);

  // The lines stored.
  std::size_t lines() const { return lines_; }

  // The records of every run, merged in the band's order (by wavenumber as nu_before
  // orders them, lines of equal wavenumber in the order of the runs and, within a run, in
  // its own), each line's texts to write(output, text, size) in the order of the outputs.
  // Throws qv::Fatal "error reading the temporary line list: REASON".
  void write(
      const std::function<void(int output, const char* text, std::size_t size)>& write) const;

  // The lines of the runs `runs` (ascending) merged in the same order, to f: their
  // wavenumber, intensity and state (the other fields 0), for a figure of them.
  void each_line(const std::vector<int>& runs, const std::function<void(const Line&)>& f) const;

 private:
  // A run's records lie in the file in pieces (written as its task formats them, so that
  // the task never holds more than one piece), in order.
  struct Piece {
    long long offset = 0, bytes = 0;
  };
  using Run = std::vector<Piece>;
  void put(Run& run, const std::string& piece);
  void merge(
      const std::vector<int>& runs,
      const std::function<void(const Line&, const char* texts, const unsigned* sizes)>& f) const;

  int fd_ = -1;
  int outputs_;
  Format format_;
  std::vector<Run> runs_;
  std::atomic<long long> end_{0};  // bytes written
  std::atomic<std::size_t> lines_{0};
};

}  // namespace band
