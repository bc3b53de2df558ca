// qvband on careless input: divergent models, outputs that would clobber inputs or each
// other, standard output, whole-or-nothing files, and a plot of any line list.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "band/export.h"
#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The contents of every file of a directory.
std::map<std::string, std::string> snapshot(const Dir& dir) {
  std::map<std::string, std::string> m;
  for (const auto& f : dir.files())
    if (fs::is_regular_file(dir.path / f)) m[f] = dir.read(f);
  return m;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// No non-finite number in a text file: printf writes them as inf, nan (any case), and a
// fixed-width field too narrow for its value is filled with '*'.
void expect_all_finite(const std::string& text, const std::string& what) {
  const std::string l = lower(text);
  EXPECT_EQ(l.find("nan"), std::string::npos) << what;
  EXPECT_EQ(l.find("inf"), std::string::npos) << what;
  EXPECT_EQ(text.find('*'), std::string::npos) << what;
}

// A diverging series (the water examples past J of about 45, or a band moment whose
// square overflows a float) is never written: the run stops with status 1 and a message
// naming the state, J and level, and every file is left as it was.
TEST(QvbandSafety, DivergentLevelsStopTheRunBeforeAnyFileIsWritten) {
  struct Case {
    const char* example;
    std::vector<std::string> args;
    const char* band;     // replaces band.dat when not empty
    const char* message;  // start of the message after "qvband: the levels diverge: "
  } cases[] = {
      {"h2o-nu2",
       {"--j", "53:53", "--svg", "s.svg"},
       "",
       "ground state, J = 52, level 52 0 52: energy -11701.551351 cm-1"},
      // Long before a level falls below the levels of J = 0 it falls below any energy a
      // rotating molecule can have: 40 0 40 of (010) at 8925.44 cm-1 stands 7331 cm-1 above
      // its level of J = 0, half the rigid rotor's Cmin J(J + 1) = 9.1329 x 1640 cm-1.
      // (Checked by hand: 1594.746338 + 9.1329 / 2 x 1640 - 100 = 8983.724338.)
      {"h2o-nu2",
       {"--j", "40:40"},
       "",
       "upper state 1, J = 40, level 40 0 40: energy 8925.444396 cm-1 lies below 8983.724338 "
       "cm-1, the least a level of J = 40 of its state can have (its level of J = 0, 1594.746338 "
       "cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.1329 cm-1)"},
      {"h2o-nu2",
       {"--j", "45:45"},
       "",
       "ground state, J = 44, level 44 0 44: energy 8912.955005 cm-1 lies below 9084.991409 cm-1"},
      {"h2o-triad",
       {"--j", "0:82", "--svg", "s.svg", "--hitran", "h.par", "--levels", "l.csv"},
       "",
       "ground state, J = 44, level 44 0 44"},
      {"h2o-nu2",
       {"--j", "0:3", "--svg", "s.svg", "--hitran", "h.par"},
       "1 0 16 9   174.58 1.0 3.0 1300.0 2000.0 0.0 296.0\n1e25 0 0 0 0 0 0 0\n",
       "upper state 1, J = 0, line 0 0 0 - 1 1 1: wavenumber 1557.61, intensity inf"},
  };
  for (const auto& c : cases) {
    Dir dir;
    dir.copy_example(c.example);
    if (c.band[0]) dir.write("band.dat", c.band);
    dir.write("s.svg", "an older plot\n");
    const auto before = snapshot(dir);
    const auto r = scratch::qvband(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    const std::string start = std::string("qvband: the levels diverge: ") + c.message;
    EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
    EXPECT_NE(r.err.find("give --allow-divergent to leave them out\n"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    EXPECT_TRUE(snapshot(dir) == before) << c.message;
  }
}

// --allow-divergent leaves those levels and lines out, says how many on one line of
// standard error, and writes files with finite numbers only; the lines of the
// convergent J are those of a run over the convergent J alone, and no line that stays
// joins a level below its state's rotational floor. (Before the floor, the band of J 40..60
// kept 75 lines at 4 329 to 47 128 cm-1, among them 54 5 50 - 53 2 51 from a ground level
// at 794.67 cm-1, far below any level of J = 53.)
TEST(QvbandSafety, AllowDivergentLeavesThemOutAndCountsThem) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto r =
      scratch::qvband({"--j", "36:60", "--min-intensity", "1e-30", "--allow-divergent", "--svg",
                       "s.svg", "--hitran", "h.par", "--levels", "l.csv", "--log"},
                      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "qvband: warning: 352 divergent levels and 999 divergent lines left out\n");
  for (const char* f : {"band.csv", "h.par", "l.csv", "s.svg"}) expect_all_finite(dir.read(f), f);
  const std::string csv = dir.read("band.csv");
  EXPECT_EQ(count(dir.read("s.svg"), "<line "), count(csv, "\n") - 1);
  EXPECT_EQ(dir.read("s.svg").substr(dir.read("s.svg").size() - 7), "</svg>\n");

  // The upper J of 36 to 39 and their ground levels (up to J'' = 40) converge: their
  // lines are those of a run over these J alone; of the higher J some levels and lines
  // stand above their floors and stay.
  Dir ref;
  ref.copy_example("h2o-nu2");
  ASSERT_EQ(scratch::qvband({"--j", "36:39", "--min-intensity", "1e-30", "--levels", "l.csv"}, ref)
                .status,
            0);
  std::string low = "state,J_up";
  std::size_t high = 0;
  for (std::size_t p = csv.find('\n') + 1; p < csv.size(); p = csv.find('\n', p) + 1) {
    const std::string row = csv.substr(p, csv.find('\n', p) - p);
    std::vector<double> f;
    // The twelve numbers before the states' names.
    for (std::size_t q = 0; q <= row.size() && f.size() < 12; q = row.find(',', q) + 1) {
      f.push_back(std::stod(row.substr(q)));
      if (row.find(',', q) == std::string::npos) break;
    }
    // state, J' Ka' Kc', J'' Ka'' Kc'', nu, S, E'', E', moment: both levels above their
    // floors, worked out by hand from the constants (ground: C = 9.27777 cm-1, level of
    // J = 0 at 0; (010): 9.1329 cm-1, 1594.746338 cm-1).
    EXPECT_GE(f[9], 9.27777 / 2 * f[4] * (f[4] + 1) - 100) << row;
    EXPECT_GE(f[10], 1594.746338 + 9.1329 / 2 * f[1] * (f[1] + 1) - 100) << row;
    EXPECT_FALSE(f[4] == 53 && f[5] == 2 && f[6] == 51) << row;
    if (f[1] <= 39)
      low += "\n" + row;
    else
      ++high;
  }
  const std::string ref_csv = ref.read("band.csv");
  std::string ref_rows = ref_csv.substr(0, ref_csv.find(',', 7));
  ref_rows += ref_csv.substr(ref_csv.find('\n'), ref_csv.size() - ref_csv.find('\n') - 1);
  EXPECT_EQ(low, ref_rows);
  EXPECT_GT(high, 0u);
  EXPECT_EQ(dir.read("l.csv").compare(0, ref.read("l.csv").size(), ref.read("l.csv")), 0);
}

// An output is never one of the inputs, nor the same file as another output; the
// refusal comes before any file is touched.
TEST(QvbandSafety, OutputsThatWouldClobberAnInputOrEachOther) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  fs::create_directory(dir.path / "sub");
  fs::create_symlink(dir.path / "band.dat", dir.path / "link.dat");
  const std::string abs = (dir.path / "x.csv").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--csv", "band.dat"},
       "--csv 'band.dat' is the band file 'band.dat', an input of the run; choose another name"},
      {{"--levels", "zrnconf.qv5"},
       "--levels 'zrnconf.qv5' is the configuration file 'zrnconf.qv5', an input of the run; "
       "choose another name"},
      {{"--svg", "./sub/../upper.par"},
       "--svg './sub/../upper.par' is the upper-state parameter file 'upper.par', an input of the "
       "run; choose another name"},
      {{"--hitran", "link.dat"},
       "--hitran 'link.dat' is the band file 'band.dat', an input of the run; choose another name"},
      {{"--csv", "ground.par"},
       "--csv 'ground.par' is the ground-state parameter file 'ground.par', an input of the run; "
       "choose another name"},
      {{"--csv", "x.csv", "--hitran", "x.csv"},
       "--csv 'x.csv' and --hitran 'x.csv' are the same file"},
      {{"--csv", "x.csv", "--svg", abs}, "--csv 'x.csv' and --svg '" + abs + "' are the same file"},
      {{"--csv", "-", "--levels", "-"}, "--csv '-' and --levels '-' are the same file"},
  };
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    const auto r = scratch::qvband(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.err;
    // With "-" named, "<par.dat> loaded" goes to standard error too.
    const std::string dash_chatter = c.args[1] == "-" ? "\n<par.dat> loaded\n" : "";
    EXPECT_EQ(r.err, dash_chatter + "qvband: " + c.err + "\n");
    EXPECT_TRUE(snapshot(dir) == before) << c.err;
  }
}

