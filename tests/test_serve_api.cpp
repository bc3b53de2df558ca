// qvassign's server through HTTP, on a copy of the nu2 example: every refusal (token,
// Host, Origin, names outside the directory, bodies too large or not JSON) with its
// status while the server goes on serving; the version check of the observations; a fit
// in the server and its constants saved beside the parameter files.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "scratch.h"
#include "serve/server.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A measured spectrum of 2001 points, 1500 to 1700 cm-1: a transmittance with one line
// at 1600 cm-1.
std::string spectrum_text() {
  std::string text = "# wavenumber transmittance\n";
  for (int i = 0; i <= 2000; ++i) {
    const double nu = 1500 + 0.1 * i, x = (nu - 1600) / 0.2;
    char row[64];
    std::snprintf(row, sizeof row, "%.1f %.6f\n", nu, 1 - 0.5 / (1 + x * x));
    text += row;
  }
  return text;
}

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.copy_example("h2o-nu2");
    dir.write("measured.txt", spectrum_text());
    fs::create_symlink(outside.path, dir.path / "elsewhere");
    outside.write("spectrum.txt", spectrum_text());
    serve::ServerOptions o;
    o.directory = dir.path.string();
    o.spectrum = (dir.path / "measured.txt").string();
    o.web = QV_WEB_DIR;
    o.max_body = 64 * 1024;
    o.jobs = 2;
    server = std::make_unique<serve::Server>(o);
    serving = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    cookie = {{"Cookie", "qvassign-" + std::to_string(server->port()) + "=" + server->token()}};
  }
  void TearDown() override {
    server->stop();
    serving.join();
    server.reset();
  }

  // A request with the headers h.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       const httplib::Headers& h) {
    return method == "GET"   ? client->Get(path, h)
           : method == "PUT" ? client->Put(path, h, body, "application/json")
                             : client->Post(path, h, body, "application/json");
  }
  // A request with the cookie; the status and the body as JSON (null when it is not
  // JSON).
  std::pair<int, json> call(const std::string& method, const std::string& path,
                            const std::string& body = "") {
    httplib::Result r = send(method, path, body, cookie);
    if (!r) return {-1, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  bool still_serving() { return call("GET", "/api/setup").first == 200; }
  // Starts a fit of `body` and waits (at most a minute, a limit and not a measurement)
  // for it to end: its result.
  json fitted(const json& body) {
    auto [status, started] = call("POST", "/api/fit", body.dump());
    EXPECT_EQ(status, 202) << started;
    for (int i = 0; i < 600 && call("GET", "/api/fit/progress").second["running"].get<bool>(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    json result = call("GET", "/api/fit/result").second;
    EXPECT_EQ(result["run"], started["run"]);
    EXPECT_TRUE(result["error"].is_null()) << result["error"];
    return result;
  }
  // Replaces the observations (at the version they are at) with `list`.
  void put_observations(const json& list) {
    const json version = call("GET", "/api/observations").second["version"];
    auto put =
        call("PUT", "/api/observations", json{{"version", version}, {"observations", list}}.dump());
    ASSERT_EQ(put.first, 200) << put.second;
  }

  scratch::Dir dir, outside;
  std::unique_ptr<serve::Server> server;
  std::thread serving;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers cookie;
};

}  // namespace

TEST_F(Api, RefusesWhatDoesNotComeFromItsOwnPage) {
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* what;
    std::string method, path, body;
    httplib::Headers headers;
    bool with_cookie;
    int status;
  };
  const std::string big(100 * 1024, ' ');
  std::string too_many_strips = "1600";
  for (int i = 0; i < 1000; ++i) too_many_strips += ",1600";
  const Case cases[] = {
      {"no token", "GET", "/api/setup", "", {}, false, 403},
      {"wrong token", "GET", "/api/setup?token=0123", "", {}, false, 403},
      {"wrong cookie",
       "GET",
       "/api/setup",
       "",
       {{"Cookie", "qvassign-" + port + "=0123"}},
       false,
       403},
      {"the token of the query", "GET", "/api/setup?token=" + server->token(), "", {}, false, 200},
      {"a rebound name", "GET", "/api/setup", "", {{"Host", "evil.example:" + port}}, true, 421},
      {"another port", "GET", "/api/setup", "", {{"Host", "127.0.0.1:1"}}, true, 421},
      {"a foreign page", "GET", "/api/setup", "", {{"Origin", "http://evil.example"}}, true, 403},
      {"its own page",
       "GET",
       "/api/setup",
       "",
       {{"Origin", "http://127.0.0.1:" + port}},
       true,
       200},
      {"a foreign page's write",
       "PUT",
       "/api/observations",
       R"({"version":1,"observations":[]})",
       {{"Origin", "http://evil.example"}},
       true,
       403},
      {"..", "GET", "/api/spectrum?file=../spectrum.txt", "", {}, true, 403},
      {"an absolute path", "GET", "/api/spectrum?file=/etc/passwd", "", {}, true, 403},
      {"a link out", "GET", "/api/spectrum?file=elsewhere/spectrum.txt", "", {}, true, 403},
      {"a file of the directory",
       "GET",
       "/api/spectrum?file=measured.txt&pixels=10",
       "",
       {},
       true,
       200},
      {"a missing file", "GET", "/api/spectrum?file=missing.txt", "", {}, true, 404},
      {"a page file outside", "GET", "/../../../etc/passwd", "", {}, true, 403},
      {"a body too large", "PUT", "/api/observations", big, {}, true, 413},
      {"a body that is not JSON", "PUT", "/api/observations", "{\"version\": 1,", {}, true, 400},
      {"a fit of nothing", "POST", "/api/fit", "[]", {}, true, 400},
      {"an unknown route", "GET", "/api/nothing", "", {}, true, 404},
      {"a bad range", "GET", "/api/spectrum?from=1600&to=1500", "", {}, true, 400},
      {"a state not in the band file", "GET", "/api/predictions?states=2", "", {}, true, 400},
      {"levels of a state not in the band file", "GET", "/api/levels?state=2", "", {}, true, 400},
      {"a backward J range of levels", "GET", "/api/levels?jmin=5&jmax=4", "", {}, true, 400},
      {"a synthetic spectrum of no known quantity",
       "GET",
       "/api/synthetic?quantity=colour",
       "",
       {},
       true,
       400},
      {"a synthetic spectrum at no pressure",
       "GET",
       "/api/synthetic?pressure=0",
       "",
       {},
       true,
       400},
      {"strips of no width", "GET", "/api/strips?centres=1600&half=0", "", {}, true, 400},
      {"strips around words", "GET", "/api/strips?centres=1600,x", "", {}, true, 400},
      {"too many strips", "GET", "/api/strips?centres=" + too_many_strips, "", {}, true, 400},
  };
  for (const Case& c : cases) {
    httplib::Headers h = c.with_cookie ? cookie : httplib::Headers{};
    h.insert(c.headers.begin(), c.headers.end());
    httplib::Result r = send(c.method, c.path, c.body, h);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.status != 200 && c.path[1] == 'a') {
      const json body = json::parse(r->body, nullptr, false);
      EXPECT_TRUE(body.is_object() && body.contains("error")) << c.what << ": " << r->body;
    }
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "") << c.what;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << c.what;
    EXPECT_TRUE(still_serving()) << "after " << c.what;
  }
}

