// qvassign: command line, signals, the server.
#include "serve/qvassign.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/options.h"
#include "serve/guard.h"
#include "serve/server.h"

extern char** environ;

namespace serve {

namespace {

const char* const kUsage =
    "Usage: qvassign [--spectrum FILE] [--port N] [--open] [--bind ADDR]\n"
    "The assignment workbench of the qvcalc working directory (the current directory):\n"
    "a page in the browser over its band system, its observation file (configuration\n"
    "line 6, rewritten after each edit, with a journal beside it) and a measured spectrum.\n"
    "\n"
    "  --spectrum FILE  measured spectrum: two columns, wavenumber (cm-1) and value\n"
    "  --port N         port to listen on (default 0: any free port)\n"
    "  --open           open the page in the desktop's browser (xdg-open)\n"
    "  --bind ADDR      address to listen on (default 127.0.0.1, this machine only)\n"
    "  --lenient        read the parameter, band and configuration files as qvcalc does\n"
    "                   (a value it only warns about is otherwise refused)\n"
    "  --help           this text\n"
    "  --version        the version and the commit it was built from\n"
    "\n"
    "Prints the address of the page, with its token, and serves until Ctrl-C.\n";

const cli::Syntax kSyntax = {
    "qvassign", kUsage, {"--open", "--lenient"}, {"--spectrum", "--port", "--bind"}, 0, ""};

// The pipe from the signal handler to the thread that stops the server: the one
// process-wide value of the program, since a signal handler can reach nothing else.
int stop_pipe[2] = {-1, -1};

}  // namespace

QvassignOptions parse_qvassign_options(int argc, char** argv) {
  QvassignOptions o;
  for (const auto& [arg, value] : cli::parse_command_line(argc, argv, kSyntax).options) {
    if (arg == "--open") {
      o.open = true;
    } else if (arg == "--lenient") {
      o.lenient = true;
    } else if (arg == "--spectrum") {
      if (value.empty()) throw qv::Fatal("option '--spectrum' needs a file name");
      o.spectrum = value;
    } else if (arg == "--bind") {
      // Each request's Host header must name the address it was sent to, which a
      // wildcard address does not say.
      if (value.empty() || value == "0.0.0.0" || value == "::" || value == "[::]")
        throw qv::Fatal("--bind '" + value +
                        "': name one address of this machine, not every address");
      o.bind = value;
    } else if (arg == "--port") {
      if (!cli::parse_int(value, 0, 65535, o.port))
        throw qv::Fatal("--port '" + value + "': expected a port from 0 to 65535");
    }
  }
  return o;
}

int qvassign_run(int argc, char** argv, const std::string& web) {
  const QvassignOptions o = parse_qvassign_options(argc, argv);
  if (!is_loopback(o.bind))
    std::fprintf(stderr,
                 "qvassign: warning: listening on %s: other machines that reach this address "
                 "can ask for the page (they still need the token)\n",
                 o.bind.c_str());
  // SIGINT and SIGTERM write a byte to a pipe, whichever thread they reach (the
  // libraries' own threads, OpenBLAS's among them, exist before main); a thread reads it
  // and stops the server. Installed over an inherited SIG_IGN too (a shell's background
  // job), since the page must stop cleanly when asked.
  if (pipe(stop_pipe) != 0) throw qv::Fatal("cannot make the pipe of the stop signals");
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) {
    const char byte = 1;
    const ssize_t ignored = write(stop_pipe[1], &byte, 1);
    (void)ignored;
  };
  sigemptyset(&on_stop.sa_mask);
  on_stop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);

  ServerOptions so;
  so.bind = o.bind;
  so.port = o.port;
  so.spectrum = o.spectrum;
  so.lenient = o.lenient;
  so.web = web;
  Server server(so);
  std::printf("qvassign: open %s\n", server.url().c_str());
  std::fflush(stdout);
  if (o.open) {
    const std::string url = server.url();
    char* args[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args, environ) != 0)
      std::fprintf(stderr, "qvassign: warning: cannot start xdg-open; open the address above\n");
  }
  std::atomic<bool> signalled{false};
  std::thread waiter([&]() {
    char byte = 0;
    while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    signalled = byte == 1;
    server.stop();
  });
  const bool served = server.run();
  if (!signalled) {
    const char wake = 0;  // serving failed: the waiter is let go
    const ssize_t ignored = write(stop_pipe[1], &wake, 1);
    (void)ignored;
  }
  waiter.join();
  std::printf("qvassign: stopped; the observations are in %s\n", server.observation_file().c_str());
  if (!served && !signalled) throw qv::Fatal("the server stopped");
  return 0;
}

}  // namespace serve
