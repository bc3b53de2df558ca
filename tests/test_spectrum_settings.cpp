// The settings of a spectrum: the caller's values first, then the configuration's (read
// as the decimals written there), then the built-in ones; the one check of all of them,
// in the caller's words; wing cuts, ranges and apparatus functions at their limits.
#include "spectrum/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "error/fatal.h"

namespace {

using spectrum::ConfiguredSpectrum;
using spectrum::Given;
using spectrum::Quantity;
using spectrum::SpectrumSettings;
using spectrum::Words;

// A value the caller did give, with the text that messages quote. A default Given stands for "not
// given", so it is the flag, not the number, that tells a given 0 from an absent value.
Given given(double value, const std::string& text) { return Given{true, value, text}; }

TEST(SpectrumSettings, OptionsThenConfigurationThenBuiltIn) {
  ConfiguredSpectrum cfg;
  cfg.measurement = 3;
  cfg.long_form = true;
  cfg.step.value = 0.01f;
  cfg.pressure.value = 0.3f;
  cfg.path.value = 0;  // unset
  cfg.doppler.value = 0.002f;
  SpectrumSettings s;
  s.mole_fraction = given(0.5, "0.5");
  spectrum::Conditions c = spectrum::spectrum_conditions(s, cfg, 296);
  EXPECT_EQ(c.quantity, Quantity::transmitance);
  // Widening the float would give 0.300000012, which is not equal to the double 0.3; the exact
  // comparison therefore fails if the decimal is not recovered first.
  EXPECT_EQ(c.pressure, 0.3);  // the decimal 0.3, not the float nearest it
  EXPECT_EQ(c.partial, 0.3 * 0.5);
  // A configured 0 counts as unset, so the path falls through to the built-in 1 cm.
  EXPECT_EQ(c.path, 1.0);
  EXPECT_EQ(c.fixed_doppler, 0.002);
  EXPECT_EQ(c.doppler_text, "0.002 cm-1 for every line (configuration line 22)");
  EXPECT_TRUE(c.cfg_step_given);
  EXPECT_EQ(c.cfg_step, 0.01);
  EXPECT_EQ(c.gamma_coef, spectrum::kDefaultGamma);
  EXPECT_EQ(c.wing, spectrum::kDefaultWing);

  // A mass of the caller's makes the Doppler width follow from T and that mass.
  s.mass = given(20, "20");
  // From here on the caller's values compete with configured ones that are still in cfg:
  // absorption against measurement 3, 2 atm against 0.3.
  s.quantity = 2;
  s.pressure = given(2, "2");
  s.path = given(7, "7");
  // A coefficient of 0 is legal and has to survive as 0; replaced by the default, it would make
  // gamma_coef equal kDefaultGamma below.
  s.gamma = given(0, "0");
  c = spectrum::spectrum_conditions(s, cfg, 296);
  EXPECT_EQ(c.quantity, Quantity::absorption);
  EXPECT_EQ(c.pressure, 2.0);
  EXPECT_EQ(c.path, 7.0);
  // -1 stands for no fixed width. The configured 0.002 is still there, but the caller's mass has
  // set it aside.
  EXPECT_EQ(c.fixed_doppler, -1);
  EXPECT_EQ(c.mass, 20.0);
  EXPECT_EQ(c.gamma_coef, 0.0);

  // The short form of the configuration gives no gas values; a measurement out of 1..3
  // is the absorption coefficient.
  cfg.long_form = false;
  cfg.measurement = 7;
  // Fresh settings drop the caller's values, while cfg still holds 0.3 atm and 0.002 cm-1. The
  // built-in 1 atm and the -1 show that the short form ignores both.
  c = spectrum::spectrum_conditions(SpectrumSettings(), cfg, 296);
  EXPECT_EQ(c.quantity, Quantity::intensity);
  EXPECT_EQ(c.pressure, 1.0);
  EXPECT_EQ(c.fixed_doppler, -1);
  EXPECT_EQ(c.mass, spectrum::kWaterMass);
}

TEST(SpectrumSettings, ALorentzLineOfUnitStrengthHasItsPeak) {
  // One Lorentz line at 1000 cm-1, S p = 1 cm-2, gamma 0.1 cm-1: k(nu0) = 1/(pi gamma).
  SpectrumSettings s;
  s.shape = spectrum::Shape::lorentz;
  s.range_given = true;
  s.from = 999;
  s.to = 1001;
  s.step = given(0.5, "0.5");
  // An empty configuration leaves the built-in pressure of 1 atm and the default coefficient,
  // which together make the half-width of 0.1 cm-1.
  const spectrum::Conditions c = spectrum::spectrum_conditions(s, ConfiguredSpectrum(), 296);
  // A listed line is wavenumber, intensity and its own half-width coefficient; -1 in the last
  // place means it has none and takes the one from the conditions.
  const spectrum::Spectrum sp = spectrum::compute_spectrum({{1000, 1, -1}}, s, c, nullptr, {}, 0);
  // 999 to 1001 at a step of 0.5 gives 5 points, so index 2 is 1000 cm-1, the line's centre. The
  // peak there is 1 / (0.1 pi) = 3.183.
  ASSERT_EQ(sp.grid.points, 5);
  EXPECT_NEAR(sp.values[2], 1 / (M_PI * 0.1), 1e-12);
  EXPECT_EQ(sp.drawn, 1u);
  EXPECT_EQ(sp.narrowest, 0.1);
  EXPECT_STREQ(sp.step_source, "--step");
}

// Runs both stages on a single line at 1000 cm-1 and returns the text of the first Fatal from
// either, or "" if both succeed. Any other exception passes through and fails the test.
std::string message_of(const SpectrumSettings& s, double temperature, double gamma_line) {
  try {
    const spectrum::Conditions c =
        spectrum::spectrum_conditions(s, ConfiguredSpectrum(), temperature);
    spectrum::compute_spectrum({{1000, 1, gamma_line}}, s, c, nullptr, {}, 0);
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "";
}

TEST(SpectrumSettings, MessagesInTheCallersWords) {
  // The two settings get the same values throughout and differ in words alone, so each pair of
  // messages shows one fault told to a command-line user and to a caller with keywords.
  SpectrumSettings qvspec, module;
  module.words = Words::keywords;
  // At 0 K no Doppler width can follow from temperature and mass, and none is configured, so the
  // message asks for a fixed one.
  EXPECT_EQ(message_of(qvspec, 0, -1),
            "the temperature of the lines is 0 K: give a Doppler half-width with --doppler");
  EXPECT_EQ(message_of(module, 0, -1),
            "the temperature of the lines is 0 K: give a Doppler half-width with doppler=");
  qvspec.shape = module.shape = spectrum::Shape::lorentz;
  // The Lorentz width is the only width left for this shape. With a coefficient of 0 and none on
  // the line itself, the profile would have no width to divide by.
  qvspec.gamma = module.gamma = given(0, "0");
  EXPECT_EQ(
      message_of(qvspec, 296, -1),
      "the line at 1000.000000 cm-1 has no width: the Lorentz profile needs a positive --gamma");
  EXPECT_EQ(
      message_of(module, 296, -1),
      "the line at 1000.000000 cm-1 has no width: the lorentz profile needs a positive gamma");
  // Back to "not given", so that the missing width no longer hides the fault of the grid.
  qvspec.gamma = module.gamma = Given();
  qvspec.step = module.step = given(1e-6, "1e-6");
  qvspec.range_given = module.range_given = true;
  qvspec.from = module.from = 999;
  qvspec.to = module.to = 1011;
  // 12 cm-1 / 1e-6 + 1 = 12000001 points. This part is common to both wordings; the advice after
  // it is not.
  const std::string grid =
      "the grid 999.000000:1011.000000 at a step of 1e-06 cm-1 has 12000001 points, more than "
      "10000000; give ";
  EXPECT_EQ(message_of(qvspec, 296, 0.1), grid + "--force to compute it, or a larger --step");
  EXPECT_EQ(message_of(module, 296, 0.1), grid + "force=True to compute it, or a larger step");
  // The step and range of the oversized grid are still set. That the mole fraction is reported
  // instead shows the values are checked before the grid is counted.
  qvspec.mole_fraction = module.mole_fraction = given(2, "2");
  EXPECT_EQ(message_of(qvspec, 296, 0.1),
            "--mole-fraction '2': the mole fraction must be at most 1");
  EXPECT_EQ(message_of(module, 296, 0.1), "mole_fraction '2': the mole fraction must be at most 1");
}

// One fault each: the settings as given and the configuration values standing in for
// those not given, refused with the first fault's message.
struct FaultCase {
  // Becomes the test's name, so it is limited to letters, digits and underscores and must differ
  // from the others.
  const char* name;
  // Receives the valid starting settings and configuration by reference and alters what the case
  // is about, leaving the rest valid.
  std::function<void(SpectrumSettings&, ConfiguredSpectrum&)> change;
  const char* message;  // "" for valid settings
};

class SettingsFault : public ::testing::TestWithParam<FaultCase> {};

// Begins with a long configuration that has no fault, applies the case's change and compares the
// complete message. As all else is valid, the message can come from that change alone.
TEST_P(SettingsFault, OneMessageNamesWhereTheValueCameFrom) {
  SpectrumSettings s;
  ConfiguredSpectrum cfg;
  cfg.measurement = 3;
  cfg.long_form = true;
  cfg.step = {0.01f, "0.01", 17};
  cfg.pressure = {0.5f, "0.5", 20};
  cfg.path = {10, "10", 21};
  cfg.doppler = {0, "0", 22};
  GetParam().change(s, cfg);
  EXPECT_EQ(spectrum::settings_fault(s, cfg), GetParam().message);
}

// The infinity of float, which is also what strtof returns for a decimal too large for it, such as
// 1e300.
const float kInf = HUGE_VALF;

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFault,
    ::testing::Values(
        FaultCase{"valid", [](SpectrumSettings&, ConfiguredSpectrum&) {}, ""},
        FaultCase{
            "option_infinite",
            [](SpectrumSettings& s, ConfiguredSpectrum&) { s.pressure = given(HUGE_VAL, "inf"); },
            "--pressure 'inf': the pressure must be a finite number"},
        FaultCase{
            "option_nan",
            [](SpectrumSettings& s, ConfiguredSpectrum&) { s.path = given(std::nan(""), "nan"); },
            "--path 'nan': the path length must be a finite number"},
        FaultCase{
            "option_absurd",
            [](SpectrumSettings& s, ConfiguredSpectrum&) { s.pressure = given(1e300, "1e300"); },
            "--pressure '1e300': the pressure must be at most 10000 atm"},
        FaultCase{"option_zero",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) { s.step = given(0, "0"); },
                  "--step '0': the step must be positive"},
        FaultCase{"lorentz_coefficient_zero",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) { s.gamma = given(0, "0"); }, ""},
        FaultCase{"lorentz_coefficient_negative",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) { s.gamma = given(-0.1, "-0.1"); },
                  "--gamma '-0.1': the Lorentz half-width per pressure must be 0 or more"},
        FaultCase{"wing_in_widths_infinite",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) {
                    // The value comes without its unit: "hw" survives in the quoted text, and
                    // wing_in_widths carries its meaning.
                    s.wing = given(HUGE_VAL, "infhw");
                    s.wing_in_widths = true;
                  },
                  "--wing 'infhw': the wing cut must be a finite number"},
        FaultCase{"wing_longer_than_any_is_no_fault",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) { s.wing = given(1e100, "1e100"); },
                  ""},
        FaultCase{"range_reversed",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) {
                    // Each end is a fine number by itself; the fault lies in their order.
                    // range_text is what the message quotes, so it is set along with the ends.
                    s.range_given = true;
                    s.from = 1600;
                    s.to = 1500;
                    s.range_text = "1600:1500";
                  },
                  "--range '1600:1500': FROM must be below TO"},
        FaultCase{"two_apparatus_functions",
                  [](SpectrumSettings& s, ConfiguredSpectrum&) {
                    // Both values are valid alone, so the message names the two options and quotes
                    // neither value.
                    s.resolution = given(1, "1");
                    s.slit = given(0.1, "0.1");
                  },
                  "--resolution and --slit: choose one apparatus function"},
        FaultCase{"pressure_line_infinite",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    c.pressure = {kInf, "inf", 20};
                  },
                  "configuration line 20 'inf': the pressure must be a finite number"},
        // 1e300 reads as an infinite float, and is refused as the number it is.
        FaultCase{"path_line_beyond_single_precision",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    // The float is the same infinity as in the case before. The word is what
                    // separates "must be a finite number" from "must be at most", so the check has
                    // to go back to the text.
                    c.path = {kInf, "1e300", 21};
                  },
                  "configuration line 21 '1e300': the path length must be at most 1e+30 cm"},
        FaultCase{"doppler_line_nan",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    // NaN compares false with any bound, so it needs the test for finiteness and
                    // cannot be left to the limits.
                    c.doppler = {std::nanf(""), "nan", 22};
                  },
                  "configuration line 22 'nan': the Doppler half-width must be a finite number"},
        FaultCase{"step_line_infinite",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    c.step = {kInf, "inf", 17};
                  },
                  "configuration line 17 'inf': the step must be a finite number"},
        FaultCase{"step_line_negative",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    // Unlike the option's, this message offers 0, because 0 on a configuration
                    // line selects the default.
                    c.step = {-0.01f, "-0.01", 17};
                  },
                  "configuration line 17 '-0.01': the step must be positive, or 0 for the default"},
        // A configuration value the caller's own value replaces is not used, nor checked.
        FaultCase{"pressure_line_replaced_by_the_option",
                  [](SpectrumSettings& s, ConfiguredSpectrum& c) {
                    // The infinite value stays in the configuration; the caller's 1 atm keeps it
                    // from being looked at.
                    c.pressure = {kInf, "inf", 20};
                    s.pressure = given(1, "1");
                  },
                  ""},
        FaultCase{"doppler_line_replaced_by_a_mass",
                  [](SpectrumSettings& s, ConfiguredSpectrum& c) {
                    c.doppler = {kInf, "inf", 22};
                    s.mass = given(19, "19");
                  },
                  ""},
        FaultCase{"lines_20_to_22_not_read_in_the_short_form",
                  [](SpectrumSettings&, ConfiguredSpectrum& c) {
                    c.long_form = false;
                    c.pressure = {kInf, "inf", 20};
                  },
                  ""}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A value of the configuration is refused by the same rule, in the same words, as the
