#include "spectrum/voigt_copies.h"

#include <cerf.h>
#include <dlfcn.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QV_SANITIZED 1
#endif
#endif

namespace spectrum {

VoigtCopies::VoigtCopies(int workers) {
  functions_.push_back(&::voigt);
  faddeeva_.push_back(&::w_of_z);
#ifndef QV_SANITIZED
  // A sanitizer's run time intercepts the C library of the main namespace only; the
  // copies would bring their own. There every worker shares the one library.
  if (workers < 2) return;
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&::voigt), &where) == 0 || where.dli_fname == nullptr) return;
  for (int k = 1; k < workers; ++k) {
    void* handle = dlmopen(LM_ID_NEWLM, where.dli_fname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) break;
    void* symbol = dlsym(handle, "voigt");
    void* w_symbol = dlsym(handle, "w_of_z");
    if (symbol == nullptr || w_symbol == nullptr) {
      dlclose(handle);
      break;
    }
    handles_.push_back(handle);
    functions_.push_back(reinterpret_cast<VoigtFunction>(symbol));
    faddeeva_.push_back(reinterpret_cast<FaddeevaFunction>(w_symbol));
  }
#else
  (void)workers;
#endif
}

VoigtCopies::~VoigtCopies() {
  for (void* handle : handles_) dlclose(handle);
}

}  // namespace spectrum
