// qvband: line list of a whole band system, every upper J of a range and every upper
// state in one run.
#include "band/qvband.h"

int main(int argc, char** argv) { return band::qvband_main(argc, argv); }
