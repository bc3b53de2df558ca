// The parts of qvassign's server that stand alone: the min/max decimation of a spectrum,
// file names held to the working directory, the checks of Host, Origin and token, and
// the levels of one state with their state mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include "error/fatal.h"
#include "scratch.h"
#include "serve/decimate.h"
#include "serve/guard.h"
#include "serve/levels_view.h"
#include "serve/lines.h"
#include "serve/paths.h"
#include "serve/qvassign.h"

namespace fs = std::filesystem;

TEST(Decimate, KeepsEveryExtremeOfEachColumn) {
  // 100 000 samples of 0 from 0 to 99.999 cm-1 (step 0.001) with one peak and one dip:
  // on 100 columns of 1 cm-1, only the peak's and the dip's columns leave 0.
  const int n = 100000;
  std::vector<double> nu(n), y(n, 0.0);
  for (int i = 0; i < n; ++i) nu[i] = i * 0.001;
  y[12345] = 1.0;   // 12.345 cm-1, column 12
  y[67890] = -2.0;  // 67.890 cm-1, column 67
  const serve::Envelope e = serve::decimate(nu, y, 0.0, 100.0, 100);
  EXPECT_FALSE(e.raw);
  ASSERT_EQ(e.nu.size(), 100u);
  for (int c = 0; c < 100; ++c) {
    EXPECT_DOUBLE_EQ(e.nu[c], c + 0.5);
    EXPECT_EQ(e.max[c], c == 12 ? 1.0 : 0.0) << "column " << c;
    EXPECT_EQ(e.min[c], c == 67 ? -2.0 : 0.0) << "column " << c;
  }
  // A range that leaves the peak out does not show it; the sample at `to` itself falls
  // in the last column.
  const serve::Envelope part = serve::decimate(nu, y, 20.0, 30.0, 10);
  ASSERT_EQ(part.nu.size(), 10u);
  for (double v : part.max) EXPECT_EQ(v, 0.0);
  EXPECT_DOUBLE_EQ(part.nu.back(), 29.5);
}

TEST(Decimate, TheBlockIndexChangesNothing) {
  // An irregular grid and a noisy trace: every range, narrow or wide, aligned with the
  // blocks or not, gives the same envelope with the index as sample by sample.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> nu(100003), y(nu.size());
  double x = 500;
  for (std::size_t i = 0; i < nu.size(); ++i) {
    nu[i] = x += 0.001 + 0.002 * u(random);
    y[i] = std::sin(x) + u(random);
  }
  const serve::TraceIndex index = serve::index_trace(y);
  ASSERT_EQ(index.min.size(), (nu.size() + 63) / 64);
  const double ranges[][2] = {{nu.front(), nu.back()},
                              {510, 600},
                              {nu[64], nu[64 * 50]},
                              {520.0001, 520.9},
                              {nu.back() - 5, nu.back() + 5}};
  for (const auto& r : ranges)
    for (int pixels : {1, 7, 300, 2000}) {
      const serve::Envelope a = serve::decimate(nu, y, r[0], r[1], pixels);
      const serve::Envelope b = serve::decimate(nu, y, r[0], r[1], pixels, &index);
      EXPECT_EQ(a.raw, b.raw);
      EXPECT_EQ(a.nu, b.nu) << r[0] << " " << r[1] << " " << pixels;
      EXPECT_EQ(a.min, b.min) << r[0] << " " << r[1] << " " << pixels;
      EXPECT_EQ(a.max, b.max) << r[0] << " " << r[1] << " " << pixels;
    }
}

