// qvassign: the assignment workbench of a qvcalc working directory, in the browser.
#include <new>

#include "serve/qvassign.h"

int main(int argc, char** argv) {
  try {
    return serve::qvassign_run(argc, argv, QV_WEB_DIR);
  } catch (const qv::Fatal& e) {
    return qv::report_fatal("qvassign", e);
  } catch (const std::bad_alloc&) {
    return qv::report_fatal("qvassign", qv::Fatal("out of memory"));
  }
}
