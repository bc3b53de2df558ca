#include "moments/dipm.h"

namespace moments {

float mel(int, int, int, int, int, const float*, int, int) { return 0.0f; }
float mwang(int, int, int, int, int, int, int, const float*, int, int) { return 0.0f; }
float dipm(int, int, int, int, int, int, int, const float*, const float*, const float*, int) {
  return 0.0f;
}

}  // namespace moments
