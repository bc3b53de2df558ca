// The observation file as qvassign edits it: rewritten whole in qvfit's format, comments
// kept, a version that refuses stale edits, a journal of every edit, nothing changed by
// an edit that cannot be written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "error/fatal.h"
#include "fit/observations.h"
#include "scratch.h"
#include "serve/observation_file.h"

namespace {

const char* const kFile =
    "# heading of the file\n"
    "\n"
    "0  1  0  1    23.7944\n"
    "# the next one was measured twice\n"
    "1  1  0  1   0  0  0   1618.5575 0.002  # strong\n"
    "0  1  1  1    37.1371\n"
    "# end\n";

serve::Entry line(int ju, int kau, int kcu, int jl, int kal, int kcl, double nu) {
  serve::Entry e;
  e.obs.is_line = true;
  e.obs.upper = {1, ju, kau, kcu};
  e.obs.lower = {0, jl, kal, kcl};
  e.obs.value = nu;
  return e;
}

std::vector<nlohmann::json> journal(const scratch::Dir& dir) {
  std::vector<nlohmann::json> records;
  std::istringstream in(dir.read("obs.lin.journal"));
  for (std::string l; std::getline(in, l);) records.push_back(nlohmann::json::parse(l));
  return records;
}

}  // namespace

TEST(ObservationFile, ReadsWhatQvfitReadsAndKeepsTheComments) {
  scratch::Dir dir;
  dir.write("obs.lin", kFile);
  const std::string path = (dir.path / "obs.lin").string();
  serve::ObservationFile file(path, 0.001, 1);
  serve::Snapshot s = file.snapshot();
  EXPECT_EQ(s.version, 1);
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_FALSE(s.entries[0].sigma_given);
  EXPECT_TRUE(s.entries[1].sigma_given);
  EXPECT_EQ(s.entries[1].obs.sigma, 0.002);
  EXPECT_EQ(s.entries[1].note, " strong");
  EXPECT_EQ(s.entries[1].above, std::vector<std::string>{"# the next one was measured twice"});

  // An assignment added at the end, with its uncertainty: the rest of the file stays byte
  // for byte.
  std::vector<serve::Entry> next = s.entries;
  serve::Entry added = line(2, 1, 2, 1, 0, 1, 1653.2674);
  added.sigma_given = true;
  added.obs.sigma = 5e-4;
  added.note = " dragged 1653.25-1653.29";
  next.push_back(added);
  long version = 0;
  ASSERT_EQ(file.replace(1, next, R"({"what":"assign","window":[1653.25,1653.29]})", version),
            serve::ObservationFile::Outcome::replaced);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(dir.read("obs.lin"),
            "# heading of the file\n"
            "\n"
            "0  1  0  1    23.7944\n"
            "# the next one was measured twice\n"
            "1  1  0  1   0  0  0   1618.5575 0.002  # strong\n"
            "0  1  1  1    37.1371\n"
            "1  2  1  2   1  0  1  1653.2674 0.0005  # dragged 1653.25-1653.29\n"
            "# end\n");
  const auto back = fit::read_observations(path, 0.001, 1);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[3].value, 1653.2674);
  EXPECT_EQ(back[3].sigma, 5e-4);

  // Deleting the second: its comment goes with it, the others keep theirs.
  next = file.snapshot().entries;
  next.erase(next.begin() + 1);
  ASSERT_EQ(file.replace(2, next, "null", version), serve::ObservationFile::Outcome::replaced);
  EXPECT_EQ(dir.read("obs.lin").find("measured twice"), std::string::npos);
  EXPECT_EQ(dir.read("obs.lin"),
            "# heading of the file\n\n0  1  0  1    23.7944\n0  1  1  1    37.1371\n"
            "1  2  1  2   1  0  1  1653.2674 0.0005  # dragged 1653.25-1653.29\n# end\n");
  // An entry changed in the page (as JSON: no text) is written anew; one that is not
  // keeps its text.
  next = file.snapshot().entries;
  for (serve::Entry& e : next) e.text.clear();
  next[1].obs.value = 37.1372;
  ASSERT_EQ(file.replace(3, next, "null", version), serve::ObservationFile::Outcome::replaced);
  EXPECT_NE(dir.read("obs.lin").find("\n0  1  0  1    23.7944\n0  1  1  1  37.1372\n"),
            std::string::npos);

  const auto records = journal(dir);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["version"], 2);
  EXPECT_EQ(records[0]["edit"]["what"], "assign");
  EXPECT_EQ(records[0]["removed"].size(), 0u);
  EXPECT_EQ(
      records[0]["added"],
      nlohmann::json::array({"1  2  1  2   1  0  1  1653.2674 0.0005  # dragged 1653.25-1653.29"}));
  EXPECT_TRUE(records[1]["edit"].is_null());
  EXPECT_EQ(records[1]["removed"],
            nlohmann::json::array({"1  1  0  1   0  0  0   1618.5575 0.002  # strong"}));
  EXPECT_EQ(records[1]["time"].get<std::string>().size(), 24u);  // 2025-01-02T03:04:05.678Z
}

