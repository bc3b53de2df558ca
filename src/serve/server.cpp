// The routes of qvassign's server over cpp-httplib, their JSON by nlohmann-json.
#include "serve/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/parallel.h"
#include "error/fatal.h"
#include "fit/covariance.h"
#include "fit/parwrite.h"
#include "fit/predictions.h"
#include "serve/decimate.h"
#include "serve/fit_job.h"
#include "serve/guard.h"
#include "serve/levels_view.h"
#include "serve/lines.h"
#include "serve/observation_file.h"
#include "serve/paths.h"
#include "serve/synthetic.h"
#include "serve/workspace.h"
#include "spectrum/files.h"
#include "text/format.h"

namespace serve {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Server::State {
  ServerOptions options;
  fs::path root;  // the working directory, resolved
  fs::path web;   // the page's folder, resolved
  // The band system as last read: at start, and again after the fitted constants were
  // written over the parameter files. A request works on the one it takes.
  mutable std::mutex work_mutex;
  std::shared_ptr<const Workspace> work_now;
  // Times it was read: the synthetic spectrum of the files' constants is made again
  // after each.
  std::atomic<long> work_read{1};
  std::shared_ptr<const Workspace> work() const {
    std::lock_guard<std::mutex> lock(work_mutex);
    return work_now;
  }
  std::unique_ptr<ObservationFile> observations;
  Listener at;
  std::string token, cookie;
  httplib::Server http;
  FitJob fit;
  // Measured spectra read so far, each once: "" the one of the command line, otherwise
  // by their resolved path in the working directory.
  struct Spectrum {
    spectrum::Observed trace;
    TraceIndex index;  // of trace.value
    // The peak finder's view of it, worked out when lines are first measured.
    mutable std::once_flag lines_once;
    mutable LineSpectrum lines;
    const LineSpectrum& line_view() const {
      std::call_once(lines_once, [this] { lines = line_spectrum(trace); });
      return lines;
    }
  };
  std::mutex spectra_mutex;
  std::map<std::string, std::shared_ptr<const Spectrum>> spectra;
  std::mutex predict_mutex;           // one band computation at a time, on every thread
  // The gradients of the levels of the last fit's constants by its free constants, for
  // the predicted uncertainties of its lines, with the fit and J range they are of.
  std::mutex sigma_mutex;
  std::string sigma_key;
  std::shared_ptr<const fit::PredictionGradients> gradients;
  // The last synthetic spectrum, with the request that made it (states, J, constants,
  // settings), kept for the pans and zooms that follow.
  std::mutex synthetic_mutex;
  std::string synthetic_key;
  std::shared_ptr<const Synthetic> synthetic;
  // Works out the peak finder's view of the command line's spectrum (its noise, over
  // every point) while the page loads, so that the first measurement does not wait.
  std::thread warm_lines;             // holds its own reference to the spectrum; joined at the end
  std::atomic<bool> stopping{false};  // stop() was called
  std::atomic<bool> serving{false};   // run() is between its start and its return

  ~State() {
    if (warm_lines.joinable()) warm_lines.join();
  }
};

namespace {

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // With its charset named the answer goes out as it is: cpp-httplib compresses the
  // content types it names exactly ("application/json" among them), by brotli at its
  // highest quality when the browser accepts it, which took 50 ms for an answer of
  // 40 kB, ten times the work of the answer itself, for nothing on the loopback.
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, json{{"error", message}});
}

// A request whose parameters or body the route cannot take: 400 with the message.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json body_of(const httplib::Request& req) {
  try {
    return json::parse(req.body);
  } catch (const json::parse_error& e) {
    throw BadRequest(std::string("the request body is not JSON: ") + e.what());
  }
}