// same value given by the caller: only the place named before the quoted text differs
// (and a configured 0 or less is told that 0 takes the default).
TEST(SpectrumSettings, ConfiguredValuesFollowTheRulesOfTheOptions) {
  // Ties an option to its configuration line through pointers to members, so one loop body can set
  // either for all four settings.
  struct Setting {
    Given SpectrumSettings::*option;
    spectrum::ConfiguredNumber ConfiguredSpectrum::*line;
    const char* name;
  };
  const Setting settings[] = {
      {&SpectrumSettings::step, &ConfiguredSpectrum::step, "--step"},
      {&SpectrumSettings::pressure, &ConfiguredSpectrum::pressure, "--pressure"},
      {&SpectrumSettings::path, &ConfiguredSpectrum::path, "--path"},
      {&SpectrumSettings::doppler, &ConfiguredSpectrum::doppler, "--doppler"}};
  // Four settings by six words. All 24 pairs must be refused: an accepted value gives an empty
  // message without a colon, and substr below would then throw.
  for (const Setting& setting : settings)
    for (const char* word : {"inf", "-inf", "nan", "1e300", "3e38", "-2"}) {
      SpectrumSettings by_option;
      // The option is read as a double and the configured word as a float. 1e300 is finite in the
      // first and infinite in the second, yet both have to end in the same rule; 3e38 still fits a
      // float.
      by_option.*setting.option = given(std::strtod(word, nullptr), word);
      const std::string option = spectrum::settings_fault(by_option, ConfiguredSpectrum());
      ConfiguredSpectrum cfg;
      cfg.long_form = true;
      // Value and word are replaced, while n.line keeps the number that ConfiguredSpectrum gave
      // it; the expected message is built from that number.
      spectrum::ConfiguredNumber& n = cfg.*setting.line;
      n.value = std::strtof(word, nullptr);
      n.word = word;
      const std::string configured = spectrum::settings_fault(SpectrumSettings(), cfg);
      // Everything from the first colon on, as in ": the pressure must be a finite number". The
      // next assertion shows that what stands before it is just the option and the quoted word.
      const std::string tail = option.substr(option.find(':'));
      ASSERT_EQ(option, std::string(setting.name) + " '" + word + "'" + tail);
      // Of the six words, "-2" alone gets the extra advice. "-inf" also starts with a minus sign
      // but fails as not finite, which the test for 'i' leaves out.
      EXPECT_EQ(configured, "configuration line " + std::to_string(n.line) + " '" + word + "'" +
                                tail +
                                (word[0] == '-' && word[1] != 'i' ? ", or 0 for the default" : ""))
          << word;
    }
}

