#include "levels/kwan.h"

#include <stdexcept>

namespace levels {

std::string kwan_refusal(int, int, int, int, int, const double*) { return "not built yet"; }

void kwan(int model1, int j, int nva, int nvb, int eigen, const double* x, double*,
          float (*)[kComp]) {
  throw std::invalid_argument(kwan_refusal(model1, j, nva, nvb, eigen, x));
}

}  // namespace levels
