// A band system: what the configuration "zrnconf.qv5" and the three parameter files of a
// working directory define (the files' names, the measurement type, the model, the molecule
// type and intensity threshold; the counts, weights, temperature and band moments of the
// band file; the ground-state and upper-state constants). Read once, from any directory,
// without changing the process's directory, and then only read: every program and the
// Python module compute from one such value. qvcalc's own run state (runstate.h) is a band
// system with qvcalc's command line, level tables and line-list work values added.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Fixed sizes of the tables.
constexpr int kNames = 10;    // file-name entries (lines 1..9 of the configuration)
constexpr int kNameLen = 60;  // 59 characters and the terminator
constexpr int kTypeLen = 40;  // molecule type word: 39 characters and the terminator
constexpr int kX0 = 50;       // ground-state parameter vector
constexpr int kX0Read = 33;   // values read from the ground-state file
// The upper-state parameter vector and the band moment table of the single-precision
// engine; tables read for the double-precision engine (TableSize::from_file) grow past them.
constexpr int kXu = 2000;      // upper-state parameter vector
constexpr int kMoments = 500;  // band moment table: 16 slots per band
constexpr int kSlotsPerBand = 16;
constexpr int kMaxBands = 31;  // 31 * 16 = 496 <= 500

// Configuration lines that qvcalc reads past without using them; qvband takes its
// default J range from line 14, qvspec its spectrum defaults from lines 17 and 20-22.
struct ConfigRest {
  int limit_nbase = 0;                         // line 12, largest basis
  int nj1 = 0, nj2 = 0;                        // line 14, J range
  bool nj_read = false;                        // line 14 held two integers
  int ints = 0;                                // line 16
  float dnu = 0;                               // line 17
  int crit = 0;                                // line 18
  float pressure1 = 0, puthl = 0, alfad1 = 0;  // lines 20..22 of the long form
  // The first words of lines 17 and 20..22 as written there, for the messages of the
  // programs that take defaults from them.
  std::string dnu_word, pressure1_word, puthl_word, alfad1_word;
};

struct BandSystem {
  // The directory the files were read from, "" for the process's working directory. The
  // file names of the configuration are taken relative to it (path_in).
  std::string directory;

  // Settings from the configuration file.
  char name[kNames][kNameLen] = {};   // entry 2 upper, 3 ground, 4 band file
  int iatr = 0;                       // 1 intensity, 2 absorption, 3 transmitance, 0 none
  int model = 0;                      // 1 Watson, 2 Pade-Borel, 3 G-functions, 0 none
  char TYPE_MOLECULE[kTypeLen] = {};  // molecule symmetry type word
  float mins = 0;                     // smallest line intensity kept
  int SymType = 0;                    // 1 when TYPE_MOLECULE is exactly "CS"
  ConfigRest rest;                    // the lines qvcalc does not use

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

  // The ground state of the double-precision engine (qv::ground_state_set): 0, as qvcalc
  // computes it (Watson, the first numb_diag of the kX0Read values read); 1 Watson,
  // 2 Pade-Borel, 3 G-functions with ground_constants (kGroundMost) constants, those of
  // the ground-state file and 0 beyond them (read_ground_values). qvcalc's engine never
  // reads these.
  int ground_model = 0;
  int ground_constants = 0;
};

// The most constants the ground state takes in the double engine: those of one state up
// to beta of the G-function model (index 38).
constexpr int kGroundMost = 39;

// The path of a file of the band system: `file` itself when it is absolute or the system was
// read from the process's working directory, else directory/file.
std::string path_in(const BandSystem& sys, const std::string& file);

// How far the band file's counts may go. fixed: the tables of the single-precision
// engine, as qvcalc reads (at most kMaxBands upper states and kXu upper-state constants;
// more end the run with qvcalc's messages). from_file: xu and dimom sized from the counts,
// for the double-precision engine; the only bounds are memory and nxu <= 2147483647.
enum class TableSize { fixed, from_file };

// How the readers take a value that qvcalc reads but that its writer probably meant
// otherwise (a Fortran D exponent, a comma for a decimal point, a word, text after a
// number, a parameter file with fewer values than the band file needs).
struct Reading {
  // false: as qvcalc reads it, with a warning (at most 10 per file on standard error);
  // true: refused, with the warning's text and then `lenient_hint`.
  bool strict = false;
  std::string lenient_hint;  // "; give --lenient to read the files as qvcalc does"
};

// What a reader does when the configuration file is missing.
enum class MissingConfiguration {
  start_korvi,  // start the configuration program once and read what it wrote (qvcalc)
  refuse,       // end with "cannot read the configuration file 'zrnconf.qv5': REASON"
};

// The band system of `directory` ("" for the process's working directory): the
// configuration, then the ground-state, band and upper-state files, read as qvcalc reads
// them (a missing configuration starts korvi in the process's working directory when so
// asked), with s0 computed. Throws qv::Fatal with qvcalc's messages on bad input.
BandSystem read_band_system(const std::string& directory, TableSize size, const Reading& reading,
                            MissingConfiguration missing);

}  // namespace qv