// A wing longer than kMaxWing is cut there: the spectrum is that of the longest wing,
// never below zero, and the area beyond the cut is the Lorentz tail beyond kMaxWing.
TEST(SpectrumSettings, WingsBeyondTheBoundAreCutAtIt) {
  SpectrumSettings s;
  s.shape = spectrum::Shape::lorentz;
  s.range_given = true;
  s.from = 1500;
  s.to = 1700;
  s.step = given(0.01, "0.01");
  const std::vector<spectrum::ListedLine> lines = {{1550.3, 2, -1}, {1601.7, 1, -1}};
  // Works on a copy of s, so the calls differ in their wing and nothing else. The conditions are
  // made anew each time because the wing is part of them.
  const auto spectrum_with = [&](double wing, bool in_widths) {
    SpectrumSettings w = s;
    w.wing = given(wing, "");
    w.wing_in_widths = in_widths;
    const spectrum::Conditions c = spectrum::spectrum_conditions(w, ConfiguredSpectrum(), 296);
    return spectrum::compute_spectrum(lines, w, c, nullptr, {}, 0);
  };
  // A wing equal to the bound is allowed as it stands, hence wing_capped stays false and this
  // spectrum can serve as the reference.
  const spectrum::Spectrum longest = spectrum_with(spectrum::kMaxWing, false);
  EXPECT_FALSE(longest.wing_capped);
  // A wing counted in half-widths is bounded by its length in cm-1: 2e5 widths of 0.1 cm-1 are
  // 20000 cm-1, twice the 10000 allowed.
  for (const auto& [wing, in_widths] :
       std::vector<std::pair<double, bool>>{{1e100, false}, {1e300, true}, {2e5, true}}) {
    const spectrum::Spectrum sp = spectrum_with(wing, in_widths);
    EXPECT_TRUE(sp.wing_capped) << wing;
    EXPECT_TRUE(sp.values == longest.values) << wing;
  }
  // Wings this long span the whole range, so no point may be 0. The share cut off, checked next,
  // is small but not nil: with cut / gamma = 1e5 it is about 2 / (pi * 1e5) = 6.4e-6, well above
  // the tolerance of 1e-9.
  for (double v : longest.values) ASSERT_GT(v, 0);
  // (2/pi) atan(cut/gamma) of each line's area lies within the cut.
  EXPECT_NEAR(longest.cut / longest.total, 1 - 2 / M_PI * std::atan(spectrum::kMaxWing / 0.1),
              1e-9);
}

