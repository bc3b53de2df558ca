// Line list of upper state Iv: for every level of J = ju, the transitions down to the
// ground-state levels of J - 1, J and J + 1 that the band selection rule allows, with
// wavenumber, squared transition moment and intensity at the temperature t.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/linelist.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "levels/kwan.h"
#include "moments/dipm.h"

namespace qv {

namespace {

// Second radiation constant hc/k, cm K.
constexpr double kC2 = 1.438833;

std::FILE* create(const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) throw Fatal(with_reason(std::string("cannot create '") + path + "'", errno));
  return f;
}

}  // namespace

// The parameters are named apart from the run-state variables of the same meaning
// (dka, nu, ...), which the functions do not touch.
bool band_allows(int vsh, int dka_pair, int dkc_pair) {
  if (dkc_pair % 2 == 0) return false;
  if (SymType == 1) return true;
  return vsh <= nvb ? dka_pair % 2 == 0 : dka_pair % 2 == 1;
}

bool pair_in_range(int tau_upper, int tau_lower, double wavenumber) {
  return std::abs(tau_upper - tau_lower) <= 10 && wavenumber >= 0;
}

LineIntensity line_intensity(double e_lower, double wavenumber, int tau_lower, float moment) {
  LineIntensity l;
  // Exponents are kept in single precision before the exponential is taken.
  const float x2 = static_cast<float>(-kC2 * e_lower / static_cast<double>(t));
  const float x1 = static_cast<float>(-kC2 * wavenumber / static_cast<double>(t));
  l.s2 = static_cast<float>(std::exp(static_cast<double>(x2)));
  l.s1 = static_cast<float>(1.0 - std::exp(static_cast<double>(x1)));
  l.s3 = std::abs(tau_lower) % 2 == 0 ? gt : gt1;
  const float factors = s0 * l.s1 * l.s2 * l.s3 * moment;
  l.slu = static_cast<float>(static_cast<double>(factors) * wavenumber);
  return l;
}

LineIntensityDouble line_intensity_double(double e_lower, double wavenumber, int tau_lower,
                                          double moment) {
  LineIntensityDouble l;
  const double temperature = static_cast<double>(t);
  const double scale = 11.18326 / static_cast<double>(stsum) * 273.15 / temperature;
  l.s2 = std::exp(-kC2 * e_lower / temperature);
  l.s1 = -std::expm1(-kC2 * wavenumber / temperature);  // exact for small wavenumbers too
  l.s3 = static_cast<double>(std::abs(tau_lower) % 2 == 0 ? gt : gt1);
  l.slu = scale * l.s1 * l.s2 * l.s3 * moment * wavenumber;
  return l;
}

bool line_kept(float intensity, float threshold) { return intensity >= threshold; }

int line_list() {
  std::FILE* dif = create("dif.tmp");
  std::FILE* res = std::fopen("calc.res", "w");
  if (!res) {
    const int error = errno;
    std::fclose(dif);
    throw Fatal(with_reason("cannot create 'calc.res'", error));
  }
  int infinite = 0;
  std::fprintf(res, "v=%d\n", Iv);

  // The ground-state levels of a lower J do not depend on the upper level.
  for (int jlow = ju - 1; jlow <= ju + 1; ++jlow)
    if (jlow >= 0) levels::kwan(1, jlow, 1, 0, 1, x0, e0[jlow - ju + 1], svecl[jlow - ju + 1]);

  for (tayu = -ju; tayu <= ju; ++tayu) {
    const int r = (Iv - 1) * (2 * ju + 1) + ju + tayu;
    std::memcpy(au, svecu[r], sizeof au);
    ecu = eu[r];
    jtau_to_jkakc(ju, tayu, kau, kcu);
    level_label(upper, ju, kau, kcu);
    std::printf("\n%2d     %s  %f  ", Iv, upper, ecu);
    std::fprintf(res, "%s  %13.5f\n", upper, ecu);

    ncd = 0;
    for (jl = ju - 1; jl <= ju + 1; ++jl) {
      if (jl < 0) continue;
      const double* elow = e0[jl - ju + 1];
      const float(*vlow)[kComp] = svecl[jl - ju + 1];
      for (tayl = -jl; tayl <= jl; ++tayl) {
        std::memcpy(al, vlow[jl + tayl], sizeof al);
        ecl = elow[jl + tayl];
        jtau_to_jkakc(jl, tayl, kal, kcl);
        dka = std::abs(kau - kal);
        dkc = std::abs(kcu - kcl);
        if (!band_allows(Iv, dka, dkc)) continue;
        nu = ecu - ecl;
        if (!pair_in_range(tayu, tayl, nu)) continue;
        trmom = moments::dipm(jl, tayl, ju, tayu, Iv, nva, nvb, al, au, dimom, SymType);
        const LineIntensity li = line_intensity(ecl, nu, tayl, trmom);
        s1 = li.s1;
        s2 = li.s2;
        s3 = li.s3;
        slu = li.slu;
        if (!line_kept(slu, mins)) continue;

        level_label(ground[ncd], jl, kal, kcl);
        nucalc[ncd] = nu;
        scalc[ncd] = slu;
        eclow[ncd] = ecl;
        ++ncd;
      }
    }

    std::fprintf(dif, "%s\n", upper);
    std::fprintf(dif, "%.6f   %d\n", ecu, ncd);
    for (int i = 0; i < ncd; ++i) infinite += !std::isfinite(scalc[i]);
    for (int i = 0; i < ncd; ++i)
      std::fprintf(dif, "%s\n%.6f   %.6f   %.6e\n", ground[i], eclow[i], nucalc[i],
                   static_cast<double>(scalc[i]));
  }

  const bool ok_dif = std::fclose(dif) == 0;
  const int error_dif = errno;
  const bool ok_res = std::fclose(res) == 0;
  if (!ok_dif) throw Fatal(with_reason("error writing 'dif.tmp'", error_dif));
  if (!ok_res) throw Fatal(with_reason("error writing 'calc.res'", errno));
  return infinite;
}

}  // namespace qv
