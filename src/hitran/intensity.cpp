// Intensities, Einstein A coefficients and uncertainty codes.
#include "hitran/intensity.h"

#include <cmath>
#include <limits>

namespace hitran {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// 1 debye = 1e-18 esu cm, so a squared moment in debye^2 is 1e-36 esu^2 cm^2.
constexpr double kDebye2 = 1e-36;

bool positive(double v) { return v > 0 && std::isfinite(v); }

// 1 - exp(-c2 nu/T), accurate also where c2 nu/T is small (far-infrared lines, hot gas).
double stimulated_emission(double wavenumber, double temperature) {
  return -std::expm1(-kC2 * wavenumber / temperature);
}

}  // namespace

double number_density(double temperature) {
  if (!positive(temperature)) return kNaN;
  return kLoschmidt * 273.15 / temperature;
}

double intensity_per_molecule(double s_per_atm, double temperature) {
  return s_per_atm / number_density(temperature);
}

double intensity_per_atm(double s_per_molecule, double temperature) {
  return s_per_molecule * number_density(temperature);
}

double intensity_at(double s_ref, double wavenumber, double lower_energy, double q_ref, double q,
                    double temperature, double t_ref) {
  if (!positive(wavenumber) || !positive(temperature) || !positive(t_ref) || !positive(q_ref) ||
      !positive(q))
    return kNaN;
  // The two Boltzmann factors as one exponential: no underflow for the large E'' of hot
  // lines at low temperature.
  const double boltzmann = std::exp(-kC2 * lower_energy * (1 / temperature - 1 / t_ref));
  return s_ref * (q_ref / q) * boltzmann * stimulated_emission(wavenumber, temperature) /
         stimulated_emission(wavenumber, t_ref);
}

double intensity_of_moment(double wavenumber, double lower_energy, double moment2, double q,
                           double temperature, double abundance) {
  if (!positive(wavenumber) || !positive(temperature) || !positive(q)) return kNaN;
  const double c = 8 * kPi * kPi * kPi / (3 * kPlanck * kLightSpeed) * kDebye2;
  return c * abundance * wavenumber * moment2 * std::exp(-kC2 * lower_energy / temperature) *
         stimulated_emission(wavenumber, temperature) / q;
}

double einstein_a(double wavenumber, double moment2, double g_upper) {
  if (!positive(g_upper)) return kNaN;
  const double c = 64 * kPi * kPi * kPi * kPi / (3 * kPlanck) * kDebye2;
  return c * wavenumber * wavenumber * wavenumber * moment2 / g_upper;
}

double intensity_of_einstein_a(double einstein_a, double wavenumber, double lower_energy,
                               double g_upper, double q, double temperature, double abundance) {
  if (!positive(wavenumber) || !positive(temperature) || !positive(q)) return kNaN;
  return abundance * einstein_a * g_upper * std::exp(-kC2 * lower_energy / temperature) *
         stimulated_emission(wavenumber, temperature) /
         (8 * kPi * kLightSpeed * wavenumber * wavenumber * q);
}

int uncertainty_code(double sigma) {
  if (!positive(sigma) || sigma >= 1) return 0;
  // The decimal bounds as literals, not as powers: 1e-k is then the double nearest to
  // 10^-k, and a sigma read as "0.001" falls in code 3, not in code 4.
  static const double kLower[] = {1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
  for (int k = 1; k <= 8; ++k)
    if (sigma >= kLower[k - 1]) return k;
  return 9;
}

std::optional<double> uncertainty_of_code(int code) {
  if (code < 2 || code > 9) return std::nullopt;
  return std::pow(10.0, 0.5 - code);
}

std::optional<double> intensity_uncertainty_of_code(int code) {
  // Bounds of the codes 3..8 (HITRAN's ierr table): >= 20 %, 10-20, 5-10, 2-5, 1-2, < 1 %.
  static const double kMiddle[] = {
      0.3,  0.14142135623730951, 0.070710678118654752, 0.031622776601683794, 0.014142135623730951,
      0.005};
  if (code < 3 || code > 8) return std::nullopt;
  return kMiddle[code - 3];
}

}  // namespace hitran