bool read_number(const std::string& text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

bool read_integer(const std::string& text, long lo, long hi, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

double number_param(const httplib::Request& req, const char* name, double fallback) {
  if (!req.has_param(name)) return fallback;
  double v = 0;
  if (!read_number(req.get_param_value(name), v))
    throw BadRequest(std::string("the parameter ") + name + " must be a finite number");
  return v;
}

int integer_param(const httplib::Request& req, const char* name, long lo, long hi, int fallback) {
  if (!req.has_param(name)) return fallback;
  int v = 0;
  if (!read_integer(req.get_param_value(name), lo, hi, v))
    throw BadRequest(std::string("the parameter ") + name + " must be an integer from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}

// Most strips of one request: a Loomis-Wood diagram of every J of a branch several
// times over.
constexpr std::size_t kMaxStrips = 1000;

// A parameter of finite numbers separated by commas ("1634.97,1653.27"), at most `most`.
std::vector<double> numbers_param(const httplib::Request& req, const char* name, std::size_t most) {
  std::vector<double> out;
  const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
  std::size_t pos = 0;
  while (!text.empty() && pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    double v = 0;
    if (!read_number(text.substr(pos, comma - pos), v) || out.size() == most)
      throw BadRequest(std::string("the parameter ") + name + " must be at most " +
                       std::to_string(most) + " finite numbers separated by commas");
    out.push_back(v);
    pos = comma + 1;
  }
  return out;
}

const json& member(const json& object, const char* name) {
  static const json absent;
  if (!object.is_object()) throw BadRequest("expected a JSON object");
  const auto it = object.find(name);
  return it == object.end() ? absent : *it;
}

int integer_member(const json& object, const char* name) {
  const json& v = member(object, name);
  if (!v.is_number_integer() || v.get<long long>() < -1000000 || v.get<long long>() > 1000000)
    throw BadRequest(std::string("'") + name + "' must be an integer");
  return v.get<int>();
}

// --- observations in JSON ---------------------------------------------------------

json level_json(const fit::LevelLabel& l, bool with_state) {
  json j = {{"J", l.j}, {"Ka", l.ka}, {"Kc", l.kc}};
  if (with_state) j["state"] = l.state;
  return j;
}

// An observation's kind in JSON: "level" (a term value), "line" (a wavenumber, cm-1) or
// "intensity" (a line's intensity, cm-2 atm-1).
const char* kind_name(const fit::Observation& o) {
  return !o.is_line ? "level" : o.is_intensity ? "intensity" : "line";
}

json entry_json(const Entry& e) {
  const fit::Observation& o = e.obs;
  json j;
  j["id"] = e.id;
  j["kind"] = kind_name(o);
  j["upper"] = {{"state", o.upper.state}, {"J", o.upper.j}, {"Ka", o.upper.ka}, {"Kc", o.upper.kc}};
  if (o.is_line) j["lower"] = {{"J", o.lower.j}, {"Ka", o.lower.ka}, {"Kc", o.lower.kc}};
  if (!o.blend.empty()) {
    json blend = json::array();
    for (const fit::Transition& b : o.blend)
      blend.push_back(
          {{"upper", level_json(b.upper, true)}, {"lower", level_json(b.lower, false)}});
    j["blend"] = blend;
  }
  j["value"] = o.value;
  j["sigma"] = e.sigma_given ? json(o.sigma) : json(nullptr);
  j["note"] = e.note;
  return j;
}

Entry entry_from_json(const json& j) {
  Entry e;
  const json& kind = member(j, "kind");
  if (kind != "line" && kind != "level" && kind != "intensity")
    throw BadRequest("'kind' must be \"line\", \"level\" or \"intensity\"");
  e.obs.is_line = kind != "level";
  e.obs.is_intensity = kind == "intensity";
  const json& id = member(j, "id");
  if (!id.is_null()) {
    if (!id.is_number_integer()) throw BadRequest("'id' must be an integer");
    e.id = id.get<long>();
  }
  const json& upper = member(j, "upper");
  e.obs.upper = {integer_member(upper, "state"), integer_member(upper, "J"),
                 integer_member(upper, "Ka"), integer_member(upper, "Kc")};
  if (e.obs.is_line) {
    const json& lower = member(j, "lower");
    e.obs.lower = {0, integer_member(lower, "J"), integer_member(lower, "Ka"),
                   integer_member(lower, "Kc")};
    // A blend: the line's further transitions, each {"upper": {...}, "lower": {...}}.
    const json& blend = member(j, "blend");
    if (!blend.is_null() && !blend.is_array())
      throw BadRequest("'blend' must be a list of transitions");
    for (const json& t : blend.is_array() ? blend : json::array()) {
      const json& u = member(t, "upper");
      const json& l = member(t, "lower");
      e.obs.blend.push_back(
          {{integer_member(u, "state"), integer_member(u, "J"), integer_member(u, "Ka"),
            integer_member(u, "Kc")},
           {0, integer_member(l, "J"), integer_member(l, "Ka"), integer_member(l, "Kc")}});
    }
  }
  const json& value = member(j, "value");
  if (!value.is_number()) throw BadRequest("'value' must be a number (cm-1)");
  e.obs.value = value.get<double>();
  const json& sigma = member(j, "sigma");
  if (!sigma.is_null()) {
    if (!sigma.is_number()) throw BadRequest("'sigma' must be a number (cm-1) or null");
    e.sigma_given = true;
    e.obs.sigma = sigma.get<double>();
  }
  const json& note = member(j, "note");
  if (!note.is_null()) {
    if (!note.is_string()) throw BadRequest("'note' must be a string");
    e.note = note.get<std::string>();
  }
  return e;
}

// Lines measured by the peak finder: centre and its standard deviation (cm-1), area,
// peak height, the Gaussian and Lorentz half-widths, the signal-to-noise ratio and the
// flags of each.
json lines_json(const std::vector<peaks::Line>& lines) {
  json out = json::array();
  const auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  for (const peaks::Line& l : lines)
    out.push_back({{"centre", l.centre},
                   {"sigma", number(l.sigma_centre)},
                   {"area", l.area},
                   {"sigma_area", number(l.sigma_area)},
                   {"height", l.height},
                   {"gauss_hwhm", l.gauss_hwhm},
                   {"lorentz_hwhm", l.lorentz_hwhm},
                   {"snr", l.snr},
                   {"flags", peaks::flags_text(l.flags)}});
  return out;
}

// --- the band system in JSON --------------------------------------------------------

// A single-precision value of the files as the decimal number it was written as (the
// shortest that reads back as the same float), not the float's binary expansion.
double as_written(float x) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, x);
  return std::strtod(std::string(text, r.ptr).c_str(), nullptr);
}

json setup_json(const Server::State& s) {
  const std::shared_ptr<const Workspace> work = s.work();
  const qv::BandSystem& st = work->system;
  json states = json::array();
  for (int v = 1; v <= st.nv; ++v)
    states.push_back({{"number", v}, {"kind", v <= st.nvb ? "b" : "a"}});
  const ServerOptions& o = s.options;
  return {{"directory", s.root.string()},
          {"model", band::model_name(st.model)},
          {"molecule", st.TYPE_MOLECULE},
          {"states", states},
          {"j", {{"first", work->jfirst}, {"last", work->jlast}}},
          {"temperature", as_written(st.t)},
          {"min_intensity", as_written(st.mins)},
          {"default_sigma", o.default_sigma},
          {"files",
           {{"configuration", "zrnconf.qv5"},
            {"upper", st.name[2]},
            {"ground", st.name[3]},
            {"band", st.name[4]},
            {"observations", work->observation_name},
            {"journal", work->observation_name + ".journal"},
            {"spectrum", o.spectrum.empty() ? json(nullptr) : json(o.spectrum)}}},
          // Lines are measured by profile fits wherever there is a measured spectrum.
          {"peaks", !o.spectrum.empty()}};
}

std::vector<int> states_param(const httplib::Request& req, int nv) {
  std::vector<int> states;
  if (!req.has_param("states") || req.get_param_value("states").empty()) {
    for (int v = 1; v <= nv; ++v) states.push_back(v);
    return states;
  }
  const std::string text = req.get_param_value("states");
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    int v = 0;
    if (!read_integer(text.substr(pos, comma - pos), 1, 1000000, v))
      throw BadRequest("states: expected upper-state numbers separated by commas, as \"1,2\"");
    states.push_back(v);
    pos = comma + 1;
  }
  return states;
}

json fit_result_json(const FitOutcome& out) {
  json j = {{"run", out.run}, {"observations_version", out.observations_version}};
  if (!out.result) {
    j["error"] = out.error;
    return j;
  }
  const fit::FitResult& r = *out.result;
  j["error"] = nullptr;
  j["warning"] = out.warning.empty() ? json(nullptr) : json(out.warning);
  j["second_pass"] = out.second_pass;
  j["converged"] = r.converged;
  j["reason"] = r.reason;
  j["iterations"] = r.iterations;
  j["chi2"] = r.chi2;
  j["rms"] = r.rms;
  j["sdev"] = r.sdev;
  j["data"] = r.data;
  json constants = json::array();
  for (std::size_t k = 0; k < r.free.size(); ++k)
    constants.push_back({{"name", fit::constant_label(r.free[k])},
                         {"choice", fit::choice_name(r.free[k])},
                         {"start", r.start[k]},
                         {"value", r.value[k]},
                         {"error", r.error[k]},
                         // As qvfit's report and papers write it: "27.8795(23)".
                         {"text", qv::value_with_error(r.value[k], r.error[k])}});
  j["constants"] = constants;
  json stages = json::array();
  for (const fit::StageResult& st : out.stages)
    stages.push_back({{"what", st.stage.what},
                      {"free", st.stage.free.size()},
                      {"data", st.data},
                      {"iterations", st.iterations},
                      {"converged", st.converged},
                      {"rms", st.rms},
                      {"sdev", st.sdev},
                      {"reason", st.reason}});
  j["stages"] = stages;
  json ill = json::array();
  for (const fit::IllDetermined& d : r.ill) ill.push_back(d.what);
  j["ill_determined"] = ill;
  json residuals = json::array();
  for (std::size_t i = 0; i < out.obs.size(); ++i) {
    const fit::Observation& o = out.obs[i];
    json row = {{"id", i < out.ids.size() ? json(out.ids[i]) : json(nullptr)},
                {"kind", kind_name(o)},
                {"upper", level_json(o.upper, true)},
                {"obs", o.value},
                {"calc", r.calc[i]},
                {"sigma", o.sigma},
                {"used", r.used.empty() || r.used[i]},
                {"rejected", !out.rejected.empty() && out.rejected[i]}};
    if (o.is_line) row["lower"] = level_json(o.lower, false);
    residuals.push_back(row);
  }
  j["residuals"] = residuals;
  return j;
}

const char* content_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  // Not "text/...", which cpp-httplib compresses (see reply()): the page's modules, the
  // plotting library's 130 kB among them, load at once.
  if (ext == ".js" || ext == ".mjs") return "application/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json" || ext == ".map") return "application/json";
  return "application/octet-stream";
}

