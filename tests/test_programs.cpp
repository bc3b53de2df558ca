// What every program of the suite does alike, because each stands on the same rooms: the
// words of its command line, --help and --version, how it ends, and how it writes files
// (never over an input, never turning a device or link into a regular file, all or none).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/main.h"
#include "cli/outputs.h"
#include "error/fatal.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using scratch::Dir;

// The name is also the first word of the --version line checked below, so each entry must pair a
// name with the executable that prints it.
struct Program {
  const char* name;
  const char* exe;
};
const Program kPrograms[] = {{"qvcalc", QV_QVCALC_EXE}, {"korvi", QV_KORVI_EXE},
                             {"qvband", QV_QVBAND_EXE}, {"qvfit", QV_QVFIT_EXE},
                             {"qvspec", QV_QVSPEC_EXE}, {"qvassign", QV_QVASSIGN_EXE}};

TEST(EveryProgram, HelpAndVersion) {
  Dir dir;
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto v = scratch::run(p.exe, {"--version"}, dir.path);
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix. What follows "commit " is left open.
    EXPECT_EQ(v.out.rfind(std::string(p.name) + " (qvcalc suite) 1.0.0, commit ", 0), 0u) << v.out;
    EXPECT_EQ(v.err, "");
    const auto h = scratch::run(p.exe, {"--help"}, dir.path);
    EXPECT_EQ(h.status, 0);
    // Without its first letter the word matches both "Usage: " and "usage: ".
    EXPECT_NE(h.out.find("sage: "), std::string::npos) << h.out;
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
  }
}

