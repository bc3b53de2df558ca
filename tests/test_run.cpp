// qvcalc run as a program in a scratch working directory: command line, the start of
// the configuration program, and the faults that end a run before any output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

// Each case is refused with status 1 and one exact message on standard error. All cases share one
// directory, so a file left by one of them would also fail the later ones.
TEST(Run, CommandLineFaults) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto before = dir.files();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "usage: qvcalc STATE J [KA KC]\n"},
      {{"1"}, "usage: qvcalc STATE J [KA KC]\n"},
      {{"x", "5"}, "qvcalc: argument 1 is not an integer: 'x'\n"},
      {{"1", ""}, "qvcalc: argument 2 is not an integer: ''\n"},
      {{"1", "-"}, "qvcalc: argument 2 is not an integer: '-'\n"},
      {{"1", "5", "a"}, "qvcalc: argument 3 is not an integer: 'a'\n"},
      {{"1", "5", "0", "9999999999"}, "qvcalc: argument 4 is not an integer: '9999999999'\n"},
      {{"1", "-1"}, "qvcalc: J = -1 is negative\n"},
      {{"0", "5"}, "qvcalc: upper state 0: states are counted from 1\n"},
      {{"2", "5"},
       "qvcalc: upper state 2 is beyond the 1 upper states of the band file 'band.dat'\n"},
      {{"1", "250"},
       "qvcalc: J = 250 with 1 upper states needs 501 levels; the level table holds 500\n"},
  };
  // 9999999999 is all digits but does not fit a 32-bit int, and is reported as not an integer. J =
  // 250 is the first J over the level table for one state: 2 x 250 + 1 = 501 levels against 500,
  // where J = 249 needs 499.
  for (const auto& c : cases) {
    const auto r = scratch::qvcalc(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.files(), before) << c.err;
  }
  // Nothing is printed before the parameter files are read.
  EXPECT_EQ(scratch::qvcalc({"1"}, dir).out, "");
  EXPECT_EQ(scratch::qvcalc({"1", "-1"}, dir).out, "");
}

TEST(Run, FaultsInTheFilesEndTheRunBeforeAnyOutput) {
  struct Case {
    std::string file, text, err;
  } cases[] = {
      {"zrnconf.qv5", "only one line\n", "qvcalc: configuration file 'zrnconf.qv5' ends before line 2\n"},
      {"band.dat", "1 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0\n",
       "qvcalc: band file 'band.dat' (configuration line 5): header value 11 (temperature) is missing or not a number\n"},
      {"band.dat", "1 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0 296 0.12 0 0\n",
       "qvcalc: band file 'band.dat' (configuration line 5): the moments of band 1 end after 3 of 8 values\n"},
  };
  // Each case spoils one file in a fresh copy, so the faults cannot add up. The first band file
  // stops after 10 header values, which makes value 11 the missing one; the second has all 11 and
  // then 3 moments of 8.
  for (const auto& c : cases) {
    Dir dir;
    dir.copy_example("h2o-nu2");
    dir.write(c.file, c.text);
    const auto before = dir.files();
    const auto r = scratch::qvcalc({"1", "3"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.files(), before);
  }
  Dir dir;
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "ground.par");
  auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qvcalc: cannot open the ground-state parameter file 'ground.par' (configuration line 4): "
            "No such file or directory\n");
  // A model keyword that matches none of the three.
  std::string conf = dir.read("zrnconf.qv5");
  // Only the case of the first letter changes, so the keyword match is case-sensitive. Were the
  // keyword not found, replace would throw and fail the test instead of running on an unchanged
  // configuration.
  conf.replace(conf.find("Watson "), 7, "watson ");
  dir.write("zrnconf.qv5", conf);
  r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qvcalc: configuration line 11: the model is not one of Watson, Pade-Borel, G-functions\n");
}

