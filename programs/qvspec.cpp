// qvspec: absorption and transmittance spectra of the lines of a band system.
#include <cstdio>
#include <exception>

#include "spectrum/qvspec.h"

int main(int argc, char** argv) {
  try {
    return spectrum::qvspec_run(argc, argv);
  } catch (const qv::Fatal& e) {
    return qv::report_fatal("qvspec", e);
  } catch (const std::exception& e) {
    return qv::report_fatal("qvspec", qv::Fatal(e.what()));
  }
}
