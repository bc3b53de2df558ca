// Run state of qvcalc: the band system it reads (band_system.h: settings, parameter
// vectors, band moment table), and its own command line, level tables and line-list work
// values, as one structure. qvcalc keeps one instance for the whole run; the other programs
// use a BandSystem alone. A value-initialised RunState (RunState{}) is the state at the
// start of a run: every number zero, every string empty.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "driver/band_system.h"

namespace qv {

// Fixed sizes of the level and line tables.
constexpr int kRows = 500;         // rows of a level table
constexpr int kComp = 200;         // components of one eigenvector
// Lines kept per upper level. A lower level is tried only when |tau' - tau''| <= 10,
// so each of the three lower J gives at most 21 lines: 63 in all.
constexpr int kLines = 63;
constexpr int kLabel = 15;         // level label buffer

// The eigenvectors of a level table: kRows rows of kComp floats, all +0 at the start.
// The 400 kB live on the heap as zero pages that the system maps only when a row is
// first written, so that a run which uses few rows stays small. Indexing reads as the
// plain array's: t[r][c]; t converts to the row pointer that kwan takes.
class EigenvectorTable {
 public:
  using Row = float[kComp];
  EigenvectorTable() : rows_(static_cast<Row*>(std::calloc(kRows, sizeof(Row)))) {
    if (rows_ == nullptr) throw std::bad_alloc();
  }
  ~EigenvectorTable() { std::free(rows_); }
  EigenvectorTable(const EigenvectorTable&) = delete;
  EigenvectorTable& operator=(const EigenvectorTable&) = delete;
  EigenvectorTable(EigenvectorTable&& other) noexcept : rows_(other.rows_) { other.rows_ = nullptr; }
  EigenvectorTable& operator=(EigenvectorTable&& other) noexcept {
    std::swap(rows_, other.rows_);
    return *this;
  }

  float* operator[](int r) { return rows_[r]; }
  const float* operator[](int r) const { return rows_[r]; }
  operator Row*() { return rows_; }
  operator const Row*() const { return rows_; }
  // The whole table, kRows * kComp floats in row order, for reading and writing it at once.
  void* data() { return rows_; }
  const void* data() const { return rows_; }
  static constexpr std::size_t bytes() { return sizeof(Row) * kRows; }

 private:
  Row* rows_;
};

struct RunState : BandSystem {
  // Settings from the command line.
  int Iv = 0;    // upper vibrational state of the line list, from 1
  int ju = 0;    // J of the upper levels
  int kau = 0;   // Ka of the current upper level
  int kcu = 0;   // Kc of the current upper level
  int tayu = 0;  // tau = Ka - Kc of the current upper level

  // Level tables: state v (from 1), tau in row (2J + 1)(v - 1) + J + tau.
  double eu[kRows] = {};
  EigenvectorTable svecu;
  // Ground-state level tables of the lower J = ju - 1, ju, ju + 1 (index jl - ju + 1),
  // each computed once per run and used for every upper level; level tau of J = jl lies
  // in row jl + tau.
  double e0[3][kRows] = {};
  EigenvectorTable svecl[3];
  int j_old = 0;  // J of the table held in the upper-state cache

  // Line-list work state.
  int jl = 0, tayl = 0, kal = 0, kcl = 0;
  int dka = 0, dkc = 0;
  float au[kComp] = {};
  float al[kComp] = {};
  double ecu = 0, ecl = 0, nu = 0;
  float trmom = 0;
  float s1 = 0, s2 = 0, s3 = 0, slu = 0;
  int ncd = 0;
  char ground[kLines][kLabel] = {};
  double nucalc[kLines] = {};
  double eclow[kLines] = {};
  float scalc[kLines] = {};
  char upper[kLabel] = {};
};

}  // namespace qv