TEST(Run, LevelCalculationsBeyondTheSolverAreRefusedBeforeAnyOutput) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  // G-function model with beta = -0.1 at index 38: 1 + beta K^2 < 0 from K = 4 on.
  std::string conf = dir.read("zrnconf.qv5");
  // Both strings are 11 characters long, so the rest of the configuration line keeps its columns.
  conf.replace(conf.find("Watson     "), 11, "G-functions");
  dir.write("zrnconf.qv5", conf);
  dir.write("band.dat", "1 0 39 9 174.58 1.0 3.0 0 0 0 296\n0.1245 0 0 0 0 0 0 0\n");
  std::string upper = dir.read("upper.par");
  // The zeros fill indices 16 to 37, so that -0.1 lands on index 38, the last of the 39 constants
  // the band header announces. This relies on upper.par holding 16 values and ending with a
  // newline.
  for (int i = 16; i < 38; ++i) upper += "0\n";
  dir.write("upper.par", upper + "-0.1\n");
  const auto before = dir.files();
  // K runs up to J: at J = 3 the smallest value is 1 - 0.1 x 9 = 0.1, at J = 4 it is 1 - 0.1 x 16
  // = -0.6.
  auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;  // K <= 3: defined
  // The run that succeeded left these files; they must go before the refused run can be compared
  // with the listing taken at the start.
  std::filesystem::remove(dir.path / "levels.dat");
  std::filesystem::remove(dir.path / "dif.tmp");
  std::filesystem::remove(dir.path / "calc.res");
  std::filesystem::remove(dir.path / "$calc.dat");
  std::filesystem::remove(dir.path / "$calc.key");
  r = scratch::qvcalc({"1", "4"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qvcalc: upper states, J = 4: G-functions model undefined for state 1: "
            "1 + beta*K^2 < 0 at K = 4 (beta = -0.1)\n");
  EXPECT_EQ(dir.files(), before);
  // The ground-state levels of J + 1 must fit the solver too (at most 50 functions).
  dir.write("band.dat", "1 0 16 9 174.58 1.0 3.0 0 0 0 296\n0.1245 0 0 0 0 0 0 0\n");
  // J = 99 itself needs at most 50 functions in a block, but the ground state goes to J = 100,
  // whose even K from 0 to 100 make 51. The configuration still names G-functions while the header
  // is back to 16 constants, hence the warning ahead of the refusal.
  r = scratch::qvcalc({"1", "99"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qvcalc: warning: band file 'band.dat' (configuration line 5): numb_diag = 16 holds no "
            "constant 38, the beta of the G-functions model: beta is 0 for every state, and the levels are "
            "those of the Watson model\n"
            "qvcalc: ground state, J = 100: J = 100 needs 51 basis functions of one state in a "
            "symmetry block, more than 50\n");
  EXPECT_EQ(dir.files(), before);
}

// A configuration program that logs its arguments and writes the configuration.
void fake_korvi(const Dir& bin, const std::string& config_source) {
  // The log is appended to, so it holds one line for each start; that is how the caller counts
  // them. Both paths without a directory are relative to the working directory of the run.
  bin.write("korvi", "#!/bin/sh\necho \"$@\" >> korvi.log\ncp '" + config_source + "' zrnconf.qv5\n");
  std::filesystem::permissions(bin.path / "korvi", std::filesystem::perms::owner_all);
}

TEST(Run, MissingConfigurationStartsTheConfigurationProgramOnce) {
  Dir bin, dir;
  const std::string config = std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/zrnconf.qv5";
  fake_korvi(bin, config);
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "zrnconf.qv5");
  // The fake program's directory comes first so that it is the korvi found; the system directories
  // are there for the cp in its script.
  const std::string path = bin.path.string() + ":/usr/bin:/bin";
  auto r = scratch::qvcalc({"1", "-1"}, dir, path);  // refused before the configuration
  EXPECT_FALSE(dir.has("korvi.log"));
  // State 2 ends the run soon after the configuration is read, which is all this test needs.
  r = scratch::qvcalc({"2", "3"}, dir, path);  // the band file refuses state 2
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("korvi.log"), "ppp\n");
  EXPECT_EQ(dir.read("zrnconf.qv5"), scratch::read_file(config));
  // With the file there, the program is not started again.
  r = scratch::qvcalc({"2", "3"}, dir, path);
  EXPECT_EQ(dir.read("korvi.log"), "ppp\n");
}

TEST(Run, ConfigurationProgramThatCannotBeStarted) {
  Dir empty_bin, dir;
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "zrnconf.qv5");
  const auto before = dir.files();
  // PATH is a single empty directory, so the search fails with errno 2, reported as a number on
  // standard output and in words on standard error.
  const auto r = scratch::qvcalc({"1", "3"}, dir, empty_bin.path.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error on 'Spawn()'    -1      Run:'korvi' \nerrno=2");
  EXPECT_EQ(r.err, "qvcalc: cannot start the configuration program 'korvi' (No such file or directory); "
                   "put it on PATH or write zrnconf.qv5\n");
  EXPECT_EQ(dir.files(), before);
}

TEST(Run, KorviWritesAConfigurationThatQvcalcReads) {
  Dir bin, dir;
  std::filesystem::copy_file(QV_KORVI_EXE, bin.path / "korvi");
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "zrnconf.qv5");
  // Upper state 2 does not exist: the run ends right after the band file is read.
  const auto r = scratch::qvcalc({"2", "3"}, dir, bin.path.string());
  EXPECT_TRUE(dir.has("zrnconf.qv5"));
  EXPECT_EQ(r.status, 1);
  // Anything printed before qvcalc's own message is skipped. That the message names band.dat shows
  // that the configuration korvi wrote was read and led to the band file.
  EXPECT_EQ(r.err.substr(r.err.find("qvcalc:")),
            "qvcalc: upper state 2 is beyond the 1 upper states of the band file 'band.dat'\n");
}

}  // namespace
