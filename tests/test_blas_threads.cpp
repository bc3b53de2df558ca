// The double-precision engine prints the same digits whatever OpenBLAS's thread count:
// qvspec, qvband and qvfit in double precision write the same bytes with
// OPENBLAS_NUM_THREADS unset (a thread per core), 1 and 4. OpenBLAS left to itself
// splits each dsyevd call among its threads, and the order of the partial sums, so the
// last bits of the energies, follow their number (in the triad the spectrum's far wings
// come out as 0 or as 1e-25 depending on it).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

struct Case {
  const char* name;
  const char* program;
  const char* example;
  std::vector<std::string> args;
  std::vector<std::string> outputs;  // the files written, compared byte for byte
};

// Standard output, standard error and every output of one run, with `threads` as
// OPENBLAS_NUM_THREADS ("" leaves it unset).
std::string run_all(const Case& c, const std::string& threads) {
  Dir dir;
  dir.copy_example(c.example);
  const std::string env =
      threads.empty() ? "OPENBLAS_NUM_THREADS" : "OPENBLAS_NUM_THREADS=" + threads;
  const scratch::Result r = scratch::run(c.program, c.args, dir.path, "", {env});
  EXPECT_EQ(r.status, 0) << c.name << " with " << env << ": " << r.err;
  std::string all = r.out + "\n--\n" + r.err;
  for (const std::string& f : c.outputs) {
    EXPECT_TRUE(dir.has(f)) << c.name << ": " << f;
    all += "\n-- " + f + "\n" + dir.read(f);
  }
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BlasThreads : public ::testing::TestWithParam<Case> {};

TEST_P(BlasThreads, SameBytesWithAnyThreadCount) {
  const Case& c = GetParam();
  const std::string unset = run_all(c, "");
  EXPECT_GT(unset.size(), 1000u) << c.name;
  for (const char* threads : {"1", "4"})
    EXPECT_TRUE(run_all(c, threads) == unset)
        << c.name << ": other bytes with OPENBLAS_NUM_THREADS=" << threads;
}

const char* const kFree = "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ";

const std::vector<Case> kCases = {
    {"qvspec",
     QV_QVSPEC_EXE,
     "h2o-triad",
     {"--quiet", "--precision", "double", "--j", "0:8", "--step", "0.02", "--output", "s.csv"},
     {"s.csv"}},
    {"qvband",
     QV_QVBAND_EXE,
     "h2o-triad",
     {"--quiet", "--precision", "double", "--j", "0:8", "--levels", "levels.csv"},
     {"band.csv", "levels.csv"}},
    {"qvfit",
     QV_QVFIT_EXE,
     "h2o-nu2",
     {"--free", kFree, "--json", "fit.json"},
     {"fit.json", "nu2.out"}},
};

std::string case_name(const ::testing::TestParamInfo<Case>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(DoubleEngine, BlasThreads, ::testing::ValuesIn(kCases), case_name);

// Started without OPENBLAS_NUM_THREADS, qvspec (OpenBLAS a shared library: started again
// with the variable set to 1) and qvband (linked statically where it can be: the variable
// set in the process) run on one thread: OpenBLAS has started no pool. Each program's output
// is a FIFO, which it opens before its work (all its outputs first): while it waits there
// for the reader, its threads and environment are those of its run.
TEST(BlasThreads, ProgramsStartWithoutABlasPool) {
  struct Start {
    const char* program;
    const char* example;
    std::vector<std::string> args;  // "FIFO" stands for the output
    bool started_again;             // with the variable in its environment
  };
  const std::vector<Start> starts = {
      {QV_QVSPEC_EXE,
       "h2o-nu2",
       {"--quiet", "--jobs", "1", "--j", "0:4", "--output", "FIFO"},
       true},
      {QV_QVBAND_EXE, "h2o-nu2", {"--quiet", "--jobs", "1", "--j", "0:4", "--csv", "FIFO"}, false},
  };
  for (const Start& s : starts) {
    Dir dir;
    dir.copy_example(s.example);
    const std::string fifo = (dir.path / "out.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      unsetenv("OPENBLAS_NUM_THREADS");
      std::vector<std::string> args = s.args;
      std::vector<char*> argv{const_cast<char*>(s.program)};
      for (std::string& a : args)
        argv.push_back(a == "FIFO" ? const_cast<char*>(fifo.c_str()) : &a[0]);
      argv.push_back(nullptr);
      execv(s.program, argv.data());
      _exit(127);
    }
    // Returns once the program has opened its output.
    const int in = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status_file(proc + "/status");
    std::string line, threads;
    while (std::getline(status_file, line))
      if (line.rfind("Threads:", 0) == 0) threads = line;
    std::ifstream environ_file(proc + "/environ");
    std::stringstream environ_text;
    environ_text << environ_file.rdbuf();
    std::string environment = environ_text.str();
    for (char& c : environment)
      if (c == '\0') c = '\n';
    char buffer[4096];
    while (read(in, buffer, sizeof buffer) > 0) {
    }
    close(in);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.program;
    EXPECT_EQ(threads, "Threads:\t1") << s.program;
    if (s.started_again) {
      EXPECT_NE(("\n" + environment).find("\nOPENBLAS_NUM_THREADS=1\n"), std::string::npos)
          << s.program;
    }
  }
}

}  // namespace
