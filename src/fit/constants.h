// Free constants of a fit: their names, where they sit in the parameter vectors, and
// the text that chooses them ("1:A,B,C", "1-3:DK", "2/1:b0,b3", "0:A").
#pragma once

#include <string>
#include <vector>

namespace fit {

// What a free-constant choice is checked against: the counts of the band file and the
// configured model of the upper states (1 Watson, 2 Pade-Borel, 3 G-functions).
struct Layout {
  int nva = 0, nvb = 0;   // a-states, b-states (states 1..nvb are the b-states)
  int numb_diag = 0;      // constants per state
  int numb_res = 0;       // constants per pair of states
  int model = 1;          // model of the upper states; the ground state is always Watson
  int ground_count = 33;  // values of the ground-state file
  // The ground state's model (1 Watson, 2 Pade-Borel, 3 G-functions) and its number of
  // constants (0: numb_diag, as qvcalc computes it); qv::BandSystem::ground_model.
  int ground_model = 1;
  int ground_diag = 0;
  int ground_numb_diag() const { return ground_diag > 0 ? ground_diag : numb_diag; }
  int moments_per_band = 8;  // band moment parameters of each state's band: 8, 16 for CS
  int nv() const { return nva + nvb; }
};

// One constant: of the ground state (state 0), of an upper state (1..nv), of the
// pair (state, lower) of upper states, state > lower, or (moment) a band moment parameter
// of the band of upper state `state` (index 0..7, 0..15 for CS: "p0" ... "p15", the
// parameters of the band file in its order; debye), which enters the intensities alone.
struct Constant {
  int state = 0;
  int lower = 0;  // 0 for a constant of one state
  int index = 0;  // index in the state's constants, offset in the pair block, or moment
  bool moment = false;
  bool is_pair() const { return lower > 0; }
  bool is_ground() const { return state == 0; }
  bool is_moment() const { return moment; }
  // A constant of the level calculation of the ground state (ground true) or of the upper
  // states (ground false): not a moment.
  bool in_levels(bool ground) const { return !moment && is_ground() == ground; }
  bool operator==(const Constant& o) const {
    return state == o.state && lower == o.lower && index == o.index && moment == o.moment;
  }
};

// Name of constant `index` of one state (0..38: "E", "A", ..., "K14", "beta"); empty
// outside that range.
std::string state_constant_name(int index);
// Index of a state constant's name (exact case), or -1.
int state_constant_index(const std::string& name);

// "A" for a state constant, "b3" for a pair constant, "p0" for a moment.
std::string constant_name(const Constant& c);
// "state 1 A", "pair 2/1 b3", "ground A", "band 1 p0".
std::string constant_label(const Constant& c);

// Position of the constant in its parameter vector: the ground-state vector for state
// 0 (index), the upper-state vector otherwise (constant i of state v at i*nv + v - 1;
// pair (v, vs) at numb_diag*nv + numb_res*((v-1)(v-2)/2 + vs - 1) + offset); a moment
// in the band moment table, 16 slots a band: (v - 1) 16 + index.
int vector_position(const Layout& layout, const Constant& c);

// The constants chosen by one choice, e.g. "1:A,B,C", "1-3:DK", "2/1:b0,b3", "0:A,B",
// "1-3:p0,p1" (band moments; refused for the ground state and beyond moments_per_band).
// Checks each against the layout: the state exists, the name is known, the index lies
// within numb_diag (and within the ground-state file for state 0) or numb_res, a pair
// is written larger state first and its kind reads that offset (offsets 0..5 for a
// pair of the same kind, 0..8 for a pair of different kinds), beta only with the
// G-function model. Throws qv::Fatal with a message naming the fault (the
// caller puts the place in front of it).
std::vector<Constant> parse_free_choice(const std::string& choice, const Layout& layout);

// Appends the constants of `more` not yet in `list`, keeping the order of first mention.
void add_constants(std::vector<Constant>& list, const std::vector<Constant>& more);

}  // namespace fit