// --- the routes ----------------------------------------------------------------------

// Every request passes here first: Host, Origin, token. A request with a good token in
// its query gets the cookie that later requests carry.
httplib::Server::HandlerResponse check_request(Server::State& s, const httplib::Request& req,
                                               httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  const std::string host = req.get_header_value("Host");
  if (!host_allowed(host, s.at)) {
    refuse(res, 421, "the Host header '" + host + "' does not name this server");
    return R::Handled;
  }
  const std::string origin = req.get_header_value("Origin");
  if (!origin_allowed(origin, s.at)) {
    refuse(res, 403,
           "requests from '" + origin + "' are refused: this server answers its own page only");
    return R::Handled;
  }
  if (req.has_param("token")) {
    if (!same_secret(req.get_param_value("token"), s.token)) {
      refuse(res, 403, "wrong token: open the address that qvassign printed");
      return R::Handled;
    }
    res.set_header("Set-Cookie", s.cookie + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict");
    return R::Unhandled;
  }
  if (!same_secret(cookie_value(req.get_header_value("Cookie"), s.cookie), s.token)) {
    refuse(res, 403, "no token: open the address that qvassign printed");
    return R::Handled;
  }
  return R::Unhandled;
}

// The constants that a route's answer is of: "files" (default) or "fitted", the last
// finished fit's (409 before one).
FitOutcome constants_param(const Server::State& s, const httplib::Request& req,
                           std::string& constants) {
  constants = req.has_param("constants") ? req.get_param_value("constants") : "files";
  if (constants != "files" && constants != "fitted")
    throw BadRequest("constants must be \"files\" or \"fitted\"");
  if (constants == "files") return FitOutcome{};
  FitOutcome last = s.fit.last();
  if (!last.result) throw qv::Fatal("no fit has given constants yet", 409);
  return last;
}

// The part of a trace (ascending wavenumbers nu, cm-1, and its values) that the
// request's `from`, `to` (default: the whole trace) and `pixels` (1..100000, default 1000)
// ask for, reduced by decimate(), with the trace's extent.
json range_json(const httplib::Request& req, const std::vector<double>& nu,
                const std::vector<double>& value, const TraceIndex& index) {
  const double from = number_param(req, "from", nu.front());
  const double to = number_param(req, "to", nu.back());
  const int pixels = integer_param(req, "pixels", 1, 100000, 1000);
  if (!(from < to)) throw BadRequest("from must be below to");
  const Envelope e = decimate(nu, value, from, to, pixels, &index);
  return {{"first", nu.front()}, {"last", nu.back()}, {"points", nu.size()},
          {"from", from},        {"to", to},          {"raw", e.raw},
          {"nu", e.nu},          {"min", e.min},      {"max", e.max}};
}

// The predicted lines a request chooses: upper states `states` (default all), upper J
// `jmin`..`jmax` (default the configuration's), of the constants `constants`.
struct LineChoice {
  std::vector<int> states;
  int jfirst = 0, jlast = 0;
  std::string constants;
  FitOutcome last;  // the fit whose constants are used (run 0: the files')
};

LineChoice line_choice(const Server::State& s, const httplib::Request& req) {
  LineChoice c;
  c.states = states_param(req, s.work()->system.nv);
  c.jfirst = integer_param(req, "jmin", 0, 1000, s.work()->jfirst);
  c.jlast = integer_param(req, "jmax", 0, 1000, s.work()->jlast);
  c.last = constants_param(s, req, c.constants);
  return c;
}

// The lines of a choice, one band computation at a time.
band::Result predicted(Server::State& s, const LineChoice& c) {
  std::lock_guard<std::mutex> lock(s.predict_mutex);
  return predict(*s.work(), c.states, c.jfirst, c.jlast, s.options.jobs, c.last.result.get());
}

// The gradients of the levels of a choice of the fitted constants (upper J of the choice,
// ground J one beyond each end), computed once for each fit and J range.
std::shared_ptr<const fit::PredictionGradients> gradients_of(Server::State& s,
                                                             const LineChoice& c) {
  const fit::FitResult& r = *c.last.result;
  const std::string key =
      std::to_string(c.last.run) + " " + std::to_string(c.jfirst) + " " + std::to_string(c.jlast);
  std::lock_guard<std::mutex> lock(s.sigma_mutex);
  if (s.sigma_key != key || !s.gradients) {
    std::vector<int> upper_j, ground_j;
    for (int j = c.jfirst; j <= c.jlast; ++j) upper_j.push_back(j);
    for (int j = std::max(0, c.jfirst - 1); j <= c.jlast + 1; ++j) ground_j.push_back(j);
    s.gradients.reset();
    s.gradients = std::make_shared<const fit::PredictionGradients>(
        r.fitted, s.work()->layout, fit::covariance_of(r), upper_j, ground_j,
        cli::jobs_or_cores(s.options.jobs));
    s.sigma_key = key;
  }
  return s.gradients;
}

// A measured spectrum read whole, with the block index of its values.
std::shared_ptr<const Server::State::Spectrum> read_spectrum(const std::string& text,
                                                             const std::string& name) {
  auto read = std::make_shared<Server::State::Spectrum>();
  read->trace = spectrum::read_observed(text, name);
  read->index = index_trace(read->trace.value);
  return read;
}

std::shared_ptr<const Server::State::Spectrum> spectrum_of(Server::State& s,
                                                           const std::string& name,
                                                           std::string& key) {
  fs::path file;
  if (name.empty()) {
    key = "";
  } else {
    try {
      file = inside(s.root, name);
    } catch (const std::invalid_argument& e) {
      throw qv::Fatal(std::string("spectrum ") + e.what(), 403);
    }
    key = file.string();
  }
  std::lock_guard<std::mutex> lock(s.spectra_mutex);
  const auto it = s.spectra.find(key);
  if (it != s.spectra.end()) return it->second;
  if (name.empty()) throw qv::Fatal("no spectrum: start qvassign with --spectrum FILE", 404);
  std::string text;
  if (!qv::read_whole_file(file.c_str(), text))
    throw qv::Fatal(qv::with_reason("spectrum '" + name + "'", errno), errno == ENOENT ? 404 : 422);
  auto read = read_spectrum(text, name);
  s.spectra[key] = read;
  return read;
}

void add_routes(Server::State& s) {
  httplib::Server& http = s.http;

  http.Get("/api/setup", [&s](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, setup_json(s));
  });

  http.Get("/api/spectrum", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string key;
    const auto read = spectrum_of(s, req.has_param("file") ? req.get_param_value("file") : "", key);
    json answer = range_json(req, read->trace.nu, read->trace.value, read->index);
    answer["file"] = req.has_param("file") ? req.get_param_value("file") : s.options.spectrum;
    reply(res, 200, answer);
  });

  // Strips of the spectrum around given wavenumbers, one per row of a Loomis-Wood
  // diagram or of the combination-difference check, each decimated as /api/spectrum.
  http.Get("/api/strips", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string key;
    const auto read = spectrum_of(s, req.has_param("file") ? req.get_param_value("file") : "", key);
    const spectrum::Observed& sp = read->trace;
    const std::vector<double> centres = numbers_param(req, "centres", kMaxStrips);
    const double half = number_param(req, "half", 0.5);
    if (!(half > 0) || half > 1000) throw BadRequest("half must be above 0 and at most 1000 cm-1");
    const int pixels = integer_param(req, "pixels", 1, 10000, 500);
    const bool with_lines = req.has_param("peaks") && req.get_param_value("peaks") == "1";
    json strips = json::array();
    for (const double c : centres) {
      const Envelope e = decimate(sp.nu, sp.value, c - half, c + half, pixels, &read->index);
      strips.push_back(
          {{"centre", c}, {"raw", e.raw}, {"nu", e.nu}, {"min", e.min}, {"max", e.max}});
    }
    json answer = {{"half", half}, {"pixels", pixels}};
    if (with_lines) {
      // Each strip's lines measured on a thread of its own.
      const LineSpectrum& view = read->line_view();
      std::vector<std::vector<peaks::Line>> lines(centres.size());
      cli::parallel_for(
          centres.size(), cli::jobs_or_cores(s.options.jobs), [&](std::size_t k, int) {
            lines[k] = lines_in(view, centres[k] - half, centres[k] + half, s.work()->system.t);
          });
      for (std::size_t k = 0; k < centres.size(); ++k) strips[k]["peaks"] = lines_json(lines[k]);
      answer["method"] = line_method(view);
    }
    answer["strips"] = strips;
    reply(res, 200, answer);
  });

  http.Get("/api/predictions", [&s](const httplib::Request& req, httplib::Response& res) {
    const LineChoice c = line_choice(s, req);
    const band::Result r = predicted(s, c);
    // Of fitted constants, each line's predicted uncertainty joins the columns as
    // "sigma": the fit's covariance carried through the line's derivatives by its free
    // constants, sigma^2 = g^T C g.
    const std::shared_ptr<const fit::PredictionGradients> g =
        c.last.result ? gradients_of(s, c) : nullptr;
    json lines = json::array();
    for (const band::Line& l : r.lines) {
      json row = {l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu, l.intensity, l.elow};
      if (g) row.push_back(g->line_sigma(l));
      lines.push_back(std::move(row));
    }
    json columns = {"state", "J'", "Ka'", "Kc'", "J\"", "Ka\"", "Kc\"", "nu", "intensity", "E\""};
    if (g) columns.push_back("sigma");
    reply(res, 200,
          {{"constants", c.constants},
           {"fit_run", c.last.run},
           {"states", c.states},
           {"j", {{"first", c.jfirst}, {"last", c.jlast}}},
           {"columns", columns},
           {"lines", lines}});
  });

  http.Get("/api/levels", [&s](const httplib::Request& req, httplib::Response& res) {
    const int state = integer_param(req, "state", 1, 1000000, 1);
    const int jfirst = integer_param(req, "jmin", 0, 1000, s.work()->jfirst);
    const int jlast = integer_param(req, "jmax", 0, 1000, s.work()->jlast);
    std::string constants;
    const FitOutcome last = constants_param(s, req, constants);
    const Snapshot snap = s.observations->snapshot();
    std::vector<fit::Observation> obs;
    for (const Entry& e : snap.entries) obs.push_back(e.obs);
    const fit::Model files = files_model(*s.work());
    const StateLevels sl =
        state_levels(last.result ? last.result->fitted : files, state, jfirst, jlast, obs);
    json calc = json::array();
    for (const CalculatedLevel& c : sl.levels)
      calc.push_back({c.j, c.ka, c.kc, c.energy, c.divergent, c.mixing});
    json ground = json::array();
    for (const GroundLevel& g : sl.ground)
      ground.push_back({g.j, g.ka, g.kc, g.calc, g.observed ? json(g.obs) : json(nullptr)});
    json observed = json::array();
    for (const ObservedLevel& o : sl.observed) {
      json row = {{"id", snap.entries[o.index].id},
                  {"J", o.level.j},
                  {"Ka", o.level.ka},
                  {"Kc", o.level.kc},
                  {"E", o.energy},
                  {"sigma", o.sigma},
                  {"from", o.from_line ? "line" : "level"}};
      if (o.from_line)
        row["line"] = {{"lower", level_json(o.lower, false)},
                       {"nu", o.nu},
                       {"lower_E", o.lower_energy},
                       {"lower_from", o.lower_observed ? "observed" : "calculated"}};
      observed.push_back(row);
    }
    reply(res, 200,
          {{"state", state},
           {"constants", constants},
           {"fit_run", last.run},
           {"observations_version", snap.version},
           {"j", {{"first", jfirst}, {"last", jlast}}},
           // Of the parameter files, whichever constants the levels are of, so that a
           // plot keeps its axis from one fit to the next.
           {"half_b_plus_c", half_b_plus_c(files.upper.x, files.upper.nv(), state)},
           {"columns", {"J", "Ka", "Kc", "E", "divergent", "mixing"}},
           {"levels", calc},
           {"ground_columns", {"J", "Ka", "Kc", "E", "E_observed"}},
           {"ground", ground},
           {"observed", observed}});
  });

  http.Get("/api/synthetic", [&s](const httplib::Request& req, httplib::Response& res) {
    const LineChoice choice = line_choice(s, req);
    const std::string& constants = choice.constants;
    const FitOutcome& last = choice.last;
    spectrum::SpectrumSettings settings;
    if (req.has_param("quantity") && !req.get_param_value("quantity").empty()) {
      spectrum::Quantity q{};
      if (!spectrum::quantity_named(req.get_param_value("quantity"), q))
        throw BadRequest("quantity must be intensity, absorption or transmittance");
      settings.quantity = static_cast<int>(q) + 1;
    }
    const std::pair<const char*, spectrum::Given*> numbers[] = {
        {"pressure", &settings.pressure}, {"mole_fraction", &settings.mole_fraction},
        {"path", &settings.path},         {"resolution", &settings.resolution},
        {"slit", &settings.slit},         {"step", &settings.step}};
    std::string key = constants + " " + std::to_string(last.run) + " " +
                      std::to_string(s.work_read.load()) + " " + std::to_string(choice.jfirst) +
                      " " + std::to_string(choice.jlast);
    for (int v : choice.states) key += " " + std::to_string(v);
    key += " " + (req.has_param("quantity") ? req.get_param_value("quantity") : "");
    for (const auto& [name, given] : numbers) {
      const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
      if (!text.empty() && !spectrum::given_number(text, *given))
        throw BadRequest(std::string("the parameter ") + name + " must be a number");
      key += std::string(" ") + name + "=" + text;
    }
    std::string spectrum_key;
    std::shared_ptr<const Server::State::Spectrum> measured;
    if (!s.options.spectrum.empty()) measured = spectrum_of(s, "", spectrum_key);
    std::shared_ptr<const Synthetic> synthetic;
    {
      // One synthesis at a time: the page asks again for every pan, which finds it made.
      std::lock_guard<std::mutex> lock(s.synthetic_mutex);
      if (s.synthetic_key != key || !s.synthetic) {
        const band::Result r = predicted(s, choice);
        s.synthetic.reset();
        s.synthetic = std::make_shared<const Synthetic>(synthesise(
            s.work()->system, r.lines, settings, measured ? &measured->trace.nu : nullptr,
            cli::jobs_or_cores(s.options.jobs)));
        s.synthetic_key = key;
      }
      synthetic = s.synthetic;
    }
    const Synthetic& sy = *synthetic;
    const spectrum::Conditions& c = sy.conditions;
    json answer = range_json(req, sy.nu, sy.spectrum.values, sy.index);
    answer.update({{"constants", constants},
                   {"fit_run", last.run},
                   {"quantity", sy.quantity},
                   {"pressure", c.pressure},
                   {"partial", c.partial},
                   {"path", c.path},
                   {"step", sy.spectrum.grid.step},
                   {"apparatus", sy.spectrum.apparatus == spectrum::Apparatus::none   ? "none"
                                 : sy.spectrum.apparatus == spectrum::Apparatus::sinc ? "fts"
                                                                                      : "slit"},
                   {"apparatus_width", sy.spectrum.apparatus_width},
                   {"lines", sy.spectrum.drawn}});
    reply(res, 200, answer);
  });

  http.Get("/api/observations", [&s](const httplib::Request&, httplib::Response& res) {
    const Snapshot snap = s.observations->snapshot();
    json list = json::array();
    for (const Entry& e : snap.entries) list.push_back(entry_json(e));
    reply(res, 200,
          {{"version", snap.version},
           {"file", s.work()->observation_name},
           {"default_sigma", s.options.default_sigma},
           {"observations", list}});
  });

  http.Put("/api/observations", [&s](const httplib::Request& req, httplib::Response& res) {
    const json body = body_of(req);
    const json& version = member(body, "version");
    if (!version.is_number_integer()) throw BadRequest("'version' must be the version last read");
    const json& list = member(body, "observations");
    if (!list.is_array()) throw BadRequest("'observations' must be an array");
    std::vector<Entry> next;
    for (std::size_t i = 0; i < list.size(); ++i) {
      try {
        next.push_back(entry_from_json(list[i]));
      } catch (const BadRequest& e) {
        throw BadRequest("observation " + std::to_string(i + 1) + ": " + e.what());
      }
    }
    long now = 0;
    ObservationFile::Outcome outcome;
    try {
      outcome = s.observations->replace(version.get<long>(), std::move(next),
                                        member(body, "edit").dump(), now);
    } catch (const std::invalid_argument& e) {
      throw qv::Fatal(e.what(), 422);
    }
    if (outcome == ObservationFile::Outcome::stale) {
      reply(res, 409,
            {{"error", "the observations have changed since version " +
                           std::to_string(version.get<long>()) + ": reload them"},
             {"version", s.observations->snapshot().version}});
      return;
    }
    reply(res, 200, {{"version", now}});
  });

  // The lines of a range measured by profile fits (qvpeaks' finder).
  http.Get("/api/peaks", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string key;
    const auto read = spectrum_of(s, req.has_param("file") ? req.get_param_value("file") : "", key);
    const double from = number_param(req, "from", read->trace.nu.front());
    const double to = number_param(req, "to", read->trace.nu.back());
    if (!(from < to)) throw BadRequest("from must be below to");
    const LineSpectrum& view = read->line_view();
    reply(res, 200,
          {{"method", line_method(view)},
           {"quantity", peaks::quantity_name(view.quantity)},
           {"noise", view.noise},
           {"from", from},
           {"to", to},
           {"lines", lines_json(lines_in(view, from, to, s.work()->system.t))}});
  });

  http.Post("/api/fit", [&s](const httplib::Request& req, httplib::Response& res) {
    const json body = body_of(req);
    FitRequest fr;
    const json& free = member(body, "free");
    if (free.is_string()) {
      fr.free.push_back(free.get<std::string>());
    } else if (free.is_array()) {
      for (const json& c : free) {
        if (!c.is_string()) throw BadRequest("'free' must hold choices such as \"1:A,B,C\"");
        fr.free.push_back(c.get<std::string>());
      }
    } else if (!free.is_null()) {
      throw BadRequest("'free' must be a choice such as \"1:A,B,C\" or a list of them");
    }
    if (!member(body, "max_iterations").is_null())
      fr.max_iterations = integer_member(body, "max_iterations");
    // qvfit's --stages auto, or its --stage TEXT given by hand (a list).
    const json& stages = member(body, "stages");
    if (stages == "auto") {
      fr.auto_stages = true;
    } else if (stages.is_array()) {
      for (const json& t : stages) {
        if (!t.is_string()) throw BadRequest("'stages' must hold stages such as \"1:DK; J<=8\"");
        fr.stages.push_back(t.get<std::string>());
      }
    } else if (!stages.is_null() && stages != "") {
      throw BadRequest("'stages' must be \"auto\" or a list of stages such as \"1:DK; J<=8\"");
    }
    // qvfit's --loss NAME[:SCALE].
    const json& loss = member(body, "loss");
    if (loss.is_string() && !loss.get<std::string>().empty()) {
      const std::string text = loss.get<std::string>();
      const std::size_t colon = text.find(':');
      fr.loss = text.substr(0, colon);
      if (colon != std::string::npos && !read_number(text.substr(colon + 1), fr.loss_scale))
        throw BadRequest("'loss' " + text + ": the scale must be a number");
    } else if (!loss.is_null() && loss != "") {
      throw BadRequest("'loss' must be \"huber\" or \"cauchy\", optionally with :SCALE");
    }
    const json& reject = member(body, "reject");
    if (!reject.is_null()) {
      if (!reject.is_number()) throw BadRequest("'reject' must be a number");
      fr.reject = reject.get<double>();
    }
    const json& second = member(body, "second_pass");
    if (!second.is_null()) {
      if (!second.is_boolean()) throw BadRequest("'second_pass' must be true or false");
      fr.second_pass = second.get<bool>();
    }
    fr.jobs = cli::jobs_or_cores(s.options.jobs);
    if (s.fit.progress().running) throw qv::Fatal("a fit is running", 409);
    const Snapshot snap = s.observations->snapshot();
    std::vector<fit::Observation> obs;
    std::vector<long> ids;
    for (const Entry& e : snap.entries) {
      obs.push_back(e.obs);
      ids.push_back(e.id);
    }
    const fit::Model start = files_model(*s.work());
    long run = 0;
    try {
      run = s.fit.start(start, s.work()->layout, fr, std::move(obs), snap.version, std::move(ids));
    } catch (const std::invalid_argument& e) {
      throw BadRequest(e.what());
    }
    reply(res, 202, {{"run", run}});
  });

  http.Get("/api/fit/progress", [&s](const httplib::Request&, httplib::Response& res) {
    const FitProgress p = s.fit.progress();
    reply(res, 200,
          {{"running", p.running},
           {"run", p.run},
           {"iteration", p.iteration},
           {"max_iterations", p.max_iterations},
           {"chi2", p.chi2},
           {"rms", p.rms},
           {"stage", p.stage},
           {"stages", p.stages},
           {"second_pass", p.second_pass}});
  });

  http.Get("/api/fit/result", [&s](const httplib::Request&, httplib::Response& res) {
    const FitOutcome out = s.fit.last();
    if (out.run == 0) throw qv::Fatal("no fit has finished", 404);
    reply(res, 200, fit_result_json(out));
  });

  // The observations are saved at each edit; saving writes the fitted constants of the
  // last fit by qvfit's rules: beside the parameter files as FILE.fit with the
  // covariance file FILE.fit.cov, never over an input; over the parameter files
  // themselves only when asked ({"in_place": true}, as qvfit's --out FILE --in-place),
  // whose constants then become those of the files. All files or none.
  http.Post("/api/save", [&s](const httplib::Request& req, httplib::Response& res) {
    bool in_place = false;
    if (!req.body.empty()) {
      const json body = body_of(req);
      const json& given = member(body, "in_place");
      if (!given.is_null() && !given.is_boolean())
        throw BadRequest("'in_place' must be true or false");
      in_place = given.is_boolean() && given.get<bool>();
    }
    const FitOutcome out = s.fit.last();
    json written = json::array();
    const std::shared_ptr<const Workspace> work = s.work();
    const qv::BandSystem& st = work->system;
    if (out.result) {
      cli::OutputSet outputs(st.directory);
      outputs.add_input("the configuration file 'zrnconf.qv5'", qv::path_in(st, "zrnconf.qv5"));
      for (int entry = 2; entry <= 4; ++entry)
        outputs.add_input(std::string("the file '") + st.name[entry] + "'",
                          qv::path_in(st, st.name[entry]));
      outputs.add_input("the observation file '" + work->observation_name + "'",
                        work->observation_path);
      // As qvfit: the upper-state file, the ground state's and the band file's moments.
      for (const int entry : {2, 3, 4}) {
        std::vector<std::pair<int, double>> changes;
        for (std::size_t k = 0; k < out.result->free.size(); ++k) {
          const fit::Constant& c = out.result->free[k];
          if (entry == 4 && c.is_moment())  // the band file: 11 values, then each band's
            changes.push_back({11 + (c.state - 1) * work->layout.moments_per_band + c.index,
                               out.result->value[k]});
          else if (entry < 4 && c.in_levels(entry == 3))
            changes.push_back({fit::vector_position(work->layout, c), out.result->value[k]});
        }
        if (changes.empty()) continue;
        const std::string from = st.name[entry];
        std::string text;
        if (!qv::read_whole_file(qv::path_in(st, from).c_str(), text))
          throw qv::Fatal(qv::with_reason("cannot read '" + from + "'", errno), 500);
        const std::string to = in_place ? from : from + ".fit";
        try {
          outputs
              .open("the fitted file '" + to + "'", to, cli::PathFrom::configuration,
                    cli::Existing::replace, in_place ? from : "")
              .write(fit::replace_values(text, changes));
        } catch (const qv::Fatal& e) {
          throw qv::Fatal(e.what(), 409);
        }
        written.push_back(to);
      }
      // The covariance beside the fitted files, as qvfit writes it: that of the upper
      // states' file, else the ground state's, + ".cov" (qvband --covariance reads it).
      if (!written.empty()) {
        const std::string cov = written.front().get<std::string>() + ".cov";
        try {
          outputs.open("the covariance file '" + cov + "'", cov, cli::PathFrom::configuration)
              .write(fit::covariance_text(fit::covariance_of(*out.result)));
        } catch (const qv::Fatal& e) {
          throw qv::Fatal(e.what(), 409);
        }
        written.push_back(cov);
      }
      outputs.commit();
      if (in_place) {
        // The parameter files now hold the fitted constants: read again, they are the
        // files' constants of the predictions and the start of the next fit.
        auto fresh = std::make_shared<const Workspace>(
            read_workspace(s.options.directory, s.options.lenient));
        std::lock_guard<std::mutex> lock(s.work_mutex);
        s.work_now = std::move(fresh);
        ++s.work_read;
      }
    }
    reply(res, 200,
          {{"observations", work->observation_name},
           {"version", s.observations->snapshot().version},
           {"fit_run", out.run},
           {"in_place", in_place && out.result},
           {"written", written}});
  });

  http.Get("/api/.*", [](const httplib::Request& req, httplib::Response& res) {
    refuse(res, 404, "no such route: " + req.path);
  });

  // The page: the files of the web folder, and nothing outside it.
  http.Get("/(.*)", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str().empty() ? "index.html" : req.matches[1].str();
    fs::path file;
    try {
      file = inside(s.web, name);
    } catch (const std::invalid_argument& e) {
      refuse(res, 403, e.what());
      return;
    }
    std::string text;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !qv::read_whole_file(file.c_str(), text)) {
      refuse(res, 404, "no such file: " + name);
      return;
    }
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                   "frame-ancestors 'none'");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(text, content_type(file));
  });
}

}  // namespace

