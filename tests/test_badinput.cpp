// Bad inputs of every kind, each given to the real qvcalc (upper state 1, J = 3) in a
// scratch copy of the example h2o-nu2. Whatever the files hold, the run ends with
// status 0 or 1 and never by a signal; with 1 it says why in one line on stderr; a fault
// found before any output leaves the directory exactly as it was; and the cache left
// behind, if any, is whole and holds finite levels of its J.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

constexpr std::size_t kCacheBytes = 404004;
const char* const kOutputs[] = {"levels.dat", "dif.tmp", "calc.res"};

// Every entry of the directory and its contents (a directory stands as "<dir>").
std::map<std::string, std::string> snapshot(const Dir& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir.path))
    m[e.path().filename().string()] = e.is_directory() ? "<dir>" : scratch::read_file(e.path());
  return m;
}

// Empty when the cache is absent, or whole with finite levels in the rows of its J (one
// upper state); otherwise what is wrong with it.
std::string cache_fault(const Dir& dir) {
  if (!dir.has("$calc.dat")) return "";
  if (fs::is_directory(dir.path / "$calc.dat")) return "";  // put there by the test
  const std::string bytes = dir.read("$calc.dat");
  if (bytes.size() != kCacheBytes) return "cache of " + std::to_string(bytes.size()) + " bytes";
  std::int32_t j;
  std::memcpy(&j, bytes.data(), 4);
  if (j < 0 || 2 * j + 1 > 500) return "cache of J = " + std::to_string(j);
  for (int r = 0; r < 2 * j + 1; ++r) {
    double e;
    std::memcpy(&e, bytes.data() + 4 + 8 * r, 8);
    if (!std::isfinite(e)) return "energy of row " + std::to_string(r) + " not finite";
    for (int c = 0; c < 200; ++c) {
      float v;
      std::memcpy(&v, bytes.data() + 4004 + 800 * r + 4 * c, 4);
      if (!std::isfinite(v)) return "eigenvector of row " + std::to_string(r) + " not finite";
    }
  }
  return "";
}

// The text with its i-th white-space-delimited token (from 0) replaced; the layout stays.
std::string with_token(const std::string& text, int i, const std::string& token) {
  std::size_t p = 0;
  for (int k = 0;; ++k) {
    p = text.find_first_not_of(" \t\r\n", p);
    if (p == std::string::npos) return text + " " + token;  // past the end: appended
    const std::size_t e = std::min(text.find_first_of(" \t\r\n", p), text.size());
    if (k == i) return text.substr(0, p) + token + text.substr(e);
    p = e;
  }
}

// Offset just after the i-th token (from 0).
std::size_t after_token(const std::string& text, int i) {
  std::size_t p = 0;
  for (int k = 0; k <= i; ++k) {
    p = text.find_first_not_of(" \t\r\n", p);
    p = std::min(text.find_first_of(" \t\r\n", p), text.size());
  }
  return p;
}

