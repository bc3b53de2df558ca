// Output files written whole or not at all, never over an input.
#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "error/fatal.h"

namespace cli {

namespace {

bool is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string parent_of(const std::string& p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string name_of(const std::string& p) {
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The file a path names once its symbolic links are followed: the path itself when it is
// not a link, else the target of each link in turn (relative targets taken from the link's
// directory). A target that does not exist ends the chain there. Gives up after 40 links
// (as the kernel does), returning the path reached.
std::string follow_links(std::string p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(p.c_str(), &target[0], target.size());
    if (n < 0) return p;
    target.resize(static_cast<std::size_t>(n));
    p = is_absolute(target) ? target : parent_of(p) + "/" + target;
  }
  return p;
}

// The absolute, normalised form of an existing directory (realpath), or "" when it has none.
std::string real_directory(const std::string& dir) {
  char* r = realpath(dir.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  std::free(r);
  return out;
}

// The absolute path of a file that may not exist yet: its directory resolved, then its name.
std::string absolute_of(const std::string& p) {
  const std::string dir = real_directory(parent_of(p));
  return dir.empty() ? p : (dir == "/" ? "" : dir) + "/" + name_of(p);
}

// A stdio stream on a file descriptor whose writes are retried when a signal interrupts them
// (glibc's own streams give up with EINTR) and go on after partial writes.
ssize_t write_all(void* cookie, const char* data, std::size_t size) {
  const int fd = *static_cast<int*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // fopencookie: 0 reports the error, errno says which
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int close_fd(void* cookie) {
  int* fd = static_cast<int*>(cookie);
  const int rc = ::close(*fd);
  delete fd;
  return rc;
}

// The stream takes the descriptor: closing the stream closes it. Null (and the descriptor
// closed) when no stream can be had.
std::FILE* stream_on(int fd) {
  int* cookie = new int(fd);
  cookie_io_functions_t io = {nullptr, write_all, nullptr, close_fd};
  std::FILE* f = fopencookie(cookie, "w", io);
  if (!f) {
    const int error = errno;
    close_fd(cookie);
    errno = error;
    return nullptr;
  }
  // Large writes go straight through; small ones are gathered in 64 KiB.
  setvbuf(f, nullptr, _IOFBF, 65536);
  return f;
}

bool inside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

mode_t new_file_mode() {
  // The umask from /proc (thread-safe); where that is missing, read by setting it and
  // putting it back.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0)
      return static_cast<mode_t>(0666 & ~std::strtol(line.c_str() + 6, nullptr, 8));
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

Output::~Output() {
  if (file_) std::fclose(file_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

void Output::write(const char* data, std::size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, file_) != size)
    throw qv::Fatal::file_error("error writing '" + path_ + "'", errno);
}

OutputSet::OutputSet(std::string directory) : directory_(std::move(directory)) {
  if (directory_ == ".") directory_.clear();
}

OutputSet::~OutputSet() { discard(); }

std::string OutputSet::resolve(const std::string& path) const {
  if (directory_.empty() || is_absolute(path)) return path;
  return directory_ + "/" + path;
}

void OutputSet::add_input(const std::string& what, const std::string& path) {
  struct stat st;
  if (stat(resolve(path).c_str(), &st) == 0) inputs_.push_back({what, st.st_dev, st.st_ino});
}

void OutputSet::discard() { outputs_.clear(); }

Output& OutputSet::open(const std::string& what, const std::string& path, PathFrom from,
                        Existing existing, const std::string& may_replace) {
  auto out = std::unique_ptr<Output>(new Output);
  out->what_ = what;
  out->path_ = path;
  out->existing_ = existing;
  try {
    if (path == "-") {
      for (const auto& o : outputs_)
        if (o->path_ == "-") throw qv::Fatal(o->what_ + " and " + what + " are the same file");
      const int fd = fcntl(stdout_fd_, F_DUPFD_CLOEXEC, 0);
      out->file_ = fd >= 0 ? stream_on(fd) : nullptr;
      if (!out->file_) throw qv::Fatal::file_error("cannot write to standard output", errno);
      outputs_.push_back(std::move(out));
      return *outputs_.back();
    }
    if (path.empty()) throw qv::Fatal::file_error("cannot create ''", ENOENT);
    out->target_ = follow_links(resolve(path));
    struct stat st;
    const bool exists = stat(out->target_.c_str(), &st) == 0;
    if (exists) {
      struct stat allowed;
      const bool allowed_ok =
          !may_replace.empty() && stat(resolve(may_replace).c_str(), &allowed) == 0;
      for (const Input& in : inputs_)
        if (in.dev == st.st_dev && in.ino == st.st_ino &&
            !(allowed_ok && allowed.st_dev == in.dev && allowed.st_ino == in.ino))
          throw qv::Fatal(what + " is " + in.what + ", an input of the run; choose another name");
    }
    const std::string absolute = absolute_of(out->target_);
    for (const auto& o : outputs_) {
      if (o->path_ == "-") continue;
      struct stat other;
      const bool same = exists && stat(o->target_.c_str(), &other) == 0
                            ? other.st_dev == st.st_dev && other.st_ino == st.st_ino
                            : absolute_of(o->target_) == absolute;
      if (same) throw qv::Fatal(o->what_ + " and " + what + " are the same file");
    }
    if (from == PathFrom::configuration) {
      const std::string root = real_directory(directory_.empty() ? "." : directory_);
      if (!inside(absolute, root))
        throw qv::Fatal(what +
                        " lies outside the working directory; name it on the command line to "
                        "write there");
    }
    if (exists && S_ISDIR(st.st_mode))
      throw qv::Fatal::file_error("cannot create '" + path + "'", EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
      // A device, FIFO or socket: written as it is.
      const int fd = ::open(out->target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      out->file_ = fd >= 0 ? stream_on(fd) : nullptr;
      if (!out->file_) throw qv::Fatal::file_error("cannot create '" + path + "'", errno);
      outputs_.push_back(std::move(out));
      return *outputs_.back();
    }
    if (exists && existing == Existing::keep) throw qv::Fatal("'" + path + "' exists");
    std::string temp = parent_of(out->target_) + "/." + name_of(out->target_) + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) throw qv::Fatal::file_error("cannot create '" + path + "'", errno);
    out->temp_ = temp;
    if (fchmod(fd, new_file_mode()) != 0) {
      const int error = errno;
      close(fd);
      throw qv::Fatal::file_error("cannot create '" + path + "'", error);
    }
    out->file_ = stream_on(fd);
    if (!out->file_) throw qv::Fatal::file_error("cannot create '" + path + "'", errno);
    outputs_.push_back(std::move(out));
    return *outputs_.back();
  } catch (...) {
    discard();
    throw;
  }
}

void OutputSet::commit() {
  try {
    for (auto& o : outputs_) {
      std::FILE* f = o->file_;
      o->file_ = nullptr;
      const bool ok = std::fflush(f) == 0 && !std::ferror(f);
      const int error = errno;
      const bool closed = std::fclose(f) == 0;
      if (!ok || !closed)
        throw qv::Fatal::file_error("error writing '" + o->path_ + "'", ok ? errno : error);
    }
    for (auto& o : outputs_) {
      if (o->temp_.empty()) continue;
      if (o->existing_ == Existing::keep) {
        // link() refuses an existing name: a file that appeared meanwhile is never replaced.
        if (link(o->temp_.c_str(), o->target_.c_str()) == 0) {
          unlink(o->temp_.c_str());
          o->temp_.clear();
          continue;
        }
        if (errno == EEXIST)
          throw qv::Fatal("'" + o->path_ + "' appeared meanwhile; left as it was");
        // A file system without hard links: look once more, then move the file into place.
        struct stat st;
        if (lstat(o->target_.c_str(), &st) == 0)
          throw qv::Fatal("'" + o->path_ + "' appeared meanwhile; left as it was");
      }
      if (std::rename(o->temp_.c_str(), o->target_.c_str()) != 0)
        throw qv::Fatal::file_error("cannot replace '" + o->path_ + "'", errno);
      o->temp_.clear();
    }
  } catch (...) {
    discard();
    throw;
  }
  outputs_.clear();
}

DirectoryLock::DirectoryLock(const std::string& directory) {
  fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int rc;
  while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace cli
