// Plain transcription of the Jacobi solver: jacobi takes it for small orders, and the
// tests and benchmarks hold the optimised jacobi against it, which must give the same
// eigenvalues, eigenvectors and rotation count, bit for bit.
#pragma once

#include "levels/kwan.h"

namespace levels {

int jacobi_reference(int n, double (*a)[kComp], double (*v)[kComp], int eigen);

// Lanes of the rotation passes of jacobi: 2 (SSE2), 4 (AVX), or 0 (the default: AVX when
// the processor has it). The results are the same bit for bit; the tests run both.
extern int jacobi_width;

}  // namespace levels
