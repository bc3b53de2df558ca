// Transition moments: rotational matrix elements of the transition-moment operator
// and the squared transition moment between a ground-state level and an upper level.
#pragma once

#include <vector>

namespace moments {

// The same three quantities for both precisions, with the molecule type explicit
// (SymType 1: both parts of the operator for every band): Real = float is the
// single-precision arithmetic of the line intensities of qvcalc (mel, mwang, dipm below
// are these with Real = float), Real = double keeps every intermediate in double.
// Integer factors are exact for every J up to 10^4. Elements in the units of the band
// moment parameters (debye); dipm's square in their square.
template <typename Real>
Real transition_element(int j, int k, int v, int jsh, int ksh, const Real* d, int nvb, int Type,
                        int SymType);
template <typename Real>
Real wang_element(int j, int k, int ga, int v, int jsh, int ksh, int gash, const Real* d, int nvb,
                  int Type, int SymType);
// c0: components of the lower level (one a-state, its own Wang block, K ascending);
// c: components of the upper level on its symmetry block (states 1..nva + nvb, within a
// state K ascending), as both level engines store them.
template <typename Real>
Real squared_moment(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const Real* c0,
                    const Real* c, const Real* d, int SymType);

// The elements wang_element between the Wang functions of a lower and an upper symmetry
// block depend on the two J, the two blocks, the kind of the upper level's state, the
// transition type and the moment table, never on the eigenvectors. A MomentBasis keeps
// them, for each block pair it meets, over the functions whose K differ by at most 3
// (the others have none), so that the squared moments of every pair of levels of the
// same block pair reuse them. One MomentBasis belongs to one caller (one thread); a
// call with another moment table (another address), molecule type or set of states
// computes its tables afresh, but the table's contents must not change while the basis
// is in use. About 20 kB empty; the tables grow as they are met.
template <typename Real>
class MomentBasis {
 public:
  struct Table {
    bool ready = false;
    int j = 0, jsh = 0, nva = 0, nvb = 0, SymType = 0;
    const Real* d = nullptr;
    std::vector<int> first;  // per upper component: its first lower component in reach
    std::vector<int> count;  // and the number in reach (K differing by at most 3)
    std::vector<Real> el;    // the elements, component after component
  };
  // Table of lower J j and upper J jsh (|jsh - j| <= 1), lower block lb, upper own block
  // ub (0..3), upper state of the b kind or not, transition type -1 or +1.
  Table& table(int j, int jsh, int lb, int ub, bool bstate, int type) {
    return tables_[jsh - j + 1][lb][ub][bstate ? 1 : 0][type == -1 ? 1 : 0];
  }
  const Table& table(int j, int jsh, int lb, int ub, bool bstate, int type) const {
    return tables_[jsh - j + 1][lb][ub][bstate ? 1 : 0][type == -1 ? 1 : 0];
  }

 private:
  Table tables_[3][4][4][2][2];
};

// squared_moment with the basis elements taken from (and kept in) basis: the same
// result, bit for bit, as the plain sum. Where a product of components is not finite
// the plain sum is taken, so that NaN and infinite results are the plain sum's too.
template <typename Real>
Real squared_moment(MomentBasis<Real>& basis, int j, int tay, int jsh, int taysh, int vsh, int nva,
                    int nvb, const Real* c0, const Real* c, const Real* d, int SymType);

// The same with a basis that is only read, so that threads may share it: the elements of the
// pair's table where the basis holds it for these states, moment table and molecule type
// (fill_basis), else the plain sum; bit for bit the same either way.
template <typename Real>
Real squared_moment(const MomentBasis<Real>& basis, int j, int tay, int jsh, int taysh, int vsh,
                    int nva, int nvb, const Real* c0, const Real* c, const Real* d, int SymType);

// Computes the tables of `basis` for every pair of levels that the band selection rule
// allows between the upper J `jsh`, of a state of the kind `bstate` (a b-state or an
// a-state), and the lower J jsh - 1 .. jsh + 1: after it, the read-only squared_moment finds
// the elements of all of them. The tables are those of every upper state of that kind
// (they hold the elements of all the upper states' functions), so that the lines of one
// upper J, whatever their states and threads, share one basis.
template <typename Real>
void fill_basis(MomentBasis<Real>& basis, int jsh, bool bstate, int nva, int nvb, const Real* d,
                int SymType);

// Element <j, k | mu | jsh, ksh> of the band of upper state v between symmetric-top
// functions (k, ksh signed). d is the band moment table (16 floats per band); Type -1
// selects the second eight parameters of the band, any other value the first eight.
// SymType 1 (molecule type "CS") switches on both parts of the operator for every state;
// with 0 a b-state has only the even-Delta-k part and an a-state only the odd part.
float mel(int j, int k, int v, int jsh, int ksh, const float* d, int nvb, int Type, int SymType);

// The same element between the Wang functions (j, k, ga) and (jsh, ksh, gash),
// k, ksh >= 0, ga, gash = +1 or -1.
float mwang(int j, int k, int ga, int v, int jsh, int ksh, int gash, const float* d, int nvb,
            int Type, int SymType);

// Squared transition moment between the lower level (j, tay) with eigenvector c0 and
// the upper level (jsh, taysh) of state vsh with eigenvector c; 0 for a pair that the
// band selection rule forbids. SymType selects the rule and the operator parts.
float dipm(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const float* c0,
           const float* c, const float* d, int SymType);
// dipm with the basis elements of basis (see MomentBasis), bit for bit the same.
float dipm(MomentBasis<float>& basis, int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb,
           const float* c0, const float* c, const float* d, int SymType);

}  // namespace moments
