// Run state of qvcalc: the process-wide settings, parameter vectors, band moment
// table, level tables and line-list work values of one run. Every variable starts
// at zero (numbers) or as an empty string. The energy-level subsystem reads
// numb_diag and numb_res by name, the transition-moment elements read SymType.
#pragma once

namespace qv {

// Fixed sizes of the tables.
constexpr int kNames = 10;         // file-name entries (lines 1..9 of the configuration)
constexpr int kNameLen = 60;       // 59 characters and the terminator
constexpr int kTypeLen = 40;       // molecule type word: 39 characters and the terminator
constexpr int kX0 = 50;            // ground-state parameter vector
constexpr int kX0Read = 33;        // values read from the ground-state file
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

// Settings from the command line.
extern int Iv;    // upper vibrational state of the line list, from 1
extern int ju;    // J of the upper levels
extern int kau;   // Ka of the current upper level
extern int kcu;   // Kc of the current upper level
extern int tayu;  // tau = Ka - Kc of the current upper level

// Settings from the configuration file.
extern char name[kNames][kNameLen];   // entry 2 upper, 3 ground, 4 band file
extern int iatr;                      // 1 intensity, 2 absorption, 3 transmitance, 0 none
extern int model;                     // 1 Watson, 2 Pade-Borel, 3 G-functions, 0 none
extern char TYPE_MOLECULE[kTypeLen];  // molecule symmetry type word
extern float mins;                    // smallest line intensity kept
extern int SymType;                   // 1 when TYPE_MOLECULE is exactly "CS"

// From the band file header.
extern int nva, nvb, nv;      // a-states, b-states (states 1..nvb), all upper states
extern int numb_diag;         // constants of each upper state
extern int numb_res;          // coupling constants of each pair of states
extern float stsum;           // partition sum
extern float gt, gt1;         // statistical weights: even / odd |tau| of the lower level
extern float t;               // temperature, K
extern float s0;              // intensity scale factor

// Parameter vectors and band moment table.
extern double x0[kX0];
extern double xu[kXu];
extern int nxu;
extern float dimom[kMoments];

// Level tables: state v (from 1), tau in row (2J + 1)(v - 1) + J + tau.
extern double eu[kRows];
extern float svecu[kRows][kComp];
// Ground-state level tables of the lower J = ju - 1, ju, ju + 1 (index jl - ju + 1),
// each computed once per run and used for every upper level; level tau of J = jl lies
// in row jl + tau.
extern double e0[3][kRows];
extern float svecl[3][kRows][kComp];
extern int j_old;             // J of the table held in the upper-state cache

// Line-list work state.
extern int jl, tayl, kal, kcl;
extern int dka, dkc;
extern float au[kComp];
extern float al[kComp];
extern double ecu, ecl, nu;
extern float trmom;
extern float s1, s2, s3, slu;
extern int ncd;
extern char ground[kLines][kLabel];
extern double nucalc[kLines];
extern double eclow[kLines];
extern float scalc[kLines];
extern char upper[kLabel];

// Puts every run-state variable back to its start value (zero, empty).
void reset_run_state();

}  // namespace qv
