// qvspec as a program: its defaults from the configuration, its two sources of lines,
// the observed-spectrum comparison, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

// Runs the program with the test's own directory, so a bare name such as "k.csv" in the arguments
// is the file that d.read("k.csv") returns afterwards. The caller checks status before reading any
// output.
scratch::Result qvspec(const std::vector<std::string>& args, const Dir& dir) {
  return scratch::run(QV_QVSPEC_EXE, args, dir.path);
}

// One output file taken apart. nu[i] and value[i] come from the same row, so the two vectors have
// equal length; header keeps its lines whole, with the leading '#'.
struct Spectrum {
  std::vector<std::string> header;
  std::vector<double> nu, value;
};

// Sorts the lines by their first character: '#' goes to the header, the column titles and blank
// lines are dropped, and the rest is split at its first comma. A row is expected to be number,
// comma, number; strtod reports no error here, so a malformed row shows up later as a wrong size
// or value.
Spectrum parse(const std::string& text) {
  Spectrum s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      s.header.push_back(line);
      continue;
    }
    // The title has to match exactly. Under any other wording it would be read as a data row and
    // shift every index after it by one.
    if (line == "wavenumber_cm-1,value") continue;
    const std::size_t comma = line.find(',');
    s.nu.push_back(std::strtod(line.substr(0, comma).c_str(), nullptr));
    s.value.push_back(std::strtod(line.substr(comma + 1).c_str(), nullptr));
  }
  return s;
}

// Searches each header line by itself, so a text that runs over two header lines is not found.
bool header_has(const Spectrum& s, const std::string& text) {
  for (const auto& h : s.header)
    if (h.find(text) != std::string::npos) return true;
  return false;
}

// The example's configuration in its 22-line form, line `changed` (if any) holding `word`.
std::string long_configuration(const Dir& d, const std::string& type, int changed = 0,
                               const std::string& word = "") {
  std::istringstream in(d.read("zrnconf.qv5"));
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 10) line = type + "    measurement type";
    if (n == 17) line = "0.005           spectrum step, cm-1";
    out += line + "\n";
  }
  out +=
      "0.5             pressure, atm\n10              path length, cm\n0.003           Doppler "
      "half-width, cm-1\n";
  if (changed == 0) return out;
  // A second pass, made once all 22 lines exist, so that the appended lines can be changed like
  // the others. With changed = 20 and word = "inf", the pressure line becomes "inf    (changed)";
  // qvspec's messages quote the word alone.
  std::istringstream lines(out);
  std::string with;
  for (int n = 1; std::getline(lines, line); ++n)
    with += (n == changed ? word + "    (changed)" : line) + "\n";
  return with;
}

TEST(Qvspec, TakesItsDefaultsFromTheConfiguration) {
  Dir d;
  d.copy_example("h2o-nu2");
  d.write("zrnconf.qv5", long_configuration(d, "transmitance"));
  // No quantity, step, pressure or path among the options: each has to come from the configuration
  // just written.
  const auto t = qvspec({"--j", "0:3", "--range", "1500:1700", "--quiet"}, d);
  ASSERT_EQ(t.status, 0) << t.err;
  const Spectrum ts = parse(d.read("spectrum.csv"));
  // The range of 200 cm-1 at a step of 0.005 has 200 / 0.005 + 1 = 40001 points. The partial
  // pressure is 0.5 atm * 1, the mole fraction being neither configured nor given.
  for (const char* h : {"quantity: transmitance; total pressure 0.5 atm, mole fraction 1, partial "
                        "pressure 0.5 atm, path 10 cm",
                        "Doppler half-width: 0.003 cm-1 for every line (configuration line 22)",
                        "step 0.005 cm-1 (configuration line 17), 40001 points"})
    EXPECT_TRUE(header_has(ts, h)) << h << "\n" << d.read("spectrum.csv").substr(0, 1200);

  // The same lines as an absorption coefficient: T = exp(-k L), A = k L.
  const auto k = qvspec(
      {"--j", "0:3", "--range", "1500:1700", "--quantity", "intensity", "--output", "k.csv"}, d);
  // These two runs name their own output files, which leaves spectrum.csv of the first run alone
  // and lets k and A be compared with each other.
  const auto a = qvspec(
      {"--j", "0:3", "--range", "1500:1700", "--quantity", "absorption", "--output", "a.csv"}, d);
  ASSERT_EQ(k.status, 0) << k.err;
  ASSERT_EQ(a.status, 0) << a.err;
  const Spectrum ks = parse(d.read("k.csv")), as = parse(d.read("a.csv"));
  // Both sizes are asserted, not merely expected, because the loop indexes all three vectors with
  // one i.
  ASSERT_EQ(ks.value.size(), ts.value.size());
  ASSERT_EQ(as.value.size(), ts.value.size());
  // Starts at 1, the transmittance where nothing is absorbed, and falls to the smallest value met.
  double deepest = 1;
  for (std::size_t i = 0; i < ts.value.size(); ++i) {
    // The factor 10 is the configured path in cm. The tolerances are relative: for k = 0.1, T is
    // exp(-1) = 0.368 and may differ by (1 + 1) * 1e-8 * 0.368 = 7.4e-9. The 1 allows for the
    // rounding of T itself, the 10 k for that of k.
    EXPECT_NEAR(as.value[i], 10 * ks.value[i], 1e-8 * as.value[i]);
    // k has nine digits: exp(-10 k) is known to 10 k * 1e-8 of itself.
    EXPECT_NEAR(ts.value[i], std::exp(-10 * ks.value[i]),
                (1 + 10 * ks.value[i]) * 1e-8 * ts.value[i]);
    deepest = std::min(deepest, ts.value[i]);
  }
  // Keeps the comparison from passing on a nearly flat spectrum, where T is 1 whatever k does; T
  // below 0.5 needs k above ln 2 / 10 = 0.069.
  EXPECT_LT(deepest, 0.5);  // the strong lines of J <= 3 absorb in 10 cm of 0.5 atm
}

