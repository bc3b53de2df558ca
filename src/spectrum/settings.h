// A spectrum of listed lines as qvspec computes it: the settings a caller chooses, the
// defaults the configuration and the built-in values give to the others, and the grid,
// profile widths, wing cuts and apparatus function that follow from them. Used by qvspec
// and by the Python module, so that both give the same spectrum to the last digit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "spectrum/apparatus.h"
#include "spectrum/files.h"
#include "spectrum/profile.h"
#include "spectrum/synth.h"

namespace spectrum {

constexpr long kMaxPoints = 10000000;     // largest grid unless forced
constexpr double kWaterMass = 18.010565;  // H2(16)O, u
constexpr double kDefaultGamma = 0.1;     // Lorentz half-width per pressure, cm-1/atm

// What the spectrum shows: k (cm-1), the absorbance k L, or the transmittance exp(-k L).
enum class Quantity { intensity, absorption, transmitance };

// The names of the settings in the caller's words, for the messages that tell the user
// what to give: qvspec's options by default.
struct SettingWords {
  const char* doppler = "--doppler";  // in "give a Doppler half-width with ..."
  const char* gamma = "--gamma";      // in "needs a positive ..."
  const char* force = "--force";      // in "give ... to compute it"
  const char* step = "--step";        // in "or a larger ..."
  bool profile_capitalised = true;    // "the Voigt profile" rather than "the voigt profile"
};

// The caller's settings; a negative value (quantity 0, range_given false) asks for the
// default. The values are taken as checked: positive where given, mole_fraction in
// (0, 1], from < to.
struct SpectrumSettings {
  Shape shape = Shape::voigt;
  double mass = -1;     // u; default kWaterMass
  double doppler = -1;  // one Doppler half-width for every line, cm-1
  double gamma = -1;    // cm-1/atm; default each line's own, else kDefaultGamma
  double wing = 25;     // wing cut, cm-1, or half-widths when wing_in_widths
  bool wing_in_widths = false;
  int quantity = 0;  // 0: configuration line 10 (or intensity); else Quantity + 1
  double pressure = -1, mole_fraction = 1, path = -1;  // atm, -, cm
  bool range_given = false;
  double from = 0, to = 0;  // cm-1
  double step = -1;         // cm-1
  double resolution = -1;   // FTS maximum path difference, cm
  double slit = -1;         // Gaussian slit FWHM, cm-1
  bool force = false;       // allow more than kMaxPoints points
  int jobs = 1;             // threads
  SettingWords words;
};

// The spectrum values of the configuration (qv::config_spectrum_settings): its
// measurement kind (line 10; 1..3 name a Quantity + 1), and, when long_form, step,
// pressure, path and Doppler half-width (lines 17, 20, 21, 22; 0 when unset).
struct ConfiguredSpectrum {
  int measurement = 0;
  bool long_form = false;
  float step = 0, pressure = 0, path = 0, doppler = 0;
};

// The gas, quantity and widths that the settings and defaults give for lines at
// `temperature` (K): options first, then the configuration (its single-precision
// values read as the 7-digit decimals written there), then the built-in values.
struct Conditions {
  Quantity quantity = Quantity::intensity;
  double temperature = 296;                    // K
  double pressure = 1, path = 1, partial = 1;  // atm, cm, atm
  double mass = kWaterMass;                    // u
  double fixed_doppler = -1;                   // cm-1 for every line; -1: from T and the mass
  std::string doppler_text;                    // where the Doppler half-width comes from, in words
  double gamma_coef = kDefaultGamma;           // cm-1/atm
  bool cfg_step_given = false;                 // configuration line 17 holds a positive step
  double cfg_step = 0;                         // that step, cm-1
};

// Throws qv::Fatal "the temperature of the lines is 0 K: give a Doppler half-width with
// WORDS.doppler" when no Doppler width can be found for a profile that needs one.
Conditions spectrum_conditions(const SpectrumSettings& s, const ConfiguredSpectrum& cfg,
                               double temperature);

// The spectrum on its grid, and what the header of qvspec's CSV reports of it.
struct Spectrum {
  Grid grid;
  std::vector<double> values;        // the quantity at grid.at(i)
  std::size_t drawn = 0;             // lines that reach the grid
  double narrowest = 0, widest = 0;  // half-widths at half maximum, cm-1
  double cut = 0, total = 0;         // line area beyond the wing cuts and in all, cm-2
  const char* step_source = "";      // "--step", "configuration line 17" or "a fifth of ..."
  Apparatus apparatus = Apparatus::none;
  double apparatus_width = 0;  // cm or cm-1, as resolution or slit
};

// The spectrum of `listed` (ascending in wavenumber; intensities in cm-2 atm-1 at the
// temperature of `c`) with settings s: every line of positive intensity with its
// Lorentz and Doppler widths and wing, on the grid s.from..s.to, else `span` when it
// is given (first < last, e.g. the observed spectrum's), else the lines' span widened
// by their largest wing (at most 50 of the widest half-widths) to whole cm-1, at the
// step of s, else the configuration's, else a fifth of the narrowest half-width; then
// the apparatus function. `progress` (may be empty) is called as the synthesis goes on
// when the grid has at least `progress_points` points. Throws qv::Fatal with qvspec's
// message for a line without width, no line of positive intensity, a grid too large,
// no line within the range, or a step too coarse for the apparatus function.
Spectrum compute_spectrum(const std::vector<ListedLine>& listed, const SpectrumSettings& s,
                          const Conditions& c, const std::vector<double>* span,
                          const std::function<void(long done, long total)>& progress,
                          long progress_points);

}  // namespace spectrum
