// korvi, the configuration program: run without a terminal and on a pseudo-terminal in a
// scratch directory, then read back the "zrnconf.qv5" it leaves there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/korvi-test-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string conf() const { return path + "/zrnconf.qv5"; }
};

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

std::string first_word(const std::string& line) {
  std::vector<std::string> w = words_of(line);
  return w.empty() ? "" : w[0];
}

// First words of the 19 lines written with every default.
const std::vector<std::string> default_values = {
    "fit.out", "fit.lst",     "upper.par", "ground.par", "band.dat", "observed.lin", "states.dat",
    "fit.log", "scratch.tmp", "intensity", "Watson",     "200",      "C2v",          "0",
    "1.0e-3",  "0",           "0.01",      "1",          "1"};

// Every line carries a comment after its value, except line 14, which is the two integers alone.
void expect_layout(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": '" + lines[i] + "'");
    EXPECT_LE(lines[i].size(), 79u);
    if (i == 13)
      EXPECT_EQ(lines[i], "0 20");
    else
      EXPECT_GE(words_of(lines[i]).size(), 2u);
  }
}

// Runs korvi in dir with standard input from /dev/null; returns its exit status.
int run_without_terminal(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execl(QV_KORVI_EXE, "ppp", "ppp", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// korvi on a pseudo-terminal: read its output until a text appears, type answers.
class Terminal {
 public:
  explicit Terminal(const std::string& dir) {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      execl(QV_KORVI_EXE, "ppp", "ppp", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Consumes the output up to and including text; false when it does not come.
  bool expect(const std::string& text) {
    for (;;) {
      std::size_t at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      if (!more()) {
        ADD_FAILURE() << "no '" << text << "' in korvi's output; it printed: '" << seen_ << "'";
        return false;
      }
    }
  }
  void type(const std::string& text) {
    ssize_t n = write(fd_, text.data(), text.size());
    EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
  }
  // Waits for the prompt that starts with label (prompts end in ": ") and answers it; an
  // empty reply is Enter.
  bool answer(const std::string& label, const std::string& reply) {
    if (!expect(label) || !expect(": ")) return false;
    type(reply + "\n");
    return true;
  }
  // Exit status once korvi has ended, -1 when it does not end.
  int finish() {
    while (more()) {
    }
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    if (done == pid_) pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& rest() const { return seen_; }

 private:
  // Reads what korvi printed so far; false at its end or when it stays silent too long.
  bool more() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;  // safety net only
    char buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

TEST(KorviWithoutTerminal, WritesTheDefaultIntensityForm) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(run_without_terminal(dir.path), 0);
  std::vector<std::string> lines = lines_of(dir.conf());
  ASSERT_EQ(lines.size(), 19u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(first_word(lines[i]), default_values[i]) << "line " << i + 1;
  expect_layout(lines);
  // The temporary file is gone: only the configuration is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(KorviWithoutTerminal, NeverTouchesAnExistingFile) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string mine = "my own configuration\nwithout a final line end";
  std::ofstream(dir.conf(), std::ios::binary) << mine;
  EXPECT_EQ(run_without_terminal(dir.path), 1);
  EXPECT_EQ(slurp(dir.conf()), mine);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(KorviOnTerminal, WritesTheAnswersGiven) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  Terminal t(dir.path);
  ASSERT_TRUE(t.answer("upper-state parameter file [upper.par]", "triad.par"));
  ASSERT_TRUE(t.answer("ground-state parameter file [ground.par]", "gs.par"));
  ASSERT_TRUE(t.answer("band file [band.dat]", "bands.dat"));
  ASSERT_TRUE(t.answer("state file (vibrational quanta and names of the states) [states.dat]",
                       "triad-states.dat"));
  ASSERT_TRUE(t.answer("measurement type", ""));
  ASSERT_TRUE(t.answer("model", "G-functions"));
  ASSERT_TRUE(t.answer("molecule type", "CS"));
  ASSERT_TRUE(t.answer("smallest intensity kept", "2.5e-5"));
  ASSERT_EQ(t.finish(), 0) << t.rest();
  std::vector<std::string> lines = lines_of(dir.conf());
  ASSERT_EQ(lines.size(), 19u);
  std::vector<std::string> want = default_values;
  want[2] = "triad.par";
  want[3] = "gs.par";
  want[4] = "bands.dat";
  want[6] = "triad-states.dat";
  want[10] = "G-functions";
  want[12] = "CS";
  want[14] = "2.5e-5";
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(first_word(lines[i]), want[i]) << "line " << i + 1;
  expect_layout(lines);
}

// Every kind of invalid answer is refused with a reason and asked again; Enter then takes
// the default, so the file is the default one but for the model.
TEST(KorviOnTerminal, RefusesInvalidAnswersAndEnterTakesDefaults) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  Terminal t(dir.path);
  struct Case {
    const char* label;
    std::vector<std::string> refused;
    const char* accepted;
  };
  const std::vector<Case> cases = {
      {"upper-state parameter file", {"my upper.par", std::string(60, 'u')}, ""},
      {"ground-state parameter file", {}, ""},
      {"band file", {}, ""},
      {"state file", {"my states.dat"}, ""},
      {"measurement type", {"transmission", "Intensity"}, ""},
      {"model", {"watson", "Pade"}, "Pade-Borel"},
      {"molecule type", {"cs", "C2V"}, ""},
      {"smallest intensity kept", {"abc", "1e-3x", "1e"}, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& bad : c.refused) {
      SCOPED_TRACE(std::string(c.label) + ": '" + bad + "'");
      ASSERT_TRUE(t.answer(c.label, bad));
      ASSERT_TRUE(t.expect("korvi: '" + bad + "' refused: "));
    }
    ASSERT_TRUE(t.answer(c.label, c.accepted));
  }
  ASSERT_EQ(t.finish(), 0) << t.rest();
  std::vector<std::string> lines = lines_of(dir.conf());
  ASSERT_EQ(lines.size(), 19u);
  std::vector<std::string> want = default_values;
  want[10] = "Pade-Borel";
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(first_word(lines[i]), want[i]) << "line " << i + 1;
}

TEST(KorviOnTerminal, AbsorptionGivesTheLongForm) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  Terminal t(dir.path);
  for (const char* label :
       {"upper-state parameter file", "ground-state parameter file", "band file", "state file"})
    ASSERT_TRUE(t.answer(label, ""));
  // The spelling of the figures is taken, and written as qvcalc's reader spells it.
  ASSERT_TRUE(t.answer("measurement type", "transmittance"));
  for (const char* label : {"model", "molecule type", "smallest intensity kept"}) ASSERT_TRUE(t.answer(label, ""));
  ASSERT_TRUE(t.answer("pressure", "0.5"));
  ASSERT_TRUE(t.answer("path length", "none"));
  ASSERT_TRUE(t.expect("refused"));
  ASSERT_TRUE(t.answer("path length", "1200"));
  ASSERT_TRUE(t.answer("Doppler", ""));
  ASSERT_EQ(t.finish(), 0) << t.rest();
  std::vector<std::string> lines = lines_of(dir.conf());
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(first_word(lines[9]), "transmitance");
  EXPECT_EQ(first_word(lines[19]), "0.5");
  EXPECT_EQ(first_word(lines[20]), "1200");
  // No fixed Doppler width by default: qvspec takes each line's from the temperature.
  EXPECT_EQ(first_word(lines[21]), "0");
  expect_layout(lines);
}

TEST(KorviOnTerminal, OverwritesOnlyWhenTold) {
  const std::string mine = "my own configuration\n";
  for (const char* reply : {"", "n", "y"}) {
    SCOPED_TRACE(std::string("reply '") + reply + "'");
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.conf(), std::ios::binary) << mine;
    Terminal t(dir.path);
    ASSERT_TRUE(t.expect("overwrite? [y/N]"));
    t.type(std::string(reply) + "\n");
    bool replace = reply[0] == 'y';
    if (replace) {
      for (const char* label : {"upper-state", "ground-state", "band file", "state file",
                                "measurement", "model", "molecule", "smallest intensity"})
        ASSERT_TRUE(t.answer(label, ""));
    }
    ASSERT_EQ(t.finish(), replace ? 0 : 1) << t.rest();
    if (replace)
      EXPECT_EQ(lines_of(dir.conf()).size(), 19u);
    else
      EXPECT_EQ(slurp(dir.conf()), mine);
  }
}

TEST(KorviOnTerminal, EndOfInputWritesNothing) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  Terminal t(dir.path);
  ASSERT_TRUE(t.answer("upper-state parameter file", "u.par"));
  ASSERT_TRUE(t.expect("ground-state parameter file"));
  t.type("\x04");  // end of file on a terminal
  ASSERT_EQ(t.finish(), 1) << t.rest();
  EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