// The parameter is the word after --precision, which also begins the text "-precision levels"
// looked for in the header.
class QvspecEngines : public ::testing::TestWithParam<std::string> {};

// With either level engine, the lines qvspec computes are those of qvband's CSV.
TEST_P(QvspecEngines, LinesFromAQvbandFileGiveTheSameSpectrum) {
  Dir d;
  d.copy_example("h2o-nu2");
  const std::string precision = GetParam();
  // Writes band.csv, the list read by the second qvspec run below. It must use the same J range
  // and precision as the direct run, or the lines themselves would differ.
  ASSERT_EQ(scratch::qvband({"--j", "0:6", "--quiet", "--precision", precision}, d).status, 0);
  const auto direct = qvspec({"--j", "0:6", "--quiet", "--mole-fraction", "0.01", "--path", "100",
                              "--precision", precision},
                             d);
  ASSERT_EQ(direct.status, 0) << direct.err;
  const Spectrum a = parse(d.read("spectrum.csv"));
  EXPECT_TRUE(header_has(a, precision + "-precision levels"));
  // The default range is the lines' span with margins, rounded out to whole cm-1.
  ASSERT_EQ(a.nu.front(), std::floor(a.nu.front()));
  // std::to_string prints six decimals, which lose nothing of a whole number. Handing the range
  // over explicitly puts both runs on one grid, whatever the rounded wavenumbers in the list would
  // have given as a default.
  const std::string range = std::to_string(a.nu.front()) + ":" + std::to_string(a.nu.back());
  // Neither --j nor --precision is passed: the lines are already computed, and with --lines qvspec
  // refuses --precision.
  const auto listed = qvspec({"--lines", "band.csv", "--quiet", "--mole-fraction", "0.01", "--path",
                              "100", "--range", range, "--output", "listed.csv"},
                             d);
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Spectrum b = parse(d.read("listed.csv"));
  ASSERT_EQ(a.nu.size(), b.nu.size());
  // A positive peak shows that there is something to compare; two spectra of zeros would agree as
  // well. The tolerance that follows adds the 5e-6 from the wavenumbers to the 5e-7 from
  // seven-digit intensities, 5.5e-6 in all, and rounds up to 6e-6.
  double peak = 0;
  for (double v : a.value) peak = std::max(peak, v);
  EXPECT_GT(peak, 0);
  // The CSV holds seven digits of each intensity and six decimals of each wavenumber:
  // a shift of 5e-7 cm-1 moves a Lorentz-like line's value by at most 5e-7 / gamma of
  // itself, 5e-6 for gamma = 0.1 cm-1.
  for (std::size_t i = 0; i < a.value.size(); ++i)
    ASSERT_NEAR(a.value[i], b.value[i], 6e-6 * a.value[i]) << a.nu[i];
}

INSTANTIATE_TEST_SUITE_P(Precisions, QvspecEngines, ::testing::Values("single", "double"));

