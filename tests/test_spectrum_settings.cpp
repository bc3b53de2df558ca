// The settings of a spectrum: the caller's values first, then the configuration's (read
// as the decimals written there), then the built-in ones; and the words of the messages.
#include "spectrum/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "error/fatal.h"

namespace {

using spectrum::ConfiguredSpectrum;
using spectrum::Quantity;
using spectrum::SpectrumSettings;

TEST(SpectrumSettings, OptionsThenConfigurationThenBuiltIn) {
  ConfiguredSpectrum cfg;
  cfg.measurement = 3;
  cfg.long_form = true;
  cfg.step = 0.01f;
  cfg.pressure = 0.3f;
  cfg.path = 0;  // unset
  cfg.doppler = 0.002f;
  SpectrumSettings s;
  s.mole_fraction = 0.5;
  spectrum::Conditions c = spectrum::spectrum_conditions(s, cfg, 296);
  EXPECT_EQ(c.quantity, Quantity::transmitance);
  EXPECT_EQ(c.pressure, 0.3);  // the decimal 0.3, not the float nearest it
  EXPECT_EQ(c.partial, 0.3 * 0.5);
  EXPECT_EQ(c.path, 1.0);
  EXPECT_EQ(c.fixed_doppler, 0.002);
  EXPECT_EQ(c.doppler_text, "0.002 cm-1 for every line (configuration line 22)");
  EXPECT_TRUE(c.cfg_step_given);
  EXPECT_EQ(c.cfg_step, 0.01);
  EXPECT_EQ(c.gamma_coef, spectrum::kDefaultGamma);

  // A mass of the caller's makes the Doppler width follow from T and that mass.
  s.mass = 20;
  s.quantity = 2;
  s.pressure = 2;
  s.path = 7;
  s.gamma = 0;
  c = spectrum::spectrum_conditions(s, cfg, 296);
  EXPECT_EQ(c.quantity, Quantity::absorption);
  EXPECT_EQ(c.pressure, 2.0);
  EXPECT_EQ(c.path, 7.0);
  EXPECT_EQ(c.fixed_doppler, -1);
  EXPECT_EQ(c.mass, 20.0);
  EXPECT_EQ(c.gamma_coef, 0.0);

  // The short form of the configuration gives no gas values; a measurement out of 1..3
  // is the absorption coefficient.
  cfg.long_form = false;
  cfg.measurement = 7;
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
  s.step = 0.5;
  const spectrum::Conditions c = spectrum::spectrum_conditions(s, ConfiguredSpectrum(), 296);
  const spectrum::Spectrum sp = spectrum::compute_spectrum({{1000, 1, -1}}, s, c, nullptr, {}, 0);
  ASSERT_EQ(sp.grid.points, 5);
  EXPECT_NEAR(sp.values[2], 1 / (M_PI * 0.1), 1e-12);
  EXPECT_EQ(sp.drawn, 1u);
  EXPECT_EQ(sp.narrowest, 0.1);
  EXPECT_STREQ(sp.step_source, "--step");
}

TEST(SpectrumSettings, MessagesInTheCallersWords) {
  const auto message = [](const SpectrumSettings& s, double temperature, double gamma_line) {
    try {
      const spectrum::Conditions c =
          spectrum::spectrum_conditions(s, ConfiguredSpectrum(), temperature);
      spectrum::compute_spectrum({{1000, 1, gamma_line}}, s, c, nullptr, {}, 0);
    } catch (const qv::Fatal& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  SpectrumSettings qvspec, module;
  module.words = {"doppler=", "gamma", "force=True", "step", false};
  EXPECT_EQ(message(qvspec, 0, -1),
            "the temperature of the lines is 0 K: give a Doppler half-width with --doppler");
  EXPECT_EQ(message(module, 0, -1),
            "the temperature of the lines is 0 K: give a Doppler half-width with doppler=");
  qvspec.shape = module.shape = spectrum::Shape::lorentz;
  qvspec.gamma = module.gamma = 0;
  EXPECT_EQ(
      message(qvspec, 296, -1),
      "the line at 1000.000000 cm-1 has no width: the Lorentz profile needs a positive --gamma");
  EXPECT_EQ(
      message(module, 296, -1),
      "the line at 1000.000000 cm-1 has no width: the lorentz profile needs a positive gamma");
  qvspec.gamma = module.gamma = -1;
  qvspec.step = module.step = 1e-6;
  qvspec.range_given = module.range_given = true;
  qvspec.from = module.from = 999;
  qvspec.to = module.to = 1011;
  const std::string grid =
      "the grid 999.000000:1011.000000 at a step of 1e-06 cm-1 has 12000001 points, more than "
      "10000000; give ";
  EXPECT_EQ(message(qvspec, 296, 0.1), grid + "--force to compute it, or a larger --step");
  EXPECT_EQ(message(module, 296, 0.1), grid + "force=True to compute it, or a larger step");
}

}  // namespace
