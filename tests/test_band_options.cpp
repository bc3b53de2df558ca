// The shared command-line vocabulary of qvband, qvspec and qvfit: what each value is
// read as, and the exact message of each refusal (the programs print it after their
// prefix, and their end-to-end tests compare it whole).
#include "band/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text/format.h"

namespace {

std::string message_of(void (*f)(const std::string&), const std::string& text) {
  try {
    f(text);
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "";
}

TEST(BandOptions, IntegersFillTheWholeTextWithinTheirBounds) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } const cases[] = {{"0", true, 0},   {"+7", true, 7},   {"-3", true, -3},
                     {"10", true, 10}, {"11", false, 0},  {"-4", false, 0},
                     {"", false, 0},   {" 5", false, 0},  {"5 ", false, 0},
                     {"5x", false, 0}, {"0x5", false, 0}, {"9999999999999999999", false, 0}};
  for (const Case& c : cases) {
    int v = 12345;
    EXPECT_EQ(band::parse_int(c.text, -3, 10, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
  }
}

TEST(BandOptions, RealsAreFiniteAndFillTheWholeText) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } const cases[] = {{"2.5", true, 2.5}, {"-1e-3", true, -1e-3}, {".5", true, 0.5},
                     {"inf", false, 0},  {"nan", false, 0},      {"1e999", false, 0},
                     {"", false, 0},     {" 1", false, 0},       {"1,5", false, 0}};
  for (const Case& c : cases) {
    double x = 0;
    EXPECT_EQ(band::parse_real(c.text, x), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(x, c.value) << c.text;
    }
  }
  EXPECT_EQ(band::without_leading_space(" \t\n12"), "12");
  EXPECT_EQ(band::without_leading_space("   "), "");
}

