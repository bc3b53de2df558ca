// A band's line records in a temporary file, merged back in the band's order.
//
// Each run's records lie in the file in pieces of about 32 KiB, each record a head (wavenumber,
// intensity, state, the size of each text) and the texts. The merge keeps a buffer per run and a
// heap of the runs by their next line; the buffers share about 1 MiB, at least 4 KiB each.
#include "band/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>

#include "error/fatal.h"

namespace band {

namespace {

// A record's head: the wavenumber and intensity (double), the state (int32), then one
// uint32 size per output.
constexpr std::size_t kHead = 2 * sizeof(double) + sizeof(std::int32_t);

// Bytes of records a task formats before it writes them.
constexpr std::size_t kPiece = std::size_t(1) << 15;

// An unlinked file for reading and writing in `dir`, or -1 with errno set.
int temporary_file(const std::string& dir) {
  const std::string d = dir.empty() ? "." : dir;
#ifdef O_TMPFILE
  const int fd = open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Where O_TMPFILE is not to be had (the file system refuses it): made and unlinked.
  std::string path = d + "/.qvband-lines-XXXXXX";
  const int made = mkostemp(&path[0], O_CLOEXEC);
  if (made >= 0) unlink(path.c_str());
  return made;
}

}  // namespace

LineSpill::LineSpill(const std::string& directory, int outputs, int runs, Format format)
    : outputs_(outputs), format_(std::move(format)), runs_(static_cast<std::size_t>(runs)) {
  fd_ = temporary_file(directory);
  if (fd_ >= 0) return;
  const int error = errno;
  const char* tmp = std::getenv("TMPDIR");
  fd_ = temporary_file(tmp && *tmp ? tmp : "/tmp");
  if (fd_ < 0)
    throw qv::Fatal("cannot make a temporary file for the line list in '" +
                    (directory.empty() ? std::string(".") : directory) +
                    "': " + std::strerror(error));
}

LineSpill::~LineSpill() {
  if (fd_ >= 0) close(fd_);
}

void LineSpill::put(Run& run, const std::string& piece) {
  const long long offset = end_.fetch_add(static_cast<long long>(piece.size()));
  for (std::size_t done = 0; done < piece.size();) {
    const ssize_t n = pwrite(fd_, piece.data() + done, piece.size() - done,
                             static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw qv::Fatal(std::string("error writing the temporary line list: ") +
                      std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  run.push_back(Piece{offset, static_cast<long long>(piece.size())});
}

void LineSpill::add(int run, const std::vector<Line>& lines) {
  Run& pieces = runs_[static_cast<std::size_t>(run)];
  std::string piece;
  std::vector<std::string> texts(static_cast<std::size_t>(outputs_));
  for (const Line& l : lines) {
    for (std::string& t : texts) t.clear();
    format_(l, texts);
    const std::int32_t state = l.state;
    const double head[2] = {l.nu, l.intensity};
    piece.append(reinterpret_cast<const char*>(head), sizeof head);
    piece.append(reinterpret_cast<const char*>(&state), sizeof state);
    for (const std::string& t : texts) {
      const std::uint32_t size = static_cast<std::uint32_t>(t.size());
      piece.append(reinterpret_cast<const char*>(&size), sizeof size);
    }
    for (const std::string& t : texts) piece += t;
    if (piece.size() >= kPiece) {
      put(pieces, piece);
      piece.clear();
    }
  }
  if (!piece.empty()) put(pieces, piece);
  lines_ += lines.size();
}

void LineSpill::merge(
    const std::vector<int>& runs,
    const std::function<void(const Line&, const char* texts, const unsigned* sizes)>& f) const {
  const std::size_t outputs = static_cast<std::size_t>(outputs_);
  const std::size_t head = kHead + outputs * sizeof(std::uint32_t);
  const std::size_t buffer = std::clamp<std::size_t>(
      (std::size_t(1) << 20) / std::max<std::size_t>(1, runs.size()), 4096, 65536);
  // A run being read: its buffer, the line at the front of it, and where the pieces stand.
  struct Cursor {
    int run;
    const Run* pieces;
    std::size_t piece;  // the piece being read
    long long read;     // bytes of it already in the buffer
    std::vector<char> buf;
    std::size_t pos, filled;
    Line line;
    std::vector<unsigned> sizes;
    std::size_t record;  // bytes of the record at pos
  };
  std::vector<Cursor> cursors;
  cursors.reserve(runs.size());
  for (int r : runs) {
    const Run& run = runs_[static_cast<std::size_t>(r)];
    long long bytes = 0;
    for (const Piece& p : run) bytes += p.bytes;
    if (bytes > 0)
      cursors.push_back(Cursor{r, &run, 0, 0,
                               std::vector<char>(std::min(buffer, static_cast<std::size_t>(bytes))),
                               0, 0, Line{}, std::vector<unsigned>(outputs), 0});
  }
  // Makes the buffer hold at least `need` bytes from pos on (false at the run's end).
  const auto hold = [&](Cursor& c, std::size_t need) {
    if (c.filled - c.pos >= need) return true;
    std::memmove(c.buf.data(), c.buf.data() + c.pos, c.filled - c.pos);
    c.filled -= c.pos;
    c.pos = 0;
    if (c.buf.size() < need) c.buf.resize(need);
    while (c.filled < need && c.piece < c.pieces->size()) {
      const Piece& p = (*c.pieces)[c.piece];
      if (c.read == p.bytes) {
        ++c.piece;
        c.read = 0;
        continue;
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<long long>(p.bytes - c.read, static_cast<long long>(c.buf.size() - c.filled)));
      const ssize_t n =
          pread(fd_, c.buf.data() + c.filled, want, static_cast<off_t>(p.offset + c.read));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw qv::Fatal(std::string("error reading the temporary line list: ") +
                        (n < 0 ? std::strerror(errno) : "it ends early"));
      c.filled += static_cast<std::size_t>(n);
      c.read += n;
    }
    return c.filled - c.pos >= need;
  };
  // Reads the record at the front of the cursor (false at the run's end).
  const auto front = [&](Cursor& c) {
    if (!hold(c, head)) return false;
    const char* p = c.buf.data() + c.pos;
    double nu_intensity[2];
    std::int32_t state;
    std::memcpy(nu_intensity, p, sizeof nu_intensity);
    std::memcpy(&state, p + sizeof nu_intensity, sizeof state);
    std::size_t texts = 0;
    for (std::size_t o = 0; o < outputs; ++o) {
      std::uint32_t size;
      std::memcpy(&size, p + kHead + o * sizeof size, sizeof size);
      c.sizes[o] = size;
      texts += size;
    }
    c.record = head + texts;
    if (!hold(c, c.record))
      throw qv::Fatal("error reading the temporary line list: it ends within a record");
    c.line = Line{};
    c.line.nu = nu_intensity[0];
    c.line.intensity = nu_intensity[1];
    c.line.state = state;
    return true;
  };
  // The heap's order: the cursor whose line comes later in the band's order lies deeper.
  const auto later = [&](std::size_t a, std::size_t b) {
    const Cursor &x = cursors[a], &y = cursors[b];
    if (nu_before(y.line, x.line)) return true;
    if (nu_before(x.line, y.line)) return false;
    return x.run > y.run;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < cursors.size(); ++i)
    if (front(cursors[i])) heap.push(i);
  while (!heap.empty()) {
    const std::size_t i = heap.top();
    heap.pop();
    Cursor& c = cursors[i];
    f(c.line, c.buf.data() + c.pos + head, c.sizes.data());
    c.pos += c.record;
    if (front(c)) heap.push(i);
  }
}

void LineSpill::write(
    const std::function<void(int output, const char* text, std::size_t size)>& write) const {
  std::vector<int> all(runs_.size());
  for (std::size_t r = 0; r < all.size(); ++r) all[r] = static_cast<int>(r);
  merge(all, [&](const Line&, const char* texts, const unsigned* sizes) {
    for (int o = 0; o < outputs_; ++o) {
      write(o, texts, sizes[o]);
      texts += sizes[o];
    }
  });
}

void LineSpill::each_line(const std::vector<int>& runs,
                          const std::function<void(const Line&)>& f) const {
  merge(runs, [&](const Line& l, const char*, const unsigned*) { f(l); });
}

}  // namespace band
