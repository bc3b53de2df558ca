// Parameter and band files: token streams, the band header and moments, the counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "driver/readers.h"
#include "driver/runstate.h"
#include "scratch.h"

namespace {

struct Files : ::testing::Test {
  scratch::Dir dir;
  std::string here;
  std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
  qv::RunState& st = *owned;
  void SetUp() override {
    here = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::strcpy(st.name[2], "upper.par");
    std::strcpy(st.name[3], "ground.par");
    std::strcpy(st.name[4], "band.dat");
  }
  void TearDown() override { ASSERT_EQ(chdir(here.c_str()), 0); }
  // The Fatal message of reading the band file, or "ok".
  std::string band(const std::string& text) {
    // Reuses one file name and the same st on each call, so a test can read many band files in a
    // row; a field set by one read stays until something overwrites it.
    dir.write("band.dat", text);
    try {
      qv::read_band_file(st);
    } catch (const qv::Fatal& e) {
      return e.what();
    }
    return "ok";
  }
};

TEST_F(Files, GroundFileFillsThirtyThreeValuesInFileOrder) {
  std::string text;
  // Breaks the line after every seventh number, so value 8 starts a new line yet must land in
  // x0[7]: line ends carry no meaning to the reader.
  for (int i = 1; i <= 40; ++i) text += std::to_string(i) + (i % 7 ? " " : "\n");
  dir.write("ground.par", text);
  qv::read_ground_file(st);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(st.x0[i], i + 1.0);
  // Values 34 to 40 are in the file but must not spill into the slots after the 33rd.
  for (int i = 33; i < 50; ++i) EXPECT_EQ(st.x0[i], 0.0);
}

TEST_F(Files, TokensConvertLikeTheDecimalConversion) {
  // A token that is not a number is 0 and keeps its place; a number's leading part counts.
  dir.write("ground.par", "1.5 abc -2e3 12xyz +.25 0x10 1e-999\n");
  qv::read_ground_file(st);
  EXPECT_EQ(st.x0[0], 1.5);
  EXPECT_EQ(st.x0[1], 0.0);
  EXPECT_EQ(st.x0[2], -2000.0);
  EXPECT_EQ(st.x0[3], 12.0);
  EXPECT_EQ(st.x0[4], 0.25);
  // The prefix 0x is honoured, so the result is 16 and not the 0 that stopping at the x would
  // give.
  EXPECT_EQ(st.x0[5], 16.0);
  EXPECT_EQ(st.x0[6], 0.0);  // underflows to 0: a finite number
  EXPECT_EQ(st.x0[7], 0.0);  // too few tokens: the rest stays 0
}

// The Fatal message of `read`, or "ok".
template <class F>
std::string refusal(F read) {
  // Catches qv::Fatal alone; an exception of another type escapes and fails the test instead of
  // passing as a message.
  try {
    read();
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "ok";
}

TEST_F(Files, ValuesThatAreNotFiniteEndTheRun) {
  // The decimal conversion takes "nan", "inf" and out-of-range exponents; none of them
  // is a parameter. Only the values the reader takes count.
  const std::string ground = "ground-state parameter file 'ground.par' (configuration line 4): ";
  // Long tokens are cut in the message: the last case has 8 + 60 = 68 characters, of which the
  // first 40 (8 + 32) are shown, then three dots.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"1 2 3 4 5 6 nan", "value 7 is not a finite number: 'nan'"},
      {"-inf", "value 1 is not a finite number: '-inf'"},
      {"0 1e999 0", "value 2 is not a finite number: '1e999'"},
      {"NaN(123)x", "value 1 is not a finite number: 'NaN(123)x'"},
      {"infinity" + std::string(60, 'y'),
       "value 1 is not a finite number: 'infinity" + std::string(32, 'y') + "...'"},
  };
  for (const auto& c : cases) {
    dir.write("ground.par", c.text);
    EXPECT_EQ(refusal([&] { qv::read_ground_file(st); }), ground + c.message) << c.text;
  }
  std::string text;
  for (int i = 0; i < 33; ++i) text += "1 ";
  dir.write("ground.par", text + "nan inf");  // values 34 and 35 are never read
  EXPECT_EQ(refusal([&] { qv::read_ground_file(st); }), "ok");

  const std::string what = "band file 'band.dat' (configuration line 5): ";
  // Band values must also fit a float: 1e39 and 3.5e38 are finite doubles but exceed the largest
  // float, about 3.4e38. Header values are counted across line breaks, so "inf" on the second line
  // is still value 10. In the last case two bands take 16 moments, and the sixteenth is moment 8
  // of band 2.
  struct BandCase {
    std::string text, message;
  } band_cases[] = {
      {"1 0 16 9 nan 1 3 0 0 0 296 0 0 0 0 0 0 0 0",
       "header value 5 (partition sum) is not a finite single-precision number: 'nan'"},
      {"1 0 16 9 1 1 3 0 0\n  inf 296 0 0 0 0 0 0 0 0",
       "header value 10 (spare) is not a finite single-precision number: 'inf'"},
      {"1 0 16 9 1 1 3 0 0 0 1e39 0 0 0 0 0 0 0 0",
       "header value 11 (temperature) is not a finite single-precision number: '1e39'"},
      {"1 0 16 9 1 1 3 0 0 0 296 0 0 0 -nan 0 0 0 0",
       "moment 4 of band 1 is not a finite single-precision number: '-nan'"},
      {"1 1 16 9 1 1 3 0 0 0 296 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3.5e38",
       "moment 8 of band 2 is not a finite single-precision number: '3.5e38'"},
  };
  // Selects 8 moments per band, the number these texts supply; with 16 they would end too early.
  st.SymType = 0;
  for (const auto& c : band_cases) EXPECT_EQ(band(c.text), what + c.message) << c.text;
  EXPECT_EQ(band("1 0 16 9 1 1 3 0 0 0 296 0 0 0 0 0 0 0 0 nan"), "ok");  // not a moment

  std::string moments;
  for (int i = 0; i < 16; ++i) moments += "0 ";
  ASSERT_EQ(band("2 0 2 1 1 1 3 0 0 0 296 " + moments), "ok");
  // Two states with numb_diag 2 and numb_res 1 need 2 * 2 + 1 * 1 = 5 values, so "inf" is the last
  // one read and the "nan" after it is out of reach.
  ASSERT_EQ(st.nxu, 5);
  dir.write("upper.par", "1 2 3 4 inf nan");
  testing::internal::CaptureStdout();
  EXPECT_EQ(refusal([&] { qv::read_upper_file(st); }),
            "upper-state parameter file 'upper.par' (configuration line 3): value 5 is not a finite number: 'inf'");
  // Ends the capture; without this call a later CaptureStdout in the same process would fail.
  testing::internal::GetCapturedStdout();
}

// With n = nva + nvb, the count is n * numb_diag + n(n-1)/2 * numb_res. For nva 2 and nvb 1 that
// is 3 * 16 + 3 * 9 = 75. Only the sum of the two numbers matters: 3 + 1 and 0 + 4 both give 118.
TEST_F(Files, UpperCountFollowsTheStatesAndPairs) {
  struct Case {
    int nva, nvb, expected;
  } cases[] = {{1, 0, 16}, {1, 1, 9 + 32}, {2, 1, 27 + 48}, {3, 1, 54 + 64}, {0, 4, 54 + 64}};
  for (const auto& c : cases) {
    std::string text = std::to_string(c.nva) + " " + std::to_string(c.nvb) +
                       " 16 9 1 1 3 0 0 0 296\n";
    for (int b = 0; b < c.nva + c.nvb; ++b) text += "0 0 0 0 0 0 0 0\n";
    ASSERT_EQ(band(text), "ok");
    EXPECT_EQ(st.nv, c.nva + c.nvb);
    EXPECT_EQ(st.nxu, c.expected);
  }
  std::string values;
  // nxu is still 118 from the last case, so the file holds 123 values and the final five must be
  // ignored.
  for (int i = 0; i < st.nxu + 5; ++i) values += std::to_string(i + 1) + "\n";
  dir.write("upper.par", values);
  testing::internal::CaptureStdout();
  qv::read_upper_file(st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n<par.dat> loaded\n");
  // Value k sits at index k - 1, so the last slot filled holds nxu itself and the next one stays
  // 0.
  EXPECT_EQ(st.xu[st.nxu - 1], st.nxu);
  EXPECT_EQ(st.xu[st.nxu], 0.0);
}

TEST_F(Files, MomentsFillSixteenSlotsPerBand) {
  const std::string header = "1 1 16 9 174.58 1 3 0 0 0 296\n";
  std::string moments;
  for (int i = 1; i <= 32; ++i) moments += std::to_string(i) + " ";
  // Molecule type other than "CS": 8 moments per band, slots 8..15 of each band stay 0.
  st.SymType = 0;
  // Only 16 of the 32 numbers are taken here: 1 to 8 go to slots 0 to 7, and 9 to 16 go to slots
  // 16 to 23, as the stride is 16 whatever the molecule type.
  ASSERT_EQ(band(header + moments), "ok");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(st.dimom[i], i + 1.0f);
    EXPECT_EQ(st.dimom[8 + i], 0.0f);
    EXPECT_EQ(st.dimom[16 + i], i + 9.0f);
    EXPECT_EQ(st.dimom[24 + i], 0.0f);
  }
  // "CS": 16 moments per band.
  st.SymType = 1;
  ASSERT_EQ(band(header + moments), "ok");
  for (int i = 0; i < 32; ++i) EXPECT_EQ(st.dimom[i], i + 1.0f);
  // Moments are converted to double and then rounded to float.
  st.SymType = 0;
  ASSERT_EQ(band(header + "0.1 0 0 0 0 0 0 0 1e-46 0 0 0 0 0 0 0"), "ok");
  EXPECT_EQ(st.dimom[0], static_cast<float>(0.1));
  // The ninth value opens band 2. 1e-46 is less than half the smallest positive float, so it
  // rounds to 0 and is accepted, unlike a value too large for a float.
  EXPECT_EQ(st.dimom[16], static_cast<float>(1e-46));
}

TEST_F(Files, HeaderMayBeSpreadOverLines) {
  std::string moments;
  for (int i = 0; i < 24; ++i) moments += "0 ";
  // The 11 header values are split by newlines, a blank line, spaces and a tab; 24 moments follow
  // for 2 + 1 = 3 bands.
  ASSERT_EQ(band("2\n1\n16\n\n9   174.58\n1.0\t3.0 2500 4500\n0\n296\n" + moments), "ok");
  EXPECT_EQ(st.nva, 2);
  EXPECT_EQ(st.nvb, 1);
  EXPECT_EQ(st.numb_diag, 16);
  EXPECT_EQ(st.numb_res, 9);
  EXPECT_EQ(st.stsum, 174.58f);
  EXPECT_EQ(st.gt, 1.0f);
  EXPECT_EQ(st.gt1, 3.0f);
  EXPECT_EQ(st.t, 296.0f);
}

TEST_F(Files, ScaleFactor) {
  st.stsum = 1.0f;
  // With a partition sum of 1 and the reference temperature, both ratios drop out and the bare
  // constant remains.
  st.t = 273.15f;
  qv::compute_s0(st);
  EXPECT_FLOAT_EQ(st.s0, 11.18326f);
  st.stsum = 174.58f;
  st.t = 296.0f;
  qv::compute_s0(st);
  // Exact equality pins the order of operations and the precision: the float inputs are widened,
  // the arithmetic is done in double, and the result is rounded to float once. It comes to about
  // 0.0591.
  EXPECT_EQ(st.s0, static_cast<float>(11.18326 / 174.58f * 273.15 / 296.0f));
  EXPECT_NEAR(st.s0, 11.18326 / 174.58 * 273.15 / 296.0, 1e-7);
}

TEST_F(Files, BadBandFilesEndTheRun) {
  const std::string what = "band file 'band.dat' (configuration line 5): ";
  // Header faults are found before the moments are looked at, so most texts stop after the header.
  // 99999999999 does not fit an int and counts as not an integer. 31 states pass the table limit
  // but need 31 * 50 + 465 * 9 = 5735 values. The count must be computed wider than 32 bits: 2 *
  // 16 + 2147483647 = 2147483679 would overflow an int.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "header value 1 (nva) is missing or not an integer"},
      {"1 0 16", "header value 4 (numb_res) is missing or not an integer"},
      {"1 0 16 9 174.58 1 3 0 0 0", "header value 11 (temperature) is missing or not a number"},
      {"1 zero 16 9 1 1 3 0 0 0 296", "header value 2 (nvb) is missing or not an integer"},
      {"1 0 16 9 1 1 x 0 0 0 296", "header value 7 (gt1) is missing or not a number"},
      {"1 0 16 99999999999 1 1 3 0 0 0 296", "header value 4 (numb_res) is missing or not an integer"},
      {"-1 0 16 9 1 1 3 0 0 0 296",
       "the numbers of a-states and b-states must not be negative (nva = -1, nvb = 0)"},
      {"30 2 16 9 1 1 3 0 0 0 296", "32 upper states declared; the band moment table holds at most 31"},
      {"1 0 51 9 1 1 3 0 0 0 296", "numb_diag = 51 is outside 0 to 50"},
      {"1 0 -1 9 1 1 3 0 0 0 296", "numb_diag = -1 is outside 0 to 50"},
      {"1 1 16 -9 1 1 3 0 0 0 296", "numb_res = -9 is negative"},
      {"31 0 50 9 1 1 3 0 0 0 296", "the upper-state file would need 5735 parameters; at most 2000 are held"},
      {"1 1 16 2147483647 1 1 3 0 0 0 296",
       "the upper-state file would need 2147483679 parameters; at most 2000 are held"},
      {"1 0 16 9 0 1 3 0 0 0 296", "the partition sum is 0"},
      {"1 0 16 9 1 1 3 0 0 0 0.0", "the temperature is 0"},
      {"1 0 16 9 1 1 3 0 0 0 296  1 2 3", "the moments of band 1 end after 3 of 8 values"},
      {"1 1 16 9 1 1 3 0 0 0 296  1 2 3 4 5 6 7 8 1", "the moments of band 2 end after 1 of 8 values"},
  };
  for (const auto& c : cases) EXPECT_EQ(band(c.text), what + c.message) << c.text;
}

TEST_F(Files, MissingFilesNameTheirConfigurationLine) {
  EXPECT_THROW(
      {
        try {
          qv::read_ground_file(st);
        } catch (const qv::Fatal& e) {
          EXPECT_STREQ(e.what(),
                       "cannot open the ground-state parameter file 'ground.par' (configuration line 4): No such file or directory");
          // Rethrown so that EXPECT_THROW sees the exception; the inner handler exists only to
          // compare its text.
          throw;
        }
      },
      qv::Fatal);
  // A good band file comes first, so the only thing left to fail is opening upper.par.
  EXPECT_EQ(band("1 0 16 9 1 1 3 0 0 0 296 0 0 0 0 0 0 0 0"), "ok");
  try {
    qv::read_upper_file(st);
    // Reached only if the reader returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const qv::Fatal& e) {
    EXPECT_STREQ(e.what(), "cannot open the upper-state parameter file 'upper.par' (configuration line 3): No such file or directory");
  }
}

}  // namespace