TEST(Decimate, FewSamplesComeRawWithTheirNeighboursOutside) {
  const std::vector<double> nu = {1, 2, 3, 4, 5, 6, 7, 8}, y = {10, 20, 30, 40, 50, 60, 70, 80};
  // 3.5..5.5 holds 4 and 5; 3 and 6 come too, so that the line reaches the edges.
  serve::Envelope e = serve::decimate(nu, y, 3.5, 5.5, 100);
  EXPECT_TRUE(e.raw);
  EXPECT_EQ(e.nu, (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(e.min, (std::vector<double>{30, 40, 50, 60}));
  EXPECT_EQ(e.max, e.min);
  // At the ends of the spectrum there is no neighbour to add; beyond it, nothing at all
  // but the last sample.
  e = serve::decimate(nu, y, 0.0, 1.5, 100);
  EXPECT_EQ(e.nu, (std::vector<double>{1, 2}));
  e = serve::decimate(nu, y, 20.0, 30.0, 100);
  EXPECT_EQ(e.nu, (std::vector<double>{8}));
}

TEST(Decimate, RefusesAnEmptyRangeOrNoPixels) {
  const std::vector<double> nu = {1, 2}, y = {0, 0};
  EXPECT_THROW(serve::decimate(nu, y, 2.0, 1.0, 10), std::invalid_argument);
  EXPECT_THROW(serve::decimate(nu, y, 1.0, 1.0, 10), std::invalid_argument);
  EXPECT_THROW(serve::decimate(nu, y, 1.0, NAN, 10), std::invalid_argument);
  EXPECT_THROW(serve::decimate(nu, y, 1.0, 2.0, 0), std::invalid_argument);
}

TEST(Inside, HoldsNamesToTheDirectory) {
  scratch::Dir outside;
  scratch::Dir dir;
  // A directory whose name begins with the working directory's: outside all the same.
  const fs::path sibling = dir.path.string() + "2";
  fs::create_directory(sibling);
  scratch::write_file(sibling / "secret", "x");
  outside.write("secret", "x");
  fs::create_directory(dir.path / "sub");
  dir.write("sub/spectrum.txt", "1 2\n3 4\n");
  fs::create_symlink(outside.path, dir.path / "out");                    // a folder outside
  fs::create_symlink(outside.path / "secret", dir.path / "secret.lnk");  // a file outside
  fs::create_symlink(dir.path / "sub", dir.path / "alias");              // inside
  struct Case {
    std::string name;
    bool inside;
  };
  const Case cases[] = {
      {"sub/spectrum.txt", true},
      {"alias/spectrum.txt", true},
      {"not-yet-written.lin", true},
      {"./sub/spectrum.txt", true},
      {"", false},
      {"../secret", false},
      {"sub/../../secret", false},
      {"sub/..", false},
      {"/etc/passwd", false},
      {dir.path.string() + "/sub/spectrum.txt", false},  // absolute, even when inside
      {"out/secret", false},
      {"secret.lnk", false},
      {"../" + sibling.filename().string() + "/secret", false},
      {std::string("sub\0x", 5), false},
      {"sub\\spectrum.txt", false},
  };
  for (const Case& c : cases) {
    if (c.inside) {
      EXPECT_NO_THROW({
        const fs::path p = serve::inside(dir.path, c.name);
        EXPECT_EQ(fs::weakly_canonical(dir.path / c.name), p);
      }) << c.name;
    } else {
      EXPECT_THROW(serve::inside(dir.path, c.name), std::invalid_argument) << c.name;
    }
  }
  std::error_code ec;
  fs::remove_all(sibling, ec);
}

TEST(Guard, HostAndOriginNameThisServerOnly) {
  const serve::Listener loop{"127.0.0.1", 8123};
  struct Case {
    std::string host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8123", true},
      {"localhost:8123", true},
      {"[::1]:8123", true},
      {"127.0.0.1:8124", false},  // another port: another server
      {"127.0.0.1", false},
      {"127.0.0.2:8123", false},
      {"evil.example:8123", false},  // a name pointed at 127.0.0.1 (DNS rebinding)
      {"localhost.evil.example:8123", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serve::host_allowed(c.host, loop), c.allowed) << c.host;
    EXPECT_EQ(serve::origin_allowed("http://" + c.host, loop), c.allowed) << c.host;
  }
  EXPECT_TRUE(serve::origin_allowed("", loop));  // navigations and same-origin GETs
  EXPECT_FALSE(serve::origin_allowed("https://127.0.0.1:8123", loop));
  EXPECT_FALSE(serve::origin_allowed("null", loop));
  // Bound to another address, only that address names the server.
  const serve::Listener lan{"192.0.2.7", 8123};
  EXPECT_TRUE(serve::host_allowed("192.0.2.7:8123", lan));
  EXPECT_FALSE(serve::host_allowed("localhost:8123", lan));
  const serve::Listener v6{"::1", 8123};
  EXPECT_TRUE(serve::host_allowed("[::1]:8123", v6));
  EXPECT_TRUE(serve::is_loopback("127.3.4.5"));
  EXPECT_FALSE(serve::is_loopback("0.0.0.0"));
}

TEST(Guard, TokensAndCookies) {
  std::set<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    const std::string t = serve::random_token();
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    tokens.insert(t);
  }
  EXPECT_EQ(tokens.size(), 4u);
  EXPECT_TRUE(serve::same_secret("abc", "abc"));
  EXPECT_FALSE(serve::same_secret("abc", "abd"));
  EXPECT_FALSE(serve::same_secret("abc", "abcd"));
  EXPECT_EQ(serve::cookie_value("a=1; qvassign-80=T0K; b=2", "qvassign-80"), "T0K");
  EXPECT_EQ(serve::cookie_value("qvassign-80=first", "qvassign-80"), "first");
  EXPECT_EQ(serve::cookie_value("xqvassign-80=no; qvassign-8=no", "qvassign-80"), "");
  EXPECT_EQ(serve::cookie_value("", "qvassign-80"), "");
}

TEST(QvassignOptions, ReadsTheCommandLineAndRefusesWhatItCannotServe) {
  const auto parse = [](std::vector<std::string> words) {
    words.insert(words.begin(), "qvassign");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return serve::parse_qvassign_options(static_cast<int>(argv.size()), argv.data());
  };
  const serve::QvassignOptions o =
      parse({"--spectrum", "a b.txt", "--port=8080", "--open", "--bind", "127.0.0.2"});
  EXPECT_EQ(o.spectrum, "a b.txt");
  EXPECT_EQ(o.port, 8080);
  EXPECT_TRUE(o.open);
  EXPECT_EQ(o.bind, "127.0.0.2");
  EXPECT_EQ(parse({}).bind, "127.0.0.1");
  EXPECT_EQ(parse({}).port, 0);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--port", "65536"},
                                              {"--port", "-1"},
                                              {"--port", "80x"},
                                              {"--spectrum"},
                                              {"--bind", "0.0.0.0"},
                                              {"--bind", "::"},
                                              {"spectrum.txt"},
                                              {"--frob"}})
    EXPECT_THROW(parse(bad), qv::Fatal) << bad[0];
}