TEST_F(Api, TheFirstPageLoadSetsAStrictCookie) {
  httplib::Result r = client->Get("/?token=" + server->token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "qvassign-" + std::to_string(server->port()) + "=" +
                                                   server->token() +
                                                   "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
  // Answers and modules go out uncompressed (compression costs more than it saves on
  // the loopback), whatever the browser accepts.
  const httplib::Headers br = {*cookie.begin(), {"Accept-Encoding", "gzip, deflate, br"}};
  for (const char* path : {"/api/spectrum?pixels=2000", "/main.js"}) {
    httplib::Result a = client->Get(path, br);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->status, 200) << path;
    EXPECT_EQ(a->get_header_value("Content-Encoding"), "") << path;
  }
}

TEST_F(Api, ObservationsCarryAVersionThatRefusesStaleWrites) {
  auto [status, got] = call("GET", "/api/observations");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(got["version"], 1);
  EXPECT_EQ(got["file"], "observed.lin");
  json list = got["observations"];
  ASSERT_EQ(list.size(), 35u) << "the ground-state term values of observed.lin";
  EXPECT_EQ(list[0], json::parse(R"({"id":1,"kind":"level","upper":{"state":0,"J":1,"Ka":0,"Kc":1},
                                    "value":23.7944,"sigma":null,"note":""})"));
  // The 1(1,1) <- 0(0,0) line of nu2 assigned in one tab.
  list.push_back(json::parse(R"({"kind":"line","upper":{"state":1,"J":1,"Ka":1,"Kc":1},
                                 "lower":{"J":0,"Ka":0,"Kc":0},"value":1634.967,"sigma":0.0005})"));
  const json edit = {{"what", "assign"}, {"window", {1634.9, 1635.0}}};
  auto put = call("PUT", "/api/observations",
                  json{{"version", 1}, {"observations", list}, {"edit", edit}}.dump());
  ASSERT_EQ(put.first, 200) << put.second;
  EXPECT_EQ(put.second["version"], 2);
  EXPECT_NE(dir.read("observed.lin").find("\n1  1  1  1   0  0  0  1634.967 0.0005\n"),
            std::string::npos);
  EXPECT_NE(dir.read("observed.lin.journal").find("\"window\":[1634.9,1635.0]"), std::string::npos);
  // The other tab, still at version 1, is refused and told the version to reload.
  auto stale = call("PUT", "/api/observations",
                    json{{"version", 1}, {"observations", json::array()}}.dump());
  EXPECT_EQ(stale.first, 409);
  EXPECT_EQ(stale.second["version"], 2);
  EXPECT_NE(dir.read("observed.lin").find("1634.967"), std::string::npos);
  // An observation that qvfit would not read: 422, nothing written.
  list.back()["upper"]["Ka"] = 3;
  auto bad = call("PUT", "/api/observations", json{{"version", 2}, {"observations", list}}.dump());
  EXPECT_EQ(bad.first, 422) << bad.second;
  EXPECT_EQ(call("GET", "/api/observations").second["version"], 2);
}