// "-" is standard output: the file's text there, and the messages on standard error.
TEST(QvbandSafety, DashIsStandardOutputAndTheMessagesMoveToStandardError) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto file = scratch::qvband({"--j", "0:3", "--hitran", "h.par"}, dir);
  ASSERT_EQ(file.status, 0);
  for (const char* opt : {"--csv", "--hitran"}) {
    Dir d;
    d.copy_example("h2o-nu2");
    const auto r = scratch::qvband({"--j", "0:3", opt, "-"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.read(std::string(opt) == "--csv" ? "band.csv" : "h.par")) << opt;
    const std::string summary = file.out.substr(0, file.out.find(" in ")) + " in " +
                                (std::string(opt) == "--csv" ? "-\n" : "band.csv, -\n");
    const std::string hitran_line = file.out.substr(file.out.find("\nHITRAN") + 1);
    EXPECT_EQ(r.err, summary + (std::string(opt) == "--csv" ? "" : hitran_line));
  }
}

// Files are written beside their final place and renamed into it: an existing file is
// replaced whole, keeps no trace of its longer old text, and no temporary file stays.
TEST(QvbandSafety, FilesAreReplacedWholeAndNoTemporaryFileStays) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("band.csv", std::string(100000, 'x'));
  fs::create_directory(dir.path / "out");
  const auto r = scratch::qvband({"--j", "0:2", "--svg", "out/s.svg"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = dir.read("band.csv");
  EXPECT_EQ(csv.find('x'), std::string::npos);
  EXPECT_EQ(csv.compare(0, 6, "state,"), 0);
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"band.csv", "band.dat", "ground.par", "observed.lin", "out",
                                      "states.dat", "upper.par", "zrnconf.qv5"}));
  EXPECT_EQ(fs::directory_iterator(dir.path / "out")->path().filename(), "s.svg");
  EXPECT_EQ((fs::status(dir.path / "band.csv").permissions() & fs::perms::others_read),
            fs::perms::others_read);
}

