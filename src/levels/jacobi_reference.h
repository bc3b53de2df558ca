// Reference transcription of the Jacobi solver, for the tests and the benchmarks: the
// optimised jacobi must give the same eigenvalues, eigenvectors and rotation count,
// bit for bit. Nothing in the programs calls it.
#pragma once

#include "levels/kwan.h"

namespace levels {

int jacobi_reference(int n, double (*a)[kComp], double (*v)[kComp], int eigen);

// Lanes of the rotation passes of jacobi: 2 (SSE2), 4 (AVX), or 0 (the default: AVX when
// the processor has it). The results are the same bit for bit; the tests run both.
extern int jacobi_width;

}  // namespace levels
