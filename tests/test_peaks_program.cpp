// qvpeaks end to end: a synthetic transmittance in percent, written descending, measured
// into a CSV whose header states every setting and the noise and whose rows hold the known
// lines within their sigma; the same bytes for any --jobs; bad input refused with exit 1
// and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "peaks/peaks.h"
#include "scratch.h"
#include "synthetic_spectrum.h"

namespace {

using spectrum::Shape;

// Runs the qvpeaks executable in a scratch directory and judges it by its exit status, its output
// streams and the files it leaves. One recipe of three lines is synthesised and written as text;
// after a measuring run the CSV is split into header and rows, which are held against the recipe
// that made the spectrum. Each test makes its own directory and its own input, so the tests can
// run in any order.
constexpr double kNu = 3500;
const double kDoppler = spectrum::doppler_hwhm(kNu, 296, peaks::kWaterMass);
const double kSigma = spectrum::sigma_of_hwhm(kDoppler);

// Three Voigt lines in a transmittance: one isolated, two blended 1.5 Doppler FWHM apart.
synthetic::Recipe lines() {
  synthetic::Recipe r;
  r.quantity = peaks::Quantity::transmittance;
  r.shape = Shape::voigt;
  // Six steps span one Doppler FWHM, so the grid scales with the line width if kNu changes.
  r.step = 2 * kDoppler / 6;
  r.points = 1200;
  r.from = kNu - 600 * r.step;
  r.b0 = 0.95;
  r.b1 = 0.02;
  r.noise = 2e-3;
  r.seed = 31;
  for (const auto& [centre, tau] : std::vector<std::pair<double, double>>{
           {kNu - 0.2, 0.5}, {kNu + 0.1, 0.8}, {kNu + 0.1 + 3 * kDoppler, 0.4}}) {
    const spectrum::Width w{kSigma, 0.0005};
    // Dividing by the profile's value at its centre turns a wanted peak optical depth into an
    // area: area times peak profile gives back tau, 0.5 for the first line. The lines are pushed
    // by ascending centre, and the CSV check below pairs rows with them by index.
    r.lines.push_back({centre, tau / spectrum::profile(Shape::voigt, 0, w), kSigma, 0.0005});
  }
  return r;
}

// The spectrum as a file: a header row, then the points descending, in percent.
std::string percent_file(const peaks::Measured& m) {
  std::string text = "# a synthetic transmittance\nwavenumber,transmittance_percent\n";
  char row[64];
  // The test and the decrement share one expression because the index is unsigned: it visits size
  // - 1 down to 0 and stops without wrapping, also for an empty spectrum.
  for (std::size_t i = m.nu.size(); i-- > 0;) {
    std::snprintf(row, sizeof row, "%.7f,%.8f\n", m.nu[i], 100 * m.value[i]);
    text += row;
  }
  return text;
}

scratch::Result qvpeaks(const std::vector<std::string>& args, const scratch::Dir& dir) {
  return scratch::run(QV_QVPEAKS_EXE, args, dir.path);
}

// Comment and empty lines are appended to `header`, which is not cleared first; any other line is
// split at its commas, with no handling of quotes. The column names therefore come back as rows[0]
// and the first measured line as rows[1].
std::vector<std::vector<std::string>> rows_of(const std::string& csv, std::string& header) {
  std::istringstream in(csv);
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      header += line + "\n";
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, ',')) fields.push_back(field);
    // getline yields no field after a final comma: "a,b," gives two. An unflagged line ends that
    // way, and without this its row[12] would not exist.
    if (line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

TEST(Qvpeaks, MeasuresAPercentTransmittanceIntoTheCsvAndFigure) {
  scratch::Dir dir;
  const synthetic::Recipe r = lines();
  dir.write("spectrum.csv", percent_file(synthetic::make(r)));
  const scratch::Result run =
      qvpeaks({"--percent", "--quiet", "--svg", "fit.svg", "--jobs", "2", "spectrum.csv"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("3 lines in 2 groups"), std::string::npos) << run.out;
  std::string header;
  // The run names no CSV, so the table is looked for under the program's default name.
  const auto rows = rows_of(dir.read("peaks.csv"), header);
  // Each phrase is searched on its own, so the header's order and the words between the phrases
  // stay free.
  for (const char* setting :
       {"lines of 'spectrum.csv'", "1200 points", "(descending in the file)",
        "quantity: transmittance (read as percent)", "area: integral of the optical depth",
        "profile: voigt", "296 K, 18.010565 u", "prominence above 5 sigma", "noise: sigma",
        "(MAD of second differences)", "baseline: running straight lines", "+-5 half-widths",
        "up to 2 shoulders", "saturated below 0.05", "3 in 2 groups", "2 blend"})
    EXPECT_NE(header.find(setting), std::string::npos) << setting << "\n" << header;
  // A fatal check before any indexing: with fewer rows the accesses below would run off the end.
  // The exact count, column names plus three lines, follows further down.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 13u);
  EXPECT_EQ(rows[0][0], "wavenumber_cm-1");
  EXPECT_EQ(rows[0][1], "sigma_cm-1");
  EXPECT_EQ(rows[0][12], "flags");
  ASSERT_EQ(rows.size(), 4u);
  // The bounds are the program's own sigmas, four of them, for centre and area alike. Only the
  // first line stands alone, so its flags field must be empty while the other two read "blend".
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<std::string>& row = rows[k + 1];
    const double centre = std::stod(row[0]), sigma = std::stod(row[1]);
    const double area = std::stod(row[2]), sigma_area = std::stod(row[3]);
    EXPECT_LE(std::fabs(centre - r.lines[k].centre), 4 * sigma) << k;
    EXPECT_LE(std::fabs(area - r.lines[k].area), 4 * sigma_area) << k;
    EXPECT_EQ(row[12], k == 0 ? "" : "blend") << k;
  }
  const std::string svg = dir.read("fit.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("measured − fitted"), std::string::npos);
  EXPECT_NE(svg.find("class=\"marks\""), std::string::npos);
}

TEST(Qvpeaks, WritesTheSameBytesForAnyJobs) {
  scratch::Dir dir;
  dir.write("spectrum.csv", percent_file(synthetic::make(lines())));
  // The two runs differ in job count and output name, so equal files also require that neither of
  // these appears in the CSV.
  ASSERT_EQ(qvpeaks({"--percent", "--jobs", "1", "--csv", "one.csv", "spectrum.csv"}, dir).status,
            0);
  ASSERT_EQ(qvpeaks({"--percent", "--jobs", "3", "--csv", "three.csv", "spectrum.csv"}, dir).status,
            0);
  EXPECT_EQ(dir.read("one.csv"), dir.read("three.csv"));
}

// `what` becomes the test's name, so it may hold only letters, digits and underscores; `message`
// omits the "qvpeaks: " prefix and the newline, which the test adds.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::string message;
};

class QvpeaksRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(QvpeaksRefuses, WithOneMessageAndNothingWritten) {
  scratch::Dir dir;
  dir.write("spectrum.csv", percent_file(synthetic::make(lines())));
  dir.write("bad.txt", "3500.0 0.9\n3500.1 x\n");
  std::string percent;
  // Ten rows, 3500 90.5 up to 3509 99.5; the last value is the maximum that the refusal quotes.
  for (int i = 0; i < 10; ++i)
    percent += std::to_string(3500 + i) + " " + std::to_string(90 + i) + ".5\n";
  dir.write("percent.txt", percent);
  const scratch::Result run = qvpeaks(GetParam().args, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qvpeaks: " + GetParam().message + "\n");
  EXPECT_EQ(run.out, "");
  // All three inputs are written for every case, used or not, so one list fits them all and an
  // extra output file breaks the equality.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.txt", "percent.txt", "spectrum.csv"}));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, QvpeaksRefuses,
    ::testing::Values(
        Refusal{"percent",
                {"percent.txt"},
                "percent.txt: the transmittance reaches 99.5, a transmittance in percent: give "
                "--percent to read it as percent"},
        Refusal{
            "not_a_number", {"bad.txt"}, "bad.txt:2: expected two numbers, wavenumber and value"},
        Refusal{"missing",
                {"none.csv"},
                "cannot read the spectrum 'none.csv': No such file or directory"},
        Refusal{"output_is_input",
                {"--percent", "--csv", "spectrum.csv", "spectrum.csv"},
                "--csv 'spectrum.csv' is the spectrum 'spectrum.csv', an input of the run; "
                "choose another name"},
        Refusal{"quantity",
                {"--quantity", "optical", "spectrum.csv"},
                "--quantity 'optical': expected transmittance, absorbance or absorption"},
        Refusal{"min_snr", {"--min-snr", "0", "spectrum.csv"}, "--min-snr must be positive"},
        Refusal{"no_spectrum", {"--percent"}, "no spectrum given (see qvpeaks --help)"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.what); });

}  // namespace
