// The whole run `qvcalc Iv J` as a process (fork/exec, wall time until it has ended)
// in a scratch copy of examples/h2o-triad: computing the upper levels (no cache) and
// from the cache; the same run inside this process; and the bare process start.
// With QV_BASELINE_QVCALC set to another build of qvcalc, the process runs are measured
// for it as well, interleaved in the same run, for before/after ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/qvcalc_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A scratch copy of the triad example, removed at exit.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    for (const auto& e : fs::directory_iterator(fs::path(QV_EXAMPLES_DIR) / "h2o-triad"))
      fs::copy_file(e.path(), dir / e.path().filename());
    for (const auto& e : fs::directory_iterator(dir))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void drop_cache() const {
    fs::remove(dir / "$calc.dat");
    fs::remove(dir / "$calc.key");
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// Runs exe with args in the scratch directory, output to /dev/null; returns the wall
// time from the spawn to the end of the process.
double spawn_run(const std::string& exe_path, const std::vector<std::string>& args,
                 long& maxrss_kib) {
  std::vector<char*> argv;
  std::string exe = exe_path;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, scratch().dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const double t0 = now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) std::abort();
  const double t1 = now();
  posix_spawn_file_actions_destroy(&fa);
  maxrss_kib = ru.ru_maxrss;
  return t1 - t0;
}

// Peak resident set of one run in KiB, as GNU time reports it (0 without /usr/bin/time).
// (The rusage of a child started from this process would also count this process's own
// pages, which the child shares until it executes the program.)
long peak_rss(const std::string& exe, const std::vector<std::string>& args) {
  if (access("/usr/bin/time", X_OK) != 0) return 0;
  const fs::path out = scratch().dir / "rss.txt";
  std::vector<std::string> targs = {"-q", "-f", "%M", "-o", out.string(), exe};
  targs.insert(targs.end(), args.begin(), args.end());
  long unused = 0;
  spawn_run("/usr/bin/time", targs, unused);
  long kib = 0;
  if (std::FILE* f = std::fopen(out.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) kib = 0;
    std::fclose(f);
  }
  fs::remove(out);
  return kib;
}

// args: Iv, J, from_cache (0: the cache is removed before every run).
void process_runs(benchmark::State& st, const std::string& exe) {
  const std::vector<std::string> args = {std::to_string(st.range(0)), std::to_string(st.range(1))};
  const bool cached = st.range(2) != 0;
  long rss = 0;
  scratch().drop_cache();
  spawn_run(exe, args, rss);  // leaves the cache of this J
  for (auto _ : st) {
    if (!cached) scratch().drop_cache();
    st.SetIterationTime(spawn_run(exe, args, rss));
  }
  if (!cached) scratch().drop_cache();
  st.counters["peak_rss_KiB"] = static_cast<double>(peak_rss(exe, args));
}

// Process start and exit alone: qvcalc without arguments ends at once (status 1).
void noargs_runs(benchmark::State& st, const std::string& exe) {
  long rss = 0;
  for (auto _ : st) st.SetIterationTime(spawn_run(exe, {}, rss));
  st.counters["peak_rss_KiB"] = static_cast<double>(peak_rss(exe, {}));
}

void register_process(const char* name, const std::string& exe) {
  benchmark::RegisterBenchmark((std::string(name) + "_process").c_str(),
                               [exe](benchmark::State& st) { process_runs(st, exe); })
      ->ArgNames({"Iv", "J", "cached"})
      ->Args({1, 10, 0})->Args({1, 10, 1})->Args({1, 20, 0})->Args({1, 20, 1})
      ->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string(name) + "_noargs").c_str(),
                               [exe](benchmark::State& st) { noargs_runs(st, exe); })
      ->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The same run inside this process (no process start, no dynamic linking): the work of
// the run itself, with standard output sent to /dev/null.
void BM_qvcalc_inprocess(benchmark::State& st) {
  std::string iv = std::to_string(st.range(0)), j = std::to_string(st.range(1));
  std::string prog = "qvcalc";
  char* argv[] = {prog.data(), iv.data(), j.data(), nullptr};
  const bool cached = st.range(2) != 0;
  const fs::path home = fs::current_path();
  fs::current_path(scratch().dir);
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  scratch().drop_cache();
  qv::qvcalc_run(3, argv);  // a failed run ends the benchmark with its exception
  for (auto _ : st) {
    if (!cached) scratch().drop_cache();
    const double t0 = now();
    qv::qvcalc_run(3, argv);
    st.SetIterationTime(now() - t0);
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  fs::current_path(home);
}
BENCHMARK(BM_qvcalc_inprocess)
    ->ArgNames({"Iv", "J", "cached"})
    ->Args({1, 10, 0})->Args({1, 10, 1})->Args({1, 20, 0})->Args({1, 20, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  register_process("BM_qvcalc", QV_QVCALC_EXE);
  if (const char* base = std::getenv("QV_BASELINE_QVCALC")) register_process("BM_baseline", base);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
