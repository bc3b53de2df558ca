// What qvcalc says on standard error beside its files: a prompt before every key wait
// on a terminal, and one warning line for divergent levels and infinite intensities,
// the files and the exit status staying as they are.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

// Runs qvcalc on a terminal in dir with PATH = path_env; once "press Enter to continue"
// has appeared the key is pressed. Returns everything the terminal showed; `status`
// gets the exit status (-1 after a signal).
std::string on_terminal(const Dir& dir, const std::vector<std::string>& args,
                        const std::string& path_env, int& status) {
  int master;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    setenv("PATH", path_env.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(QV_QVCALC_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QV_QVCALC_EXE, argv.data());
    _exit(127);
  }
  std::string seen;
  bool pressed = false;
  char buf[4096];
  for (;;) {
    // The wait is a safeguard against a program that hangs, not a measure of time.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, static_cast<std::size_t>(got));
    if (!pressed && seen.find("press Enter to continue") != std::string::npos) {
      pressed = write(master, "\n", 1) == 1;
    }
  }
  close(master);
  int raw;
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return seen;
}

TEST(QvcalcMessages, EveryKeyWaitOnATerminalIsPrompted) {
  {
    // No configuration and no configuration program: the lines of the failed start,
    // the prompt, and after the key the reason and what to do.
    Dir dir, empty_bin;
    int status;
    const std::string seen = on_terminal(dir, {"1", "3"}, empty_bin.path.string(), status);
    EXPECT_EQ(status, 1);
    const std::size_t spawn = seen.find("Error on 'Spawn()'    -1      Run:'korvi' ");
    const std::size_t prompt = seen.find("press Enter to continue");
    const std::size_t why = seen.find(
        "qvcalc: cannot start the configuration program 'korvi' (No such file or directory); put "
        "it on PATH "
        "or write zrnconf.qv5");
    ASSERT_NE(spawn, std::string::npos) << seen;
    ASSERT_NE(prompt, std::string::npos) << seen;
    ASSERT_NE(why, std::string::npos) << seen;
    EXPECT_LT(spawn, prompt);
    EXPECT_LT(prompt, why);
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
  }
  {
    // A cache that cannot be replaced: the old message, the reason, the prompt, and the
    // run goes on to the end.
    Dir dir;
    dir.copy_example("h2o-nu2");
    fs::create_directory(dir.path / "$calc.dat");
    int status;
    const std::string seen = on_terminal(dir, {"1", "3"}, "/nonexistent", status);
    EXPECT_EQ(status, 0);
    const std::size_t old = seen.find("Error writing output file '$calc.dat' ");
    const std::size_t why = seen.find(
        "qvcalc: warning: cannot replace the cache '$calc.dat': Is a directory; the run goes on "
        "without it");
    const std::size_t prompt = seen.find("press Enter to continue");
    ASSERT_NE(old, std::string::npos) << seen;
    ASSERT_NE(why, std::string::npos) << seen;
    ASSERT_NE(prompt, std::string::npos) << seen;
    EXPECT_LT(old, why);
    EXPECT_LT(why, prompt);
    EXPECT_NE(seen.find(" 1      3  3  0"), std::string::npos) << seen;  // the last level
  }
}

// qvcalc writes its files as computed, whatever the levels; standard error gets one line
// when a listed level or a written intensity is not finite or the levels diverge.
TEST(QvcalcMessages, DivergentLevelsAndInfiniteIntensitiesWarnOnce) {
  const std::string tail =
      " cm-1): the series of the model diverges; the files hold the levels as computed\n";
  const std::string tail_c =
      "): the series of the model diverges; the files hold the levels as computed\n";
  struct Case {
    const char* example;
    std::vector<std::string> args;
    const char* band;  // replaces band.dat when not empty
    std::string err;
  } cases[] = {
      {"h2o-nu2", {"1", "39"}, "", ""},  // the largest J above the floors
      {"h2o-nu2",
       {"1", "40"},
       "",
       "qvcalc: warning: upper state 1, J = 40, level 40 0 40: energy 8925.444396 cm-1 lies below "
       "8983.724338 cm-1, the least a level of J = 40 of its state can have (its level of J = 0, "
       "1594.746338 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.1329 cm-1" +
           tail_c},
      {"h2o-nu2",
       {"1", "45"},
       "",
       "qvcalc: warning: upper state 1, J = 45, level 45 0 45: energy -1283.185631 cm-1 lies below "
       "10947.297838 cm-1, the least a level of J = 45 of its state can have (its level of J = 0, "
       "1594.746338 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.1329 cm-1" +
           tail_c},
      {"h2o-triad", {"2", "42"}, "", ""},
      // The upper levels of J = 43 stand above their floors, the ground levels of J'' = 44
      // do not.
      {"h2o-triad",
       {"2", "43"},
       "",
       "qvcalc: warning: ground state, J = 44, level 44 0 44: energy 8912.955005 cm-1 lies below "
       "9084.991409 cm-1, the least a level of J = 44 of its state can have (its level of J = 0, "
       "0.000000 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.27777 cm-1" +
           tail_c},
      {"h2o-nu2",
       {"1", "3"},
       "1 0 16 9   174.58 1.0 3.0 1300.0 2000.0 0.0 296.0\n1e25 0 0 0 0 0 0 0\n",
       "qvcalc: warning: 37 intensities written to dif.tmp are not finite (beyond the "
       "single-precision "
       "range: band moments too large?)\n"},
  };
  for (const auto& c : cases) {
    Dir dir;
    dir.copy_example(c.example);
    if (c.band[0]) dir.write("band.dat", c.band);
    const auto r = scratch::qvcalc(c.args, dir);
    EXPECT_EQ(r.status, 0) << c.err;
    EXPECT_EQ(r.err, c.err);
    for (const char* f : {"levels.dat", "dif.tmp", "calc.res"}) EXPECT_TRUE(dir.has(f)) << f;
  }
}

}  // namespace
