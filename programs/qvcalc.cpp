// qvcalc: rotation-vibration levels and line list of one upper J.
#include "driver/qvcalc53.h"

int main(int argc, char** argv) { return qv::qvcalc_main(argc, argv); }
