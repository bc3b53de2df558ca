// Spectra of HITRAN records: a record taken to a gas's temperature and pressure by hand, and
// qvspec drawing the shared HITRAN2016 records of H2(16)O, at 296 K without a band system
// and away from it with the partition function of the working directory's levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hitran/record.h"
#include "scratch.h"
#include "spectrum/hitran_lines.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

scratch::Result qvspec(const std::vector<std::string>& args, const Dir& dir) {
  return scratch::run(QV_QVSPEC_EXE, args, dir.path);
}

// The header line of qvspec's file that starts with `key`, or "".
std::string header_line(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line;
  return "";
}

// The number that follows `before` in `text`.
double number_after(const std::string& text, const std::string& before) {
  const std::size_t at = text.find(before);
  EXPECT_NE(at, std::string::npos) << before << " in " << text;
  return at == std::string::npos ? 0 : std::stod(text.substr(at + before.size()));
}

// A record in a gas at 250 K, 2 atm, 0.5 atm of the absorber, Q(296 K) = 174.58 and
// Q(250 K) = 135.69, worked by hand (c2 = 1.438776877 cm K):
//   S(250) = 1e-20 (174.58/135.69) exp(-c2 1000 (1/250 - 1/296))
//            (1 - exp(-c2 3600/250))/(1 - exp(-c2 3600/296)) = 5.26047e-21 cm-1/(molecule cm-2),
//   times 2.6867811e19 x 273.15/250 molecules cm-3 atm-1: 0.154425 cm-2 atm-1;
//   gamma = (296/250)^0.7 (0.09 x 1.5 + 0.4 x 0.5) = 0.377043 cm-1, 0.188522 cm-1/atm of p;
//   nu* = 3600 - 0.01 x 2 = 3599.98 cm-1.
TEST(HitranLines, ARecordInAGasByHand) {
  hitran::Record r;
  r.wavenumber = 3600;
  r.intensity = 1e-20;
  r.lower_energy = 1000;
  r.gamma_air = 0.09;
  r.gamma_self = 0.4;
  r.n_air = 0.7;
  r.delta_air = -0.01;
  hitran::Record weak = r;
  weak.wavenumber = 3599.99;  // below r, unshifted: above r once r is shifted
  weak.delta_air = 0;
  const std::vector<spectrum::ListedLine> l =
      spectrum::hitran_lines({weak, r}, 250, 2, 0.5, 174.58, 135.69);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NEAR(l[0].nu, 3599.98, 1e-9);  // sorted by the shifted wavenumbers
  EXPECT_NEAR(l[0].intensity / 0.15442517098521916, 1, 1e-12);
  EXPECT_NEAR(l[0].gamma / 0.18852155053301525, 1, 1e-12);
  EXPECT_NEAR(l[1].nu, 3599.99, 1e-9);
  // At 296 K with equal partition functions the record's S, per atm.
  const std::vector<spectrum::ListedLine> at296 =
      spectrum::hitran_lines({r}, 296, 1, 1, 174.58, 174.58);
  EXPECT_NEAR(at296[0].intensity / (1e-20 * 2.6867811e19 * 273.15 / 296), 1, 1e-13);
  EXPECT_NEAR(at296[0].gamma, 0.4, 1e-15);
}

struct SharedRecords {
  std::vector<std::string> records;
  double sum_s = 0;                        // cm-1/(molecule cm-2)
  double least_self = 1e9, most_self = 0;  // gamma_self, cm-1/atm
};

SharedRecords shared_records(const fs::path& file) {
  SharedRecords s;
  std::istringstream in(scratch::read_file(file));
  std::string rec;
  while (std::getline(in, rec)) {
    s.records.push_back(rec);
    s.sum_s += std::stod(rec.substr(15, 10));
    const double g = std::stod(rec.substr(40, 5));
    s.least_self = std::min(s.least_self, g);
    s.most_self = std::max(s.most_self, g);
  }
  return s;
}

