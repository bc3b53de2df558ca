/*
 * Turns the argument count into an exit status: 1 below two arguments, otherwise 0.
 */
#include "driver/qvcalc53.h"

namespace qv {

int qvcalc_main(int argc, char** argv) {
  (void)argv;
  if (argc < 3) return 1;
  return 0;
}

}  // namespace qv