TEST_F(Api, SpectrumAndPredictions) {
  auto [status, s] = call("GET", "/api/spectrum?from=1550&to=1650&pixels=50");
  ASSERT_EQ(status, 200) << s;
  EXPECT_EQ(s["points"], 2001);
  EXPECT_FALSE(s["raw"]);
  ASSERT_EQ(s["nu"].size(), 50u);
  // The line's centre, 1600 cm-1, is the bottom of column 25 (1600 to 1602 cm-1).
  EXPECT_DOUBLE_EQ(s["min"][25].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(s["nu"][25].get<double>(), 1601);

  auto [pstatus, p] = call("GET", "/api/predictions?states=1&jmin=0&jmax=3");
  ASSERT_EQ(pstatus, 200) << p;
  EXPECT_EQ(p["columns"].size(), 10u);
  // 1(1,1) <- 0(0,0) of the b-type band: the (010) level 1(1,1) lies at 1634.967 cm-1
  // (HITRAN), reached from the lowest level (E'' = 0).
  bool found = false;
  for (const json& l : p["lines"])
    if (l[1] == 1 && l[2] == 1 && l[3] == 1 && l[4] == 0) {
      found = true;
      EXPECT_NEAR(l[7].get<double>(), 1634.967, 0.05) << l;
      EXPECT_EQ(l[9].get<double>(), 0.0);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(call("GET", "/api/predictions?constants=fitted").first, 409);  // no fit yet

  // The line measured by the peak finder's profile fit: a symmetric dip at 1600 cm-1.
  auto [kstatus, k] = call("GET", "/api/peaks?from=1590&to=1610");
  ASSERT_EQ(kstatus, 200) << k;
  EXPECT_EQ(k["quantity"], "transmittance");
  ASSERT_EQ(k["lines"].size(), 1u) << k;
  EXPECT_NEAR(k["lines"][0]["centre"].get<double>(), 1600, 1e-6);
  EXPECT_EQ(call("GET", "/api/peaks?from=1610&to=1590").first, 400);
  EXPECT_EQ(call("GET", "/api/setup").second["peaks"], true);
}

TEST_F(Api, FitsInTheServerAndSavesBesideTheInputs) {
  EXPECT_EQ(call("POST", "/api/fit", R"({"free":"9:A"})").first, 400);
  auto [status, started] = call("POST", "/api/fit", R"({"free":["0:A,B,C"],"max_iterations":20})");
  ASSERT_EQ(status, 202) << started;
  const long run = started["run"];
  // Waits (at most a minute, a limit and not a measurement) for the fit to end.
  json progress;
  for (int i = 0; i < 600; ++i) {
    progress = call("GET", "/api/fit/progress").second;
    if (!progress["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(progress["running"].get<bool>());
  auto [rstatus, result] = call("GET", "/api/fit/result");
  ASSERT_EQ(rstatus, 200);
  EXPECT_EQ(result["run"], run);
  ASSERT_TRUE(result["error"].is_null()) << result["error"];
  EXPECT_TRUE(result["converged"].get<bool>()) << result["reason"];
  EXPECT_EQ(result["residuals"].size(), 35u);
  ASSERT_EQ(result["constants"].size(), 3u);
  EXPECT_EQ(result["constants"][0]["name"], "ground A");
  // A of the ground state of H2(16)O, 27.88 cm-1, from 35 term values up to J = 5.
  EXPECT_NEAR(result["constants"][0]["value"].get<double>(), 27.88, 0.1);
  EXPECT_EQ(call("GET", "/api/predictions?constants=fitted&jmax=2").first, 200);

  const std::string ground = dir.read("ground.par");
  auto [sstatus, saved] = call("POST", "/api/save", "{}");
  ASSERT_EQ(sstatus, 200) << saved;
  EXPECT_EQ(saved["written"], json::array({"ground.par.fit", "ground.par.fit.cov"}));
  EXPECT_EQ(dir.read("ground.par"), ground);  // the input stays as it was
  // The second value of the ground-state file is A (the first, E, is 0).
  std::istringstream fitted(dir.read("ground.par.fit"));
  double e = -1, a = 0;
  fitted >> e >> a;
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(a, result["constants"][0]["value"].get<double>());
}

TEST_F(Api, FitsAsQvfitDoesInStagesRobustlyAndWithoutOutliers) {
  // The choices qvfit refuses, refused before a fit starts.
  for (const char* body :
       {R"({"free":"0:A","stages":"auto","second_pass":true})",
        R"({"free":"0:A","stages":["0:B; J<=x"]})", R"({"free":"0:A","stages":7})",
        R"({"free":"0:A","loss":"square"})", R"({"free":"0:A","loss":"huber:-1"})",
        R"({"stages":["0:A; J<=2","J<=3"]})", R"({})"})
    EXPECT_EQ(call("POST", "/api/fit", body).first, 400) << body;

  // Stages by hand, the J limit of the first one taking the levels J <= 2 only (8 of
  // the 35), the second freeing the quartic constants on every level.
  json r = fitted({{"stages", {"0:A,B,C; J<=2", "0:DK,DJK,DJ"}}, {"max_iterations", 50}});
  ASSERT_EQ(r["stages"].size(), 2u);
  EXPECT_EQ(r["stages"][0]["free"], 3);
  EXPECT_EQ(r["stages"][0]["data"], 8);
  EXPECT_EQ(r["stages"][1]["free"], 6);
  EXPECT_EQ(r["stages"][1]["data"], 35);
  EXPECT_EQ(r["constants"].size(), 6u);
  // The value with its error in its last digits, as papers write it.
  EXPECT_EQ(r["constants"][0]["choice"], "0:A");
  EXPECT_EQ(r["constants"][0]["text"].get<std::string>().rfind("27.8", 0), 0u) << r["constants"][0];
  EXPECT_NE(r["constants"][0]["text"].get<std::string>().find('('), std::string::npos);
  // --stages auto: the quadratic constants first, then the quartic ones.
  r = fitted({{"free", "0:A,B,C,DK,DJK,DJ"}, {"stages", "auto"}});
  ASSERT_GE(r["stages"].size(), 2u);
  EXPECT_EQ(r["stages"][0]["free"], 3);
  EXPECT_EQ(r["stages"].back()["free"], 6);
  EXPECT_EQ(r["stages"].back()["data"], 35);
  EXPECT_TRUE(r["converged"].get<bool>()) << r["reason"];
  const double clean_rms = r["rms"];

  // One level 0.05 cm-1 (50 sigma) off: beyond 3 s sigma and left out by the second pass,
  // after which the rms is that of the clean data again.
  json list = call("GET", "/api/observations").second["observations"];
  list[10]["value"] = list[10]["value"].get<double>() + 0.05;
  put_observations(list);
  r = fitted({{"free", "0:A,B,C,DK,DJK,DJ"}, {"reject", 3}, {"second_pass", true}});
  EXPECT_TRUE(r["second_pass"].get<bool>());
  int rejected = 0;
  for (const json& row : r["residuals"]) rejected += row["rejected"].get<bool>();
  EXPECT_EQ(rejected, 1);
  EXPECT_TRUE(r["residuals"][10]["rejected"].get<bool>());
  EXPECT_EQ(r["residuals"][10]["id"], list[10]["id"]);  // the observation it is of
  EXPECT_FALSE(r["residuals"][10]["used"].get<bool>());
  EXPECT_EQ(r["data"], 34);
  EXPECT_LT(r["rms"].get<double>(), 1.2 * clean_rms);
  // Least squares with the outlier in: s in the tens; Huber's loss sets it aside, and s
  // describes the data it kept.
  const double least_squares = fitted({{"free", "0:A,B,C,DK,DJK,DJ"}})["sdev"];
  const double huber = fitted({{"free", "0:A,B,C,DK,DJK,DJ"}, {"loss", "huber:1.5"}})["sdev"];
  EXPECT_GT(least_squares, 5);
  EXPECT_LT(huber, least_squares / 3);
}

TEST_F(Api, PredictedLinesCarryTheUncertaintyOfTheFittedConstants) {
  // Four lines of nu2 at their predictions moved by 0.010, 0.012, 0.008 and 0.014 cm-1:
  // a fit of the band origin E alone moves it by their mean, 0.011 cm-1, with the error
  // sqrt(sum d^2 / (n - 1) / n) of the residuals d about it; each line's wavenumber
  // moves with E one for one, so that the predicted sigma of every line is that error.
  const json lines = call("GET", "/api/predictions?states=1&jmax=2").second["lines"];
  const double offsets[] = {0.010, 0.012, 0.008, 0.014};
  json list = json::array();
  for (std::size_t k = 0; k < 4; ++k) {
    const json& l = lines[3 * k];
    list.push_back({{"kind", "line"},
                    {"upper", {{"state", 1}, {"J", l[1]}, {"Ka", l[2]}, {"Kc", l[3]}}},
                    {"lower", {{"J", l[4]}, {"Ka", l[5]}, {"Kc", l[6]}}},
                    {"value", l[7].get<double>() + offsets[k]}});
  }
  put_observations(list);
  // The values as the file holds them (rounded as it writes them).
  const json stored = call("GET", "/api/observations").second["observations"];
  double mean = 0;
  for (std::size_t k = 0; k < 4; ++k)
    mean += (stored[k]["value"].get<double>() - lines[3 * k][7].get<double>()) / 4;
  double squares = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const double d = stored[k]["value"].get<double>() - lines[3 * k][7].get<double>() - mean;
    squares += d * d;
  }
  const double error = std::sqrt(squares / 3 / 4);
  const json r = fitted({{"free", "1:E"}});
  ASSERT_EQ(r["constants"].size(), 1u);
  EXPECT_NEAR(r["constants"][0]["value"].get<double>() - r["constants"][0]["start"].get<double>(),
              mean, 1e-8);
  EXPECT_NEAR(r["constants"][0]["error"].get<double>(), error, 1e-9);

  auto [status, p] = call("GET", "/api/predictions?states=1&jmax=3&constants=fitted");
  ASSERT_EQ(status, 200) << p;
  ASSERT_EQ(p["columns"].back(), "sigma");
  ASSERT_GT(p["lines"].size(), 10u);
  for (const json& l : p["lines"]) EXPECT_NEAR(l[10].get<double>(), error, 1e-9 * error) << l;
  // The files' constants have no covariance: no sigma.
  EXPECT_EQ(call("GET", "/api/predictions?jmax=1").second["columns"].size(), 10u);
  // Saved as qvfit writes them: the fitted file and its covariance file beside it.
  auto [sstatus, saved] = call("POST", "/api/save", "{}");
  ASSERT_EQ(sstatus, 200) << saved;
  EXPECT_EQ(saved["written"], json::array({"upper.par.fit", "upper.par.fit.cov"}));
  EXPECT_EQ(dir.read("upper.par.fit.cov").rfind("# Covariance", 0), 0u);
  EXPECT_NE(dir.read("upper.par.fit.cov").find("1:E "), std::string::npos);

  // Over the parameter files only when asked; then their constants are the fitted ones
  // (E in single precision, as the files hold it: 1.2e-4 cm-1 apart at 1594 cm-1).
  EXPECT_EQ(call("POST", "/api/save", R"({"in_place": 1})").first, 400);
  auto [istatus, in_place] = call("POST", "/api/save", R"({"in_place": true})");
  ASSERT_EQ(istatus, 200) << in_place;
  EXPECT_EQ(in_place["written"], json::array({"upper.par", "upper.par.cov"}));
  const json moved = call("GET", "/api/predictions?states=1&jmax=2").second["lines"];
  ASSERT_EQ(moved.size(), lines.size());
  for (std::size_t k = 0; k < moved.size(); ++k)
    EXPECT_NEAR(moved[k][7].get<double>() - lines[k][7].get<double>(), mean, 1.3e-4) << moved[k];
}

TEST_F(Api, BlendsAndIntensitiesAsQvfitReadsThem) {
  json list = call("GET", "/api/observations").second["observations"];
  // One peak for 5(1,5) <- 4(0,4) and 5(0,5) <- 4(1,4), and an intensity of 1(1,1) <- 0(0,0).
  list.push_back(json::parse(R"({"kind":"line","upper":{"state":1,"J":5,"Ka":1,"Kc":5},
      "lower":{"J":4,"Ka":0,"Kc":4},"value":1700.1234,"sigma":0.001,
      "blend":[{"upper":{"state":1,"J":5,"Ka":0,"Kc":5},"lower":{"J":4,"Ka":1,"Kc":4}}]})"));
  list.push_back(json::parse(R"({"kind":"intensity","upper":{"state":1,"J":1,"Ka":1,"Kc":1},
      "lower":{"J":0,"Ka":0,"Kc":0},"value":1.49})"));
  put_observations(list);
  EXPECT_NE(dir.read("observed.lin")
                .find("\n1  5  1  5   4  0  4 + 1  5  0  5   4  1  4  "
                      "1700.1234 0.001\n1  1  1  1   0  0  0  intensity  "
                      "1.49\n"),
            std::string::npos)
      << dir.read("observed.lin");
  const json got = call("GET", "/api/observations").second["observations"];
  ASSERT_EQ(got.size(), 37u);
  EXPECT_EQ(got[35]["blend"], list[35]["blend"]);
  EXPECT_EQ(got[36]["kind"], "intensity");
  EXPECT_FALSE(got[35].contains("blend") && got[34].contains("blend"));

  // The blend's calculated wavenumber lies between those of its transitions, nearer the
  // stronger: their intensity-weighted mean.
  const json r = fitted({{"free", "1:E"}});
  const json& row = r["residuals"][35];
  EXPECT_EQ(row["id"], got[35]["id"]);
  const json lines =
      call("GET", "/api/predictions?states=1&jmin=5&jmax=5&constants=fitted").second["lines"];
  double a = 0, b = 0, sa = 0, sb = 0;
  for (const json& l : lines) {
    if (l[1] == 5 && l[2] == 1 && l[3] == 5 && l[4] == 4 && l[5] == 0 && l[6] == 4)
      a = l[7], sa = l[8];
    if (l[1] == 5 && l[2] == 0 && l[3] == 5 && l[4] == 4 && l[5] == 1 && l[6] == 4)
      b = l[7], sb = l[8];
  }
  ASSERT_GT(sa * sb, 0);
  EXPECT_NEAR(row["calc"].get<double>(), (sa * a + sb * b) / (sa + sb), 1e-6);
  EXPECT_EQ(r["residuals"][36]["kind"], "intensity");
}

TEST_F(Api, ABandMomentFittedToAnIntensityMovesThePredictedIntensities) {
  // The intensity of 1(1,1) <- 0(0,0) observed at twice its prediction: the band moment
  // p0, alone free and (with the small p3) nearly the whole transition moment, grows by
  // about sqrt(2) and the predicted intensity of that line meets the datum.
  const auto intensity_of_111 = [&](const std::string& constants) {
    const json lines =
        call("GET", "/api/predictions?states=1&jmax=1&constants=" + constants).second["lines"];
    for (const json& l : lines)
      if (l[1] == 1 && l[2] == 1 && l[3] == 1 && l[4] == 0) return l[8].get<double>();
    return 0.0;
  };
  const double predicted = intensity_of_111("files");
  ASSERT_GT(predicted, 0);
  json list = json::array();
  list.push_back({{"kind", "intensity"},
                  {"upper", {{"state", 1}, {"J", 1}, {"Ka", 1}, {"Kc", 1}}},
                  {"lower", {{"J", 0}, {"Ka", 0}, {"Kc", 0}}},
                  {"value", 2 * predicted},
                  {"sigma", 0.01 * predicted}});
  put_observations(list);
  const json r = fitted({{"free", "1:p0"}});
  ASSERT_EQ(r["constants"].size(), 1u);
  EXPECT_NEAR(r["constants"][0]["value"].get<double>() / 0.1245, std::sqrt(2.0), 0.01);
  EXPECT_NEAR(intensity_of_111("fitted") / predicted, 2, 1e-3);
  // Saved as qvfit saves a moment: the band file's text with the value in place.
  const std::string band = dir.read("band.dat");
  auto [status, saved] = call("POST", "/api/save", "{}");
  ASSERT_EQ(status, 200) << saved;
  EXPECT_EQ(saved["written"], json::array({"band.dat.fit", "band.dat.fit.cov"}));
  EXPECT_EQ(dir.read("band.dat"), band);
  std::istringstream fitted_band(dir.read("band.dat.fit"));
  std::string token;
  for (int k = 0; k < 12; ++k) fitted_band >> token;  // the 11 of the header, then p0
  EXPECT_EQ(std::stod(token), r["constants"][0]["value"].get<double>());
}

TEST_F(Api, StripsAroundWavenumbers) {
  // Samples 0.1 cm-1 apart: 21 within +-1 cm-1, few enough to come raw, with the nearest
  // sample beyond each end; a strip beyond the spectrum is empty.
  auto [status, got] = call("GET", "/api/strips?centres=1600,1650.05,2000&half=1&pixels=100");
  ASSERT_EQ(status, 200) << got;
  ASSERT_EQ(got["strips"].size(), 3u);
  const json& line = got["strips"][0];
  EXPECT_TRUE(line["raw"].get<bool>());
  ASSERT_EQ(line["nu"].size(), 23u);
  EXPECT_DOUBLE_EQ(line["nu"][11].get<double>(), 1600);
  EXPECT_DOUBLE_EQ(line["min"][11].get<double>(), 0.5);  // the bottom of the line
  EXPECT_EQ(got["strips"][1]["nu"].size(), 22u);         // 1649.1 .. 1651.0 and 1649.0, 1651.1
  EXPECT_DOUBLE_EQ(got["strips"][1]["centre"].get<double>(), 1650.05);
  EXPECT_EQ(got["strips"][2]["nu"].size(), 1u) << "the last sample, below the strip";
  // With their lines measured: the one at 1600 cm-1, none in the others.
  auto [lstatus, with] = call("GET", "/api/strips?centres=1600,1650.05&half=5&peaks=1");
  ASSERT_EQ(lstatus, 200) << with;
  ASSERT_EQ(with["strips"][0]["peaks"].size(), 1u) << with["strips"][0]["peaks"];
  EXPECT_NEAR(with["strips"][0]["peaks"][0]["centre"].get<double>(), 1600, 1e-6);
  EXPECT_EQ(with["strips"][1]["peaks"].size(), 0u);
  EXPECT_NE(with["method"].get<std::string>().find("profile fit"), std::string::npos);
  // Wider strips are decimated to the pixels asked for.
  auto [wide_status, wide] = call("GET", "/api/strips?centres=1600&half=50&pixels=10");
  ASSERT_EQ(wide_status, 200);
  EXPECT_FALSE(wide["strips"][0]["raw"].get<bool>());
  EXPECT_EQ(wide["strips"][0]["nu"].size(), 10u);
}

TEST_F(Api, LevelsWithTheirMixingAndTheObservedOnes) {
  // One line assigned: 1(1,0) <- 1(0,1), whose lower level the file observes (23.7944).
  json list = call("GET", "/api/observations").second["observations"];
  list.push_back(json::parse(R"({"kind":"line","upper":{"state":1,"J":1,"Ka":1,"Kc":0},
                                 "lower":{"J":1,"Ka":0,"Kc":1},"value":1616.7})"));
  ASSERT_EQ(
      call("PUT", "/api/observations", json{{"version", 1}, {"observations", list}}.dump()).first,
      200);
  auto [status, got] = call("GET", "/api/levels?state=1&jmin=0&jmax=2");
  ASSERT_EQ(status, 200) << got;
  EXPECT_EQ(got["levels"].size(), 1u + 3u + 5u);
  // (B + C)/2 of (010) H2(16)O: B 14.7 and C 9.1 cm-1.
  EXPECT_NEAR(got["half_b_plus_c"].get<double>(), 11.9, 0.1);
  for (const json& l : got["levels"]) {
    // One vibrational state: every eigenvector wholly on it.
    ASSERT_EQ(l[5].size(), 1u);
    EXPECT_NEAR(l[5][0].get<double>(), 1.0, 1e-12) << l;
    EXPECT_FALSE(l[4].get<bool>());
    if (l[0] == 1 && l[1] == 1 && l[2] == 1) {
      EXPECT_NEAR(l[3].get<double>(), 1634.967, 0.05) << "HITRAN's (010) 1(1,1)";
    }
  }
  // The ground levels that lines of J' = 0..2 reach, J'' = 0..3, with the observed ones.
  EXPECT_EQ(got["ground"].size(), 1u + 3u + 5u + 7u);
  EXPECT_EQ(got["ground"][1][4].get<double>(), 23.7944);
  EXPECT_NEAR(got["ground"][1][3].get<double>(), 23.7944, 0.01);
  EXPECT_TRUE(got["ground"][0][4].is_null()) << "0(0,0) is not in the file";
  ASSERT_EQ(got["observed"].size(), 1u);
  const json& o = got["observed"][0];
  EXPECT_EQ(o["from"], "line");
  EXPECT_EQ(o["line"]["lower_from"], "observed");
  EXPECT_DOUBLE_EQ(o["E"].get<double>(), 1616.7 + 23.7944);
}

TEST_F(Api, TheSyntheticSpectrumOfThePredictions) {
  // The absorption coefficient of the nu2 lines on the measured spectrum's grid (1500 to
  // 1700 cm-1, step 0.1), at the default 1 atm: each line's area is its intensity, the
  // share of its Lorentz profile (half-width 0.1 cm-1) within the range counted.
  auto [status, got] = call("GET", "/api/synthetic?quantity=intensity&pixels=100000&jmax=20");
  ASSERT_EQ(status, 200) << got;
  EXPECT_EQ(got["quantity"], "intensity");
  EXPECT_EQ(got["points"], 2001);
  EXPECT_DOUBLE_EQ(got["step"].get<double>(), 0.1);
  ASSERT_TRUE(got["raw"].get<bool>());
  const json& nu = got["nu"];
  const json& k = got["min"];
  double area = 0;
  for (std::size_t i = 1; i < nu.size(); ++i)
    area += 0.5 * (k[i].get<double>() + k[i - 1].get<double>()) *
            (nu[i].get<double>() - nu[i - 1].get<double>());
  const json lines = call("GET", "/api/predictions?jmax=20").second["lines"];
  const double pi = std::acos(-1.0), gamma = 0.1;
  double expected = 0;
  for (const json& l : lines) {
    const double centre = l[7].get<double>(), s = l[8].get<double>();
    expected += s * (std::atan((1700 - centre) / gamma) - std::atan((1500 - centre) / gamma)) / pi;
  }
  EXPECT_NEAR(area, expected, 0.005 * expected);
  // A transmittance through the default 1 cm lies between 0 and 1; a pan finds the
  // spectrum made.
  auto [tstatus, t] = call("GET", "/api/synthetic?quantity=transmittance&from=1600&to=1610");
  ASSERT_EQ(tstatus, 200) << t;
  for (const json& v : t["min"]) {
    EXPECT_GT(v.get<double>(), 0);
    EXPECT_LE(v.get<double>(), 1);
  }
  EXPECT_EQ(t["nu"].size(), 101u + 2u);
}