TEST(ObservationFile, RefusesStaleAndUnwritableEditsAndChangesNothing) {
  scratch::Dir dir;
  dir.write("obs.lin", kFile);
  serve::ObservationFile file((dir.path / "obs.lin").string(), 0.001, 1);
  std::vector<serve::Entry> next = file.snapshot().entries;
  long version = 0;
  ASSERT_EQ(file.replace(1, next, "null", version), serve::ObservationFile::Outcome::replaced);
  const std::string written = dir.read("obs.lin");
  // Another tab still holds version 1.
  EXPECT_EQ(file.replace(1, {}, "null", version), serve::ObservationFile::Outcome::stale);
  // Entries qvfit would refuse: Ka > J, a line from the ground state, an uncertainty of
  // 0, a state beyond the band file, a value that is not finite.
  std::vector<serve::Entry> bad(5, line(1, 0, 1, 0, 0, 0, 1618.5575));
  bad[0].obs.upper.ka = 2;
  bad[1].obs.upper.state = 0;
  bad[2].sigma_given = true;
  bad[2].obs.sigma = 0;
  bad[3].obs.upper.state = 2;
  bad[4].obs.value = INFINITY;
  for (const serve::Entry& b : bad) {
    std::vector<serve::Entry> with = next;
    with.push_back(b);
    try {
      file.replace(2, with, "null", version);
      ADD_FAILURE() << serve::entry_line(b) << " was written";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("observation 4 '"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(dir.read("obs.lin"), written);
  EXPECT_EQ(file.snapshot().version, 2);
  EXPECT_EQ(journal(dir).size(), 1u);
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"obs.lin", "obs.lin.journal"}));  // no temporary left
}

TEST(ObservationFile, AFileNotYetWrittenStartsEmpty) {
  scratch::Dir dir;
  serve::ObservationFile file((dir.path / "new.lin").string(), 0.001, 1);
  EXPECT_TRUE(file.snapshot().entries.empty());
  long version = 0;
  file.replace(1, {line(1, 0, 1, 0, 0, 0, 1618.5575)}, "null", version);
  EXPECT_EQ(dir.read("new.lin"), "1  1  0  1   0  0  0  1618.5575\n");
  // A file qvfit cannot read is refused with qvfit's message.
  dir.write("bad.lin", "1 2 3\n");
  EXPECT_THROW(serve::ObservationFile((dir.path / "bad.lin").string(), 0.001, 1), qv::Fatal);
}

TEST(ObservationFile, BlendsAndIntensitiesAreWrittenInQvfitsForms) {
  scratch::Dir dir;
  const std::string intensities =
      "1  2  1  2   1  0  1  intensity 0.52 5%\n1 2 0 2 1 0 1 intensity 0.3  # no uncertainty\n";
  dir.write("obs.lin", kFile + intensities);
  serve::ObservationFile file((dir.path / "obs.lin").string(), 0.001, 1);
  std::vector<serve::Entry> next = file.snapshot().entries;
  ASSERT_EQ(next.size(), 5u);
  // An intensity of the file, its uncertainty relative: 5 % of 0.52 cm-2 atm-1.
  EXPECT_TRUE(next[3].obs.is_intensity);
  EXPECT_TRUE(next[3].sigma_given);
  EXPECT_DOUBLE_EQ(next[3].obs.sigma, 0.026);
  // One peak for two transitions of J' = 5: the second joined to the first by " + ".
  serve::Entry blend = line(5, 1, 5, 4, 0, 4, 1700.1234);
  blend.sigma_given = true;
  blend.obs.sigma = 0.001;
  blend.obs.blend.push_back({{1, 5, 0, 5}, {0, 4, 1, 4}});
  const std::string text = "1  5  1  5   4  0  4 + 1  5  0  5   4  1  4  1700.1234 0.001";
  EXPECT_EQ(serve::entry_line(blend), text);
  // A new intensity without an uncertainty: the reader's default percentage applies.
  serve::Entry intensity = line(1, 1, 1, 0, 0, 0, 1.49);
  intensity.obs.is_intensity = true;
  EXPECT_EQ(serve::entry_line(intensity), "1  1  1  1   0  0  0  intensity  1.49");

  next.push_back(blend);
  next.push_back(intensity);
  long version = 0;
  ASSERT_EQ(file.replace(1, next, "null", version), serve::ObservationFile::Outcome::replaced);
  // The file's intensities as they were (its "5%" kept), the new lines in qvfit's forms.
  EXPECT_EQ(dir.read("obs.lin"),
            kFile + intensities + text + "\n1  1  1  1   0  0  0  intensity  1.49\n");
  const std::vector<serve::Entry> back =
      serve::ObservationFile((dir.path / "obs.lin").string(), 0.001, 1).snapshot().entries;
  ASSERT_EQ(back.size(), 7u);
  ASSERT_EQ(back[5].obs.blend.size(), 1u);
  EXPECT_EQ(back[5].obs.blend[0].upper, (fit::LevelLabel{1, 5, 0, 5}));
  EXPECT_EQ(back[5].obs.blend[0].lower, (fit::LevelLabel{0, 4, 1, 4}));
  EXPECT_TRUE(back[5].sigma_given);
  EXPECT_EQ(back[5].text, text);
  EXPECT_TRUE(back[6].obs.is_intensity);
  EXPECT_FALSE(back[6].sigma_given);
  EXPECT_GT(back[6].obs.sigma, 0);  // the default percentage of 1.49
}
