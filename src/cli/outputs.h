// The one way the programs write files: every output of a run is opened first, written to a
// temporary file beside it, and all of them are moved into place together at the end, so
// that a run that stops early leaves every file as it was, and no output is ever one of the
// run's inputs.
//
//  - An output path that is a symbolic link is followed to the file it names, which is then
//    replaced whole (the link stays a link).
//  - An output path that is an existing device, FIFO or other file that is not a regular
//    file (/dev/null, /dev/stdout, a pipe) is written directly: it cannot be replaced, and a
//    device node is never turned into a regular file.
//  - "-" is standard output.
//  - An output that is an input of the run (the same device and inode, also through symbolic
//    and hard links), or the same file as another output, is refused before anything is
//    written.
//  - A path that comes from a file of the run (a configuration line) rather than from the
//    command line must stay inside the working directory.
//  - Replaced files get the mode a new file gets under the process's umask.
// Every message about a file ends with ": REASON", the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Where an output's path comes from.
enum class PathFrom {
  command_line,   // the user named it: it may lie anywhere
  configuration,  // a file of the run named it: it must lie inside the working directory
};

// What to do when an output already exists as a regular file.
enum class Existing {
  replace,  // replace it whole
  keep,     // refuse to open it ("'PATH' exists"), and never replace a file that appears
            // meanwhile ("'PATH' appeared meanwhile; left as it was")
};

// One output of a set, open for writing until the set commits it.
class Output {
 public:
  // Appends to the file's text; throws qv::Fatal "error writing 'PATH': REASON".
  void write(const char* data, std::size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // The stdio stream of the file, for printf-style writers; the set flushes and closes it
  // (a write error is reported by commit()).
  std::FILE* stream() { return file_; }
  // The path as given.
  const std::string& path() const { return path_; }

  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

 private:
  friend class OutputSet;
  Output() = default;
  std::string what_;    // "--csv 'x.csv'": the output in messages
  std::string path_;    // as given
  std::string target_;  // the file replaced: the path with its symbolic links followed
  std::string temp_;    // the temporary file beside target_; empty: written directly
  std::FILE* file_ = nullptr;
  Existing existing_ = Existing::replace;
};

class OutputSet {
 public:
  // Relative paths are taken relative to `directory` ("" or ".": the working directory),
  // which is also the directory that paths from the configuration must stay inside.
  explicit OutputSet(std::string directory = "");
  // Removes every temporary file not committed.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // An input of the run (a file it reads): no output may be that file. `what` names it in
  // messages: "the band file 'band.dat'". An input that does not exist is ignored.
  void add_input(const std::string& what, const std::string& path);

  // Where "-" writes (standard output by default).
  void set_standard_output(int fd) { stdout_fd_ = fd; }

  // Opens an output. `what` names it in messages ("--csv 'x.csv'"). Throws qv::Fatal, and
  // nothing is left of the outputs opened so far, when the path
  //   is an input:                "WHAT is INPUT-WHAT, an input of the run; choose another name"
  //   is another output:          "OTHER-WHAT and WHAT are the same file"
  //   lies outside the directory: "WHAT lies outside the working directory; name it on the
  //                                command line to write there" (PathFrom::configuration)
  //   exists and must be kept:    "'PATH' exists" (Existing::keep)
  //   cannot be created:          "cannot create 'PATH': REASON"
  // `may_replace`: the path of an input that this output may replace (a parameter file
  // replaced by its own fitted values, when the user asks for that); "" for none.
  Output& open(const std::string& what, const std::string& path,
               PathFrom from = PathFrom::command_line, Existing existing = Existing::replace,
               const std::string& may_replace = "");

  // Finishes every output: flushes and closes all of them (throws "error writing 'PATH':
  // REASON" before any is moved into place), then moves each temporary file over its
  // target ("cannot replace 'PATH': REASON" should the system refuse one). The set is empty
  // afterwards.
  void commit();

  // Removes every output not committed.
  void discard();

 private:
  std::string resolve(const std::string& path) const;
  std::string directory_;
  struct Input {
    std::string what;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  int stdout_fd_ = 1;
};

// The mode a new file gets: 0666 without the bits of the process's umask.
mode_t new_file_mode();

// An exclusive lock (flock) on a directory, held for the lifetime of the object: two runs
// that take it on one directory run one after the other. Waits while another process holds
// it. A directory that cannot be opened or locked (a file system without locks) is not
// locked; `locked()` says which.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace cli
