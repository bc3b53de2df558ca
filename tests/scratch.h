// Scratch working directories and runs of the real programs, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scratch {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh directory under the system's temporary directory, removed at the end.
struct Dir {
  fs::path path;
  Dir() {
    std::string tmpl = (fs::temp_directory_path() / "qvtest-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  void write(const std::string& name, const std::string& text) const { write_file(path / name, text); }
  std::string read(const std::string& name) const { return read_file(path / name); }
  bool has(const std::string& name) const { return fs::exists(path / name); }
  // Copies every file of an example working directory here.
  void copy_example(const std::string& example) const {
    for (const auto& e : fs::directory_iterator(fs::path(QV_EXAMPLES_DIR) / example)) {
      fs::copy_file(e.path(), path / e.path().filename(), fs::copy_options::overwrite_existing);
      fs::permissions(path / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
  // Names of the files in the directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct Result {
  int status = -1;     // exit status, or -1 when the program ended by a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `program` with `args` in `dir`, standard input from /dev/null. When `path_env`
// is not empty it replaces PATH. Each entry of `environment` changes the program's
// environment: "NAME=VALUE" sets NAME, "NAME" alone removes it.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const fs::path& dir, const std::string& path_env = "",
                  const std::vector<std::string>& environment = {}) {
  Dir capture;
  const fs::path out = capture.path / "out", err = capture.path / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!path_env.empty()) setenv("PATH", path_env.c_str(), 1);
    for (const std::string& setting : environment) {
      const std::string::size_type eq = setting.find('=');
      if (eq == std::string::npos)
        unsetenv(setting.c_str());
      else
        setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

inline Result qvcalc(const std::vector<std::string>& args, const Dir& dir,
                     const std::string& path_env = "") {
  return run(QV_QVCALC_EXE, args, dir.path, path_env);
}

inline Result qvband(const std::vector<std::string>& args, const Dir& dir,
                     const std::string& path_env = "") {
  return run(QV_QVBAND_EXE, args, dir.path, path_env);
}

}  // namespace scratch
