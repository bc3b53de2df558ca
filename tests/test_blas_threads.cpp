// The double-precision engine prints the same digits whatever OpenBLAS's thread count:
// qvspec, qvband and qvfit in double precision write the same bytes with
// OPENBLAS_NUM_THREADS unset (a thread per core), 1 and 4. OpenBLAS left to itself
// splits each dsyevd call among its threads, and the order of the partial sums, so the
// last bits of the energies, follow their number (in the triad the spectrum's far wings
// come out as 0 or as 1e-25 depending on it).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

struct Case {
  const char* name;
  const char* program;
  const char* example;
  std::vector<std::string> args;
  std::vector<std::string> outputs;  // the files written, compared byte for byte
};

// Standard output, standard error and every output of one run, with `threads` as
// OPENBLAS_NUM_THREADS ("" leaves it unset).
std::string run_all(const Case& c, const std::string& threads) {
  Dir dir;
  dir.copy_example(c.example);
  const std::string env =
      threads.empty() ? "OPENBLAS_NUM_THREADS" : "OPENBLAS_NUM_THREADS=" + threads;
  const scratch::Result r = scratch::run(c.program, c.args, dir.path, "", {env});
  EXPECT_EQ(r.status, 0) << c.name << " with " << env << ": " << r.err;
  std::string all = r.out + "\n--\n" + r.err;
  for (const std::string& f : c.outputs) {
    EXPECT_TRUE(dir.has(f)) << c.name << ": " << f;
    all += "\n-- " + f + "\n" + dir.read(f);
  }
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BlasThreads : public ::testing::TestWithParam<Case> {};

TEST_P(BlasThreads, SameBytesWithAnyThreadCount) {
  const Case& c = GetParam();
  const std::string unset = run_all(c, "");
  EXPECT_GT(unset.size(), 1000u) << c.name;
  for (const char* threads : {"1", "4"})
    EXPECT_TRUE(run_all(c, threads) == unset)
        << c.name << ": other bytes with OPENBLAS_NUM_THREADS=" << threads;
}

const char* const kFree = "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ";

const std::vector<Case> kCases = {
    {"qvspec",
     QV_QVSPEC_EXE,
     "h2o-triad",
     {"--quiet", "--precision", "double", "--j", "0:8", "--step", "0.02", "--output", "s.csv"},
     {"s.csv"}},
    {"qvband",
     QV_QVBAND_EXE,
     "h2o-triad",
     {"--quiet", "--precision", "double", "--j", "0:8", "--levels", "levels.csv"},
     {"band.csv", "levels.csv"}},
    {"qvfit",
     QV_QVFIT_EXE,
     "h2o-nu2",
     {"--free", kFree, "--json", "fit.json"},
     {"fit.json", "nu2.out"}},
};

std::string case_name(const ::testing::TestParamInfo<Case>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(DoubleEngine, BlasThreads, ::testing::ValuesIn(kCases), case_name);

}  // namespace
