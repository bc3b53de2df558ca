#include "fit/qvfit.h"

int main(int argc, char** argv) { return fit::qvfit_main(argc, argv); }
