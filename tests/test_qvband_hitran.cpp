// qvband's HITRAN records read as a HITRAN-based program reads them (by the columns of the
// published HITRAN2004 table), against real records of the database, and the partition
// function and intensities at other temperatures of the levels, against values worked by
// hand; the state file of configuration line 7 and the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "band/export.h"
#include "hitran/record.h"
#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> fields_of(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  std::string f;
  while (std::getline(in, f, ',')) out.push_back(f);
  return out;
}

// Columns first..last (from 1) of a record, as a HITRAN reader takes a field.
std::string columns(const std::string& record, int first, int last) {
  return record.substr(static_cast<std::size_t>(first - 1),
                       static_cast<std::size_t>(last - first + 1));
}
int integer_at(const std::string& record, int first, int last) {
  return std::stoi(columns(record, first, last));
}
double number_at(const std::string& record, int first, int last) {
  return std::stod(columns(record, first, last));
}

// The suite's intensity constant 8 pi^3/(3 h c) 1e-36 times Loschmidt's number (h and c of
// CODATA 2018, exact; n0 = 2.6867811e19 cm-3 at 273.15 K and 1 atm): 11.18340 cm-2 atm-1.
const double kPi = 3.14159265358979323846;
const double kIntensityConstant =
    8 * kPi * kPi * kPi / (3 * 6.62607015e-27 * 2.99792458e10) * 1e-36 * 2.6867811e19;
const double kC2 = 1.438776877;  // cm K

// A line of the nu2 example (8 1 8 <- 9 2 7 of (010) <- (000), the first of its CSV) in
// its HITRAN record, with Q(296 K) = 174.58 and the line shape of the example's state
// file. Worked by hand: g_ns = 3 (Ka'' + Kc'' = 9 odd), R2 = 3 x 1.781222e-3 D2,
//   S = 8 pi^3/(3hc) 1e-36 0.997317 nu R2 exp(-c2 E''/296) (1 - exp(-c2 nu/296)) / 174.58
//     = 4.1624e-19 x 0.997317 x 1135.684835 x 5.343666e-3 x 3.0223e-3 x 0.99603 / 174.58
//     = 4.1707e-23 cm-1/(molecule cm-2);
//   A = 64 pi^4 nu^3 R2 1e-36 / (3 h g'), g' = 3 x 17: 4.8133e-2 s-1.
TEST(QvbandHitran, ARecordFieldByFieldWorkedByHand) {
  band::Line l{};
  l.state = 1;
  l.ju = 8, l.kau = 1, l.kcu = 8;
  l.jl = 9, l.kal = 2, l.kcl = 7;
  l.nu = 1135.684835;
  l.elow = 1201.958672;
  l.eup = 2337.643507;
  l.moment2 = 1.781222e-03;
  l.weight = 3;
  band::HitranFields f;
  f.q296 = 174.58;
  f.quanta = {"          0 0 0", "          0 1 0"};
  f.shapes = {std::nullopt, band::HitranFields::Shape{0.0765, 0.380, 0.69, -0.0033}};
  struct Field {
    int first, last;
    const char* text;
  } fields[] = {
      {1, 2, " 1"},                   // molecule
      {3, 3, "1"},                    // isotopologue
      {4, 15, " 1135.684835"},        // nu
      {16, 25, " 4.171E-23"},         // S
      {26, 35, " 4.813E-02"},         // A
      {36, 40, ".0765"},              // gamma_air
      {41, 45, "0.380"},              // gamma_self
      {46, 55, " 1201.9587"},         // E''
      {56, 59, "0.69"},               // n_air
      {60, 67, "-.003300"},           // delta_air
      {68, 82, "          0 1 0"},    // upper global quanta
      {83, 97, "          0 0 0"},    // lower global quanta
      {98, 112, "  8  1  8      "},   // upper local quanta
      {113, 127, "  9  2  7      "},  // lower local quanta
      {128, 133, "300000"},           // ierr: nu to 1e-3..1e-2 cm-1, the others unreported
      {134, 145, "            "},     // iref
      {146, 146, " "},                // line-mixing flag
      {147, 153, "   51.0"},          // g' = 3 (2 x 8 + 1)
      {154, 160, "   57.0"},          // g'' = 3 (2 x 9 + 1)
  };
  const std::string r = hitran::record_text(band::hitran_record(l, f, 0.002));
  ASSERT_EQ(r.size(), 160u);
  for (const Field& x : fields) EXPECT_EQ(columns(r, x.first, x.last), x.text) << x.first;
  // E'' is counted from the lowest level; a wavenumber uncertainty that is not given is
  // reported as unknown (code 0).
  f.e0 = 1.5;
  const std::string shifted = hitran::record_text(band::hitran_record(l, f));
  EXPECT_EQ(columns(shifted, 46, 55), " 1200.4587");
  EXPECT_EQ(columns(shifted, 128, 133), "000000");
}

