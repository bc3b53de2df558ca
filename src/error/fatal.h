// The one way a run stops early. Every error that ends a program (bad input, a file
// that cannot be written, the level solver refusing its input or finding no memory for
// its work storage) is thrown as a qv::Fatal; only the programs' main functions catch
// it, print "PROGRAM: message" on standard error (nothing for a silent end) and exit
// with its status. Nothing below the mains prints such a message or calls exit.
#pragma once

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qv {

// Exit statuses of the programs.
constexpr int kStatusBadInput = 1;  // bad input, or a file that cannot be read or written
constexpr int kStatusNoMemory = 3;  // the eigen solver cannot allocate its work storage

class Fatal : public std::runtime_error {
 public:
  // An end with a message (what()) and an exit status.
  explicit Fatal(const std::string& message, int status_ = kStatusBadInput)
      : std::runtime_error(message), status(status_), silent(false) {}

  // An end with the status alone: the program prints nothing of its own.
  static Fatal silent_end(int status_) {
    Fatal f("", status_);
    f.silent = true;
    return f;
  }

  // An end caused by a system call that failed on a file: the message ends with
  // ": REASON", the system's text of `error` (an errno value).
  static Fatal file_error(const std::string& message, int error_) {
    Fatal f(message + ": " + std::strerror(error_));
    f.error = error_;
    return f;
  }

  int status;     // exit status of the program
  bool silent;    // true: no message is printed
  int error = 0;  // the errno of a file fault (file_error), else 0
};

// For the programs' main functions: prints "program: message" on standard error (after
// whatever standard output holds), unless the end is silent, and returns the status.
inline int report_fatal(const char* program, const Fatal& e) {
  std::fflush(stdout);
  if (!e.silent) std::fprintf(stderr, "%s: %s\n", program, e.what());
  return e.status;
}

}  // namespace qv
