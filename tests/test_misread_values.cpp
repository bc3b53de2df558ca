// Values that the readers take as the file format says, but that their writer probably
// meant otherwise, are pointed out on standard error; the values and the outputs stay
// exactly those of the file with the values written as they were read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

const char* const kOutputs[] = {"levels.dat", "dif.tmp", "calc.res"};

// The text with its i-th white-space-delimited token (from 0) replaced.
std::string with_token(const std::string& text, int i, const std::string& token) {
  std::size_t p = 0;
  for (int k = 0;; ++k) {
    p = text.find_first_not_of(" \t\r\n", p);
    const std::size_t e = std::min(text.find_first_of(" \t\r\n", p), text.size());
    if (k == i) return text.substr(0, p) + token + text.substr(e);
    p = e;
  }
}

struct Case {
  const char* what;
  const char* file;      // the file changed
  std::string misread;   // its text with the doubtful values
  std::string as_read;   // its text with the values written as they are read
  std::string warnings;  // standard error of the run (after "qvcalc: warning: ")
};

std::string file_text(const char* name) {
  return scratch::read_file(std::filesystem::path(QV_EXAMPLES_DIR) / "h2o-nu2" / name);
}

TEST(MisreadValues, WarnedOnceEachWithValuesAsRead) {
  const std::string upper = file_text("upper.par"), ground = file_text("ground.par"),
                    band = file_text("band.dat"), conf = file_text("zrnconf.qv5");
  const std::string up = "upper-state parameter file 'upper.par' (configuration line 3): ";
  const std::string gr = "ground-state parameter file 'ground.par' (configuration line 4): ";
  const std::string bd = "band file 'band.dat' (configuration line 5): ";
  std::string many_bad, many_zero;
  for (int i = 0; i < 13; ++i) {
    many_bad += "x" + std::to_string(i) + "\n";
    many_zero += "0\n";
  }
  std::string many_warnings;
  for (int i = 0; i < 10; ++i)
    many_warnings +=
        "qvcalc: warning: " + up + "value " + std::to_string(i + 1) + " 'x" + std::to_string(i) +
        "' read as 0: not a number: the file holds numbers only (no comments), and every word "
        "counts as a value\n";
  many_warnings += "qvcalc: warning: " + up + "3 more warnings like these\n";
  std::string conf14 = conf, conf14_as_read = conf;
  conf14.replace(conf14.find("0 20\n"), 5, "0 20   J range\n");
  conf14_as_read.replace(conf14_as_read.find("0 20\n"), 5, "0 20\n0\n");
  std::string gfun = conf, watson_gfun = conf;
  gfun.replace(gfun.find("Watson     "), 11, "G-functions");

  const std::vector<Case> cases = {
      {"Fortran exponent", "upper.par", with_token(upper, 10, "-2D-05"),
       with_token(upper, 10, "-2"),
       "qvcalc: warning: " + up +
           "value 11 '-2D-05' read as -2: Fortran D exponents are not understood, write E\n"},
      {"comma decimal", "ground.par", with_token(ground, 4, "0,0322039868"),
       with_token(ground, 4, "0"),
       "qvcalc: warning: " + gr +
           "value 5 '0,0322039868' read as 0: a comma is not a decimal point, write '.'\n"},
      {"text after a number", "ground.par", with_token(ground, 1, "27.88cm-1"),
       with_token(ground, 1, "27.88"),
       "qvcalc: warning: " + gr +
           "value 2 '27.88cm-1' read as 27.88: the text after the number is ignored\n"},
      {"hexadecimal", "ground.par", with_token(ground, 20, "0x10"), with_token(ground, 20, "16"),
       "qvcalc: warning: " + gr +
           "value 21 '0x10' read as 16: hexadecimal numbers are not plain decimals\n"},
      {"comment line shifts every later value", "upper.par",
       with_token(upper, 14, "\n# (010)\n3e-06"), with_token(upper, 14, "0 0 3e-06"),
       "qvcalc: warning: " + up +
           "value 15 '#' read as 0: not a number: the file holds numbers only (no "
           "comments), and every word counts as a value\n"
           "qvcalc: warning: " +
           up +
           "value 16 '(010)' read as 0: not a number: the file holds numbers only (no "
           "comments), and every word counts as a value\n"},
      {"at most 10 warnings a file", "upper.par", many_bad, many_zero, many_warnings},
      {"band moment", "band.dat", with_token(band, 11, "1,245e-1"), with_token(band, 11, "1"),
       "qvcalc: warning: " + bd +
           "moment 1 of band 1 '1,245e-1' read as 1: a comma is not a decimal point, write '.'\n"},
      {"comment after line 14", "zrnconf.qv5", conf14, conf14_as_read,
       "qvcalc: warning: configuration file 'zrnconf.qv5': line 14: the text 'J range' after its "
       "two integers "
       "is read as line 15, so the smallest intensity kept is read from it as 0 and every later "
       "line moves up by "
       "one (give line 14 no comment)\n"},
      // beta is constant 38: with 16 constants per state it is 0, and G(K) = K^2.
      {"G-functions without beta", "zrnconf.qv5", gfun, conf,
       "qvcalc: warning: " + bd +
           "numb_diag = 16 holds no constant 38, the beta of the G-functions model: "
           "beta is 0 for every state, and the levels are those of the Watson model\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir doubtful, plain;
    doubtful.copy_example("h2o-nu2");
    plain.copy_example("h2o-nu2");
    doubtful.write(c.file, c.misread);
    plain.write(c.file, c.as_read);
    const auto r = scratch::qvcalc({"1", "2"}, doubtful);
    const auto p = scratch::qvcalc({"1", "2"}, plain);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(r.err, c.warnings);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(r.out, p.out);
    for (const char* f : kOutputs) EXPECT_EQ(doubtful.read(f), plain.read(f)) << f;
    // qvband with --lenient reads with the same code and says the same.
    const auto band_run = scratch::qvband({"--lenient", "--j", "0:2", "--csv", "b.csv"}, doubtful);
    EXPECT_EQ(band_run.status, 0);
    std::string as_qvband = c.warnings;
    for (std::size_t k = as_qvband.find("qvcalc:"); k != std::string::npos;
         k = as_qvband.find("qvcalc:", k))
      as_qvband.replace(k, 7, "qvband:");
    EXPECT_EQ(band_run.err, as_qvband);
    // Without it, the first doubtful value is refused with the same words, and nothing is
    // written; the one warning that is not about a value read stays a warning.
    const auto strict = scratch::qvband({"--j", "0:2", "--csv", "strict.csv"}, doubtful);
    const bool about_a_value = c.warnings.find("holds no constant 38") == std::string::npos;
    if (about_a_value) {
      const std::string first = c.warnings.substr(0, c.warnings.find('\n'));
      EXPECT_EQ(strict.status, 1);
      EXPECT_EQ(strict.err, "qvband: " + first.substr(std::string("qvcalc: warning: ").size()) +
                                "; give --lenient to read the files as qvcalc does\n");
      EXPECT_FALSE(doubtful.has("strict.csv"));
    } else {
      EXPECT_EQ(strict.status, 0);
      EXPECT_EQ(strict.err, as_qvband);
    }
  }
  {
    // A header integer with more after it: the rest is the next header value, here a
    // partition sum of 0, which ends the run; the warning says why.
    Dir d;
    d.copy_example("h2o-nu2");
    d.write("band.dat", with_token(band, 3, "9.0"));
    const auto r = scratch::qvcalc({"1", "2"}, d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvcalc: warning: " + bd +
                         "header value 4 (numb_res) '9.0' read as 9: an integer is "
                         "expected; the rest of the word, '.0', is read as the next value\n"
                         "qvcalc: " +
                         bd + "the partition sum is 0\n");
  }
  // The first of these: 2 0 2 of (010) moves from 1664.96 to 1549.65 cm-1 (the value as
  // read, H_KJ = -2 cm-1 instead of -2e-5 cm-1).
  Dir d;
  d.copy_example("h2o-nu2");
  ASSERT_EQ(scratch::qvcalc({"1", "2"}, d).status, 0);
  EXPECT_NE(d.read("levels.dat").find(" 2  0  2     1664.96"), std::string::npos)
      << d.read("levels.dat");
  d.write("upper.par", cases[0].misread);
  ASSERT_EQ(scratch::qvcalc({"1", "2"}, d).status, 0);
  EXPECT_NE(d.read("levels.dat").find(" 2  0  2     1549.64832"), std::string::npos)
      << d.read("levels.dat");
}

}  // namespace