// qvband --hitran of the nu2 example, read by columns: every record a (010) <- (000) line,
// the fields those of the CSV line in the same place, S the CSV's intensity per molecule
// at 296 K times the abundance.
TEST(QvbandHitran, Nu2ExampleReadByColumns) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto r = scratch::qvband({"--quiet", "--hitran", "band.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> records = lines_of(dir.read("band.par"));
  const std::vector<std::string> rows = lines_of(dir.read("band.csv"));
  ASSERT_EQ(records.size() + 1, rows.size());
  ASSERT_GT(records.size(), 600u);
  // The summary names the Q it used.
  const std::string q_text = "Q(296 K) = ";
  const std::size_t at = r.out.find(q_text);
  ASSERT_NE(at, std::string::npos) << r.out;
  const double q296 = std::stod(r.out.substr(at + q_text.size()));
  EXPECT_NEAR(q296 / 174.5812, 1, 5e-4);
  // Today's conversion of the band file's intensity per molecule, by the number density at
  // 296 K, and the moment's with Q of the levels differ by the abundance, by the band
  // file's partition sum (174.58) against Q, and by the constants (11.18340 against
  // 11.18326 of the legacy engine, c2 1.438776877 against 1.438833 cm K).
  const double n296 = 2.6867811e19 * 273.15 / 296;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& rec = records[i];
    const std::vector<std::string> f = fields_of(rows[i + 1]);
    ASSERT_EQ(rec.size(), 160u) << i;
    EXPECT_EQ(integer_at(rec, 1, 2), 1);
    EXPECT_EQ(integer_at(rec, 3, 3), 1);
    // Global quanta of the H2O class: 9 blanks, then v1 v2 v3 as I2.
    EXPECT_EQ(columns(rec, 68, 76), std::string(9, ' '));
    EXPECT_EQ(columns(rec, 83, 91), std::string(9, ' '));
    const int upper[3] = {integer_at(rec, 77, 78), integer_at(rec, 79, 80),
                          integer_at(rec, 81, 82)};
    const int lower[3] = {integer_at(rec, 92, 93), integer_at(rec, 94, 95),
                          integer_at(rec, 96, 97)};
    EXPECT_TRUE(upper[0] == 0 && upper[1] == 1 && upper[2] == 0) << rec;
    EXPECT_TRUE(lower[0] == 0 && lower[1] == 0 && lower[2] == 0) << rec;
    // Local quanta: J Ka Kc as 3I3, F and Sym blank.
    const int ju = integer_at(rec, 98, 100), jl = integer_at(rec, 113, 115);
    EXPECT_EQ(std::to_string(ju), f[1]);
    EXPECT_EQ(std::to_string(integer_at(rec, 101, 103)), f[2]);
    EXPECT_EQ(std::to_string(integer_at(rec, 104, 106)), f[3]);
    EXPECT_EQ(std::to_string(jl), f[4]);
    EXPECT_EQ(std::to_string(integer_at(rec, 116, 118)), f[5]);
    EXPECT_EQ(std::to_string(integer_at(rec, 119, 121)), f[6]);
    EXPECT_EQ(columns(rec, 107, 112), std::string(6, ' '));
    EXPECT_EQ(columns(rec, 122, 127), std::string(6, ' '));
    EXPECT_EQ(columns(rec, 4, 15), std::string(" ") + f[7]);
    EXPECT_NEAR(number_at(rec, 46, 55), std::stod(f[9]), 5.1e-5);
    // The line shape of the state file; codes and references.
    EXPECT_EQ(columns(rec, 36, 67), ".07650.380" + columns(rec, 46, 55) + "0.69-.003300");
    EXPECT_EQ(columns(rec, 128, 146), "000000" + std::string(13, ' '));
    // g = g_ns (2J + 1), g_ns = 3 for Ka'' + Kc'' odd, 1 for even.
    const int g = (std::stoi(f[5]) + std::stoi(f[6])) % 2 ? 3 : 1;
    EXPECT_EQ(number_at(rec, 147, 153), g * (2 * ju + 1));
    EXPECT_EQ(number_at(rec, 154, 160), g * (2 * jl + 1));
    const double e = number_at(rec, 46, 55), nu = number_at(rec, 4, 15);
    const double constants = 11.18340 / 11.18326 * std::exp((1.438833 - kC2) * e / 296) *
                             -std::expm1(-kC2 * nu / 296) / -std::expm1(-1.438833 * nu / 296);
    const double today = std::stod(f[8]) / n296 * 0.997317 * 174.58 / q296 * constants;
    EXPECT_NEAR(number_at(rec, 16, 25) / today, 1, 5.5e-4) << rec;  // E10.3: 4 digits
  }
  // The suite's own reader takes every record.
  EXPECT_EQ(hitran::read_records(dir.read("band.par"), "band.par").size(), records.size());
}

