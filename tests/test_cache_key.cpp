// The cache key is bound to the table beside it: a key left by one run beside the table
// of another (a run stopped between writing the table and its key) is never taken as
// the key of that table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scratch.h"

namespace {

using scratch::Dir;

const char* const kOutputs[] = {"levels.dat", "dif.tmp", "calc.res"};

struct RunFiles {
  std::map<std::string, std::string> files;  // outputs, cache and key after the run
  bool computed = false;
};

RunFiles run_qvcalc(const Dir& dir) {
  const auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  RunFiles run;
  for (const char* f : kOutputs) run.files[f] = dir.read(f);
  run.files["$calc.dat"] = dir.read("$calc.dat");
  run.files["$calc.key"] = dir.read("$calc.key");
  run.computed = r.out.find(" Calc of upper state ") != std::string::npos;
  return run;
}

TEST(CacheKey, KeyOfOneRunBesideTheTableOfAnother) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  const std::string p1 = dir.read("upper.par");
  std::string p2 = p1;
  p2.replace(p2.find("1594.7463"), 9, "1600.0000");  // another band origin

  const RunFiles a = run_qvcalc(dir);  // parameters p1: table A and key A
  dir.write("upper.par", p2);
  const RunFiles b = run_qvcalc(dir);  // parameters p2: table B and key B
  ASSERT_TRUE(a.computed && b.computed);
  ASSERT_NE(a.files.at("levels.dat"), b.files.at("levels.dat"));

  struct Case {
    const char* what;
    const std::string& parameters;
    const RunFiles& table;  // whose table lies in the directory
    const RunFiles& key;    // whose key lies beside it
    const RunFiles& truth;  // the run whose outputs are right for the parameters
    bool computed;
  } cases[] = {
      // RunFiles B stopped after its table, before its key; back to the parameters of A.
      {"key A beside table B, parameters A", p1, b, a, a, true},
      // The other way round (a table write that failed after the key's).
      {"key B beside table A, parameters B", p2, a, b, b, true},
      {"key A beside table B, parameters B", p2, b, a, b, true},
      // Each key with its own table is used as before.
      {"key A beside table A, parameters A", p1, a, a, a, false},
      {"key B beside table B, parameters B", p2, b, b, b, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("upper.par", c.parameters);
    dir.write("$calc.dat", c.table.files.at("$calc.dat"));
    dir.write("$calc.key", c.key.files.at("$calc.key"));
    const RunFiles r = run_qvcalc(dir);
    EXPECT_EQ(r.computed, c.computed);
    for (const auto& [name, text] : c.truth.files) EXPECT_TRUE(r.files.at(name) == text) << name;
  }
}

}  // namespace