TEST(EveryProgram, OneSetOfWordsForTheCommandLine) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const auto before = dir.files();
  struct Case {
    const char* exe;
    const char* prefix;
  } const programs[] = {
      {QV_QVBAND_EXE, "qvband"}, {QV_QVSPEC_EXE, "qvspec"}, {QV_QVFIT_EXE, "qvfit"}};
  for (const Case& p : programs) {
    SCOPED_TRACE(p.prefix);
    const std::string pre = std::string(p.prefix) + ": ";
    // The list is built anew for each program because its unknown-option messages name the program
    // whose --help is meant.
    struct Line {
      std::vector<std::string> args;
      std::string err;
    } const lines[] = {
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"--jobs", "--quiet"}, "option '--jobs' needs a value"},
        {{"--jobs", "0"}, "--jobs '0': expected a number of threads from 1 to 1024"},
        {{"--quiet=yes"}, "option '--quiet' takes no value"},
        {{"-q"}, std::string("unknown option '-q' (see ") + p.prefix + " --help)"},
        {{"--nonsense"}, std::string("unknown option '--nonsense' (see ") + p.prefix + " --help)"},
    };
    for (const Line& l : lines) {
      const auto r = scratch::run(p.exe, l.args, dir.path);
      EXPECT_EQ(r.status, 1) << l.err;
      EXPECT_EQ(r.err, pre + l.err + "\n");
      EXPECT_EQ(dir.files(), before);
    }
  }
  // A missing file name is never the next option: no file named "--quiet".
  const auto r = scratch::qvband({"--csv", "--quiet"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvband: option '--csv' needs a value\n");
  EXPECT_EQ(dir.files(), before);
}

// A character device made in the scratch directory (never the system's): the null device.
bool make_null_device(const Dir& dir, const std::string& name) {
  // Major 1, minor 3 is the null device on Linux. Making a device node needs privilege, so failure
  // is an ordinary result which the caller must look at.
  return mknod((dir.path / name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A program that wrote a new file and renamed it over the output path would turn the device node
// into a regular file. So the node's type is looked at after each run, not only the exit status.
TEST(EveryProgram, ADeviceAtAnOutputPathIsWrittenNotReplaced) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  if (!make_null_device(dir, "null")) GTEST_SKIP() << "mknod needs root";
  struct Case {
    const char* exe;
    std::vector<std::string> args;
  } const cases[] = {
      {QV_QVBAND_EXE, {"--quiet", "--j", "0:3", "--csv", "null", "--svg", "null2"}},
      {QV_QVSPEC_EXE, {"--quiet", "--j", "0:3", "--csv", "null"}},
      {QV_QVFIT_EXE, {"--quiet", "--free", "0:A", "--report", "null"}},
  };
  // The first mknod has shown that the privilege is there, so a failure here is an error and not a
  // reason to skip.
  ASSERT_TRUE(make_null_device(dir, "null2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = scratch::run(c.exe, c.args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file(dir.path / "null"));
    EXPECT_TRUE(fs::is_character_file(dir.path / "null2"));
  }
  // qvcalc's listings too, and its symbolic links are followed to the file they name.
  fs::remove(dir.path / "dif.tmp");
  ASSERT_TRUE(make_null_device(dir, "dif.tmp"));
  scratch::write_file(dir.path / "elsewhere.res", "old");
  // The relative target is resolved from the link's own directory, so it names the file just
  // written beside it.
  fs::create_symlink("elsewhere.res", dir.path / "calc.res");
  const auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file(dir.path / "dif.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "calc.res"));
  EXPECT_EQ(dir.read("elsewhere.res").rfind("v=1\n", 0), 0u);
}

// A FIFO at an output path is written, never read first: qvfit's check that its report does
// not replace an observation file passes over it.
TEST(EveryProgram, AFifoAtAnOutputPathIsWritten) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  ASSERT_EQ(mkfifo((dir.path / "report.fifo").c_str(), 0600), 0);
  std::string seen;
  // Opening a FIFO for reading blocks until a writer opens it, so the reading has a thread of its
  // own, started before the program that writes.
  std::thread reader([&] { seen = scratch::read_file(dir.path / "report.fifo"); });
  const auto r =
      scratch::run(QV_QVFIT_EXE, {"--quiet", "--free", "0:A", "--json", "report.fifo"}, dir.path);
  // Should qvfit have ended without opening the FIFO, a writer of our own lets the reader go.
  const int unblock = open((dir.path / "report.fifo").c_str(), O_WRONLY | O_NONBLOCK);
  // With O_NONBLOCK the open fails at once when no reader is left, as after a run that wrote its
  // report. Otherwise opening and closing gives the blocked reader an end of file.
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(seen.rfind("{", 0), 0u) << seen.substr(0, 80);
  EXPECT_TRUE(fs::is_fifo(dir.path / "report.fifo"));
}

TEST(EveryProgram, QvcalcNeverWritesThroughALinkOntoAnInput) {
  struct Case {
    const char* listing;
    const char* input;
    // A symbolic link can be resolved to its target's name, but a hard link is a second name of
    // equal rank, so it is recognised only by the identity of the file.
    bool hard;
    const char* what;
  } const cases[] = {
      {"levels.dat", "band.dat", false, "the band file 'band.dat'"},
      {"levels.dat", "upper.par", true, "the upper-state parameter file 'upper.par'"},
      {"dif.tmp", "ground.par", false, "the ground-state parameter file 'ground.par'"},
      {"calc.res", "zrnconf.qv5", true, "the configuration file 'zrnconf.qv5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    Dir dir;
    dir.copy_example("h2o-nu2");
    const std::string input = dir.read(c.input);
    if (c.hard)
      fs::create_hard_link(dir.path / c.input, dir.path / c.listing);
    else
      fs::create_symlink(c.input, dir.path / c.listing);
    const auto before = dir.files();
    const auto r = scratch::qvcalc({"1", "5"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("qvcalc: '") + c.listing + "' is " + c.what +
                         ", an input of the run; choose another name\n");
    // The input is compared by content because a listing of file names would not show that it was
    // truncated or overwritten.
    EXPECT_EQ(dir.read(c.input), input);
    EXPECT_EQ(dir.files(), before);
  }
}

TEST(EveryProgram, TwoQvcalcRunsInOneDirectoryTakeTurns) {
  Dir dir;
  dir.copy_example("h2o-triad");
  pid_t run = -1;
  {
    // While the directory is held, a run waits before it reads or writes anything.
    const cli::DirectoryLock held(dir.path.string());
    ASSERT_TRUE(held.locked());
    run = fork();
    if (run == 0) {
      // exec passes on descriptors that are not marked close-on-exec. Closing 3 to 1023 keeps the
      // child from carrying along what the parent has open, including anything the held lock may
      // use.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      // _exit ends the child without running the exit handlers or flushing the buffers it
      // inherited from the test process. Status 127 makes the final check on the exit status fail.
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(QV_QVCALC_EXE, QV_QVCALC_EXE, "2", "12", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The pause gives a run that ignores the lock time to finish. waitpid with WNOHANG then
    // returns 0 only if the child is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(run, &status, WNOHANG), 0) << "qvcalc ran beside a holder of the directory";
    EXPECT_FALSE(dir.has("levels.dat"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(dir.has("dif.tmp"));
}

TEST(EveryProgram, QvfitKeepsConfiguredPathsInTheWorkingDirectory) {
  Dir dir, elsewhere;
  dir.copy_example("h2o-nu2");
  scratch::write_file(elsewhere.path / "ground.par", dir.read("ground.par"));
  const std::string conf = dir.read("zrnconf.qv5");
  const auto with_line = [&](int line, const std::string& value) {
    std::string text = conf;
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    text.replace(at, text.find(' ', at) - at, value);
    return text;
  };
  // In the second case the configured path is an input that may lie elsewhere; what is refused is
  // the fitted file, whose name is that path with ".fit" added.
  struct Case {
    int line;
    std::string value;
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {1,
       (elsewhere.path / "report.txt").string(),
       {"--free", "0:A"},
       "qvfit: the report '" + (elsewhere.path / "report.txt").string() +
           "' lies outside the working directory; name it on the command line to write there\n"},
      {4,
       (elsewhere.path / "ground.par").string(),
       {"--free", "0:A"},
       "qvfit: the fitted file '" + (elsewhere.path / "ground.par.fit").string() +
           "' lies outside the working directory; name it on the command line to write there\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dir.write("zrnconf.qv5", with_line(c.line, c.value));
    const auto before = dir.files();
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const auto r = scratch::run(QV_QVFIT_EXE, args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(elsewhere.files(), std::vector<std::string>{"ground.par"});
  }
  // Named on the command line, the same paths are the user's choice.
  dir.write("zrnconf.qv5", with_line(4, (elsewhere.path / "ground.par").string()));
  const std::string out = (elsewhere.path / "fitted.par").string();
  const auto r =
      scratch::run(QV_QVFIT_EXE, {"--quiet", "--free", "0:A", "--out-ground", out}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out));
}

int throws_bad_alloc(int, char**) { throw std::bad_alloc(); }
// Carries a status and no message of its own; the expected text is the one run_main prints for a
// bad_alloc.
int throws_silent_no_memory(int, char**) { throw qv::Fatal::silent_end(qv::kStatusNoMemory); }
int throws_logic_error(int, char**) { throw std::logic_error("a broken invariant"); }
int throws_fatal(int, char**) { throw qv::Fatal("bad input"); }

// run_main is called in this process, so exceptions that a command line cannot provoke at will
// reach its handling directly.
TEST(EveryProgram, EndsTheSameWay) {
  struct Case {
    int (*run)(int, char**);
    int status;
    const char* err;
  } const cases[] = {
      {throws_bad_alloc, 3, "prog: out of memory\n"},
      {throws_silent_no_memory, 3, "prog: out of memory\n"},
      {throws_logic_error, 1, "prog: internal error: a broken invariant\n"},
      {throws_fatal, 1, "prog: bad input\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(cli::run_main("prog", 1, argv, c.run), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