TEST(Qvspec, ComparesWithAnObservedSpectrum) {
  Dir d;
  d.copy_example("h2o-nu2");
  ASSERT_EQ(qvspec({"--j", "0:4", "--range", "1550:1650", "--quantity", "transmitance", "--output",
                    "calc.csv"},
                   d)
                .status,
            0);
  // The computed spectrum, read back as a measured one, leaves no residual.
  const auto r = qvspec(
      {"--j", "0:4", "--quantity", "transmitance", "--observed", "calc.csv", "--svg", "fig.svg"},
      d);
  ASSERT_EQ(r.status, 0) << r.err;
  const Spectrum s = parse(d.read("spectrum.csv"));
  // Without this flag a header lacking the rms line would pass, since the checks inside the loop
  // would simply not run.
  bool found = false;
  for (const auto& h : s.header) {
    const std::size_t p = h.find("rms of observed - computed ");
    if (p == std::string::npos) continue;
    found = true;
    // 27 is the length of "rms of observed - computed ", so strtod starts at the number and stops
    // at the text after it. Change the offset together with the searched text.
    EXPECT_LT(std::strtod(h.c_str() + p + 27, nullptr), 1e-9) << h;
    // 10001 points over 1550:1650 are those of a step of 0.01 cm-1: 100 / 0.01 + 1. The second run
    // is given no range, yet its grid has to hold them all.
    EXPECT_NE(h.find("10001 points within the grid"), std::string::npos) << h;
  }
  EXPECT_TRUE(found);
  const std::string svg = d.read("fig.svg");
  EXPECT_NE(svg.find("class=\"observed\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"residual\""), std::string::npos);
  EXPECT_NE(svg.find("rms"), std::string::npos);
}

// The whole output, apparatus function and row formatting included, does not depend on
// the number of threads.
TEST(Qvspec, WritesTheSameFileOnAnyNumberOfThreads) {
  Dir d;
  d.copy_example("h2o-nu2");
  // 400 cm-1 at a step of 0.002 make 200001 rows, enough to be shared among several threads.
  // --resolution brings in the apparatus function.
  const std::vector<std::string> args = {"--j",       "0:8",          "--range",
                                         "1400:1800", "--step",       "0.002",
                                         "--quiet",   "--quantity",   "transmitance",
                                         "--path",    "100",          "--mole-fraction",
                                         "0.01",      "--resolution", "20"};
  std::string first;
  for (const char* jobs : {"1", "4", "7"}) {
    std::vector<std::string> run = args;
    // Each run writes a file of its own name, so a run that wrote nothing cannot be mistaken for
    // the one before it.
    run.insert(run.end(), {"--jobs", jobs, "--output", std::string("jobs") + jobs + ".csv"});
    const auto r = qvspec(run, d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = d.read(std::string("jobs") + jobs + ".csv");
    // At least 20 characters for each of 200000 rows: a truncated or nearly empty file would
    // otherwise agree with its equally short fellows.
    EXPECT_GT(text.size(), 200000u * 20);
    // The run on one thread comes first and becomes the reference for 4 and 7.
    if (first.empty()) first = text;
    // Compared inside EXPECT_TRUE so that a failure prints the thread count and not two texts of
    // several megabytes.
    EXPECT_TRUE(text == first) << jobs << " threads";
  }
}

// A value of configuration lines 17 and 20-22 that is not finite, or beyond its bound (as
// 1e300 is beyond single precision), is refused as the same value given as an option is,
// before the band is computed; nothing is written.
struct ConfiguredCase {
  int line;
  const char* word;
  const char* option;  // the option that stands for the line
  const char* rule;    // the message after "WHERE 'WORD': "
};

class QvspecConfiguredValues : public ::testing::TestWithParam<ConfiguredCase> {};

TEST_P(QvspecConfiguredValues, AreRefusedAsTheSameOptionIs) {
  const ConfiguredCase& c = GetParam();
  Dir d;
  d.copy_example("h2o-nu2");
  d.write("zrnconf.qv5", long_configuration(d, "transmitance", c.line, c.word));
  // Taken after the configuration is written, so that what is compared later is the effect of
  // qvspec alone.
  const auto before = d.files();
  const auto r = qvspec({"--j", "0:3", "--quiet"}, d);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvspec: configuration line " + std::to_string(c.line) + " '" + c.word +
                       "': " + c.rule + "\n");
  EXPECT_EQ(d.files(), before);
  d.write("zrnconf.qv5", long_configuration(d, "transmitance"));
  // The same word, now as an option. The option takes the place of the configured value, so the
  // message names the option and keeps the rule's wording.
  const auto o = qvspec({"--j", "0:3", "--quiet", c.option, c.word}, d);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, std::string("qvspec: ") + c.option + " '" + c.word + "': " + c.rule + "\n");
  EXPECT_EQ(d.files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QvspecConfiguredValues,
    ::testing::Values(
        ConfiguredCase{20, "inf", "--pressure", "the pressure must be a finite number"},
        ConfiguredCase{20, "1e300", "--pressure", "the pressure must be at most 10000 atm"},
        ConfiguredCase{21, "inf", "--path", "the path length must be a finite number"},
        ConfiguredCase{21, "1e300", "--path", "the path length must be at most 1e+30 cm"},
        ConfiguredCase{22, "inf", "--doppler", "the Doppler half-width must be a finite number"},
        ConfiguredCase{22, "1e300", "--doppler",
                       "the Doppler half-width must be at most 1000 cm-1"},
        ConfiguredCase{17, "inf", "--step", "the step must be a finite number"},
        ConfiguredCase{17, "nan", "--step", "the step must be a finite number"}),
    [](const ::testing::TestParamInfo<ConfiguredCase>& param_info) {
      // gtest accepts letters, digits and underscores in these names and needs them distinct; line
      // and word together give "line20_inf" and "line20_beyond_single".
      return "line" + std::to_string(param_info.param.line) + "_" +
             (param_info.param.word[0] == '1' ? "beyond_single" : param_info.param.word);
    });

