// Line list of upper state Iv: for every level of J = ju, the transitions down to the
// ground-state levels of J - 1, J and J + 1 that the band selection rule allows, with
// wavenumber, squared transition moment and intensity at the temperature t.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/linelist.h"
#include "driver/qvcalc_run.h"
#include "driver/runstate.h"
#include "levels/kwan.h"
#include "moments/dipm.h"

namespace qv {

namespace {

// Second radiation constant hc/k, cm K.
constexpr double kC2 = 1.438833;

}  // namespace

// The parameters are named apart from the run-state variables of the same meaning
// (dka, nu, ...), which the functions do not touch.
bool band_allows(const BandSystem& st, int vsh, int dka_pair, int dkc_pair) {
  if (dkc_pair % 2 == 0) return false;
  if (st.SymType == 1) return true;
  return vsh <= st.nvb ? dka_pair % 2 == 0 : dka_pair % 2 == 1;
}

bool pair_in_range(int tau_upper, int tau_lower, double wavenumber) {
  return std::abs(tau_upper - tau_lower) <= 10 && wavenumber >= 0;
}

LineIntensity line_intensity(const BandSystem& st, double e_lower, double wavenumber, int tau_lower,
                             float moment) {
  LineIntensity l;
  // Exponents are kept in single precision before the exponential is taken.
  const float x2 = static_cast<float>(-kC2 * e_lower / static_cast<double>(st.t));
  const float x1 = static_cast<float>(-kC2 * wavenumber / static_cast<double>(st.t));
  l.s2 = static_cast<float>(std::exp(static_cast<double>(x2)));
  l.s1 = static_cast<float>(1.0 - std::exp(static_cast<double>(x1)));
  l.s3 = std::abs(tau_lower) % 2 == 0 ? st.gt : st.gt1;
  const float factors = st.s0 * l.s1 * l.s2 * l.s3 * moment;
  l.slu = static_cast<float>(static_cast<double>(factors) * wavenumber);
  return l;
}

LineIntensityDouble line_intensity_double(const BandSystem& st, double e_lower, double wavenumber,
                                          int tau_lower, double moment) {
  return line_intensity_double(static_cast<double>(st.t), static_cast<double>(st.stsum),
                               static_cast<double>(std::abs(tau_lower) % 2 == 0 ? st.gt : st.gt1),
                               e_lower, wavenumber, moment);
}

LineIntensityDouble line_intensity_double(double temperature, double partition, double weight,
                                          double e_lower, double wavenumber, double moment) {
  LineIntensityDouble l;
  const double scale = 11.18326 / partition * 273.15 / temperature;
  l.s2 = std::exp(-kC2 * e_lower / temperature);
  l.s1 = -std::expm1(-kC2 * wavenumber / temperature);  // exact for small wavenumbers too
  l.s3 = weight;
  l.slu = scale * l.s1 * l.s2 * l.s3 * moment * wavenumber;
  return l;
}

bool line_kept(float intensity, float threshold) { return intensity >= threshold; }

int line_list(RunState& st, std::FILE* dif, std::FILE* res) {
  int infinite = 0;
  std::fprintf(res, "v=%d\n", st.Iv);

  // The transition-moment elements of each pair of symmetry blocks, computed once.
  const auto basis = std::make_unique<moments::MomentBasis<float>>();

  // The ground-state levels of a lower J do not depend on the upper level.
  for (int jlow = st.ju - 1; jlow <= st.ju + 1; ++jlow)
    if (jlow >= 0)
      // Each ground-state table is filled once in a run, from its zero start.
      levels::kwan(1, jlow, 1, 0, 1, st.x0, st.numb_diag, st.numb_res, st.e0[jlow - st.ju + 1],
                   st.svecl[jlow - st.ju + 1], 0);

  for (st.tayu = -st.ju; st.tayu <= st.ju; ++st.tayu) {
    const int r = (st.Iv - 1) * (2 * st.ju + 1) + st.ju + st.tayu;
    std::memcpy(st.au, st.svecu[r], sizeof st.au);
    st.ecu = st.eu[r];
    jtau_to_jkakc(st.ju, st.tayu, st.kau, st.kcu);
    level_label(st.upper, st.ju, st.kau, st.kcu);
    std::printf("\n%2d     %s  %f  ", st.Iv, st.upper, st.ecu);
    std::fprintf(res, "%s  %13.5f\n", st.upper, st.ecu);

    st.ncd = 0;
    for (st.jl = st.ju - 1; st.jl <= st.ju + 1; ++st.jl) {
      if (st.jl < 0) continue;
      const double* elow = st.e0[st.jl - st.ju + 1];
      const float(*vlow)[kComp] = st.svecl[st.jl - st.ju + 1];
      for (st.tayl = -st.jl; st.tayl <= st.jl; ++st.tayl) {
        std::memcpy(st.al, vlow[st.jl + st.tayl], sizeof st.al);
        st.ecl = elow[st.jl + st.tayl];
        jtau_to_jkakc(st.jl, st.tayl, st.kal, st.kcl);
        st.dka = std::abs(st.kau - st.kal);
        st.dkc = std::abs(st.kcu - st.kcl);
        if (!band_allows(st, st.Iv, st.dka, st.dkc)) continue;
        st.nu = st.ecu - st.ecl;
        if (!pair_in_range(st.tayu, st.tayl, st.nu)) continue;
        st.trmom = moments::dipm(*basis, st.jl, st.tayl, st.ju, st.tayu, st.Iv, st.nva, st.nvb,
                                 st.al, st.au, st.dimom.data(), st.SymType);
        const LineIntensity li = line_intensity(st, st.ecl, st.nu, st.tayl, st.trmom);
        st.s1 = li.s1;
        st.s2 = li.s2;
        st.s3 = li.s3;
        st.slu = li.slu;
        if (!line_kept(st.slu, st.mins)) continue;

        level_label(st.ground[st.ncd], st.jl, st.kal, st.kcl);
        st.nucalc[st.ncd] = st.nu;
        st.scalc[st.ncd] = st.slu;
        st.eclow[st.ncd] = st.ecl;
        ++st.ncd;
      }
    }

    std::fprintf(dif, "%s\n", st.upper);
    std::fprintf(dif, "%.6f   %d\n", st.ecu, st.ncd);
    for (int i = 0; i < st.ncd; ++i) infinite += !std::isfinite(st.scalc[i]);
    for (int i = 0; i < st.ncd; ++i)
      std::fprintf(dif, "%s\n%.6f   %.6f   %.6e\n", st.ground[i], st.eclow[i], st.nucalc[i],
                   static_cast<double>(st.scalc[i]));
  }
  return infinite;
}

}  // namespace qv
