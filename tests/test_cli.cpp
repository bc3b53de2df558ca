// The rooms every program stands on: the option parser, the output set, the worker pool and
// the directory lock. The programs' own end-to-end tests check that they use them; these
// check the rooms' promises directly, including the cases that once destroyed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/parallel.h"
#include "error/fatal.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// A command line parsed: its options as "name=value" and operands as "[operand]", joined by
// spaces, or the message of the refusal.
std::string parsed(std::vector<std::string> args, int operands = 0) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const cli::Syntax syntax = {"prog",           "help\n", {"--quiet", "--log"},
                              {"--j", "--csv"}, operands, "file"};
  try {
    const cli::CommandLine cl =
        cli::parse_command_line(static_cast<int>(argv.size()), argv.data(), syntax);
    std::string seen;
    for (const auto& o : cl.options) seen += (seen.empty() ? "" : " ") + o.first + "=" + o.second;
    for (const auto& f : cl.operands) seen += (seen.empty() ? "[" : " [") + f + "]";
    return seen;
  } catch (const qv::Fatal& e) {
    return e.what();
  }
}

TEST(CommandLine, OptionsValuesAndOperands) {
  struct Case {
    std::vector<std::string> args;
    int operands;
    const char* result;
  } const cases[] = {
      {{"--quiet", "--j", "1:2", "--csv=a=b.csv"}, 0, "--quiet= --j=1:2 --csv=a=b.csv"},
      {{"--csv="}, 0, "--csv="},
      {{"--csv", "-"}, 0, "--csv=-"},
      {{"--j", "-1:2"}, 0, "--j=-1:2"},
      // A value that is the next option is a missing value, never a file named "--quiet".
      {{"--csv", "--quiet"}, 0, "option '--csv' needs a value"},
      {{"--csv=--quiet"}, 0, "--csv=--quiet"},
      {{"--j"}, 0, "option '--j' needs a value"},
      {{"--quiet=1"}, 0, "option '--quiet' takes no value"},
      {{"--jj=1"}, 0, "unknown option '--jj' (see prog --help)"},
      {{"---j"}, 0, "unknown option '---j' (see prog --help)"},
      {{"-x"}, 0, "unknown option '-x' (see prog --help)"},
      {{"-q", "obs.lin"}, cli::kAnyOperands, "unknown option '-q' (see prog --help)"},
      {{"-"}, 0, "unexpected argument '-' (see prog --help)"},
      {{"a.lin", "b.lin"}, 1, "unexpected argument 'b.lin' (see prog --help)"},
      {{"a.lin", "--quiet", "-", "b.lin"}, cli::kAnyOperands, "--quiet= [a.lin] [-] [b.lin]"},
      // "--" ends the options: what follows is an operand, even when it looks like one.
      {{"--quiet", "--", "--log", "-x"}, cli::kAnyOperands, "--quiet= [--log] [-x]"},
      {{"--bad", "-x"}, 0, "unknown option '--bad' (see prog --help)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.args, c.operands), c.result) << c.result;
}

TEST(CommandLine, HelpAndVersionEndTheRunFirst) {
  const auto status_of = [](std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    const cli::Syntax syntax = {"prog", "", {}, {"--csv"}, 0, ""};
    try {
      cli::parse_command_line(static_cast<int>(argv.size()), argv.data(), syntax);
    } catch (const cli::Finished& f) {
      return f.status;
    } catch (const qv::Fatal&) {
      return -1;
    }
    return -2;
  };
  EXPECT_EQ(status_of({"--bad", "--help"}), 0);
  EXPECT_EQ(status_of({"-h"}), 0);
  EXPECT_EQ(status_of({"--version", "--bad"}), 0);
  EXPECT_EQ(status_of({"--csv", "x", "--version"}), 0);
  // The value of an option, and what follows "--", are not asked for help.
  EXPECT_EQ(status_of({"--csv=--help"}), -2);
  EXPECT_EQ(status_of({"--", "--help"}), -1);
  const std::string v = cli::version_line("qvband");
  EXPECT_EQ(v.rfind("qvband (qvcalc suite) ", 0), 0u) << v;
  EXPECT_NE(v.find(", commit "), std::string::npos) << v;
}

TEST(CommandLine, NumbersFillTheWholeText) {
  struct IntCase {
    const char* text;
    bool ok;
    int value;
  } const ints[] = {{"0", true, 0},   {"+7", true, 7},   {"-3", true, -3},
                    {"10", true, 10}, {"11", false, 0},  {"-4", false, 0},
                    {"", false, 0},   {" 5", false, 0},  {"5 ", false, 0},
                    {"5x", false, 0}, {"0x5", false, 0}, {"9999999999999999999", false, 0}};
  for (const IntCase& c : ints) {
    int v = 12345;
    EXPECT_EQ(cli::parse_int(c.text, -3, 10, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
  }
  struct RealCase {
    const char* text;
    bool ok;
    double value;
  } const reals[] = {{"2.5", true, 2.5}, {"-1e-3", true, -1e-3}, {".5", true, 0.5},
                     {"inf", false, 0},  {"nan", false, 0},      {"1e999", false, 0},
                     {"", false, 0},     {" 1", false, 0},       {"1,5", false, 0}};
  for (const RealCase& c : reals) {
    double x = -7;
    EXPECT_EQ(cli::parse_real(c.text, x), c.ok) << c.text;
    EXPECT_EQ(x, c.ok ? c.value : -7) << c.text;
  }
  EXPECT_EQ(cli::parse_jobs("7"), 7);
  for (const char* bad : {"0", "1025", "x"}) {
    try {
      cli::parse_jobs(bad);
      ADD_FAILURE() << bad;
    } catch (const qv::Fatal& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("--jobs '") + bad + "': expected a number of threads from 1 to 1024");
    }
  }
  EXPECT_EQ(cli::jobs_or_cores(3), 3);
  EXPECT_GE(cli::jobs_or_cores(0), 1);
}

// The message of what f throws, "" when it throws nothing.
template <class F>
std::string fault_of(F f) {
  try {
    f();
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "";
}

struct OutputSetTest : ::testing::Test {
  scratch::Dir dir;
  std::string at(const std::string& name) const { return (dir.path / name).string(); }
};

TEST_F(OutputSetTest, FilesAppearWholeAtTheCommitAndNotAtAllWithout) {
  dir.write("old.csv", "old text\n");
  {
    cli::OutputSet out;
    cli::Output& a = out.open("--csv", at("old.csv"));
    cli::Output& b = out.open("--svg", at("new.svg"));
    a.write("new text\n");
    std::fprintf(b.stream(), "<svg/>%d\n", 1);
    // Nothing is in place before the commit.
    EXPECT_EQ(dir.read("old.csv"), "old text\n");
    EXPECT_FALSE(dir.has("new.svg"));
    out.commit();
  }
  EXPECT_EQ(dir.read("old.csv"), "new text\n");
  EXPECT_EQ(dir.read("new.svg"), "<svg/>1\n");
  {
    // A run that ends before its commit leaves every file as it was, and no temporary one.
    cli::OutputSet out;
    out.open("--csv", at("old.csv")).write("half");
    out.open("--svg", at("other.svg")).write("half");
  }
  EXPECT_EQ(dir.read("old.csv"), "new text\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"new.svg", "old.csv"}));
}

TEST_F(OutputSetTest, NoOutputIsAnInputUnderAnyName) {
  dir.write("band.dat", "1 0 16 9\n");
  dir.write("upper.par", "1.0\n");
  fs::create_symlink("band.dat", dir.path / "levels.dat");
  fs::create_hard_link(dir.path / "upper.par", dir.path / "hard.dat");
  fs::create_directory(dir.path / "sub");
  cli::OutputSet out;
  out.add_input("the band file 'band.dat'", at("band.dat"));
  out.add_input("the upper-state parameter file 'upper.par'", at("upper.par"));
  const auto refused = [&](const std::string& path) {
    return fault_of([&] { out.open("'" + path + "'", at(path)); });
  };
  EXPECT_EQ(refused("levels.dat"),
            "'levels.dat' is the band file 'band.dat', an input of the run; choose another name");
  EXPECT_EQ(refused("hard.dat"),
            "'hard.dat' is the upper-state parameter file 'upper.par', an input of the run; "
            "choose another name");
  EXPECT_EQ(refused("sub/../band.dat"),
            "'sub/../band.dat' is the band file 'band.dat', an input of the run; choose another "
            "name");
  out.open("'a.csv'", at("a.csv"));
  EXPECT_EQ(refused("sub/../a.csv"), "'a.csv' and 'sub/../a.csv' are the same file");
  EXPECT_EQ(refused("sub"), "cannot create '" + at("sub") + "': Is a directory");
  EXPECT_EQ(dir.read("band.dat"), "1 0 16 9\n");
  EXPECT_EQ(dir.read("upper.par"), "1.0\n");
}

TEST_F(OutputSetTest, LinksAreFollowedAndDevicesWrittenAsTheyAre) {
  // A symbolic link: the file it names is replaced whole; the link stays.
  dir.write("target.csv", "old\n");
  fs::create_symlink("target.csv", dir.path / "link.csv");
  // A character device made here (never the system's /dev/null): the null device (1, 3),
  // and the full device (1, 7), whose writes fail with "No space left on device".
  const bool devices = mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (!devices) GTEST_SKIP() << "mknod needs root";
  {
    cli::OutputSet out;
    out.open("--csv", at("link.csv")).write("new\n");
    out.open("--levels", at("null")).write(std::string(100000, 'x'));
    out.commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.csv"));
  EXPECT_EQ(dir.read("target.csv"), "new\n");
  EXPECT_TRUE(fs::is_character_file(dir.path / "null"));
  {
    cli::OutputSet out;
    out.open("--csv", at("keep.csv")).write("text\n");
    out.open("--hitran", at("full")).write("a short text, written at the commit");
    EXPECT_EQ(fault_of([&] { out.commit(); }),
              "error writing '" + at("full") + "': No space left on device");
  }
  EXPECT_FALSE(dir.has("keep.csv"));
  EXPECT_TRUE(fs::is_character_file(dir.path / "full"));
}

TEST_F(OutputSetTest, APipeIsWrittenNotReplaced) {
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  std::string seen;
  std::thread reader([&] { seen = scratch::read_file(dir.path / "pipe"); });
  {
    cli::OutputSet out;
    out.open("--csv", at("pipe")).write("through the pipe\n");
    out.commit();
  }
  reader.join();
  EXPECT_EQ(seen, "through the pipe\n");
  EXPECT_TRUE(fs::is_fifo(dir.path / "pipe"));
}

TEST_F(OutputSetTest, ConfiguredPathsStayInTheWorkingDirectory) {
  fs::create_directory(dir.path / "work");
  fs::create_directory(dir.path / "work" / "sub");
  const std::string work = at("work");
  cli::OutputSet out(work);
  const auto configured = [&](const std::string& path) {
    return fault_of([&] {
      out.open("the report of configuration line 1", path, cli::PathFrom::configuration);
    });
  };
  const std::string outside =
      "the report of configuration line 1 lies outside the working directory; name it on the "
      "command line to write there";
  EXPECT_EQ(configured("/etc/passwd.fit"), outside);
  EXPECT_EQ(configured("../escape.txt"), outside);
  fs::create_symlink("..", dir.path / "work" / "up");
  EXPECT_EQ(configured("up/escape.txt"), outside);
  EXPECT_EQ(configured("sub/report.txt"), "");
  out.open("--report", "../given.txt", cli::PathFrom::command_line).write("x");
  out.commit();
  EXPECT_TRUE(dir.has("given.txt"));
  EXPECT_TRUE(dir.has("work/sub/report.txt"));
  EXPECT_FALSE(dir.has("escape.txt"));
}

TEST_F(OutputSetTest, NewFilesTakeTheUmaskAndKeptFilesAreKept) {
  const mode_t saved = umask(027);
  {
    cli::OutputSet out;
    out.open("--csv", at("a.csv")).write("a");
    out.commit();
  }
  umask(saved);
  EXPECT_EQ(fs::status(dir.path / "a.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Existing::keep never replaces a file, not even one that appears after the open.
  cli::OutputSet out;
  EXPECT_EQ(fault_of([&] {
              out.open("a", at("a.csv"), cli::PathFrom::command_line, cli::Existing::keep);
            }),
            "'" + at("a.csv") + "' exists");
  out.open("b", at("b.csv"), cli::PathFrom::command_line, cli::Existing::keep).write("new");
  dir.write("b.csv", "meanwhile");
  EXPECT_EQ(fault_of([&] { out.commit(); }),
            "'" + at("b.csv") + "' appeared meanwhile; left as it was");
  EXPECT_EQ(dir.read("b.csv"), "meanwhile");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.csv", "b.csv"}));
}

TEST(WorkerPool, EveryTaskOnceOnAnyNumberOfWorkers) {
  for (int jobs : {1, 2, 3, 8, 40}) {
    cli::WorkerPool pool(jobs);
    EXPECT_EQ(pool.workers(), jobs);
    // Batches one after another on the same threads.
    for (int count : {0, 1, 5, 100}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      std::atomic<int> bad_worker{0};
      pool.run(count, [&](int task, int worker) {
        ++runs[static_cast<std::size_t>(task)];
        if (worker < 0 || worker >= pool.workers()) ++bad_worker;
      });
      for (int t = 0; t < count; ++t) EXPECT_EQ(runs[static_cast<std::size_t>(t)], 1) << jobs;
      EXPECT_EQ(bad_worker, 0);
    }
  }
}

TEST(WorkerPool, EveryWorkerTakesPartAndThePoolMayEndAtAnyMoment) {
  for (int jobs : {2, 5, 15}) {
    { const cli::WorkerPool gone(jobs); }  // ends while its threads are still starting
    cli::WorkerPool pool(jobs);
    // Each task waits until every worker holds one: the batch ends only when all the
    // threads have started and taken a task each (or after a minute, as a failure).
    std::mutex m;
    std::condition_variable cv;
    std::set<int> seen;
    pool.run(jobs, [&](int, int worker) {
      std::unique_lock<std::mutex> hold(m);
      seen.insert(worker);
      cv.notify_all();
      cv.wait_for(hold, std::chrono::minutes(1),
                  [&] { return static_cast<int>(seen.size()) == jobs; });
    });
    EXPECT_EQ(static_cast<int>(seen.size()), jobs);
  }
}

TEST(WorkerPool, TheFirstFaultReachesTheCallerAndStopsNewTasks) {
  for (int jobs : {1, 4}) {
    std::atomic<int> started{0};
    try {
      cli::parallel_for(1000, jobs, [&](int task, int) {
        ++started;
        if (task == 3) throw qv::Fatal("task 3 failed");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      });
      ADD_FAILURE() << "no exception";
    } catch (const qv::Fatal& e) {
      EXPECT_STREQ(e.what(), "task 3 failed");
    }
    EXPECT_LT(started, 1000) << jobs;
    // The pool is usable after a failed batch.
    cli::WorkerPool pool(jobs);
    EXPECT_THROW(pool.run(10, [](int, int) { throw std::runtime_error("x"); }), std::runtime_error);
    std::atomic<int> ran{0};
    pool.run(10, [&](int, int) { ++ran; });
    EXPECT_EQ(ran, 10);
  }
}

TEST(DirectoryLock, ASecondHolderWaitsForTheFirst) {
  scratch::Dir dir;
  pid_t child = -1;
  {
    const cli::DirectoryLock first(dir.path.string());
    ASSERT_TRUE(first.locked());
    // flock locks belong to open files: a lock taken through another open file, here in a
    // child process that has closed the descriptors it inherited, waits.
    child = fork();
    if (child == 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const cli::DirectoryLock mine(dir.path.string());
      _exit(mine.locked() ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the second holder did not wait";
  }
  // Released: the second holder takes the lock and ends.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