// A wing cut beyond 10000 cm-1 is cut there: --wing 1e100 gives the spectrum of the
// longest wing, never below zero, and the header says so.
TEST(Qvspec, CutsTheLongestWingsAtTheirBound) {
  Dir d;
  d.copy_example("h2o-nu2");
  const std::vector<std::string> args = {"--j", "0:3", "--range", "1500:1700", "--quiet"};
  std::vector<std::string> far = args, longest = args;
  far.insert(far.end(), {"--wing", "1e100", "--csv", "far.csv"});
  longest.insert(longest.end(), {"--wing", "10000", "--csv", "longest.csv"});
  ASSERT_EQ(qvspec(far, d).status, 0);
  ASSERT_EQ(qvspec(longest, d).status, 0);
  const Spectrum a = parse(d.read("far.csv")), b = parse(d.read("longest.csv"));
  // The header keeps the length asked for and adds the bound when it took effect. A wing of
  // exactly 10000 is not beyond the bound, so the other header has no such addition.
  EXPECT_TRUE(header_has(a, "wing cut: 1e+100 cm-1, each at most 10000 cm-1;"));
  EXPECT_TRUE(header_has(b, "wing cut: 10000 cm-1;"));
  ASSERT_EQ(a.value.size(), 20001u);
  // Exact equality is meant: both runs must draw wings of the same length, and so print the same
  // digits.
  EXPECT_EQ(a.value, b.value);
  for (std::size_t i = 0; i < a.value.size(); ++i) ASSERT_GT(a.value[i], 0) << a.nu[i];
}

// Between the lines 1501.149386 (J' = 9) and 1501.885437 cm-1 (J' = 7), the range
// 1500:1501 holds no line centre: its spectrum is that of the wings reaching it, here
// the Lorentz tails of qvband's lines within 1 cm-1 of each point.
TEST(Qvspec, ARangeBetweenLinesHoldsTheirWings) {
  Dir d;
  d.copy_example("h2o-nu2");
  ASSERT_EQ(scratch::qvband({"--j", "7:9", "--quiet"}, d).status, 0);
  const auto r = qvspec({"--j", "7:9", "--range", "1500:1501", "--profile", "lorentz", "--wing",
                         "1", "--step", "0.05", "--quiet"},
                        d);
  ASSERT_EQ(r.status, 0) << r.err;
  const Spectrum s = parse(d.read("spectrum.csv"));
  // 1 cm-1 at a step of 0.05 gives 1 / 0.05 + 1 = 21 points.
  ASSERT_EQ(s.nu.size(), 21u);
  std::vector<std::pair<double, double>> lines;  // wavenumber, intensity
  std::istringstream csv(d.read("band.csv"));
  std::string row;
  std::getline(csv, row);
  while (std::getline(csv, row)) {
    // Splits a row at its commas; counted from 0, field 7 is the wavenumber and field 8 the
    // intensity. std::stod throws on text that is no number, which fails the test.
    std::vector<std::string> f;
    std::istringstream fields(row);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    const double nu = std::stod(f[7]);
    // The window is wider than the wings reach, 2 cm-1 beyond each end of the range; which line
    // counts at which point is decided in the loop below.
    if (nu > 1498 && nu < 1503) lines.push_back({nu, std::stod(f[8])});
  }
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < s.nu.size(); ++i) {
    // At 1500.10 the nearer line is 1.049 cm-1 away, so k stays 0 and the spectrum must be exactly
    // 0 there; at 1500.15 it is 0.9994 away and its tail sets in.
    double k = 0;
    const double g = 0.1;
    for (const auto& [nu0, strength] : lines)
      if (std::fabs(s.nu[i] - nu0) <= 1)
        k += strength * g / M_PI / ((s.nu[i] - nu0) * (s.nu[i] - nu0) + g * g);
    // Seven digits of each intensity, six decimals of each wavenumber.
    EXPECT_NEAR(s.value[i], k, 1e-5 * k) << s.nu[i];
  }
}

