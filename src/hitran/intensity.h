// Line intensities as the HITRAN database defines them, at any temperature; the Einstein
// A coefficient; the suite's intensity unit and HITRAN's; the uncertainty codes of a
// wavenumber. Definitions: L. S. Rothman et al., "The HITRAN molecular spectroscopic
// database and HAWKS", JQSRT 60 (1998) 665-710 (appendix: the intensity and its
// temperature dependence), and M. Šimečková et al., "Einstein A-coefficients and
// statistical weights for molecular absorption transitions in the HITRAN database",
// JQSRT 98 (2006) 130-155 (A, g and the weighted squared transition moment).
//
// Units: wavenumbers and energies cm-1, temperatures K, S in cm-1/(molecule cm-2) unless
// a name says per atm (cm-2 atm-1), A in s-1, squared moments in debye^2. Energies E'' are
// counted from the lowest level of the ground state, as the database counts them.
//
// Every function reads only its arguments. A function returns NaN when its requirements
// fail (they are the callers' checks of their inputs, made once up front).
#pragma once

#include <optional>

namespace hitran {

// Constants of the 2018 CODATA adjustment (exact in the SI since 2019): the second
// radiation constant c2 = hc/k, the Planck constant, the speed of light. These functions
// and the partition function use c2 = 1.438776877 cm K; the suite's single-precision line
// list keeps the older 1.438833 of its legacy engine (its digits are not moved), which
// makes its Boltzmann factors smaller by 1.9e-4 relative per 1000 cm-1 of E'' at 296 K.
constexpr double kC2 = 1.438776877;            // cm K
constexpr double kPlanck = 6.62607015e-27;     // erg s
constexpr double kLightSpeed = 2.99792458e10;  // cm s-1
// Number density of an ideal gas at 273.15 K and 1 atm (Loschmidt's number, CODATA
// 2014), cm-3: the value the suite's HITRAN output has always converted with.
constexpr double kLoschmidt = 2.6867811e19;
// The reference temperature of the database's intensities and widths, K.
constexpr double kReferenceTemperature = 296.0;
// Natural abundance of H2(16)O that the database's intensities include.
constexpr double kH2O16Abundance = 0.997317;

// Number density of an ideal gas at 1 atm and `temperature`, cm-3: kLoschmidt 273.15/T.
// Requires temperature > 0.
double number_density(double temperature);

// The suite's line intensity (cm-2 atm-1: absorption per unit path of the pure gas at
// 1 atm and `temperature`) as HITRAN's per molecule, S = s / number_density(T), and back.
// Requires temperature > 0.
double intensity_per_molecule(double s_per_atm, double temperature);
double intensity_per_atm(double s_per_molecule, double temperature);

// The intensity at `temperature` of a line of intensity `s_ref` at `t_ref` (Rothman et
// al. 1998):
//   S(T) = S(Tref) Q(Tref)/Q(T) exp(-c2 E''/T)/exp(-c2 E''/Tref)
//          (1 - exp(-c2 nu/T)) / (1 - exp(-c2 nu/Tref)),
// q_ref and q the partition functions at t_ref and T. Requires wavenumber > 0, both
// temperatures and both Q > 0.
double intensity_at(double s_ref, double wavenumber, double lower_energy, double q_ref, double q,
                    double temperature, double t_ref = kReferenceTemperature);

// Line intensity from the squared transition moment (Šimečková et al. 2006):
//   S = 8 pi^3 / (3 h c) 1e-36 I_a nu R^2 exp(-c2 E''/T) (1 - exp(-c2 nu/T)) / Q(T),
// R^2 the line strength in debye^2 (|<u|mu|l>|^2 summed over the degenerate sublevels of
// both levels, nuclear-spin states included: g_ns times the suite's squared moment), I_a
// the abundance of the isotopologue and q its partition function at `temperature`. With
// abundance 1 and converted per atm it is the suite's line intensity, whose constant
// 11.18326 cm-2 atm-1 is 8 pi^3/(3 h c) 1e-36 kLoschmidt of older values of h and c
// (11.18340 of the CODATA 2018 ones, used here). Requires wavenumber > 0, temperature
// > 0, q > 0.
double intensity_of_moment(double wavenumber, double lower_energy, double moment2, double q,
                           double temperature, double abundance);

// Einstein A coefficient of spontaneous emission, s-1 (Šimečková et al. 2006):
//   A = 64 pi^4 nu^3 R^2 1e-36 / (3 h g'),
// R^2 as above (debye^2), g' the statistical weight of the upper level counted as R^2
// counts it (g_ns (2J' + 1) with R^2 including g_ns). Requires g_upper > 0.
double einstein_a(double wavenumber, double moment2, double g_upper);

// Line intensity from the Einstein A coefficient (Šimečková et al. 2006):
//   S = I_a A g' exp(-c2 E''/T) (1 - exp(-c2 nu/T)) / (8 pi c nu^2 Q(T)).
// Requires wavenumber > 0, temperature > 0, q > 0.
double intensity_of_einstein_a(double einstein_a, double wavenumber, double lower_energy,
                               double g_upper, double q, double temperature, double abundance);

// The database's uncertainty code of a wavenumber (the first ierr digit): code k for
// 1e-k <= sigma < 1e-(k-1) cm-1, k = 1..9 (9 also for every sigma below 1e-9); 0 for
// sigma >= 1 cm-1 and for a sigma that is not a positive finite number (unreported).
int uncertainty_code(double sigma);

// The uncertainty of a wavenumber of code k = 2..9, cm-1: the geometric middle of the
// code's interval, 10^(1/2 - k) (within a factor sqrt(10) of every sigma the code allows,
// and of code k again). nullopt for codes 0 and 1 (an unreported uncertainty or one of
// 0.1 cm-1 or more: none usable for a fit) and for anything else (a blank code included).
std::optional<double> uncertainty_of_code(int code);

// The relative uncertainty of an intensity of the database's code k (the second ierr
// digit), as a fraction: the geometric middle of the code's interval (code 4, 10 to 20 %:
// 0.141; 5, 5 to 10 %: 0.0707; 6, 2 to 5 %: 0.0316; 7, 1 to 2 %: 0.0141), 0.3 for code 3
// (20 % or more) and 0.005 for code 8 (below 1 %). nullopt for codes 0, 1 and 2
// (unreported, a default or an average value) and anything else.
std::optional<double> intensity_uncertainty_of_code(int code);

}  // namespace hitran
