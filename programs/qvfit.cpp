// qvfit: least-squares fit of the constants of a qvcalc working directory to observed
// term values and lines.
#include <cstdio>
#include <exception>
#include <new>

#include "fit/qvfit.h"

int main(int argc, char** argv) {
  try {
    return fit::qvfit_run(argc, argv);
  } catch (const qv::Fatal& e) {
    return qv::report_fatal("qvfit", e);
  } catch (const std::bad_alloc&) {
    return qv::report_fatal("qvfit", qv::Fatal("out of memory"));
  }
}