TEST(BandOptions, StateListsAreSortedWithoutRepeats) {
  EXPECT_EQ(band::parse_states("3,1-2,2"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(band::parse_states("5-7,1"), (std::vector<int>{1, 5, 6, 7}));
  EXPECT_EQ(band::parse_states("4-4"), (std::vector<int>{4}));
  EXPECT_EQ(band::parse_states("1-1001").size(), 1001u);
  // The short form of the messages and headers is read again as the same list.
  const struct {
    std::vector<int> states;
    const char* text;
  } written[] = {{{1}, "1"},
                 {{1, 2}, "1,2"},
                 {{1, 2, 3}, "1-3"},
                 {{2, 4, 5, 6, 9, 10}, "2,4-6,9,10"},
                 {{1, 3, 4, 5, 7}, "1,3-5,7"}};
  for (const auto& w : written) {
    EXPECT_EQ(qv::ranges_text(w.states), w.text);
    EXPECT_EQ(band::parse_states(w.text), w.states) << w.text;
  }
}

TEST(BandOptions, RefusedValuesSayWhy) {
  const auto states = [](const std::string& t) { band::parse_states(t); };
  const auto j = [](const std::string& t) {
    int a, b;
    band::parse_j_range(t, a, b);
  };
  const auto intensity = [](const std::string& t) { band::parse_min_intensity(t); };
  const auto precision = [](const std::string& t) { band::parse_precision(t); };
  const auto jobs = [](const std::string& t) { band::parse_jobs(t); };
  const std::string list = "expected state numbers or ranges separated by commas, e.g. 1,3-4";
  struct Case {
    void (*f)(const std::string&);
    const char* text;
    std::string message;
  } const cases[] = {
      {states, "1,,2", "--states '1,,2': " + list},
      {states, "a", "--states 'a': " + list},
      {states, "1-", "--states '1-': " + list},
      {states, "0", "--states '0': states are counted from 1"},
      {states, "-2", "--states '-2': states are counted from 1"},
      {states, "3-1", "--states '3-1': range 3-1 runs backwards"},
      {states, "1-1002", "--states '1-1002': range 1-1002 is beyond any band file"},
      {j, "3", "--j '3': expected FIRST:LAST, two integers of 0 or more"},
      {j, "-1:3", "--j '-1:3': expected FIRST:LAST, two integers of 0 or more"},
      {j, "0:1000001", "--j '0:1000001': expected FIRST:LAST, two integers of 0 or more"},
      {j, "5:2", "--j '5:2': FIRST is greater than LAST"},
      {intensity, "1e39", "--min-intensity '1e39': expected a number"},
      {intensity, "x", "--min-intensity 'x': expected a number"},
      {precision, "quad", "--precision 'quad': expected single or double"},
      {jobs, "0", "--jobs '0': expected a number of threads from 1 to 1024"},
      {jobs, "1025", "--jobs '1025': expected a number of threads from 1 to 1024"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.f, c.text), c.message) << c.text;
}

// Each command line read option by option: the options as "name=value" joined by
// spaces, or the message of the first refusal.
std::string scanned(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const int argc = static_cast<int>(argv.size());
  std::string seen;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string name, value;
      band::next_option(argc, argv.data(), i, {"--help", "--quiet"}, {"--j", "--csv"}, "prog", name,
                        value);
      seen += (seen.empty() ? "" : " ") + name + "=" + value;
    }
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return seen;
}

TEST(BandOptions, CommandLinesReadOptionByOption) {
  struct Case {
    std::vector<std::string> args;
    const char* result;
  } const cases[] = {
      {{"-h", "--quiet", "--j", "1:2", "--csv=a=b.csv"}, "--help= --quiet= --j=1:2 --csv=a=b.csv"},
      {{"--csv="}, "--csv="},
      {{"--j", "--quiet"}, "--j=--quiet"},
      {{"--j"}, "option '--j' needs a value"},
      {{"--quiet=1"}, "option '--quiet' takes no value"},
      {{"--jj=1"}, "unknown option '--jj' (see prog --help)"},
      {{"---j"}, "unknown option '---j' (see prog --help)"},
      {{"-x"}, "unknown option '-x' (see prog --help)"},
      {{"-h=1"}, "unknown option '-h=1' (see prog --help)"},
      {{"-"}, "unexpected argument '-' (see prog --help)"},
      {{"file.csv"}, "unexpected argument 'file.csv' (see prog --help)"},
      {{"--bad", "-x"}, "unknown option '--bad' (see prog --help)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.args), c.result) << c.result;
}

TEST(BandOptions, ValuesAsReadAndTheCores) {
  int a = -1, b = -1;
  band::parse_j_range("2:40", a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 40);
  // The threshold is the float nearest the decimal, as the configured one.
  EXPECT_EQ(band::parse_min_intensity("1e-25"), 1e-25f);
  EXPECT_TRUE(band::parse_precision("double"));
  EXPECT_FALSE(band::parse_precision("single"));
  EXPECT_EQ(band::parse_jobs("7"), 7);
  EXPECT_EQ(band::jobs_or_cores(3), 3);
  EXPECT_GE(band::jobs_or_cores(0), 1);
}

TEST(BandOptions, OneFileUnderTwoNames) {
  const std::string dir = ::testing::TempDir() + "qv_band_options";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/sub");
  std::ofstream(dir + "/a.dat") << "x";
  std::ofstream(dir + "/b.dat") << "x";
  std::filesystem::create_symlink(dir + "/a.dat", dir + "/link.dat");
  EXPECT_TRUE(band::same_existing_file(dir + "/a.dat", dir + "/sub/../a.dat"));
  EXPECT_TRUE(band::same_existing_file(dir + "/link.dat", dir + "/a.dat"));
  EXPECT_FALSE(band::same_existing_file(dir + "/a.dat", dir + "/b.dat"));
  // A file that does not exist yet is no existing file.
  EXPECT_FALSE(band::same_existing_file(dir + "/new.dat", dir + "/new.dat"));
  std::filesystem::remove_all(dir);
}

}  // namespace