TEST(StateLevels, MixingAndLabelsOfClosedForms) {
  // Two a-states 10 cm-1 apart coupled by a Fermi constant F = 3 cm-1. At J = 0 the
  // Hamiltonian is [[1000, F], [F, 1010]]: levels 1005 -+ sqrt(25 + F^2), the lower
  // one cos^2(theta) on state 1, tan(2 theta) = 2F / 10.
  fit::Model m;
  m.upper.model = 1;
  m.upper.nva = 2;
  m.upper.numb_diag = 4;  // E, A, B, C
  m.upper.numb_res = 1;   // F
  m.upper.x = {1000, 1010, 27, 28, 14, 15, 9, 10, 3};
  // A rigid ground state, whose levels of J = 1 are B + C, A + C and A + B.
  m.ground.model = 1;
  m.ground.nva = 1;
  m.ground.numb_diag = 4;
  m.ground.x = {0, 27.88, 14.51, 9.28};
  const fit::Observation line{true, {2, 0, 0, 0}, {0, 1, 0, 1}, 1040.0, 0.001, "", 0};
  const serve::StateLevels lv = serve::state_levels(m, 1, 0, 0, {line});
  ASSERT_EQ(lv.levels.size(), 1u);
  const double root = std::sqrt(25.0 + 9.0), cos2 = 0.5 * (1 + 5 / root);
  EXPECT_NEAR(lv.levels[0].energy, 1005 - root, 1e-9);
  ASSERT_EQ(lv.levels[0].mixing.size(), 2u);
  EXPECT_NEAR(lv.levels[0].mixing[0], cos2, 1e-12);
  EXPECT_NEAR(lv.levels[0].mixing[1], 1 - cos2, 1e-12);
  const serve::StateLevels other = serve::state_levels(m, 2, 0, 0, {line});
  EXPECT_NEAR(other.levels[0].energy, 1005 + root, 1e-9);
  EXPECT_NEAR(other.levels[0].mixing[1], cos2, 1e-12);

  // The ground levels of J'' = 0 and 1, labelled by Ka and Kc.
  ASSERT_EQ(lv.ground.size(), 4u);
  const double a = 27.88, b = 14.51, c = 9.28;
  const double expected[][4] = {{0, 0, 0, 0}, {1, 0, 1, b + c}, {1, 1, 1, a + c}, {1, 1, 0, a + b}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lv.ground[i].j, expected[i][0]);
    EXPECT_EQ(lv.ground[i].ka, expected[i][1]);
    EXPECT_EQ(lv.ground[i].kc, expected[i][2]);
    EXPECT_NEAR(lv.ground[i].calc, expected[i][3], 1e-9);
    EXPECT_FALSE(lv.ground[i].observed);
  }
  // A line of state 2 gives its upper level: the wavenumber plus the calculated lower one.
  EXPECT_TRUE(lv.observed.empty());
  ASSERT_EQ(other.observed.size(), 1u);
  EXPECT_NEAR(other.observed[0].energy, 1040 + b + c, 1e-9);
  EXPECT_FALSE(other.observed[0].lower_observed);
  EXPECT_NEAR(serve::half_b_plus_c(m.upper.x, 2, 2), 0.5 * (15 + 10), 0);

  EXPECT_THROW(serve::state_levels(m, 3, 0, 0, {}), qv::Fatal);
  EXPECT_THROW(serve::state_levels(m, 1, 2, 1, {}), qv::Fatal);
}

