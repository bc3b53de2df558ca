// The configuration reader on files of every form it meets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/readers.h"
#include "driver/runstate.h"
#include "scratch.h"

namespace {

// The 19 lines of an "intensity" configuration, with comments as users write them.
std::vector<std::string> base_lines() {
  return {"a.out      first name",  "b.lst",      "upper.par  upper",  "ground.par ground",
          "band.dat   band",        "f6",         "f7",                "f8",
          "f9",                     "intensity  measurement type",     "Watson     model",
          "200        basis",       "C2v        molecule type",        "0 20",
          "2.5e-4     threshold",   "0",          "0.01",              "1",
          "1"};
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Reads `text` as "zrnconf.qv5" in a scratch directory; returns the Fatal message, or
// "ok" when the reader accepted the file.
// The settings read land in st, a fresh run state for each file.
struct ConfigRun {
  scratch::Dir dir;
  std::unique_ptr<qv::RunState> st;
  qv::ConfigRest rest;
  std::string read(const std::string& text) {
    dir.write("zrnconf.qv5", text);
    const std::string here = std::filesystem::current_path();
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    st = std::make_unique<qv::RunState>();
    std::string result = "ok";
    try {
      rest = qv::init(*st);
    } catch (const qv::Fatal& e) {
      result = e.what();
    }
    EXPECT_EQ(chdir(here.c_str()), 0);
    return result;
  }
};

TEST(Config, ReadsNamesKeywordsTypeAndThreshold) {
  ConfigRun c;
  ASSERT_EQ(c.read(join(base_lines())), "ok");
  EXPECT_STREQ(c.st->name[0], "a.out");
  EXPECT_STREQ(c.st->name[2], "upper.par");
  EXPECT_STREQ(c.st->name[3], "ground.par");
  EXPECT_STREQ(c.st->name[4], "band.dat");
  EXPECT_STREQ(c.st->name[8], "f9");
  EXPECT_STREQ(c.st->name[9], "");
  EXPECT_EQ(c.st->iatr, 1);
  EXPECT_EQ(c.st->model, 1);
  EXPECT_STREQ(c.st->TYPE_MOLECULE, "C2v");
  EXPECT_EQ(c.st->mins, 2.5e-4f);
}

TEST(Config, KeywordTables) {
  struct Case {
    int line;  // 10 measurement type, 11 model
    std::string word;
    int expected;
  } cases[] = {
      {10, "intensity", 1},    {10, "absorption", 2}, {10, "transmitance", 3},
      {10, "transmittance", 0}, {10, "Intensity", 0},  {11, "Watson", 1},
      {11, "Pade-Borel", 2},   {11, "G-functions", 3}, {11, "watson", 0},
      {11, "Watson-and-a-word-longer-than-24", 0},
  };
  for (const auto& k : cases) {
    auto lines = base_lines();
    lines[k.line - 1] = k.word + "   comment";
    for (int i = 0; i < 3; ++i) lines.push_back("1.5");  // lines 20..22 for the 22-line form
    ConfigRun c;
    ASSERT_EQ(c.read(join(lines)), "ok") << k.word;
    EXPECT_EQ(k.line == 10 ? c.st->iatr : c.st->model, k.expected) << k.word;
  }
}

TEST(Config, TwentyTwoLinesOnlyForAbsorptionAndTransmitance) {
  // 19 lines suffice for "intensity" and for an unknown type; the other two need 22.
  for (std::string type : {"absorption", "transmitance"}) {
    auto lines = base_lines();
    lines[9] = type;
    ConfigRun c;
    EXPECT_EQ(c.read(join(lines)), "configuration file 'zrnconf.qv5' ends before line 20");
    lines.push_back("1.0");
    lines.push_back("2.0");
    EXPECT_EQ(c.read(join(lines)), "configuration file 'zrnconf.qv5' ends before line 22");
    lines.push_back("3.0");
    EXPECT_EQ(c.read(join(lines)), "ok");
  }
  auto lines = base_lines();
  lines[9] = "transmittance";
  ConfigRun c;
  EXPECT_EQ(c.read(join(lines)), "ok");
  EXPECT_EQ(c.st->iatr, 0);
}

TEST(Config, BlankLineAmongTheNamesLeavesAnEmptyEntry) {
  auto lines = base_lines();
  lines[1] = "";
  lines[5] = "   \t ";
  ConfigRun c;
  ASSERT_EQ(c.read(join(lines)), "ok");
  EXPECT_STREQ(c.st->name[1], "");
  EXPECT_STREQ(c.st->name[5], "");
  EXPECT_STREQ(c.st->name[2], "upper.par");
  EXPECT_EQ(c.st->model, 1);
}

TEST(Config, Line14SkipsBlankLinesAroundItsTwoNumbers) {
  auto lines = base_lines();
  lines[13] = "\n\n  0\n\n 20\n\n";
  ConfigRun c;
  ASSERT_EQ(c.read(join(lines)), "ok");
  EXPECT_EQ(c.st->mins, 2.5e-4f);
}

TEST(Config, CommentAfterLine14BecomesLine15) {
  // The comment is taken as line 15 (threshold 0) and every later line moves up by one,
  // so that 18 lines make a whole file.
  auto lines = base_lines();
  lines[13] = "0 20  J range";
  lines.pop_back();
  ConfigRun c;
  ASSERT_EQ(c.read(join(lines)), "ok");
  EXPECT_EQ(c.st->mins, 0.0f);
  lines[13] = "0 20";
  EXPECT_EQ(c.read(join(lines)), "configuration file 'zrnconf.qv5' ends before line 19");
  // A number after the two integers is read as the threshold.
  lines[13] = "0 20 7.5e-3";
  ASSERT_EQ(c.read(join(lines)), "ok");
  EXPECT_EQ(c.st->mins, 7.5e-3f);
}

TEST(Config, LongLinesAreReadWhole) {
  auto lines = base_lines();
  lines[0] = "a.out " + std::string(200, '#');  // a long comment shifts nothing
  ConfigRun c;
  ASSERT_EQ(c.read(join(lines)), "ok");
  EXPECT_STREQ(c.st->name[0], "a.out");
  EXPECT_EQ(c.st->model, 1);
}

TEST(Config, FaultsEndTheRunWithTheLineNamed) {
  ConfigRun c;
  auto lines = base_lines();
  lines[3] = std::string(59, 'g');
  EXPECT_EQ(c.read(join(lines)), "ok");
  EXPECT_EQ(std::string(c.st->name[3]), std::string(59, 'g'));
  lines[3] = std::string(60, 'g');
  EXPECT_EQ(c.read(join(lines)), "configuration line 4: file name longer than 59 characters");
  lines = base_lines();
  lines[12] = std::string(40, 'T');
  EXPECT_EQ(c.read(join(lines)), "configuration line 13: molecule type longer than 39 characters");
  for (int n : {0, 1, 9, 13, 18}) {
    lines = base_lines();
    lines.resize(n);
    EXPECT_EQ(c.read(join(lines)),
              "configuration file 'zrnconf.qv5' ends before line " + std::to_string(n + 1));
  }
  // The last line may lack its line end.
  std::string text = join(base_lines());
  text.pop_back();
  EXPECT_EQ(c.read(text), "ok");
}

}  // namespace