std::string garbage(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

enum Outcome {
  kRuns,     // status 0
  kRefused,  // status 1, found before any output: the directory stays as it was
  kEither,   // status 0, or 1 before any output
};

struct Case {
  std::string what;
  std::function<void(const Dir&)> spoil;
  Outcome outcome;
  std::string message = "";  // what stderr holds after "qvcalc: ", when refused
};

// Changes file `name` of the working directory with `edit`.
std::function<void(const Dir&)> edit(const std::string& name,
                                     std::function<std::string(const std::string&)> f) {
  return [name, f](const Dir& dir) { dir.write(name, f(dir.read(name))); };
}
std::function<void(const Dir&)> put(const std::string& name, const std::string& text) {
  return [name, text](const Dir& dir) { dir.write(name, text); };
}

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  Dir dir;
  dir.copy_example("h2o-nu2");
  c.spoil(dir);
  const auto before = snapshot(dir);
  const auto r = scratch::qvcalc({"1", "3"}, dir);
  ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
  if (r.status == 1) {
    // Warnings of misread values may come first; the message is the last line.
    std::size_t last = 0;
    while (r.err.compare(last, 17, "qvcalc: warning: ") == 0 && r.err.find('\n', last) + 1 < r.err.size())
      last = r.err.find('\n', last) + 1;
    const std::string message = r.err.substr(last);
    EXPECT_EQ(message.rfind("qvcalc: ", 0), 0u) << r.err;
    EXPECT_GT(message.size(), 9u);
    EXPECT_EQ(message.find('\n'), message.size() - 1) << r.err;  // one line
    if (!c.message.empty()) {
      EXPECT_EQ(message, "qvcalc: " + c.message + "\n");
    }
    EXPECT_EQ(snapshot(dir), before) << r.err;
  } else {
    // A run may warn (values read from garbage, levels of a garbage model); a case
    // with a message names the start of its one warning line.
    if (c.outcome == kRuns && c.message.empty()) {
      EXPECT_EQ(r.err, "");
    }
    if (!c.message.empty()) {
      EXPECT_EQ(r.err.rfind("qvcalc: " + c.message, 0), 0u) << r.err;
    }
    for (std::size_t p = 0; p < r.err.size(); p = r.err.find('\n', p) + 1)
      EXPECT_EQ(r.err.compare(p, 17, "qvcalc: warning: "), 0) << r.err;
    for (const char* f : kOutputs) EXPECT_TRUE(dir.has(f)) << f;
  }
  if (c.outcome == kRuns) {
    EXPECT_EQ(r.status, 0) << r.err;
  }
  if (c.outcome == kRefused) {
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(cache_fault(dir), "");
}

const std::string kGround = "ground-state parameter file 'ground.par' (configuration line 4): ";
const std::string kBand = "band file 'band.dat' (configuration line 5): ";
const std::string kUpper = "upper-state parameter file 'upper.par' (configuration line 3): ";

TEST(BadInput, EmptyMissingAndGarbageFiles) {
  std::vector<Case> cases = {
      {"empty configuration", put("zrnconf.qv5", ""), kRefused,
       "configuration file 'zrnconf.qv5' ends before line 1"},
      // A parameter file too short leaves its values 0: a run, if a pointless one.
      {"empty ground-state file", put("ground.par", ""), kRuns},
      {"empty upper-state file", put("upper.par", ""), kRuns},
      {"empty band file", put("band.dat", ""), kRefused,
       kBand + "header value 1 (nva) is missing or not an integer"},
      {"empty cache", put("$calc.dat", ""), kRuns},
      {"missing ground-state file", [](const Dir& d) { fs::remove(d.path / "ground.par"); }, kRefused,
       "cannot open the ground-state parameter file 'ground.par' (configuration line 4): No such file or directory"},
      {"missing band file", [](const Dir& d) { fs::remove(d.path / "band.dat"); }, kRefused,
       "cannot open the band file 'band.dat' (configuration line 5): No such file or directory"},
      {"missing upper-state file", [](const Dir& d) { fs::remove(d.path / "upper.par"); }, kRefused,
       "cannot open the upper-state parameter file 'upper.par' (configuration line 3): No such file or directory"},
      {"directory for the band file",
       [](const Dir& d) {
         fs::remove(d.path / "band.dat");
         fs::create_directory(d.path / "band.dat");
       },
       kRefused, "cannot open the band file 'band.dat' (configuration line 5): Is a directory"},
  };
  for (const char* file : {"zrnconf.qv5", "ground.par", "band.dat", "upper.par", "$calc.dat"})
    for (unsigned seed : {1u, 2u, 3u}) {
      const std::size_t size = std::string(file) == "$calc.dat" ? kCacheBytes : 600 * seed;
      cases.push_back({std::string("binary garbage in ") + file + " #" + std::to_string(seed),
                       put(file, garbage(size, seed)), kEither});
    }
  for (const auto& c : cases) check(c);
}

TEST(BadInput, ConfigurationCutAtEveryLine) {
  Dir example;
  example.copy_example("h2o-nu2");
  const std::string conf = example.read("zrnconf.qv5");
  std::vector<Case> cases;
  std::size_t start = 0;
  for (int line = 1; line <= 19; ++line) {
    // Before the line: the file ends one line early. Inside it: the line is cut short.
    cases.push_back({"configuration of " + std::to_string(line - 1) + " lines",
                     put("zrnconf.qv5", conf.substr(0, start)), kRefused,
                     "configuration file 'zrnconf.qv5' ends before line " + std::to_string(line)});
    const std::size_t end = conf.find('\n', start);
    cases.push_back({"configuration cut inside line " + std::to_string(line),
                     put("zrnconf.qv5", conf.substr(0, start + (end - start + 1) / 2)), kEither});
    start = end + 1;
  }
  for (const auto& c : cases) check(c);
}

TEST(BadInput, AbsurdCountsInTheBandHeader) {
  const char* const labels[] = {"nva", "nvb", "numb_diag", "numb_res"};
  std::vector<Case> cases;
  for (int i = 0; i < 4; ++i)
    for (const std::string bad : {"99999999999", "-99999999999", "x", "", "0x", "1.5", "-1",
                                  "-2147483648", "2147483647", "1000", "0"}) {
      // Not an integer, out of range, negative, or a header shifted by a missing value.
      Outcome o = kRefused;
      // No pairs among one state: any number of coupling constants is harmless, and a
      // state without constants has levels all 0. The example has no b-state.
      if (bad == "0" && i > 0) o = kRuns;
      if (bad == "" && i >= 2) o = kEither;  // "174.58" then gives two header values
      if (i == 3 && (bad == "2147483647" || bad == "1000")) o = kRuns;
      cases.push_back({std::string(labels[i]) + " = '" + bad + "'",
                       edit("band.dat", [i, bad](const std::string& t) { return with_token(t, i, bad); }),
                       o});
    }
  cases.push_back({"no states", edit("band.dat", [](const std::string& t) { return with_token(t, 0, "0"); }),
                   kRefused, "upper state 1 is beyond the 0 upper states of the band file 'band.dat'"});
  cases.push_back({"a negative count", edit("band.dat", [](const std::string& t) { return with_token(t, 1, "-1"); }),
                   kRefused,
                   kBand + "the numbers of a-states and b-states must not be negative (nva = 1, nvb = -1)"});
  cases.push_back({"a huge count", edit("band.dat", [](const std::string& t) { return with_token(t, 0, "2147483647"); }),
                   kRefused, kBand + "2147483647 upper states declared; the band moment table holds at most 31"});
  cases.push_back({"a count that is not a number",
                   edit("band.dat", [](const std::string& t) { return with_token(t, 2, "sixteen"); }), kRefused,
                   kBand + "header value 3 (numb_diag) is missing or not an integer"});
  for (const auto& c : cases) check(c);
}

TEST(BadInput, BandFileCutInsideTheHeaderAndTheMoments) {
  Dir example;
  example.copy_example("h2o-nu2");
  const std::string band = example.read("band.dat");
  std::vector<Case> cases;
  const char* const labels[] = {"nva", "nvb", "numb_diag", "numb_res", "partition sum", "gt",
                                "gt1", "low", "up", "spare", "temperature"};
  for (int i = 0; i < 11; ++i) {
    const std::string kind = i < 4 ? "an integer" : "a number";
    cases.push_back({"band file cut before header value " + std::to_string(i + 1),
                     put("band.dat", band.substr(0, i == 0 ? 0 : after_token(band, i - 1))), kRefused,
                     kBand + "header value " + std::to_string(i + 1) + " (" + labels[i] +
                         ") is missing or not " + kind});
  }
  for (int m = 0; m < 8; ++m) {
    cases.push_back({"band file cut after " + std::to_string(m) + " moments",
                     put("band.dat", band.substr(0, after_token(band, 10 + m))), kRefused,
                     kBand + "the moments of band 1 end after " + std::to_string(m) + " of 8 values"});
    // Cut inside a moment's digits: a shorter number, then the end.
    const std::size_t e = after_token(band, 11 + m);
    cases.push_back({"band file cut inside moment " + std::to_string(m + 1),
                     put("band.dat", band.substr(0, e - 1)), m == 7 ? kRuns : kRefused});
  }
  for (const auto& c : cases) check(c);
}

TEST(BadInput, ParametersThatAreNotFiniteNumbers) {
  std::vector<Case> cases;
  for (const char* bad : {"nan", "-nan", "inf", "-Infinity", "1e999", "NAN(0x1)"}) {
    const std::string b = bad;
    cases.push_back({"ground value 7 = " + b,
                     edit("ground.par", [b](const std::string& t) { return with_token(t, 6, b); }), kRefused,
                     kGround + "value 7 is not a finite number: '" + b + "'"});
    cases.push_back({"upper value 16 = " + b,
                     edit("upper.par", [b](const std::string& t) { return with_token(t, 15, b); }), kRefused,
                     kUpper + "value 16 is not a finite number: '" + b + "'"});
    cases.push_back({"band temperature = " + b,
                     edit("band.dat", [b](const std::string& t) { return with_token(t, 10, b); }), kRefused});
    cases.push_back({"band moment 4 = " + b,
                     edit("band.dat", [b](const std::string& t) { return with_token(t, 14, b); }), kRefused,
                     kBand + "moment 4 of band 1 is not a finite single-precision number: '" + b + "'"});
  }
  cases.push_back({"partition sum beyond single precision",
                   edit("band.dat", [](const std::string& t) { return with_token(t, 4, "1e39"); }), kRefused,
                   kBand + "header value 5 (partition sum) is not a finite single-precision number: '1e39'"});
  // Tokens after the required count are never read.
  cases.push_back({"nan after the 33 ground values",
                   edit("ground.par", [](const std::string& t) { return t + "nan\n"; }), kRuns});
  cases.push_back({"inf after the 16 upper values",
                   edit("upper.par", [](const std::string& t) { return t + "inf\n"; }), kRuns});
  cases.push_back({"nan after the moments",
                   edit("band.dat", [](const std::string& t) { return t + "nan\n"; }), kRuns});
  for (const auto& c : cases) check(c);
}

// The example's outputs and a valid cache of J = 3, from a clean run.
struct Reference {
  std::map<std::string, std::string> outputs;
  std::string cache, key;
  Reference() {
    Dir dir;
    dir.copy_example("h2o-nu2");
    const auto r = scratch::qvcalc({"1", "3"}, dir);
    EXPECT_EQ(r.status, 0);
    for (const char* f : kOutputs) outputs[f] = dir.read(f);
    cache = dir.read("$calc.dat");
    key = dir.read("$calc.key");
  }
};

// The rows of J = 3 of one state (0 to 6) of two caches: J, energies, eigenvectors.
bool same_rows_of_j3(const std::string& a, const std::string& b) {
  return a.size() == b.size() && a.compare(0, 4 + 8 * 7, b, 0, 4 + 8 * 7) == 0 &&
         a.compare(4004, 800 * 7, b, 4004, 800 * 7) == 0;
}

// Runs with the given cache (and key, when not empty): whether the levels were
// computed, and that the outputs and the cache left are right. `junk_beyond_j`: the
// cache given holds other values in the rows beyond those of J, which a new
// calculation leaves as they were read.
bool computed_with(const Reference& ref, const std::string& cache, const std::string& key,
                   bool junk_beyond_j = false) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("$calc.dat", cache);
  if (!key.empty()) dir.write("$calc.key", key);
  const auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* f : kOutputs) EXPECT_EQ(dir.read(f), ref.outputs.at(f)) << f;
  const bool computed = r.out.find(" Calc of upper state ") != std::string::npos;
  // A table that is computed is written whole; one that is used stays as it was.
  if (computed && junk_beyond_j) {
    EXPECT_TRUE(same_rows_of_j3(dir.read("$calc.dat"), ref.cache));
  } else {
    EXPECT_EQ(dir.read("$calc.dat"), computed ? ref.cache : cache);
  }
  EXPECT_EQ(cache_fault(dir), "");
  return computed;
}

