// Names of the constants of Watson's A-reduced Hamiltonian in the I^r representation,
// in the order of the parameter vector, and the free-constant choices.
#include "fit/constants.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "error/fatal.h"

namespace fit {

namespace {

// Index i of a state's constants: term value, rotational constants, quartic, sextic,
// octic, decic distortion, the K^12 and K^14 constants, beta of the G-function.
const char* const kStateNames[39] = {"E",    "A",    "B",    "C",    "DK",  "DJK",  "DJ",  "dK",
                                     "dJ",   "HK",   "HKJ",  "HJK",  "HJ",  "hK",   "hJK", "hJ",
                                     "LK",   "LKKJ", "LJK",  "LJJK", "LJ",  "lK",   "lKJ", "lJK",
                                     "lJ",   "PK",   "PKKJ", "PKJ",  "PJK", "PJJK", "PJ",  "pK",
                                     "pKKJ", "pJK",  "pJJK", "pJ",   "K12", "K14",  "beta"};
// Last valid index of kStateNames, so both lookups below use it as their inclusive bound. A name
// added to the table or moved within it shifts this value and the place of every later constant in
// the parameter vectors.
constexpr int kBeta = 38;

// A decimal integer filling the whole text, 0..100000.
bool small_int(const std::string& text, int& out) {
  // Signs, inner blanks and empty text fail here, so callers never see a negative number. `out`
  // may already be overwritten when the result is false, as with 100001.
  if (text.empty()) return false;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  // At most six digits reach atoi, so the conversion cannot overflow an int; the limit of 100000
  // is applied afterwards.
  if (text.size() > 6) return false;
  out = std::atoi(text.c_str());
  return out <= 100000;
}

std::string trim(const std::string& s) {
  // Text of blanks alone ends with b == e and gives an empty string.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Marked noreturn because the checks below carry on after a call to bad() as if the fault were
// excluded. The exit status is the default, kStatusBadInput.
[[noreturn]] void bad(const std::string& message) { throw qv::Fatal(message); }

}  // namespace

std::string state_constant_name(int index) {
  // An index outside the table gives an empty string instead of reading past the array.
  return index >= 0 && index <= kBeta ? kStateNames[index] : "";
}

int state_constant_index(const std::string& name) {
  // The comparison keeps case, which separates DK (index 4) from dK (index 7). No table entry is
  // empty, so an empty name yields -1.
  for (int i = 0; i <= kBeta; ++i)
    if (name == kStateNames[i]) return i;
  return -1;
}

std::string constant_name(const Constant& c) {
  // Moments come first: they have lower == 0 like a state constant, and p1 would otherwise be
  // named "A", the state constant at index 1.
  if (c.is_moment()) return "p" + std::to_string(c.index);
  return c.is_pair() ? "b" + std::to_string(c.index) : state_constant_name(c.index);
}

std::string constant_label(const Constant& c) {
  if (c.is_pair())
    return "pair " + std::to_string(c.state) + "/" + std::to_string(c.lower) + " " +
           constant_name(c);
  if (c.is_moment()) return "band " + std::to_string(c.state) + " " + constant_name(c);
  if (c.is_ground()) return "ground " + constant_name(c);
  return "state " + std::to_string(c.state) + " " + constant_name(c);
}

int vector_position(const Layout& layout, const Constant& c) {
  // A moment indexes a different table from the other two kinds, so it must be sorted out before
  // the state and pair formulas. The stride is 16 even when a band has 8 moments: p3 of band 2
  // sits at 16 + 3 = 19.
  if (c.is_moment()) return (c.state - 1) * 16 + c.index;
  if (c.is_ground()) return c.index;
  const int nv = layout.nv();
  // State constants are grouped by constant, not by state: with nv = 3, B (index 2) of state 1 is
  // at 2 * 3 + 0 = 6, and B of state 2 follows at 7.
  if (!c.is_pair()) return c.index * nv + c.state - 1;
  // Pair blocks follow all state constants in the order 2/1, 3/1, 3/2, 4/1. With nv = 3, numb_diag
  // = 39 and numb_res = 9, pair 3/2 starts at 117 + 9 * (1 + 2 - 1) = 135.
  return layout.numb_diag * nv +
         layout.numb_res * ((c.state - 1) * (c.state - 2) / 2 + c.lower - 1) + c.index;
}

std::vector<Constant> parse_free_choice(const std::string& choice_text, const Layout& layout) {
  const std::string choice = trim(choice_text);
  const std::size_t colon = choice.find(':');
  if (colon == std::string::npos) bad("expected STATES:NAMES, e.g. 1:A,B,C or 2/1:b0 or 1-3:DK");
  const std::string states = trim(choice.substr(0, colon));
  const std::string names = choice.substr(colon + 1);
  const int nv = layout.nv();

  // The states: "v", "v1-v2" or the pair "v/vs".
  int first = 0, last = 0, lower = 0;
  const std::size_t slash = states.find('/');
  const std::size_t dash = states.find('-');
  // From here on `lower` tells the two kinds of choice apart: it stays 0 for states and is at
  // least 1 for an accepted pair.
  if (slash != std::string::npos) {
    if (!small_int(trim(states.substr(0, slash)), first) ||
        !small_int(trim(states.substr(slash + 1)), lower))
      bad("pair '" + states + "': expected two state numbers, e.g. 2/1");
    if (first == 0 || lower == 0)
      bad("pair '" + states + "': the ground state has no pair constants");
    if (first <= lower)
      bad("pair '" + states + "': write the larger state first, as in the upper-state file (" +
          std::to_string(lower) + "/" + std::to_string(first) + ")");
    // Since lower < first already holds, checking the larger state covers both.
    if (first > nv)
      bad("pair '" + states + "': there is no state " + std::to_string(first) +
          " (the band file has " + std::to_string(nv) + " upper states)");
    last = first;
  } else if (dash != std::string::npos) {
    if (!small_int(trim(states.substr(0, dash)), first) ||
        !small_int(trim(states.substr(dash + 1)), last))
      bad("states '" + states + "': expected a range, e.g. 1-3");
    if (first > last) bad("states '" + states + "': the range runs backwards");
  } else {
    if (!small_int(states, first)) bad("states '" + states + "': expected a state number");
    last = first;
  }
  // Ranges were checked to run forwards, so the last state is the only one that can exceed nv.
  if (lower == 0 && last > nv)
    bad("there is no state " + std::to_string(last) + " (the band file has " + std::to_string(nv) +
        " upper states; state 0 is the ground state)");

  std::vector<Constant> out;
  std::size_t pos = 0;
  bool any = false;
  // The bound is <= so that an empty list still gets one pass and is refused, and so that the text
  // after a final comma is looked at.
  while (pos <= names.size()) {
    const std::size_t comma = names.find(',', pos);
    const std::string name =
        trim(names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? names.size() + 1 : comma + 1;
    if (name.empty()) {
      // One trailing comma is accepted: "1:A,B," gives A and B. "1:", "1:," and "1:A,,B" are
      // refused.
      if (comma == std::string::npos && any) break;
      bad("an empty constant name in '" + choice + "'");
    }
    any = true;
    if (lower > 0) {
      int offset = -1;
      // Exactly one digit is taken, so b9 gets the range message below while b10 counts as
      // unknown.
      if (name.size() == 2 && name[0] == 'b' && std::isdigit(static_cast<unsigned char>(name[1])))
        offset = name[1] - '0';
      if (offset < 0) bad("unknown pair constant '" + name + "' (pair constants are b0 ... b8)");
      if (offset > 8)
        bad("pair constant " + name + " does not enter the levels (pair constants are b0 ... b8)");
      if (offset >= layout.numb_res)
        bad("pair constant " + name + " is outside numb_res = " + std::to_string(layout.numb_res) +
            " of the band file");
      // States up to nvb are one kind and those above it the other. With nvb = 1, pair 2/1 is
      // mixed and may use b6 to b8, whereas pair 3/2 may not.
      const bool same_kind = (first <= layout.nvb) == (lower <= layout.nvb);
      if (same_kind && offset > 5)
        bad("pair " + std::to_string(first) + "/" + std::to_string(lower) +
            " couples two states of the same kind (Fermi type), which read only b0 ... b5; " +
            name + " does not enter its levels");
      out.push_back({first, lower, offset});
      continue;
    }
    // A band moment: p and its index.
    int moment = -1;
    // State constants such as pK and pJK also begin with p; their remaining letters fail
    // small_int, so they fall through to the name lookup.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'p' &&
        small_int(name.substr(1), moment)) {
      // The highest moment accepted is moments_per_band - 1, which keeps the index inside the
      // band's 16 slots in vector_position.
      if (moment >= layout.moments_per_band)
        bad("band moment " + name + " is beyond the " + std::to_string(layout.moments_per_band) +
            " moments of each band (p0 ... p" + std::to_string(layout.moments_per_band - 1) +
            (layout.moments_per_band == 8 ? "; 16 with the molecule type CS)" : ")"));
      // Testing `first` also refuses a range that merely starts at the ground state, such as
      // "0-2:p0".
      if (first == 0) bad("the ground state has no band moments (" + name + ")");
      for (int v = first; v <= last; ++v) out.push_back({v, 0, moment, true});
      continue;
    }
    const int index = state_constant_index(name);
    if (index < 0) {
      const bool pair_name =
          name.size() == 2 && name[0] == 'b' && std::isdigit(static_cast<unsigned char>(name[1]));
      bad("unknown constant '" + name + "'" +
          (pair_name
               ? std::string(" for a state (a pair constant needs a pair, e.g. 2/1:") + name + ")"
               : std::string(" (names: E A B C DK DJK DJ dK dJ HK HKJ HJK HJ hK hJK hJ "
                             "LK LKKJ LJK LJJK LJ lK lKJ lJK lJ PK PKKJ PKJ PJK PJJK PJ "
                             "pK pKKJ pJK pJJK pJ K12 K14 beta; band moments p0 ... p" +
                             std::to_string(layout.moments_per_band - 1) + ")")));
    }
    // The limits are tested for each state because state 0 has its own. "0-2:DK" yields three
    // constants, and a fault in one state throws, so no partial list is returned.
    for (int v = first; v <= last; ++v) {
      if (v == 0 && layout.ground_diag > 0 && index >= layout.ground_diag)
        bad("constant " + name + " (index " + std::to_string(index) + ") is beyond the " +
            std::to_string(layout.ground_diag) + " constants of the ground state");
      // When ground_diag is set it replaces numb_diag as the limit of state 0, so numb_diag is
      // skipped there.
      if (index >= layout.numb_diag && !(v == 0 && layout.ground_diag > 0))
        bad("constant " + name + " (index " + std::to_string(index) +
            ") is outside numb_diag = " + std::to_string(layout.numb_diag) + " of the band file");
      // A further limit for state 0: with ground_count = 33, pKKJ (index 32) is the last name
      // accepted and pJK (index 33) is refused.
      if (v == 0 && index >= layout.ground_count)
        bad("constant " + name + " (index " + std::to_string(index) + ") is beyond the " +
            std::to_string(layout.ground_count) + " values of the ground-state file");
      if (index == kBeta && (v == 0 ? layout.ground_model != 3 : layout.model != 3))
        bad(std::string("beta enters only the G-function model; ") +
            (v == 0 ? "the ground state is computed with the Watson model"
                    : "the configured model does not read it"));
      out.push_back({v, 0, index});
    }
  }
  // Repeats within one choice are kept, so "1:A,A" returns two entries; add_constants is what
  // drops them.
  return out;
}

void add_constants(std::vector<Constant>& list, const std::vector<Constant>& more) {
  for (const Constant& c : more) {
    bool seen = false;
    // All four fields are compared, so A of state 1 and p1 of band 1, both with state 1 and index
    // 1, stay separate. Each push is seen by the next test, which also removes repeats inside
    // `more`.
    for (const Constant& d : list) seen = seen || d == c;
    if (!seen) list.push_back(c);
  }
}

}  // namespace fit
