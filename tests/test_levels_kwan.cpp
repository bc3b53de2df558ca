// kwan leaves the same level table, bit for bit, whatever the eigenvector table held
// before: a fresh zero table, a table of markers (NaN, -0, tiny and plain numbers in
// every component), the table of an earlier, larger calculation, and a table reused with
// the promise of which rows may be dirty; and it writes a fresh table without reading it
// first.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "levels/kwan.h"

namespace {

using levels::kComp;
using levels::kRows;

struct Table {
  std::vector<double> e = std::vector<double>(kRows, 0.0);
  std::unique_ptr<float[][kComp]> sv = std::make_unique<float[][kComp]>(kRows);  // zero
};

void fill_markers(Table& t) {
  const float marks[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 1e-40f, 3.5f};
  for (int r = 0; r < kRows; ++r)
    for (int p = 0; p < kComp; ++p) t.sv[r][p] = marks[(r * 7 + p) % 4];
  // Some rows with a single stray bit only.
  for (int r = 0; r < kRows; r += 13) {
    for (int p = 0; p < kComp; ++p) t.sv[r][p] = 0.0f;
    t.sv[r][(r * 3) % kComp] = -0.0f;
  }
}

std::vector<double> params(int nv) {
  static const double w[16] = {0.0,      27.88,    14.52,    9.278,    0.0322,  -0.00581,
                               0.00127,  0.00136,  0.000514, 9.73e-05, -8.9e-06, -4.6e-06,
                               9.6e-07,  1.78e-05, 3.07e-06, 2.76e-07};
  std::vector<double> x(39 * nv + 9 * nv * (nv - 1) / 2 + 16, 0.0);
  for (int v = 0; v < nv; ++v) {
    for (int i = 0; i < 16; ++i) x[i * nv + v] = w[i] * (1.0 + 0.01 * v);
    x[v] = 1600.0 * (v + 1);
  }
  for (int i = 39 * nv; i < 39 * nv + 9 * nv * (nv - 1) / 2; ++i) x[i] = 0.01 * (i % 7) - 0.03;
  return x;
}

TEST(LevelsKwan, TableIndependentOfWhatItHeld) {
  struct Case {
    int model, j, nva, nvb;
  };
  const Case cases[] = {{1, 0, 1, 0}, {1, 7, 1, 0}, {2, 20, 2, 1}, {3, 13, 1, 2}, {2, 24, 6, 4}};
  Table big;  // an earlier calculation with more rows
  const std::vector<double> xb = params(10);
  levels::kwan(1, 24, 6, 4, 1, xb.data(), 39, 9, big.e.data(), big.sv.get());
  // A table reused with the promise that rows from `dirty` on are +0, as qvband keeps one.
  Table reused;
  int dirty = 0;
  for (const Case& c : cases) {
    const std::vector<double> x = params(c.nva + c.nvb);
    Table fresh, marked, promised;
    fill_markers(marked);
    const int rows = (c.nva + c.nvb) * (2 * c.j + 1);
    levels::kwan(c.model, c.j, c.nva, c.nvb, 1, x.data(), 39, 9, fresh.e.data(), fresh.sv.get());
    levels::kwan(c.model, c.j, c.nva, c.nvb, 1, x.data(), 39, 9, marked.e.data(), marked.sv.get());
    levels::kwan(c.model, c.j, c.nva, c.nvb, 1, x.data(), 39, 9, big.e.data(), big.sv.get());
    levels::kwan(c.model, c.j, c.nva, c.nvb, 1, x.data(), 39, 9, promised.e.data(),
                 promised.sv.get(), 0);
    levels::kwan(c.model, c.j, c.nva, c.nvb, 1, x.data(), 39, 9, reused.e.data(), reused.sv.get(),
                 dirty);
    dirty = std::max(dirty, rows);
    for (const Table* t : {&marked, &big, &promised, &reused}) {
      EXPECT_EQ(std::memcmp(fresh.sv.get(), t->sv.get(), sizeof(float) * kRows * kComp), 0)
          << "J " << c.j;
      EXPECT_EQ(std::memcmp(fresh.e.data(), t->e.data(), sizeof(double) * rows), 0) << "J " << c.j;
    }
    // Beyond the rows of J and beyond each block's order, every component is +0.
    int nonzero_rows = 0;
    for (int r = 0; r < kRows; ++r) {
      bool any = false;
      for (int p = 0; p < kComp; ++p) any = any || std::signbit(fresh.sv[r][p]) || fresh.sv[r][p] != 0.0f;
      nonzero_rows += any;
    }
    EXPECT_EQ(nonzero_rows, rows) << "J " << c.j;
  }
}

// Built with AddressSanitizer or ThreadSanitizer (gcc's macros, clang's features).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Minor page faults of the calling thread so far.
long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// A fresh table (anonymous pages never touched) that kwan is told is all +0 costs one page
// fault per page it writes: kwan does not read its rows first. A read would map the shared
// zero page and make each first write a second, copy-on-write fault, one that flushes the
// TLBs of every CPU the process runs on.
TEST(LevelsKwan, FreshTableWrittenWithoutReading) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory takes page faults of its own";
  const int nva = 2, nvb = 1, j = 20;
  const int rows = (nva + nvb) * (2 * j + 1);
  const std::vector<double> x = params(nva + nvb);
  Table warm;  // the thread's workspace made resident first
  levels::kwan(2, j, nva, nvb, 1, x.data(), 39, 9, warm.e.data(), warm.sv.get());

  const std::size_t bytes = sizeof(float) * kRows * kComp;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* sv = static_cast<float(*)[kComp]>(p);
  std::vector<double> e(kRows, 0.0);
  const long before = minor_faults();
  levels::kwan(2, j, nva, nvb, 1, x.data(), 39, 9, e.data(), sv, 0);
  const long faults = minor_faults() - before;
  const long page = sysconf(_SC_PAGESIZE);
  const long pages = (static_cast<long>(sizeof(float)) * kComp * rows + page - 1) / page;
  EXPECT_EQ(std::memcmp(sv, warm.sv.get(), bytes), 0);
  EXPECT_LE(faults, pages + 2) << pages << " pages of the rows of J";
  munmap(p, bytes);
}

}  // namespace
