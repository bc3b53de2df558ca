// Run state of qvcalc: the settings, parameter vectors, band moment table, level tables
// and line-list work values of one run, as one structure. qvcalc keeps one instance for
// the whole run; the readers fill it, and the programs that compute from it (qvband and
// later ones) receive it as const RunState& once the files are loaded. A value-initialised
// RunState (RunState{}) is the state at the start of a run: every number zero, every
// string empty.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace qv {

// Fixed sizes of the tables.
constexpr int kNames = 10;         // file-name entries (lines 1..9 of the configuration)
constexpr int kNameLen = 60;       // 59 characters and the terminator
constexpr int kTypeLen = 40;       // molecule type word: 39 characters and the terminator
constexpr int kX0 = 50;            // ground-state parameter vector
constexpr int kX0Read = 33;        // values read from the ground-state file
// The upper-state parameter vector and the band moment table of the single-precision
// engine; tables read for the double-precision engine (TableSize::from_file) grow past them.
constexpr int kXu = 2000;          // upper-state parameter vector
constexpr int kMoments = 500;      // band moment table: 16 slots per band
constexpr int kSlotsPerBand = 16;
constexpr int kMaxBands = 31;      // 31 * 16 = 496 <= 500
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

struct RunState {
  // Settings from the command line.
  int Iv = 0;    // upper vibrational state of the line list, from 1
  int ju = 0;    // J of the upper levels
  int kau = 0;   // Ka of the current upper level
  int kcu = 0;   // Kc of the current upper level
  int tayu = 0;  // tau = Ka - Kc of the current upper level

  // Settings from the configuration file.
  char name[kNames][kNameLen] = {};   // entry 2 upper, 3 ground, 4 band file
  int iatr = 0;                       // 1 intensity, 2 absorption, 3 transmitance, 0 none
  int model = 0;                      // 1 Watson, 2 Pade-Borel, 3 G-functions, 0 none
  char TYPE_MOLECULE[kTypeLen] = {};  // molecule symmetry type word
  float mins = 0;                     // smallest line intensity kept
  int SymType = 0;                    // 1 when TYPE_MOLECULE is exactly "CS"

  // From the band file header.
  int nva = 0, nvb = 0, nv = 0;  // a-states, b-states (states 1..nvb), all upper states
  int numb_diag = 0;             // constants of each upper state
  int numb_res = 0;              // coupling constants of each pair of states
  float stsum = 0;               // partition sum
  float gt = 0, gt1 = 0;         // statistical weights: even / odd |tau| of the lower level
  float t = 0;                   // temperature, K
  float s0 = 0;                  // intensity scale factor

  // Parameter vectors and band moment table. xu holds at least kXu values and dimom at
  // least kMoments slots, all 0 beyond what the files give, as the single-precision
  // engine's tables; a band file read with TableSize::from_file makes them as long as
  // its counts need (nxu values; kSlotsPerBand slots for each of the nv states).
  double x0[kX0] = {};
  std::vector<double> xu = std::vector<double>(kXu);
  int nxu = 0;
  std::vector<float> dimom = std::vector<float>(kMoments);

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
