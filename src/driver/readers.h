// The readers of a band system's files (the configuration and the ground-state, band and
// upper-state parameter files, as qvcalc reads them), the checks made before any level is
// computed, level labels, and the helpers of their messages. Each works on the band system
// passed to it (band_system.h).
#pragma once

#include <cstdio>
#include <string>

#include "driver/band_system.h"
#include "error/fatal.h"

namespace qv {

// Reads the configuration file "zrnconf.qv5" of st's directory into the settings of st (name,
// iatr, model, TYPE_MOLECULE, mins, rest) and returns the lines it does not use; when the
// file is missing, starts "korvi" once (MissingConfiguration::start_korvi, in the process's
// working directory) or refuses.
ConfigRest init(BandSystem& st, const Reading& reading = {},
                MissingConfiguration missing = MissingConfiguration::start_korvi);

// init(), then SymType from the molecule type; refuses a model that matched no keyword.
ConfigRest read_configuration(BandSystem& st, const Reading& reading = {},
                              MissingConfiguration missing = MissingConfiguration::start_korvi);
// The J range of configuration line 14 (nj1, nj2, not used by qvcalc); false when the
// line did not hold two integers.
bool config_j_range(const ConfigRest& rest, int& first, int& last);

// Parameter and band files named by the configuration, read in this order.
// Each reads its file relative to st.directory; `reading` says how values qvcalc reads but
// warns about are taken (the default: as qvcalc does).
void read_ground_file(BandSystem& st, const Reading& reading = {});  // x0
// The ground state in `model` (1 Watson, 2 Pade-Borel, 3 G-functions) for the double
// engine: reads the ground-state file again, every value it holds up to kGroundMost, into
// x0 (the values it lacks 0, as read_ground_file reads them) and sets ground_model and
// ground_constants = kGroundMost. Throws Fatal as read_ground_file does.
void read_ground_values(BandSystem& st, int model, const Reading& reading = {});
// Counts, weights, temperature, dimom (needs SymType); with TableSize::from_file, xu and
// dimom are made long enough for the counts. Throws Fatal on bad input.
void read_band_file(BandSystem& st, TableSize size = TableSize::fixed, const Reading& reading = {});
// Throws the Fatal that read_band_file with TableSize::fixed would throw for counts beyond
// the fixed tables (the same message), for a band system read with TableSize::from_file
// that is then given to the single-precision engine; returns when the counts fit.
void check_fixed_tables(const BandSystem& st);
void read_upper_file(BandSystem& st);  // xu; prints "\n<par.dat> loaded\n"
// xu, printing nothing (for callers that are not qvcalc)
void read_upper_values(BandSystem& st, const Reading& reading = {});
void compute_s0(BandSystem& st);  // intensity scale factor

// Checks that end the run (Fatal) before any output is written: an upper state outside
// 1..nv; an upper J whose levels do not fit the level table; an upper J whose upper or
// ground-state levels (J + 1 included) the level solver refuses. The last needs the
// parameter files read.
void check_upper_state(const BandSystem& st, int v);
void check_level_table(const BandSystem& st, int j);
void check_level_inputs(const BandSystem& st, int j);

// Ka and Kc of the level (J, tau).
void jtau_to_jkakc(int j, int tau, int& ka, int& kc);
// Level label "%2d%3d%3d" of (J, Ka, Kc) into a buffer of kLabel characters.
void level_label(char* out, int j, int ka, int kc);

// Reads the whole file at path into out; false when it cannot be opened or read
// (a directory in its place included), errno then saying why.
bool read_whole_file(const char* path, std::string& out);

// A warning of a value that the readers take as the format says but that its writer
// probably meant otherwise: at most 10 per file on standard error, as
// "PROGRAM: warning: FILE: MESSAGE", then one line with the count of the others. With a
// strict reading, misread() refuses the value instead (qv::Fatal "FILE: MESSAGE" and the
// reading's hint); note() is a warning in either reading.
struct FileWarnings {
  std::string file;  // "band file 'band.dat' (configuration line 5)"
  Reading reading;
  int count = 0;
  void misread(const std::string& message);
  void note(const std::string& message);
  // The line with the count of the warnings beyond the first 10, when there are any.
  void finish() const;
};

// Empty when `token` is a plain decimal number ([sign] digits [. digits] [e|E [sign]
// digits], or with the digits only after the point); otherwise why it is not one,
// for a warning that it was read as `value`: "'-2D-05' read as -2: Fortran D exponents
// are not understood, write E".
std::string misread_token(const std::string& token, double value);

// "message: REASON", REASON the system's text of the error number `error`.
std::string with_reason(const std::string& message, int error);

// Waits for one key press without echo when standard input is a terminal, after the
// prompt "press Enter to continue" on standard error.
void wait_key();

}  // namespace qv