// The arguments follow "--lines lines.csv" on the command line. The message is a part of the
// expected one, so a case can leave out what varies or does not matter.
struct BadCase {
  std::vector<std::string> args;
  std::string message;
};

class QvspecBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(QvspecBadInput, EndsWithAMessageAndWritesNothing) {
  Dir d;
  // The gaps between these lines serve the cases below: 1502.5:1504 starts 0.25 cm-1 above one
  // line and ends 3 cm-1 below the next, too far for a wing of one half-width.
  d.write("lines.csv",
          "state,wavenumber_cm-1,intensity_cm-2atm-1\n1,1500.5,1.0\n1,1502.25,0.5\n1,1507.0,2.0\n");
  d.write("words.txt", "1500 0.9\n1501 abc\n");
  d.write("unsorted.txt", "1500 0.9\n1502 0.8\n1501 0.7\n");
  const auto before = d.files();
  // The case's arguments come last, so its own --lines absent.csv replaces the list named here.
  std::vector<std::string> args = {"--lines", "lines.csv"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = qvspec(args, d);
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 can match at the start only, which makes it a test of the prefix.
  EXPECT_EQ(r.err.rfind("qvspec: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // One newline means one message: no second complaint and no usage text after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(d.files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QvspecBadInput,
    ::testing::Values(
        BadCase{{"--quantity", "emission"}, "--quantity 'emission': expected intensity"},
        BadCase{{"--pressure", "0"}, "--pressure '0': the pressure must be positive"},
        BadCase{{"--path", "-1"}, "--path '-1': the path length must be positive"},
        BadCase{{"--step", "0"}, "--step '0': the step must be positive"},
        BadCase{{"--mass", "0"}, "--mass '0': the mass must be positive"},
        BadCase{{"--range", "3000:3100"}, "no line within the range 3000.000000:3100.000000"},
        BadCase{{"--wing", "1hw", "--range", "1502.5:1504"}, "nor any line's wing"},
        BadCase{{"--pressure", "inf"}, "--pressure 'inf': the pressure must be a finite number"},
        BadCase{{"--gamma", "-1"},
                "--gamma '-1': the Lorentz half-width per pressure must be 0 or more"},
        BadCase{{"--wing", "nanhw"}, "--wing 'nanhw': the wing cut must be a finite number"},
        BadCase{{"--resolution", "1e-4", "--range", "1500:1501"},
                "points of the grid, more than 10000000; give --force to compute it, or a larger "
                "--resolution"},
        BadCase{{"--observed", "words.txt"}, "'words.txt', line 2: expected two numbers"},
        BadCase{{"--observed", "unsorted.txt"},
                "line 3: the wavenumbers are not strictly ascending"},
        BadCase{{"--range", "1000:2000", "--step", "1e-5"},
                "points, more than 10000000; give --force"},
        BadCase{{"--output", "lines.csv"},
                "--csv 'lines.csv' is the line list 'lines.csv', an input of the run"},
        BadCase{{"--csv", "lines.csv"},
                "--csv 'lines.csv' is the line list 'lines.csv', an input of the run"},
        BadCase{{"--lines", "absent.csv"},
                "cannot read the line list 'absent.csv': No such file or directory"},
        BadCase{{"--csv", "--quiet"}, "option '--csv' needs a value"},
        BadCase{{"--precision", "quad"}, "--precision 'quad': expected single or double"},
        BadCase{{"--precision", "double"}, "--precision do not apply"}),
    [](const ::testing::TestParamInfo<BadCase>& param_info) {
      // The index keeps the names distinct whatever the arguments; the first case becomes
      // "0__quantityemission". The cast matters because isalnum is undefined for negative char
      // values.
      std::string name = std::to_string(param_info.index);
      for (const std::string& a : param_info.param.args)
        for (char c : a) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