TEST(LineSpectrum, TakesTheQuantityFromWhichWayTheLinesPoint) {
  // One Gaussian line at 2000 cm-1 on 2001 points: a dip below 1 (a transmittance), the
  // same in percent, and a peak above 0 (an absorbance), each rounded to 1e-6: no noise
  // but that of the rounding.
  struct Case {
    const char* what;
    double base, depth;
    peaks::Quantity quantity;
    double scale;
  };
  const Case cases[] = {
      {"a transmittance", 1, -0.5, peaks::Quantity::transmittance, 1},
      {"a transmittance in percent", 100, -50, peaks::Quantity::transmittance, 0.01},
      {"an absorbance", 0, 0.5, peaks::Quantity::absorbance, 1},
  };
  for (const Case& c : cases) {
    spectrum::Observed trace;
    for (int i = 0; i <= 2000; ++i) {
      const double nu = 1999 + 0.001 * i, x = (nu - 2000) / 0.003;
      trace.nu.push_back(nu);
      trace.value.push_back(std::round((c.base + c.depth * std::exp(-0.5 * x * x)) * 1e6) / 1e6);
    }
    const serve::LineSpectrum s = serve::line_spectrum(trace);
    EXPECT_EQ(s.quantity, c.quantity) << c.what;
    EXPECT_EQ(s.scale, c.scale) << c.what;
    // The noise of the rounding: from the second differences where it moves them, else
    // the rounding step itself.
    EXPECT_GT(s.noise, 0) << c.what;
    EXPECT_LE(s.noise, 3e-6 * c.scale) << c.what;
    const std::vector<peaks::Line> lines = serve::lines_in(s, 1999.5, 2000.5, 296);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NEAR(lines[0].centre, 2000, 1e-6) << c.what;
  }
}