// A line counts when its wing reaches the range, wherever its centre lies: the spectrum
// of a range between lines is the sum of their Lorentz tails.
TEST(SpectrumSettings, LinesOutsideTheRangeGiveTheirWings) {
  SpectrumSettings s;
  s.shape = spectrum::Shape::lorentz;
  s.range_given = true;
  s.from = 1500;
  s.to = 1501;
  s.step = given(0.25, "0.25");
  s.wing = given(2, "2");
  // Two lines just above the range and one beyond each end of the wings' reach. The outer ones are
  // the strongest, so counting either by mistake would show clearly.
  const std::vector<spectrum::ListedLine> lines = {
      {1497.5, 5, -1}, {1501.15, 1, -1}, {1501.89, 3, -1}, {1504, 5, -1}};
  const spectrum::Conditions c = spectrum::spectrum_conditions(s, ConfiguredSpectrum(), 296);
  const spectrum::Spectrum sp = spectrum::compute_spectrum(lines, s, c, nullptr, {}, 0);
  EXPECT_EQ(sp.drawn, 2u);  // 1497.5 and 1504 lie more than 2 cm-1 away
  ASSERT_EQ(sp.grid.points, 5);
  // Both inner lines lie within 2 cm-1 of all five points, so the sum needs no test of distance.
  // At 1500 it is 0.0239 + 0.0267 = 0.0505.
  for (long i = 0; i < sp.grid.points; ++i) {
    const double nu = sp.grid.at(i), g = 0.1;
    double k = 0;
    for (const auto& [nu0, strength] : {std::pair{1501.15, 1.0}, std::pair{1501.89, 3.0}})
      k += strength * g / M_PI / ((nu - nu0) * (nu - nu0) + g * g);
    EXPECT_NEAR(sp.values[i], k, 1e-12 * k) << nu;
  }
  // No line's wing reaches 1510.5:1511.
  s.from = 1510.5;
  // Changing s alone is enough, since compute_spectrum takes the range from the settings and c is
  // reused. The nearest line, 1504, is 6.5 cm-1 away with a wing of 2.
  s.to = 1511;
  EXPECT_THROW(
      {
        try {
          spectrum::compute_spectrum(lines, s, c, nullptr, {}, 0);
        } catch (const qv::Fatal& e) {
          EXPECT_STREQ(
              e.what(),
              "no line within the range 1510.500000:1511.000000 cm-1, nor any line's wing");
          // The inner handler checks the text and passes the exception on; EXPECT_THROW needs to
          // see it, and also fails if nothing was thrown at all.
          throw;
        }
      },
      qv::Fatal);
}