// The triad example against the HITRAN2016 records of its bands: the records that both
// hold (the same four quanta fields, byte for byte) have the database's statistical weights
// and, up to J'' = 5, its E'' to the accuracy of the example's ground-state constants.
TEST(QvbandHitran, TriadAgainstTheDatabase) {
  const fs::path shared = fs::path(QV_SHARED_DATA_DIR) / "hitran-h2o-3400-3750.par";
  if (!fs::exists(shared)) GTEST_SKIP() << "no " << shared;
  std::map<std::string, std::string> database;  // by the 60 columns of the quanta
  for (const std::string& rec : lines_of(scratch::read_file(shared)))
    database[columns(rec, 68, 127)] = rec;
  Dir dir;
  dir.copy_example("h2o-triad");
  const auto r = scratch::qvband({"--quiet", "--j", "0:5", "--hitran", "band.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  int found = 0;
  for (const std::string& rec : lines_of(dir.read("band.par"))) {
    const auto it = database.find(columns(rec, 68, 127));
    if (it == database.end()) continue;
    ++found;
    const std::string& db = it->second;
    EXPECT_EQ(columns(rec, 1, 3), columns(db, 1, 3));
    if (integer_at(rec, 113, 115) <= 5) {  // J''
      EXPECT_NEAR(number_at(rec, 46, 55), number_at(db, 46, 55), 2e-3) << rec << "\n" << db;
    }
    if (columns(db, 147, 160) != "   81.0   75.0") {  // the flawed pair of the extract
      EXPECT_EQ(columns(rec, 147, 160), columns(db, 147, 160)) << rec << "\n" << db;
    }
  }
  EXPECT_GT(found, 200);
}

// The HITRAN intensities are those at 296 K whatever the band file's temperature.
TEST(QvbandHitran, SameRecordsAtAnyBandFileTemperature) {
  Dir a, b;
  a.copy_example("h2o-nu2");
  b.copy_example("h2o-nu2");
  std::string band = b.read("band.dat");
  band.replace(band.find(" 296.0\n"), 7, " 500.0\n");
  b.write("band.dat", band);
  const std::vector<std::string> args = {"--quiet", "--j",      "0:6",     "--min-intensity",
                                         "0",       "--hitran", "band.par"};
  ASSERT_EQ(scratch::qvband(args, a).status, 0);
  const auto r = scratch::qvband(args, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(a.read("band.par") == b.read("band.par"));
  EXPECT_FALSE(a.read("band.csv") == b.read("band.csv"));
}

// Without a state file (the name of configuration line 7 does not exist, or is the
// "weights.dat" of an older configuration), the states are named by their numbers and the
// HITRAN records have blank global quanta, said once; their line shape must be given.
TEST(QvbandHitran, WithoutAStateFile) {
  for (const bool old_file : {false, true}) {
    Dir dir;
    dir.copy_example("h2o-nu2");
    fs::remove(dir.path / "states.dat");
    if (old_file) {
      std::string conf = dir.read("zrnconf.qv5");
      conf.replace(conf.find("states.dat"), 10, "weights.dat");
      dir.write("zrnconf.qv5", conf);
      dir.write("weights.dat", "1.0 1.0\n0.5 2\n");
    }
    const std::string note =
        old_file ? "qvband: note: 'weights.dat' of configuration line 7 holds no entry of a "
                   "state file (state, lineshape, molecule, isotopologue, abundance) and is not "
                   "read as one\n"
                 : "";
    const auto plain = scratch::qvband({"--quiet", "--j", "0:2"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, note);
    EXPECT_EQ(fields_of(lines_of(dir.read("band.csv"))[1]).back(), "0");
    EXPECT_NE(plain.out.find(" lines of upper state 1, J = 0..2, in band.csv\n"),
              std::string::npos);
    const auto r =
        scratch::qvband({"--quiet", "--j", "0:2", "--hitran", "b.par", "--gamma-air", "0.1",
                         "--gamma-self", "0.5", "--n-air", "0.7", "--delta-air", "0"},
                        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string why = old_file ? "'weights.dat' of configuration line 7 holds no entry of a "
                                       "state file (state, lineshape, molecule, isotopologue, "
                                       "abundance) and is not read as one"
                                     : "the state file 'states.dat' of configuration line 7 "
                                       "does not exist";
    EXPECT_EQ(r.err, note + "qvband: note: " + why +
                         " (docs/states.md): the global quanta of the HITRAN records are blank\n");
    for (const std::string& rec : lines_of(dir.read("b.par"))) {
      EXPECT_EQ(columns(rec, 68, 97), std::string(30, ' '));
      EXPECT_EQ(columns(rec, 36, 45), ".10000.500");
      EXPECT_EQ(columns(rec, 56, 67), "0.700.000000");
    }
  }
}

// A state file's names in the CSV and the summary; molecule, isotopologue and abundance
// from the file, the options before them.
TEST(QvbandHitran, StateFileNamesAndNumbers) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("states.dat",
            "molecule 1\nisotopologue 4\nabundance 0.5\nstate 0 0 0 0 \"ground, (000)\"\n"
            "lineshape all gamma_air 0.1 gamma_self 0.4 n_air 0.7 delta_air -0.01\n");
  auto r = scratch::qvband({"--quiet", "--j", "0:2", "--hitran", "b.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "qvband: note: the state file 'states.dat' gives no quanta of state 1: its "
            "global quanta in the HITRAN records are blank\n");
  const std::vector<std::string> rows = lines_of(dir.read("band.csv"));
  const auto ends_with = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(ends_with(rows[0], ",moment2_D2,name_up,name_low")) << rows[0];
  EXPECT_TRUE(ends_with(rows[1], ",1,\"ground, (000)\"")) << rows[1];
  const std::string first = lines_of(dir.read("b.par"))[0];
  EXPECT_EQ(columns(first, 1, 3), " 14");
  EXPECT_EQ(columns(first, 68, 97), std::string(15, ' ') + "          0 0 0");
  const double half = number_at(first, 16, 25);
  r = scratch::qvband(
      {"--quiet", "--j", "0:2", "--hitran", "b.par", "--hitran-id", "1,1", "--abundance", "1"},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(columns(lines_of(dir.read("b.par"))[0], 1, 3), " 11");
  EXPECT_NEAR(number_at(lines_of(dir.read("b.par"))[0], 16, 25) / half, 2, 2e-3);
}

// --partition: Q(T) of the levels, the example's Q(296) against the TIPS-2017 value of
// H2(16)O, 174.5812 (R. R. Gamache et al., JQSRT 203 (2017) 70), to 0.05 %.
TEST(QvbandPartition, TheExampleAgainstTips2017) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto r = scratch::qvband({"--partition", "296,200"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "\n<par.dat> loaded\n");
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0].substr(0, 2), "# ");
  EXPECT_EQ(out[1], "T_K,Q_rot,Q_vib,Q,last_J");
  const std::vector<std::string> at296 = fields_of(out[2]);
  ASSERT_EQ(at296.size(), 5u);
  EXPECT_EQ(at296[0], "296");
  EXPECT_NEAR(std::stod(at296[3]) / 174.5812, 1, 5e-4);
  // The parts: the rotational sum over J <= 35 worked by hand (174.5063) and the
  // vibrational factor 1 + exp(-c2 1594.75/296).
  EXPECT_NEAR(std::stod(at296[1]), 174.5063, 1e-3);
  EXPECT_NEAR(std::stod(at296[2]), 1 + std::exp(-kC2 * 1594.7463 / 296), 1e-8);
  EXPECT_EQ(fields_of(out[3])[0], "200");
  EXPECT_FALSE(dir.has("band.csv"));
}

// The suite's intensity at T with Q(T) of the levels, by hand, for two lines of the nu2
// example with a rigid ground state (A, B, C only: a series that converges at 1000 K):
//   S(T) = 11.18340 (273.15/T) g_ns M2 nu exp(-c2 E''/T) (1 - exp(-c2 nu/T)) / Q(T),
// nu and M2 as the CSV prints them, E'' and Q(T) worked apart from the suite: the rigid
// rotor's levels of J = 4 from the 9 x 9 matrix of A Ja^2 + B Jb^2 + C Jc^2 in the
// symmetric-top basis, and Q(T) the sum over J = 0..119 with the weights 1 and 3 times
// 1 + exp(-c2 1594.7463/T).
TEST(QvbandTemperature, TwoLinesAtThreeTemperaturesByHand) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  std::string ground = "0\n27.8794957\n14.5220084\n9.2777691\n";
  for (int i = 4; i < 33; ++i) ground += "0\n";
  dir.write("ground.par", ground);
  struct Case {
    double t, q;
  } cases[] = {{200, 96.94807894399737}, {296, 173.35237636688876}, {1000, 1171.8866043824933}};
  struct Expected {
    const char* quanta;  // J' Ka' Kc' J'' Ka'' Kc''
    double e_lower, g;
  } lines[] = {{"1,1,1,0,0,0", 0, 1}, {"3,1,2,4,4,1", 494.67024255, 3}};
  for (const Case& c : cases) {
    const std::string t = std::to_string(static_cast<int>(c.t));
    const auto r =
        scratch::qvband({"--quiet", "--j", "0:3", "--min-intensity", "0", "--temperature", t}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary says which Q it took.
    EXPECT_NE(r.out.find(", intensities at " + t + " K with Q(" + t + " K) = "), std::string::npos)
        << r.out;
    int seen = 0;
    for (const std::string& row : lines_of(dir.read("band.csv"))) {
      const std::vector<std::string> f = fields_of(row);
      for (const Expected& l : lines) {
        if (row.compare(2, std::string(l.quanta).size(), l.quanta) != 0) continue;
        ++seen;
        const double nu = std::stod(f[7]), m2 = std::stod(f[11]);
        EXPECT_NEAR(std::stod(f[9]), l.e_lower, 2e-5);
        const double s = kIntensityConstant * 273.15 / c.t * l.g * m2 * nu *
                         std::exp(-kC2 * l.e_lower / c.t) * -std::expm1(-kC2 * nu / c.t) / c.q;
        EXPECT_NEAR(std::stod(f[8]) / s, 1, 2e-6) << t << " K: " << row;
      }
    }
    EXPECT_EQ(seen, 2) << t;
  }
  // Without --temperature the band file's temperature and partition sum, as before.
  const auto plain = scratch::qvband({"--quiet", "--j", "0:3", "--min-intensity", "0"}, dir);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("intensities at"), std::string::npos);
}

// --temperature 296 against the band file's 296 K and partition sum 174.58, line by line:
// the ratio of the partition sums and of the constants (11.18340 and c2 = 1.438776877 cm K
// against the legacy 11.18326 and 1.438833 cm K).
TEST(QvbandTemperature, At296KAsTheBandFileButForQAndTheConstants) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  ASSERT_EQ(scratch::qvband({"--quiet", "--csv", "band.csv"}, dir).status, 0);
  const auto r = scratch::qvband({"--quiet", "--temperature", "296", "--csv", "t.csv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("Q(296 K) = ");
  ASSERT_NE(at, std::string::npos);
  const double q = std::stod(r.out.substr(at + 11));
  const std::vector<std::string> a = lines_of(dir.read("band.csv")),
                                 b = lines_of(dir.read("t.csv"));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 1; i < a.size(); ++i) {
    const std::vector<std::string> fa = fields_of(a[i]), fb = fields_of(b[i]);
    const double nu = std::stod(fa[7]), e = std::stod(fa[9]);
    const double constants = kIntensityConstant / 11.18326 * std::exp((1.438833 - kC2) * e / 296) *
                             -std::expm1(-kC2 * nu / 296) / -std::expm1(-1.438833 * nu / 296);
    EXPECT_NEAR(std::stod(fb[8]) / std::stod(fa[8]) / (174.58 / q * constants), 1, 2e-6) << a[i];
  }
}

// Bad input: one message on standard error, status 1, and no file written or changed.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* states;  // the state file's text; nullptr: the example's; "": none
  const char* err;     // the message after "qvband: "
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class QvbandHitranBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(QvbandHitranBadInput, OneMessageAndNothingWritten) {
  const BadCase& c = GetParam();
  Dir dir;
  dir.copy_example("h2o-nu2");
  if (c.states && *c.states) dir.write("states.dat", c.states);
  if (c.states && !*c.states) fs::remove(dir.path / "states.dat");
  std::map<std::string, std::string> before;
  for (const std::string& f : dir.files()) before[f] = dir.read(f);
  std::vector<std::string> args = {"--quiet", "--j", "0:3"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = scratch::qvband(args, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("qvband: ") + c.err + "\n");
  std::map<std::string, std::string> after;
  for (const std::string& f : dir.files()) after[f] = dir.read(f);
  EXPECT_TRUE(after == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QvbandHitranBadInput,
    ::testing::Values(
        BadCase{"LineShapeUnknown",
                {"--hitran", "b.par"},
                "state 0 0 0 0\nstate 1 0 1 0\nlineshape 1 gamma_air 0.1 n_air 0.7\n",
                "the HITRAN records need the line shape of every band, and these values are not "
                "known: gamma_self, delta_air of band 1; give --gamma-self, --delta-air (the same "
                "for every band), or 'lineshape' entries in the state file 'states.dat' "
                "(docs/states.md); a value 0 is written only when it is given"},
        BadCase{"NoStateFileForTheLineShape",
                {"--hitran", "b.par", "--gamma-air", "0.1"},
                "",
                "the HITRAN records need the line shape of every band, and these values are not "
                "known: gamma_self, n_air, delta_air of band 1; give --gamma-self, --n-air, "
                "--delta-air (the same for every band), or 'lineshape' entries in a state file "
                "(docs/states.md); a value 0 is written only when it is given"},
        BadCase{"StateFileThatDoesNotParse",
                {},
                "state 0 0 0 0\nstate 1 0 1\n",
                "states.dat:2: state 1: expected 'state N v1 v2 v3 [NAME]' or 'state N "
                "\"QUANTA\" [NAME]'"},
        BadCase{"StateBeyondTheBandFile",
                {},
                "state 0 0 0 0\nstate 2 0 2 0\n",
                "states.dat:2: state 2: the band file has only 1 upper state"},
        BadCase{"OutputOverTheStateFile",
                {"--csv", "states.dat"},
                nullptr,
                "--csv 'states.dat' is the state file 'states.dat', an input of the run; choose "
                "another name"},
        BadCase{"NegativeWidth",
                {"--hitran", "b.par", "--gamma-air", "-0.1"},
                nullptr,
                "--gamma-air '-0.1': expected a number of 0 or more"},
        BadCase{"HitranOptionWithoutHitran",
                {"--n-air", "0.7"},
                nullptr,
                "--n-air applies to the HITRAN records; give --hitran FILE"},
        BadCase{"Abundance",
                {"--hitran", "b.par", "--abundance", "1.5"},
                nullptr,
                "--abundance '1.5': expected a number above 0 and not above 1"},
        BadCase{"Temperature",
                {"--temperature", "-3"},
                nullptr,
                "--temperature '-3': expected a temperature in K above 0"},
        BadCase{"TemperatureWhereTheGroundSeriesDiverges",
                {"--temperature", "1000"},
                nullptr,
                "--temperature 1000: the partition function at 1000 K does not converge: the "
                "ground-state level J = 44, Ka = 0, Kc = 44: energy 8912.954368 cm-1 lies below "
                "9084.991409 cm-1, the least a level of J = 44 of its state can have (its level "
                "of J = 0, 0.000000 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.27777 cm-1): the "
                "series of the ground-state constants diverges there, before the sum over J has "
                "converged to 1e-12 of itself; a lower temperature, or constants that hold to "
                "higher J, are needed"},
        BadCase{"PartitionList",
                {"--partition", "296,,200"},
                nullptr,
                "--partition '296,,200': expected temperatures in K above 0, separated by "
                "commas, e.g. 200,296,1000"},
        BadCase{"PartitionAndAFile",
                {"--partition", "296", "--svg", "b.svg"},
                nullptr,
                "--partition prints the partition function and writes no line list; --svg does "
                "not apply"}),
    [](const ::testing::TestParamInfo<BadCase>& c) { return std::string(c.param.name); });

}  // namespace
