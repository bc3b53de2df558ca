// qvcalc: rotation-vibration levels and line list of one upper J.
#include <cstdio>
#include <exception>

#include "driver/qvcalc53.h"

int main(int argc, char** argv) {
  try {
    qv::qvcalc_run(argc, argv);
  } catch (const qv::Fatal& e) {
    std::fflush(stdout);
    if (argc < 3) std::fputs("usage: qvcalc STATE J [KA KC]\n", stderr);
    return qv::report_fatal("qvcalc", e);
  } catch (const std::exception& e) {
    return qv::report_fatal("qvcalc", qv::Fatal(e.what()));
  }
  return 0;
}