// The stick spectrum of any line list is a complete document with finite coordinates:
// no lines, lines of intensity 0, infinite or NaN intensities and wavenumbers, on the
// linear and the log axis.
TEST(QvbandSafety, PlotOfAnyLineList) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  auto line = [](double nu, double intensity) {
    return band::Line{1, 1, 0, 1, 0, 0, 0, nu, static_cast<float>(intensity), 0, nu, 1, 1};
  };
  const std::vector<std::vector<band::Line>> lists = {
      {},
      {line(1500, 0)},
      {line(1500, 0), line(1600, 0)},
      {line(1500, 1e-3), line(1600, inf)},
      {line(1500, nan), line(1600, 2e-3)},
      {line(1500, inf)},
      {line(-inf, 1), line(1600, 1), line(inf, 1)},
      {line(nan, nan)},
      {line(1500, -inf), line(1600, 3.4e38)},
  };
  for (bool log : {false, true})
    for (std::size_t i = 0; i < lists.size(); ++i) {
      band::Plot plot;
      plot.title = "t";
      plot.states = {1};
      plot.log = log;
      const std::string svg = band::svg_text(lists[i], plot);
      const std::string where = "list " + std::to_string(i) + (log ? " log" : " linear");
      EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n") << where;
      // Coordinates and labels are finite numbers.
      const std::string l = lower(svg);
      EXPECT_EQ(l.find("nan"), std::string::npos) << where;
      EXPECT_EQ(l.find("\"inf"), std::string::npos) << where;
      EXPECT_EQ(l.find("\"-inf"), std::string::npos) << where;
      EXPECT_EQ(l.find(">inf"), std::string::npos) << where;
      std::size_t drawable = 0;
      for (const auto& ln : lists[i])
        drawable +=
            std::isfinite(ln.nu) && std::isfinite(ln.intensity) && (!log || ln.intensity > 0);
      EXPECT_EQ(count(svg, "<line "), drawable) << where;
      EXPECT_GE(count(svg, "<text x="), 2u) << where;  // tick labels on both axes
    }
}

}  // namespace
