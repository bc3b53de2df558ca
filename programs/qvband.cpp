// qvband: line list of a whole band system, every upper J of a range and every upper
// state in one run.
#include <cstdio>
#include <exception>
#include <new>

#include "band/qvband.h"

int main(int argc, char** argv) {
  try {
    return band::qvband_run(argc, argv);
  } catch (const qv::Fatal& e) {
    return qv::report_fatal("qvband", e);
  } catch (const std::bad_alloc&) {
    return qv::report_fatal(
        "qvband", qv::Fatal("not enough memory for the level calculation", qv::kStatusNoMemory));
  } catch (const std::exception& e) {
    return qv::report_fatal("qvband", qv::Fatal(e.what()));
  }
}
