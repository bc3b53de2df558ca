// The qvfit program end to end: the example fit of the water ground state, the outputs
// in the layout of the inputs, and every bad input refused with its message, status 1
// and no file written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

const char* const kGround15 = "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ";

scratch::Result qvfit(const std::vector<std::string>& args, const scratch::Dir& dir) {
  return scratch::run(QV_QVFIT_EXE, args, dir.path);
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// The 35 observed (000) term values of J <= 5 from a rigid-rotor start (every
// distortion constant 0): the fit comes back to the constants of the shipped
// ground-state file, each within its standard error, with the rms of that fit.
TEST(QvfitExample, GroundStateOfWaterFromARigidRotorStart) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const std::vector<double> shipped = numbers(dir.read("ground.par"));
  std::string start;
  for (int i = 0; i < 33; ++i)
    start +=
        (i < 4 ? std::to_string(shipped[static_cast<std::size_t>(i)]) : std::string("0")) + "\n";
  dir.write("ground.par", start);
  const auto before = dir.read("ground.par");
  const auto r = qvfit({"--quiet", "--free", kGround15, "--json", "fit.json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("ground.par"), before);  // the input stays
  ASSERT_TRUE(dir.has("ground.par.fit"));
  EXPECT_FALSE(dir.has("upper.par.fit"));  // no upper-state constant was free
  const std::string json = dir.read("fit.json");
  const std::regex rms("\"rms\": ([0-9.eE+-]+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, rms));
  EXPECT_NEAR(std::stod(m[1]), 0.0064, 0.0005);
  const std::regex constant(
      "\"name\": \"([A-Za-z]+)\", \"state\": 0, \"start\": [^,]+, \"value\": ([^,]+), \"error\": "
      "([^,]+),");
  const std::vector<double> fitted = numbers(dir.read("ground.par.fit"));
  int seen = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), constant);
       it != std::sregex_iterator(); ++it) {
    const int index = seen + 1;  // A ... hJ are indices 1 ... 15
    const double value = std::stod((*it)[2]), error = std::stod((*it)[3]);
    EXPECT_LT(std::fabs(value - shipped[static_cast<std::size_t>(index)]), error) << (*it)[1];
    EXPECT_EQ(fitted[static_cast<std::size_t>(index)], value) << (*it)[1];
    ++seen;
  }
  EXPECT_EQ(seen, 15);
  // The written file is a ground-state file: 33 values, the layout of the input.
  EXPECT_EQ(fitted.size(), 33u);
  const std::string text = dir.read("ground.par.fit");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
}

TEST(QvfitExample, NoConvergenceWritesTheBestConstantsAndEndsWithStatusTwo) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  std::string start = "0\n27\n14\n9\n";
  for (int i = 4; i < 33; ++i) start += "0\n";
  dir.write("ground.par", start);
  const auto r = qvfit({"--quiet", "--max-iter", "1", "--free", kGround15}, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(dir.has("ground.par.fit"));
  EXPECT_NE(dir.read("nu2.out").find("WARNING: the constants written are the best found so far"),
            std::string::npos);
}