Server::Server(const ServerOptions& options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  std::error_code ec;
  s.root = fs::canonical(
      options.directory.empty() ? fs::current_path() : fs::path(options.directory), ec);
  if (ec) throw qv::Fatal("the working directory '" + options.directory + "': " + ec.message());
  s.web = fs::canonical(options.web, ec);
  if (ec || !fs::is_regular_file(s.web / "index.html"))
    throw qv::Fatal("the page's folder '" + options.web.string() + "' holds no index.html");
  s.work_now =
      std::make_shared<const Workspace>(read_workspace(options.directory, options.lenient));
  s.observations = std::make_unique<ObservationFile>(s.work_now->observation_path,
                                                     options.default_sigma, s.work_now->system.nv);
  if (!options.spectrum.empty()) {
    std::string text;
    if (!qv::read_whole_file(options.spectrum.c_str(), text))
      throw qv::Fatal(
          qv::with_reason("cannot read the spectrum '" + options.spectrum + "'", errno));
    s.spectra[""] = read_spectrum(text, options.spectrum);
    s.warm_lines = std::thread([spectrum = s.spectra[""]] { spectrum->line_view(); });
  }
  try {
    s.token = options.token.empty() ? random_token() : options.token;
  } catch (const std::runtime_error& e) {
    throw qv::Fatal(e.what());
  }

  s.http.set_payload_max_length(options.max_body);
  // Each answer sent at once: with Nagle's algorithm the last segment of an answer waits
  // for the browser's delayed acknowledgement of the one before (40 ms on Linux), which
  // pan, zoom and every edit would feel.
  s.http.set_tcp_nodelay(true);
  s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    return check_request(s, req, res);
  });
  s.http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
          std::rethrow_exception(ep);
        } catch (const BadRequest& e) {
          refuse(res, 400, e.what());
        } catch (const qv::Fatal& e) {
          // Statuses of HTTP for the refusals of the routes; the engines' own bad-input
          // status (1) is a request the model cannot answer.
          refuse(res, e.status >= 400 ? e.status : 400, e.what());
        } catch (const std::exception& e) {
          refuse(res, 500, e.what());
        } catch (...) {
          refuse(res, 500, "unknown error");
        }
      });
  const std::size_t max_body = options.max_body;
  s.http.set_error_handler([max_body](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413)
      refuse(res, 413, "the request body is larger than " + std::to_string(max_body) + " bytes");
    else
      refuse(res, res.status, "HTTP status " + std::to_string(res.status));
  });
  add_routes(s);

  s.at.address = options.bind;
  s.at.port = options.port == 0
                  ? s.http.bind_to_any_port(options.bind)
                  : (s.http.bind_to_port(options.bind, options.port) ? options.port : -1);
  if (s.at.port <= 0)
    throw qv::Fatal("cannot listen on " + options.bind + " port " + std::to_string(options.port));
  s.cookie = "qvassign-" + std::to_string(s.at.port);
}

Server::~Server() {
  stop();
  state_->fit.wait();
}

int Server::port() const { return state_->at.port; }
const std::string& Server::token() const { return state_->token; }

std::string Server::url() const {
  const std::string& a = state_->at.address;
  const std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
  return "http://" + host + ":" + std::to_string(state_->at.port) + "/?token=" + state_->token;
}

std::string Server::observation_file() const { return state_->work()->observation_name; }

bool Server::run() {
  State& s = *state_;
  s.serving = true;
  const bool ok = s.stopping || s.http.listen_after_bind();
  s.serving = false;
  return ok;
}

void Server::stop() {
  State& s = *state_;
  s.stopping = true;
  // A run() that has started but not yet listens is waited for, so that no stop is lost.
  while (s.serving && !s.http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.http.stop();
}

}  // namespace serve