// qvspec --lines of the shared records at 296 K, in a directory without a band system: every
// record drawn with S(296) per molecule times the number density, and (pure water, a
// Lorentz profile) each record's gamma_self as its half width at 1 atm.
TEST(QvspecHitran, DrawsTheSharedRecords) {
  const fs::path shared = fs::path(QV_SHARED_DATA_DIR) / "hitran-h2o-3400-3750.par";
  if (!fs::exists(shared)) GTEST_SKIP() << "no " << shared;
  const SharedRecords s = shared_records(shared);
  Dir dir;
  const auto r = qvspec({"--lines", shared.string(), "--range", "3390:3760", "--step", "0.05",
                         "--wing", "5", "--profile", "lorentz", "--quiet"},
                        dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = dir.read("spectrum.csv");
  const std::string lines = header_line(text, "# lines: ");
  EXPECT_NE(lines.find("4339 HITRAN records of '" + shared.string() +
                       "' (molecule 1, isotopologue 1), S at 296 K"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("; 4339 drawn on the grid"), std::string::npos) << lines;
  const std::string widths = header_line(text, "# half-widths: ");
  EXPECT_NEAR(number_after(widths, "half-widths: "), s.least_self, 1e-12);
  EXPECT_NEAR(number_after(widths, " to "), s.most_self, 1e-12);
  // The lines' total area: sum of S n(296 K) p_self.
  EXPECT_NEAR(number_after(widths, " of ") / (s.sum_s * 2.6867811e19 * 273.15 / 296), 1, 1e-6);
  EXPECT_EQ(r.out.substr(r.out.find("from ")), "from 4339 lines, in spectrum.csv\n");
}

// Away from 296 K the records need the partition function of a band system's levels: that of
// the working directory (the triad's; qvband --partition prints the same values), refused
// without one. qvspec's own lines at that temperature are qvband's.
TEST(QvspecHitran, AwayFrom296KTheLevelsOfTheWorkingDirectory) {
  const fs::path shared = fs::path(QV_SHARED_DATA_DIR) / "hitran-h2o-3400-3750.par";
  if (!fs::exists(shared)) GTEST_SKIP() << "no " << shared;
  Dir none;
  auto r = qvspec({"--lines", shared.string(), "--temperature", "250", "--quiet"}, none);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvspec: --lines '" + shared.string() +
                       "': HITRAN intensities at 250 K need Q(296 K)/Q(250 K) from the levels of "
                       "the working directory's band system (at 296 K none is needed): cannot "
                       "read the configuration file 'zrnconf.qv5': No such file or directory\n");
  EXPECT_TRUE(none.files().empty());

  Dir dir;
  dir.copy_example("h2o-triad");
  const auto q = scratch::qvband({"--partition", "296,250"}, dir);
  ASSERT_EQ(q.status, 0) << q.err;
  // The Q column of qvband's rows "T_K,Q_rot,Q_vib,Q,last_J".
  const auto q_at = [&](const std::string& t) {
    const std::size_t row = q.out.find("\n" + t + ",");
    std::string f = q.out.substr(row + 1, q.out.find('\n', row + 1) - row - 1);
    for (int k = 0; k < 3; ++k) f = f.substr(f.find(',') + 1);
    return std::stod(f);
  };
  r = qvspec(
      {"--lines", shared.string(), "--temperature", "250", "--range", "3600:3610", "--quiet"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = header_line(dir.read("spectrum.csv"), "# lines: ");
  const std::string ratio = lines.substr(lines.find("Q(296 K)/Q(250 K) = ") + 20);
  EXPECT_NEAR(std::stod(ratio) / q_at("296"), 1, 1e-6) << lines;
  EXPECT_NEAR(std::stod(ratio.substr(ratio.find('/') + 1)) / q_at("250"), 1, 1e-6) << lines;
  EXPECT_NE(lines.find("S at 250 K from S(296 K)"), std::string::npos) << lines;

  // The band's own lines at 250 K: qvband's intensities, whose sum is the lines' area at
  // 1 atm of pure gas.
  ASSERT_EQ(scratch::qvband({"--quiet", "--temperature", "250", "--csv", "b.csv"}, dir).status, 0);
  double sum = 0;
  std::istringstream rows(dir.read("b.csv"));
  std::string row;
  std::getline(rows, row);
  while (std::getline(rows, row)) {
    std::string f = row;
    for (int k = 0; k < 8; ++k) f = f.substr(f.find(',') + 1);
    sum += std::stod(f);
  }
  r = qvspec({"--temperature", "250", "--quiet", "--csv", "s.csv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = dir.read("s.csv");
  EXPECT_NE(header_line(text, "# lines: ").find(", intensities at 250 K with Q(250 K) = "),
            std::string::npos);
  EXPECT_NEAR(number_after(header_line(text, "# half-widths: "), " of ") / sum, 1, 1e-5);
}

// A file of records with a short one: its line named, status 1, nothing written.
TEST(QvspecHitran, ARecordThatIsShortIsRefused) {
  const std::string good =
      " 11 3400.006800 1.123E-24 2.343E-02.07810.355 1434.15800.70-.013030          0 0 1"
      "          0 0 0 10  5  6       10  6  5      484423 1 1 1 1 1 1    63.0   63.0\n";
  ASSERT_EQ(good.size(), 161u);
  for (const bool first : {true, false}) {
    Dir dir;
    const std::string shorter = good.substr(0, 150) + "\n";
    dir.write("x.par", first ? shorter + good : good + shorter);
    const auto r = qvspec({"--lines", "x.par", "--quiet"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("qvspec: x.par:") + (first ? "1" : "2") +
                         ": the record has 150 characters; a HITRAN record has 160\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"x.par"});
  }
}

}  // namespace