TEST(QvfitExample, DuplicatesAreWarnedAndKept) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("extra.lin", "0 1 0 1 23.7944\n");
  const auto r = qvfit({"--quiet", "--free", "0:A,B,C", "observed.lin", "extra.lin"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qvfit: warning: extra.lin:1: duplicate of observed.lin:4 (both kept)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(dir.read("nu2.out").find("36 data"), std::string::npos);
}

// Each bad input: status 1, one message on stderr that starts "qvfit: " and names the
// fault, and no file written.
TEST(QvfitBadInput, RefusedBeforeAnyFileIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* obs;  // observation file "obs.lin" when not null
    const char* message;
  } cases[] = {
      {"malformed line",
       {"--free", "0:A", "obs.lin"},
       "0 1 0 1 23.79\n0 1 0\n",
       "qvfit: obs.lin:2: 3 columns"},
      {"label that does not exist",
       {"--free", "0:A", "obs.lin"},
       "0 2 2 2 70.09\n",
       "qvfit: obs.lin:1: level 2 2 2 does not exist"},
      {"state beyond the band file",
       {"--free", "0:A", "obs.lin"},
       "2 1 0 1 23.79\n",
       "qvfit: obs.lin:1: state 2 is beyond the band file"},
      {"uncertainty <= 0",
       {"--free", "0:A", "obs.lin"},
       "0 1 0 1 23.79 0\n",
       "qvfit: obs.lin:1: the uncertainty 0 is not a positive number"},
      {"unknown constant",
       {"--free", "0:A,Bx"},
       nullptr,
       "qvfit: --free '0:A,Bx': unknown constant 'Bx'"},
      {"outside numb_diag", {"--free", "1:LK"}, nullptr, "outside numb_diag = 16"},
      {"beta with numb_diag < 39",
       {"--free", "1:beta"},
       nullptr,
       "constant beta (index 38) is outside numb_diag = 16"},
      {"pair of a single state", {"--free", "2/1:b0"}, nullptr, "there is no state 2"},
      {"no free constant", {}, nullptr, "qvfit: no free constant"},
      {"fewer data than free",
       {"--free", kGround15, "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: 1 data for 15 free constants"},
      {"output over an input",
       {"--free", "0:A", "--out-ground", "ground.par"},
       nullptr,
       "qvfit: --out-ground 'ground.par' is the ground-state parameter file 'ground.par', an "
       "input of the run; give --in-place to replace it with the fitted values"},
      {"fitted upper file over the ground file",
       {"--free", "1:A", "--in-place", "--out", "ground.par"},
       nullptr,
       "qvfit: --out 'ground.par' is the ground-state parameter file 'ground.par', an input of "
       "the run; choose another name"},
      {"report over an input",
       {"--free", "0:A", "--report", "observed.lin"},
       nullptr,
       "qvfit: --report 'observed.lin' is the observation file 'observed.lin', an input of the "
       "run; choose another name"},
      // An observation file not read by this run (the observation file forgotten, its name
      // taken as the option's value) is never replaced either.
      {"report over an observation file",
       {"--free", "0:A", "--report", "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: --report 'obs.lin' would replace a file that reads as observations; choose "
       "another name"},
      {"figure over an observation file",
       {"--free", "0:A", "--svg", "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: --svg 'obs.lin' would replace a file that reads as observations"},
      {"report in a missing directory (nothing else written)",
       {"--free", "0:A", "--report", "/nonexistent/r"},
       nullptr,
       "qvfit: cannot create '/nonexistent/r': No such file or directory"},
      {"an option's value missing",
       {"--free", "0:A", "--report", "--quiet"},
       nullptr,
       "qvfit: option '--report' needs a value"},
      {"a short option", {"--free", "0:A", "-q"}, nullptr, "qvfit: unknown option '-q'"},
      {"unknown option", {"--free", "0:A", "--bogus"}, nullptr, "qvfit: unknown option '--bogus'"},
      {"bad loss", {"--free", "0:A", "--loss", "l2"}, nullptr, "qvfit: --loss 'l2'"},
      {"bad control line",
       {"--control", "obs.lin"},
       "0:A,B\n# fine\n0:A,Q\n",
       "qvfit: obs.lin:3: unknown constant 'Q'"},
      {"missing observation file",
       {"--free", "0:A", "none.lin"},
       nullptr,
       "qvfit: none.lin: cannot open"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    dir.copy_example("h2o-nu2");
    if (c.obs) dir.write("obs.lin", c.obs);
    const auto files = dir.files();
    const auto r = qvfit(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("qvfit: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(dir.files(), files) << c.name;
  }
}

// With --in-place the fitted constants replace those of the input file, in its layout.
TEST(QvfitOutputs, InPlaceReplacesTheParameterFileInItsLayout) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const std::string before = dir.read("ground.par");
  const auto r = qvfit({"--quiet", "--in-place", "--out-ground", "ground.par", "--free", "0:A,B,C",
                        "--svg", "fit.svg"},
                       dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = dir.read("ground.par");
  EXPECT_NE(after, before);
  // Lines 1 and 5..33 unchanged, byte for byte.
  std::istringstream a(after), b(before);
  std::string la, lb;
  for (int line = 1; std::getline(a, la) && std::getline(b, lb); ++line)
    if (line == 1 || line > 4) {
      EXPECT_EQ(la, lb) << line;
    }
  EXPECT_NE(dir.read("fit.svg").find("<svg"), std::string::npos);
  EXPECT_NE(dir.read("fit.svg").find("ground state"), std::string::npos);
}

// Lines and term values together, the free constants from a control file, one spoiled
// term value flagged by --reject and left out by --second-pass.
TEST(QvfitOutputs, ControlFileRejectionAndASecondPass) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  std::string obs = dir.read("observed.lin");
  obs += "0 2 0 2 70.5908 # 0.5 cm-1 off: 70.0908 observed\n";
  // Lines of the (010) band computed from the shipped constants (qvcalc 1 1: upper
  // level 1 0 1 at 1618.555 cm-1 less the ground levels 0 0 0 and 1 1 1).
  obs += "1 1 0 1  0 0 0  1618.5553 0.01\n1 1 0 1  1 1 1  1581.4180 0.01\n";
  dir.write("both.lin", obs);
  dir.write("free.ctl",
            "# the rotational constants\n0:A,B,C\n\n0:DK,DJK,DJ,dK,dJ  # quartic\n1:E\n");
  const auto r = qvfit({"--quiet", "--control", "free.ctl", "--reject", "5", "--second-pass",
                        "--json", "f.json", "both.lin"},
                       dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("second pass without 1 flagged data"), std::string::npos) << r.err;
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find("9 free constants, 37 data (35 term values, 2 lines)"), std::string::npos)
      << report.substr(0, 300);
  EXPECT_NE(report.find("left out of this fit"), std::string::npos);
  EXPECT_NE(report.find("rejected"), std::string::npos);
  EXPECT_TRUE(dir.has("upper.par.fit"));  // state 1's E was free
  EXPECT_TRUE(dir.has("ground.par.fit"));
  // Only the term value of state 1 changes in the upper-state file: token 0.
  const auto in = numbers(dir.read("upper.par")), out = numbers(dir.read("upper.par.fit"));
  ASSERT_EQ(in.size(), out.size());
  for (std::size_t k = 1; k < in.size(); ++k) EXPECT_EQ(in[k], out[k]) << k;
  EXPECT_NEAR(out[0], 1594.7463, 0.01);
}

// Term values of both states from lines alone are one direction: reported, and with
// --auto-fix one of them is fixed and the fit goes on.
TEST(QvfitOutputs, IllDeterminedConstantsAreReportedAndFixedOnRequest) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("lines.lin",
            "1 1 0 1  0 0 0  1618.5553\n1 1 0 1  1 1 1  1581.4180\n1 1 1 1  1 0 1  1611.18\n"
            "1 2 1 2  1 0 1  1651.2\n1 0 0 0  1 0 1  1570.9\n");
  const std::vector<std::string> base = {"--quiet", "--free", "1:E,A",
                                         "--free",  "0:E",    "lines.lin"};
  auto r = qvfit(base, dir);
  EXPECT_NE(dir.read("nu2.out").find("Ill-determined constants\n  singular value"),
            std::string::npos)
      << dir.read("nu2.out").substr(0, 1500);
  auto args = base;
  args.push_back("--auto-fix");
  r = qvfit(args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qvfit: fixed "), std::string::npos) << r.err;
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find("warning: fixed "), std::string::npos);
  EXPECT_NE(report.find("Ill-determined constants\n  none"), std::string::npos)
      << report.substr(0, 1500);
}

}  // namespace
