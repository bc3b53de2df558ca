// qvassign's server: a local HTTP server over the working directory's band system, its
// observation file, a measured spectrum and the fit, with the page that uses them. The
// routes and their JSON are documented in docs/qvassign-api.md.
//
// Safe by default: it listens on 127.0.0.1 unless told otherwise; every request must
// carry the server's random token (the query parameter `token`, then the cookie that
// the first page load sets); the Host header must name the server's address and port
// and an Origin header the server itself; no file outside the working directory is
// read or written on a client's word; request bodies are bounded; nothing a client
// sends is run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace serve {

struct ServerOptions {
  std::string directory;           // the working directory; "": the process's
  bool lenient = false;            // read the files as qvcalc does (see band::program_reading)
  std::string bind = "127.0.0.1";  // address to listen on
  int port = 0;                    // 0: any free port
  // The measured spectrum shown first (two columns, spectrum::read_observed), named by
  // the user (any path); empty: none until the page names one of the working directory.
  std::string spectrum;
  std::filesystem::path web;       // the page: index.html, its modules, lib/ (the plotting library)
  std::string token;               // the secret of the URL; empty: a random one
  std::size_t max_body = 4 << 20;  // largest request body, bytes
  int jobs = 0;                    // threads of the predictions and the fit (0: the cores)
  double default_sigma = 0.001;    // uncertainty of observations that give none, cm-1
};

class Server {
 public:
  // Reads the band system of the working directory (read_workspace), its observation
  // file and the spectrum, and binds the address. Throws qv::Fatal with the reason when one cannot
  // be read, the address cannot be bound, or the web folder holds no index.html.
  explicit Server(const ServerOptions& options);
  ~Server();  // stops serving and waits for a running fit
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  const std::string& token() const;
  // "http://ADDRESS:PORT/?token=TOKEN", the address in brackets when it is IPv6.
  std::string url() const;
  // The observation file, as configured (relative to the working directory).
  std::string observation_file() const;

  // Serves on the calling thread until stop(); returns false when serving could not
  // start.
  bool run();
  // Ends run() (from any thread): requests in progress are answered, a running fit is
  // waited for. Every edit has been saved when it was answered.
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace serve