// An apparatus function wider than any grid is refused before it is made, however small
// the maximum path difference.
TEST(SpectrumSettings, ApparatusFunctionsLongerThanAnyGridAreRefused) {
  SpectrumSettings s;
  s.range_given = true;
  s.from = 1000;
  s.to = 1001;
  s.step = given(0.01, "0.01");
  const spectrum::Conditions c = spectrum::spectrum_conditions(s, ConfiguredSpectrum(), 296);
  // Returns the message of the refusal, or "" if the spectrum was computed. The conditions are
  // shared, as the apparatus function is read from the settings passed in.
  const auto refusal = [&](const SpectrumSettings& with) {
    try {
      spectrum::compute_spectrum({{1000.5, 1, -1}}, with, c, nullptr, {}, 0);
    } catch (const qv::Fatal& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Separate copies, because a resolution and a slit in the same settings are a fault of their
  // own.
  SpectrumSettings sinc = s, slit = s;
  sinc.resolution = given(1e-4, "1e-4");  // 50/L = 5e5 cm-1: 1e8 points
  EXPECT_EQ(refusal(sinc),
            "the apparatus function spans 1e+08 points of the grid, more than 10000000; give "
            "--force to compute it, or a larger --resolution");
  // 50/L is now 5e301 cm-1, which on both sides and at a step of 0.01 makes 1e304 points. force
  // lifts the limit of 10000000 but not this one: no integer type holds such a count, so it has to
  // be judged as a double.
  sinc.resolution = given(1e-300, "1e-300");
  sinc.force = true;
  EXPECT_EQ(refusal(sinc),
            "the apparatus function spans 1e+304 points, beyond any memory; give a larger "
            "--resolution");
  // 6e7 points of 0.01 cm-1 are 6e5 cm-1, six times the slit's width. The keyword wording also
  // changes the advice, to "a narrower slit".
  slit.slit = given(1e5, "1e5");
  slit.words = Words::keywords;
  EXPECT_EQ(refusal(slit),
            "the apparatus function spans 6e+07 points of the grid, more than 10000000; give "
            "force=True to compute it, or a narrower slit");
}

}  // namespace