TEST(BadInput, CacheOfEveryLength) {
  const Reference ref;
  ASSERT_EQ(ref.cache.size(), kCacheBytes);
  std::vector<std::size_t> lengths = {1, 3, 4, 5, 4003, 4004, 4005, kCacheBytes - 1};
  for (std::size_t n = 0; n < kCacheBytes; n += 9901) lengths.push_back(n);
  for (std::size_t n : lengths) {
    SCOPED_TRACE("cache of " + std::to_string(n) + " bytes");
    EXPECT_TRUE(computed_with(ref, ref.cache.substr(0, n), ref.key));
  }
  EXPECT_FALSE(computed_with(ref, ref.cache, ref.key));
  EXPECT_FALSE(computed_with(ref, ref.cache, ""));
}

TEST(BadInput, CacheOfTheRightJWithValuesThatAreNotFinite) {
  const Reference ref;
  auto energy = [&](int row, double v) {
    std::string c = ref.cache;
    std::memcpy(&c[4 + 8 * row], &v, 8);
    return c;
  };
  auto component = [&](int row, int k, float v) {
    std::string c = ref.cache;
    std::memcpy(&c[4004 + 800 * row + 4 * k], &v, 4);
    return c;
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const float fnan = std::nanf(""), finf = HUGE_VALF;
  // J = 3 of one state uses rows 0 to 6; a damaged table counts as missing, with or
  // without a key file beside it.
  for (const std::string& key : {ref.key, std::string()}) {
    SCOPED_TRACE(key.empty() ? "no key file" : "matching key file");
    EXPECT_TRUE(computed_with(ref, energy(0, nan), key));
    EXPECT_TRUE(computed_with(ref, energy(6, -inf), key));
    EXPECT_TRUE(computed_with(ref, component(3, 0, fnan), key));
    EXPECT_TRUE(computed_with(ref, component(6, 199, -finf), key));
    // Rows beyond those of J carry no meaning and are not looked at, but with a key
    // file a table that is not the one the key was written for is not used.
    EXPECT_EQ(computed_with(ref, energy(7, nan), key, true), !key.empty());
    EXPECT_EQ(computed_with(ref, component(499, 0, fnan), key, true), !key.empty());
  }
  // Finite garbage of the right J without a key is taken at its word (a cache written
  // by another tool): the run still ends normally, and says that these levels lie far
  // below the band origin.
  std::string junk = garbage(kCacheBytes, 7);
  std::memcpy(&junk[0], &ref.cache[0], 4);
  for (std::size_t p = 4; p < 4004; p += 8) junk[p + 7] = 0x40;  // finite energies
  for (std::size_t p = 4004; p < kCacheBytes; p += 4) junk[p + 3] = 0x3f;  // finite components
  check({"finite garbage cache of J = 3", put("$calc.dat", junk), kRuns,
         "warning: upper state 1, J = 3, level 3 0 3: energy 983.170119 cm-1 lies below "
         "1549.543738 cm-1, the least a level of J = 3 of its state can have (its level of J = 0, "
         "1594.746338 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = 9.1329 cm-1)"});
}

TEST(BadInput, OutputsThatCannotBeCreated) {
  // A listing that cannot be created ends the run (status 1) before the levels are
  // computed; a cache that cannot be replaced is done without. The cache left is whole or
  // absent, and no temporary file is left behind.
  for (const char* file : {"levels.dat", "dif.tmp", "calc.res", "$calc.dat", "$calc.key"}) {
    SCOPED_TRACE(file);
    Dir dir;
    dir.copy_example("h2o-nu2");
    fs::create_directory(dir.path / file);
    const auto r = scratch::qvcalc({"1", "3"}, dir);
    const bool cache_file = file[0] == '$';
    if (cache_file) {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("Error writing output file '$calc.dat' "), std::string::npos);
      for (const char* f : kOutputs) EXPECT_TRUE(dir.has(f)) << f;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("qvcalc: cannot create '") + file + "': Is a directory\n");
    }
    EXPECT_TRUE(fs::is_directory(dir.path / file));
    EXPECT_EQ(cache_fault(dir), "");
    for (const std::string& f : dir.files()) EXPECT_NE(f[0], '.') << f;
  }
}

}  // namespace
