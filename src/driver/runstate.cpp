/*
 * Keeps the working data of one run in namespace-level variables, which the language zeroes at
 * program start, and offers a function that puts them back to that state. A further run in the
 * same process has to call it first, or values left by the earlier run show through. A variable
 * added here needs its own line in the reset.
 */
#include "driver/runstate.h"

#include <cstring>

namespace qv {

int Iv, ju, kau, kcu, tayu;

char name[kNames][kNameLen];
int iatr, model;
char TYPE_MOLECULE[kTypeLen];
float mins;
int SymType;

int nva, nvb, nv;
int numb_diag, numb_res;
float stsum, gt, gt1, t, s0;

double x0[kX0];
double xu[kXu];
int nxu;
float dimom[kMoments];

double eu[kRows];
float svecu[kRows][kComp];
double e0[3][kRows];
float svecl[3][kRows][kComp];
int j_old;

int jl, tayl, kal, kcl;
int dka, dkc;
float au[kComp];
float al[kComp];
double ecu, ecl, nu;
float trmom;
float s1, s2, s3, slu;
int ncd;
char ground[kLines][kLabel];
double nucalc[kLines];
double eclow[kLines];
float scalc[kLines];
char upper[kLabel];

void reset_run_state() {
  Iv = ju = kau = kcu = tayu = 0;
  // sizeof covers the whole table only while these are true arrays; for a pointer it would give
  // the pointer's size. Zero bytes read back as empty strings and as 0.0.
  std::memset(name, 0, sizeof name);
  iatr = model = 0;
  std::memset(TYPE_MOLECULE, 0, sizeof TYPE_MOLECULE);
  mins = 0;
  SymType = 0;
  nva = nvb = nv = numb_diag = numb_res = 0;
  stsum = gt = gt1 = t = s0 = 0;
  std::memset(x0, 0, sizeof x0);
  std::memset(xu, 0, sizeof xu);
  nxu = 0;
  std::memset(dimom, 0, sizeof dimom);
  std::memset(eu, 0, sizeof eu);
  std::memset(svecu, 0, sizeof svecu);
  std::memset(e0, 0, sizeof e0);
  std::memset(svecl, 0, sizeof svecl);
  j_old = 0;
  jl = tayl = kal = kcl = dka = dkc = 0;
  std::memset(au, 0, sizeof au);
  std::memset(al, 0, sizeof al);
  ecu = ecl = nu = 0;
  trmom = s1 = s2 = s3 = slu = 0;
  ncd = 0;
  std::memset(ground, 0, sizeof ground);
  std::memset(nucalc, 0, sizeof nucalc);
  std::memset(eclow, 0, sizeof eclow);
  std::memset(scalc, 0, sizeof scalc);
  std::memset(upper, 0, sizeof upper);
}

}  // namespace qv
