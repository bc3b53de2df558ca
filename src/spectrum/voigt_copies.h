// Private copies of libcerf for the threads of a synthesis.
//
// libcerf's w_of_z (and so voigt()) records, at every call, which algorithm it used and
// how many terms it summed, in two process-wide variables (faddeeva_algorithm and
// faddeeva_nofterms). Threads that call it concurrently all write that one cache line, and
// the line moves between cores at every call: measured on 4 threads, 12 million calls take
// 66 ns each instead of 22 ns on one. A copy of the library loaded into its own link-map
// namespace (dlmopen) has its own copy of those variables, so each worker writes its own.
// The code and the libm under it are the same files, so every value is bit-identical to
// that of the shared library.
//
// The C library keeps a namespace's copies (and their thread-local storage) to the end of
// the process even after dlclose, and refuses new namespaces after about a dozen: load
// the copies once for a run, not once per call.
#pragma once

#include <cstddef>
#include <vector>

#include "spectrum/profile.h"

namespace spectrum {

// libcerf's w_of_z, Faddeeva's function w(z) = exp(-z^2) erfc(-iz) under voigt(), in the
// C99 complex type of cerf.h (a GCC and Clang extension in C++).
using FaddeevaFunction = double _Complex (*)(double _Complex z);

class VoigtCopies {
 public:
  // Loads up to workers - 1 private copies of the libcerf the program is linked with
  // (worker 0 uses the shared one). When a copy cannot be loaded (no more link-map
  // namespaces, a sanitizer build, a static program), the workers beyond the copies that
  // loaded share them in turn; never fails.
  explicit VoigtCopies(int workers);
  ~VoigtCopies();
  VoigtCopies(const VoigtCopies&) = delete;
  VoigtCopies& operator=(const VoigtCopies&) = delete;

  // The voigt() of worker `worker` (>= 0).
  VoigtFunction of_worker(int worker) const {
    return functions_[static_cast<std::size_t>(worker) % functions_.size()];
  }

  // The w_of_z of worker `worker` (>= 0), from the same copy as its voigt().
  FaddeevaFunction faddeeva_of_worker(int worker) const {
    return faddeeva_[static_cast<std::size_t>(worker) % faddeeva_.size()];
  }

 private:
  std::vector<VoigtFunction> functions_;  // [0] is the shared library's
  std::vector<FaddeevaFunction> faddeeva_;  // w_of_z of the same copies
  std::vector<void*> handles_;            // dlmopen handles of the copies
};

}  // namespace spectrum
