// What the peak finder accepts: spectrum files (two columns, either order, a header row,
// comments, percent), every bad input refused with its one message, and the settings'
// ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "error/fatal.h"
#include "peaks/measured.h"
#include "peaks/peaks.h"

namespace {

using peaks::Quantity;

// Ten points 3400.0, 3400.1, ... with `line` appended as the file's last line.
std::string ten_points(const std::string& line = "") {
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += "3400." + std::to_string(i) + " 0.9" + std::to_string(i) + "\n";
  return text + line;
}

// Returns the refusal's text, or a marker that no expected message equals, so an input wrongly
// accepted shows up as a plain string mismatch. The fixed name "spectrum.txt" is the prefix of the
// messages.
std::string message_of(const std::string& text, peaks::ReadOptions options) {
  try {
    peaks::read_measured(text, "spectrum.txt", options);
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(PeaksRead, TakesEitherOrderHeaderCommentsAndSeparators) {
  // Comments stand before the header and after the data, and the extra newline leaves a blank line
  // between the data and the last comment; none of these may count as a point.
  const std::string ascending =
      "# measured at 296 K\nwavenumber,transmittance\n" + ten_points() + "\n# end\n";
  std::string descending = "nu\tvalue\n";
  // Writes the same ten points from last to first, with semicolons on odd rows, a comma and two
  // spaces on even ones, and CRLF line ends.
  for (int i = 9; i >= 0; --i)
    descending +=
        "3400." + std::to_string(i) + (i % 2 ? ";" : ",  ") + "0.9" + std::to_string(i) + "\r\n";
  const peaks::Measured a = peaks::read_measured(ascending, "a", {});
  const peaks::Measured d = peaks::read_measured(descending, "d", {});
  EXPECT_FALSE(a.descending);
  EXPECT_TRUE(d.descending);
  // A descending file is stored in ascending order and only the flag remembers its direction.
  // Exact comparison works because both files hold the same decimal text. The values must be
  // reversed along with the wavenumbers, which the next check covers.
  EXPECT_EQ(a.nu, d.nu);
  EXPECT_EQ(a.value, d.value);
  ASSERT_EQ(a.nu.size(), 10u);
  EXPECT_EQ(a.nu.front(), 3400.0);
  EXPECT_EQ(a.value.back(), 0.99);
}

TEST(PeaksRead, PercentOnlyWhenAsked) {
  std::string percent;
  // Transmittances of 90 to 99 percent, at wavenumbers 3400 to 3409.
  for (int i = 0; i < 10; ++i)
    percent += std::to_string(3400 + i) + " " + std::to_string(90 + i) + "\n";
  peaks::ReadOptions asked;
  asked.percent = true;
  const peaks::Measured m = peaks::read_measured(percent, "p", asked);
  // Values are scaled by 1/100 on reading, so 90 becomes 0.90; the comparison leaves room for the
  // rounding of that step.
  EXPECT_DOUBLE_EQ(m.value[0], 0.90);
  EXPECT_DOUBLE_EQ(m.value[9], 0.99);
  // Default options mean a transmittance given as a fraction, so a maximum of 99 is refused and
  // not silently rescaled.
  EXPECT_EQ(message_of(percent, {}),
            "spectrum.txt: the transmittance reaches 99, a transmittance in percent: give "
            "--percent to read it as percent");
  // An absorbance has no percent to detect.
  peaks::ReadOptions absorbance;
  absorbance.quantity = Quantity::absorbance;
  EXPECT_EQ(peaks::read_measured(percent, "p", absorbance).value[9], 99);
}

// One refused input. The field what becomes the end of the test's name, so it may hold only
// letters, digits and underscores, and must differ from case to case.
struct BadInput {
  const char* what;
  std::string text;
  peaks::ReadOptions options;
  std::string message;
};

// Lets a table row set both options inline; rows that pass {} keep the defaults.
peaks::ReadOptions with(Quantity q, bool percent) {
  peaks::ReadOptions o;
  o.quantity = q;
  o.percent = percent;
  return o;
}

class PeaksBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(PeaksBadInput, IsRefusedWithItsMessage) {
  EXPECT_EQ(message_of(GetParam().text, GetParam().options), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PeaksBadInput,
    ::testing::Values(
        BadInput{"word",
                 ten_points("3401.0 abc\n"),
                 {},
                 "spectrum.txt:11: expected two numbers, wavenumber and value"},
        BadInput{"three_columns",
                 "3399 0.5 7\n" + ten_points(),
                 {},
                 "spectrum.txt:1: expected two numbers, wavenumber and value"},
        BadInput{"one_column",
                 ten_points("3401.0\n"),
                 {},
                 "spectrum.txt:11: expected two numbers, wavenumber and value"},
        BadInput{"nan_value", ten_points("3401.0 nan\n"), {}, "spectrum.txt:11: the value is NaN"},
        BadInput{"infinite_wavenumber",
                 ten_points("inf 0.5\n"),
                 {},
                 "spectrum.txt:11: the wavenumber is infinite"},
        BadInput{"not_monotonic",
                 ten_points("3400.5 0.5\n"),
                 {},
                 "spectrum.txt:11: the wavenumber 3400.5 after 3400.9 breaks the order of the "
                 "first two (the wavenumbers must be strictly ascending)"},
        BadInput{"repeated_in_descent",
                 "3401 0.5\n3400.9 0.5\n3400.9 0.5\n" + ten_points(),
                 {},
                 "spectrum.txt:3: the wavenumber 3400.9 after 3400.9 breaks the order of the "
                 "first two (the wavenumbers must be strictly descending)"},
        BadInput{"few_points",
                 "w t\n3400 0.5\n3401 0.5\n",
                 {},
                 "spectrum.txt: 2 points; at least 10 are needed"},
        BadInput{"empty", "", {}, "spectrum.txt: 0 points; at least 10 are needed"},
        BadInput{"percent_of_a_fraction", ten_points(), with(Quantity::transmittance, true),
                 "spectrum.txt: --percent given, but the transmittance never exceeds 0.99: it "
                 "is a fraction, not percent"},
        BadInput{"percent_of_an_absorbance", ten_points(), with(Quantity::absorbance, true),
                 "spectrum.txt: --percent applies to a transmittance, not to an absorbance"}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.what); });

TEST(PeaksRead, ArraysAreCheckedAlike) {
  std::vector<double> nu, value;
  for (int i = 0; i < 10; ++i) {
    nu.push_back(3400 + i);
    value.push_back(0.5);
  }
  // Both returns build a std::string because a lambda without a declared return type needs the
  // same type from each of them.
  auto message = [](const std::vector<double>& x, const std::vector<double>& y) {
    try {
      peaks::measured_from(x, y, "arrays", {});
    } catch (const qv::Fatal& e) {
      return std::string(e.what());
    }
    return std::string("(accepted)");
  };
  // The unspoiled arrays must pass first, so that each later refusal comes from the one change
  // made.
  EXPECT_EQ(message(nu, value), "(accepted)");
  std::vector<double> bad = value;
  bad[3] = std::numeric_limits<double>::quiet_NaN();
  // Arrays have no lines, so the message gives the index counted from 0: bad[3] is point 3.
  EXPECT_EQ(message(nu, bad), "arrays: point 3: the value is NaN");
  // Unequal lengths are reported as such, although 9 values would also be fewer than the ten
  // points needed.
  EXPECT_EQ(message(nu, std::vector<double>(9, 0.5)), "arrays: 10 wavenumbers but 9 values");
}

// One setting out of range. A lambda without captures converts to the plain function pointer
// spoil, which changes a default Settings in place.
struct BadSetting {
  const char* what;
  void (*spoil)(peaks::Settings&);
  std::string message;
};

class PeaksBadSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(PeaksBadSetting, IsNamedInTheCallersWords) {
  peaks::Settings s;
  // The defaults must be without fault, otherwise the message checked below could come from a
  // setting the case never touched.
  EXPECT_EQ(peaks::settings_fault(s), "");
  GetParam().spoil(s);
  EXPECT_EQ(peaks::settings_fault(s), GetParam().message);
}

// Several rows sit on the excluded limit itself: temperature 0, window 0 and saturation 1. The NaN
// mass matters because every ordered comparison with NaN is false, so a test for mass <= 0 alone
// would let it through. For the noise and the number of shoulders 0 is allowed, and only negative
// values are refused.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PeaksBadSetting,
    ::testing::Values(BadSetting{"temperature", [](peaks::Settings& s) { s.temperature = 0; },
                                 "--temperature must be a positive temperature in K"},
                      BadSetting{"mass", [](peaks::Settings& s) { s.mass = std::nan(""); },
                                 "--mass must be a positive mass in u"},
                      BadSetting{"min_snr", [](peaks::Settings& s) { s.min_snr = -1; },
                                 "--min-snr must be positive"},
                      BadSetting{"range",
                                 [](peaks::Settings& s) {
                                   // The range takes three fields: the flag says that from and to
                                   // were given, and here they are in reverse order.
                                   s.range_given = true;
                                   s.from = 3500;
                                   s.to = 3400;
                                 },
                                 "--range must be FROM:TO with FROM < TO"},
                      BadSetting{"window", [](peaks::Settings& s) { s.window = 0; },
                                 "--window must be positive"},
                      BadSetting{"noise", [](peaks::Settings& s) { s.noise = -1e-3; },
                                 "--noise must be 0 (estimated) or more"},
                      BadSetting{"shoulders", [](peaks::Settings& s) { s.max_shoulders = -1; },
                                 "--max-shoulders must be 0 or more"},
                      BadSetting{"saturation", [](peaks::Settings& s) { s.saturation = 1; },
                                 "--saturation must lie between 0 and 1"}),
    [](const ::testing::TestParamInfo<BadSetting>& i) { return std::string(i.param.what); });

TEST(PeaksRun, RefusesASpectrumWithoutNoise) {
  peaks::Measured m;
  // Fifty equal values are enough points, but they have no scatter, so the estimated noise is
  // exactly 0 and gives no scale to judge a line's height by.
  for (int i = 0; i < 50; ++i) {
    m.nu.push_back(2000 + 0.001 * i);
    m.value.push_back(1.0);
  }
  try {
    peaks::find_peaks(m, peaks::Settings());
    // Reports a run that was not refused and leaves the test at once, so the second half is
    // skipped.
    FAIL() << "accepted";
  } catch (const qv::Fatal& e) {
    EXPECT_STREQ(e.what(),
                 "the noise of the spectrum comes out 0 (a computed spectrum?): give its sigma "
                 "with --noise");
  }
  peaks::Settings given;
  // A noise above 0 replaces the estimate, so the same flat spectrum is now accepted and simply
  // yields no lines.
  given.noise = 1e-3;
  EXPECT_TRUE(peaks::find_peaks(m, given).lines.empty());
}

}  // namespace
