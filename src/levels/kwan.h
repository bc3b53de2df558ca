// Energy levels of one J for a set of interacting vibrational states.
// The subsystem is entered through kwan; the other functions are declared for the
// tests and benchmarks.
#pragma once

#include <memory>
#include <string>

namespace levels {

constexpr int kRows = 500;   // rows of a level table
constexpr int kComp = 200;   // components of an eigenvector, and the largest block order
constexpr int kStates = 60;  // vibrational states of one calculation
constexpr int kFuncs = 50;   // basis functions of one state in one block

struct Workspace;  // the level-solver state of one calculation (levels_state.h)

// Computes every level of J for nva a-states and nvb b-states (states 1..nvb are
// b-states) from the parameter vector x, in model model1 (1 Watson, 2 Pade-Borel,
// 3 G-functions), and stores it in the level table: the level of state v (from 1)
// and tau = Ka - Kc lies in row (2J + 1)(v - 1) + J + tau of eteor (energy, in the
// units of the constants) and svec (eigenvector; all kRows rows are cleared first).
// x holds numb_diag constants per state, stored constant by constant across the states,
// then numb_res coupling constants per pair of states. eigen must be 1.
// Throws qv::Fatal (status 1) with the text of kwan_refusal, before any array is
// touched, when the input is beyond the limits of the solver, and qv::Fatal::silent_end(3)
// when the eigen solver cannot allocate its work storage.
// The first form works in the caller's workspace ws (one calculation at a time in
// each); the second in one workspace per thread, created on the thread's first call:
// calls on different threads may overlap.
// dirty_rows: the caller may promise that only the first dirty_rows rows of svec can hold
// anything but +0 (0 for a table fresh from calloc); the rows from dirty_rows on are then
// never read, and only the components of each row of J that its symmetry block fills are
// written, which spares the pages of a fresh table the copy-on-write faults.
void kwan(Workspace& ws, int model1, int j, int nva, int nvb, int eigen, const double* x,
          int numb_diag, int numb_res, double* eteor, float (*svec)[kComp],
          int dirty_rows = kRows);
void kwan(int model1, int j, int nva, int nvb, int eigen, const double* x, int numb_diag,
          int numb_res, double* eteor, float (*svec)[kComp], int dirty_rows = kRows);

// A level-solver workspace of the caller's own, on the heap (about 1.1 MB of address
// space, of which only the pages a calculation touches become resident). Throws
// qv::Fatal::silent_end(3) when the memory cannot be had.
struct WorkspaceDelete {
  void operator()(Workspace* ws) const;
};
using WorkspacePtr = std::unique_ptr<Workspace, WorkspaceDelete>;
WorkspacePtr new_workspace();
// The bytes of a workspace: every value kwan reads in it is set by the calculation that
// reads it, so the caller may let the system take back its pages between calculations.
std::size_t workspace_bytes();

// Empty when kwan can compute this input; otherwise the reason it refuses it.
std::string kwan_refusal(int model1, int j, int nva, int nvb, int eigen, const double* x,
                         int numb_diag, int numb_res);

}  // namespace levels
