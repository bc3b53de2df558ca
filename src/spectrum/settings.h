// A spectrum of listed lines as qvspec computes it: the settings a caller chooses, the
// defaults the configuration and the built-in values give to the others, and the grid,
// profile widths, wing cuts and apparatus function that follow from them. Used by qvspec
// and by the Python module, so that both give the same spectrum to the last digit and
// refuse the same values with the same words.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/band_system.h"
#include "spectrum/apparatus.h"
#include "spectrum/files.h"
#include "spectrum/profile.h"
#include "spectrum/synth.h"

namespace spectrum {

constexpr long kMaxPoints = 10000000;     // largest grid (and apparatus function) unless forced
constexpr double kWaterMass = 18.010565;  // H2(16)O, u
constexpr double kDefaultGamma = 0.1;     // Lorentz half-width per pressure, cm-1/atm
constexpr double kDefaultWing = 25;       // wing cut, cm-1
// The farthest a line's wing reaches, cm-1: a longer cut (in cm-1 or in half-widths) is
// taken as this one. A Lorentz line of half-width 0.1 cm-1 keeps all but 6e-6 of its
// area within it, and a wing this long spans the whole of a rovibrational spectrum.
constexpr double kMaxWing = 1e4;

// The largest values a spectrum of a gas is computed for; larger ones are refused as
// mistakes (a missing exponent sign, a value in the wrong unit): beyond them a line is
// no longer a line, or the value is beyond any instrument or path.
constexpr double kMaxPressure = 1e4;   // atm
constexpr double kMaxPath = 1e30;      // cm
constexpr double kMaxMass = 1e6;       // u
constexpr double kMaxHalfWidth = 1e3;  // Doppler half-width, cm-1
constexpr double kMaxGamma = 1e3;      // Lorentz half-width per pressure, cm-1/atm
constexpr double kMaxStep = 1e4;       // cm-1

// What the spectrum shows: k (cm-1), the absorbance k L, or the transmittance exp(-k L).
enum class Quantity { intensity, absorption, transmitance };

// Whose words the messages use for the settings: qvspec's options ("--mole-fraction",
// "--force") or the Python module's keywords ("mole_fraction", "force=True").
enum class Words { options, keywords };

// A number of the settings: unset (the default applies) or given, with the text the
// caller gave it as (an option's value, the module's number as "%g"), quoted in messages.
struct Given {
  bool set = false;
  double value = 0;
  std::string text;
};

// A number given as text: any form of strtod over the whole text (no blank before it),
// "inf" and "nan" included, so that the settings' check refuses such values in its own
// words. False for anything else.
bool given_number(const std::string& text, Given& out);

// A wing cut given as text: a number of cm-1, or a number of half-widths as "Nhw".
// False when the text is neither.
bool given_wing(const std::string& text, Given& wing, bool& in_widths);

// The names of the profiles and the quantities, as qvspec's options and the module's
// keywords take them: false for any other name. "transmitance" is the spelling of the
// configuration files and stays beside "transmittance".
bool shape_named(const std::string& name, Shape& out);
bool quantity_named(const std::string& name, Quantity& out);

// The caller's settings; an unset value asks for the default.
struct SpectrumSettings {
  Shape shape = Shape::voigt;
  Given mass;     // u; default kWaterMass
  Given doppler;  // one Doppler half-width for every line, cm-1
  Given gamma;    // cm-1/atm; default each line's own, else kDefaultGamma
  Given wing;     // wing cut, cm-1, or half-widths when wing_in_widths; default kDefaultWing
  bool wing_in_widths = false;
  int quantity = 0;  // 0: configuration line 10 (or intensity); else Quantity + 1
  Given pressure, mole_fraction, path;  // atm, -, cm; mole fraction default 1
  bool range_given = false;
  double from = 0, to = 0;  // cm-1
  std::string range_text;   // as given, for messages
  Given step;               // cm-1
  Given resolution;         // FTS maximum path difference, cm
  Given slit;               // Gaussian slit FWHM, cm-1
  bool force = false;       // allow more than kMaxPoints points
  int jobs = 1;             // threads
  Words words = Words::options;
};

// A value of the configuration: as read in single precision (strtof of its line), the
// word written there, and the line's number.
struct ConfiguredNumber {
  float value = 0;
  std::string word;
  int line = 0;
};

// The spectrum values of the configuration: its measurement kind (line 10; 1..3 name a
// Quantity + 1), its step (line 17), and, when long_form (a measurement of absorption or
// transmittance), pressure, path and Doppler half-width (lines 20, 21, 22). A value of 0
// takes the default.
struct ConfiguredSpectrum {
  int measurement = 0;
  bool long_form = false;
  ConfiguredNumber step{0, "", 17}, pressure{0, "", 20}, path{0, "", 21}, doppler{0, "", 22};
};

// Those values from a configuration that was read (measurement kind iatr, its other lines).
ConfiguredSpectrum configured_spectrum(int iatr, const qv::ConfigRest& rest);

// The one check of a spectrum's settings, made before any work: every value the caller
// gave, and every value of the configuration that stands in for one the caller did not
// give. Returns "" when all are valid, otherwise the message of the first fault, naming
// where the value came from and quoting it, e.g.
//   --pressure '0': the pressure must be positive
//   configuration line 20 'inf': the pressure must be a finite number
//   pressure '1e+300': the pressure must be at most 10000 atm
// A value must be a finite number, positive (the Lorentz coefficient may be 0; a
// configuration value may be 0, which takes the default), and at most its bound above
// (mole fraction at most 1); the range a finite FROM below TO; one apparatus function.
// A wing cut beyond kMaxWing is not refused: it is taken as kMaxWing.
std::string settings_fault(const SpectrumSettings& s, const ConfiguredSpectrum& cfg);

// The gas, quantity and widths that the settings and defaults give for lines at
// `temperature` (K): options first, then the configuration (its single-precision
// values read as the 7-digit decimals written there), then the built-in values.
struct Conditions {
  Quantity quantity = Quantity::intensity;
  double temperature = 296;                    // K
  double pressure = 1, path = 1, partial = 1;  // atm, cm, atm
  double mole_fraction = 1;
  double mass = kWaterMass;           // u
  double fixed_doppler = -1;          // cm-1 for every line; -1: from T and the mass
  std::string doppler_text;           // where the Doppler half-width comes from, in words
  double gamma_coef = kDefaultGamma;  // cm-1/atm
  double wing = kDefaultWing;         // cm-1, or half-widths when the settings say so
  bool cfg_step_given = false;        // configuration line 17 holds a positive step
  double cfg_step = 0;                // that step, cm-1
};

// Throws qv::Fatal with the message of settings_fault when a value is refused, and "the
// temperature of the lines is 0 K: give a Doppler half-width with --doppler" (in the
// caller's words) when no Doppler width can be found for a profile that needs one.
Conditions spectrum_conditions(const SpectrumSettings& s, const ConfiguredSpectrum& cfg,
                               double temperature);

// The spectrum on its grid, and what the header of qvspec's CSV reports of it.
struct Spectrum {
  Grid grid;
  std::vector<double> values;        // the quantity at grid.at(i)
  std::size_t drawn = 0;             // lines that reach the grid
  double narrowest = 0, widest = 0;  // half-widths at half maximum, cm-1
  double cut = 0, total = 0;         // line area beyond the wing cuts and in all, cm-2
  bool wing_capped = false;          // some line's wing was cut at kMaxWing
  const char* step_source = "";      // "--step", "configuration line 17" or "a fifth of ..."
  Apparatus apparatus = Apparatus::none;
  double apparatus_width = 0;  // cm or cm-1, as resolution or slit
};

// The spectrum of `listed` (ascending in wavenumber; intensities in cm-2 atm-1 at the
// temperature of `c`) with settings s: every line of positive intensity with its
// Lorentz and Doppler widths and wing (at most kMaxWing), on the grid s.from..s.to,
// else `span` when it is given (first < last, e.g. the observed spectrum's), else the
// lines' span widened by their largest wing (at most 50 of the widest half-widths) to
// whole cm-1, at the step of s, else the configuration's, else a fifth of the narrowest
// half-width; then the apparatus function. A line counts when its wing reaches the grid,
// wherever its centre lies. `progress` (may be empty) is called as the synthesis goes on
// when the grid has at least `progress_points` points. Throws qv::Fatal with qvspec's
// message for a line without width, no line of positive intensity, a grid or apparatus
// function too large, no line reaching the range, or a step too coarse for the
// apparatus function.
Spectrum compute_spectrum(const std::vector<ListedLine>& listed, const SpectrumSettings& s,
                          const Conditions& c, const std::vector<double>* span,
                          const std::function<void(long done, long total)>& progress,
                          long progress_points);

}  // namespace spectrum
