// A band's lines handed over run by run while it is computed (Request::take_run) and kept
// in a temporary file (LineSpill): the lines, their order and the divergences are those of
// the band kept whole in memory, and the file gives back every record in the band's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "band/spill.h"
#include "driver/band_system.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

bool same_line(const band::Line& a, const band::Line& b) {
  return a.state == b.state && a.ju == b.ju && a.kau == b.kau && a.kcu == b.kcu && a.jl == b.jl &&
         a.kal == b.kal && a.kcl == b.kcl && std::memcmp(&a.nu, &b.nu, sizeof a.nu) == 0 &&
         std::memcmp(&a.intensity, &b.intensity, sizeof a.intensity) == 0 &&
         std::memcmp(&a.elow, &b.elow, sizeof a.elow) == 0 &&
         std::memcmp(&a.eup, &b.eup, sizeof a.eup) == 0 &&
         std::memcmp(&a.moment2, &b.moment2, sizeof a.moment2) == 0 &&
         std::memcmp(&a.weight, &b.weight, sizeof a.weight) == 0;
}

// The runs, each in the band's order, concatenated in the order of the runs and sorted
// stably: the band's list.
std::vector<band::Line> merged(const std::vector<std::vector<band::Line>>& runs) {
  std::vector<band::Line> all;
  for (const auto& r : runs) all.insert(all.end(), r.begin(), r.end());
  std::stable_sort(all.begin(), all.end(), band::nu_before);
  return all;
}

struct Streamed {
  band::Result result;
  std::vector<std::vector<band::Line>> runs;
};

Streamed streamed(const qv::BandSystem& st, band::Request rq) {
  Streamed s;
  const int per_j = std::max<int>(1, static_cast<int>(rq.states.size()));
  s.runs.resize(static_cast<std::size_t>((rq.jlast - rq.jfirst + 1) * per_j));
  std::vector<int> taken(s.runs.size(), 0);
  std::mutex lock;
  rq.take_run = [&](int run, const std::vector<band::Line>& lines) {
    std::lock_guard<std::mutex> hold(lock);
    s.runs.at(static_cast<std::size_t>(run)) = lines;
    ++taken.at(static_cast<std::size_t>(run));
  };
  s.result = band::compute_band(st, rq);
  EXPECT_EQ(taken, std::vector<int>(s.runs.size(), 1)) << "each run handed over once";
  EXPECT_TRUE(s.result.lines.empty());
  return s;
}

qv::BandSystem example(const char* name, bool double_precision) {
  return qv::read_band_system((fs::path(QV_EXAMPLES_DIR) / name).string(),
                              double_precision ? qv::TableSize::from_file : qv::TableSize::fixed,
                              {}, qv::MissingConfiguration::refuse);
}

// Both engines, one and four threads, every state and one alone: the runs merged are the
// band's list, line for line and bit for bit; and the levels are the same.
TEST(BandStream, RunsMergedAreTheBandKeptWhole) {
  for (bool dbl : {false, true})
    for (int jobs : {1, 4})
      for (const std::vector<int>& states : {std::vector<int>{1, 2, 3}, std::vector<int>{2}}) {
        const qv::BandSystem st = example("h2o-triad", dbl);
        band::Request rq;
        rq.states = states;
        rq.jfirst = 3;
        rq.jlast = 24;
        rq.threshold = st.mins;
        rq.jobs = jobs;
        rq.double_precision = dbl;
        const band::Result whole = band::compute_band(st, rq);
        const Streamed s = streamed(st, rq);
        const std::vector<band::Line> lines = merged(s.runs);
        ASSERT_EQ(lines.size(), whole.lines.size()) << dbl << " " << jobs;
        ASSERT_GT(lines.size(), 100u);
        for (std::size_t i = 0; i < lines.size(); ++i)
          ASSERT_TRUE(same_line(lines[i], whole.lines[i])) << "line " << i;
        ASSERT_EQ(s.result.levels.size(), whole.levels.size());
        for (std::size_t i = 0; i < whole.levels.size(); ++i)
          ASSERT_EQ(s.result.levels[i].energy, whole.levels[i].energy);
        EXPECT_EQ(s.result.divergent_lines, 0);
      }
}

// Many threads, each holding little between its tasks (its level tables and its run of
// lines go back to the system beyond a share that shrinks with the threads, and come back
// as zero pages): every line, bit for bit, is that of the band on one thread kept whole.
// Every line kept makes runs large enough for both to be given back (the triad's three
// states make larger tables); with the configuration's threshold nothing is.
TEST(BandStream, WorkersGivingMemoryBackComputeTheSameLines) {
  struct Case {
    const char* example;
    std::vector<int> states;
    int jlast;
    bool every_line;
  };
  for (const Case& c : {Case{"h2o-nu2", {1}, 44, true}, Case{"h2o-triad", {1, 2, 3}, 30, true},
                        Case{"h2o-triad", {1, 2, 3}, 30, false}})
    for (bool dbl : {false, true}) {
      const qv::BandSystem st = example(c.example, dbl);
      band::Request rq;
      rq.states = c.states;
      rq.jfirst = 0;
      rq.jlast = c.jlast;
      rq.threshold = c.every_line ? 0 : st.mins;
      rq.double_precision = dbl;
      rq.jobs = 1;
      band::Result whole = band::compute_band(st, rq);
      band::leave_out_divergences(whole);  // as the runs handed over leave them out
      ASSERT_GT(whole.lines.size(), 1000u);
      for (int jobs : {6, 15}) {
        rq.jobs = jobs;
        const std::vector<band::Line> lines = merged(streamed(st, rq).runs);
        ASSERT_EQ(lines.size(), whole.lines.size()) << c.example << " " << dbl << " " << jobs;
        for (std::size_t i = 0; i < lines.size(); ++i)
          ASSERT_TRUE(same_line(lines[i], whole.lines[i]))
              << c.example << " " << dbl << " " << jobs << ": line " << i;
      }
    }
}

// A range in which the levels diverge (the nu2 example's Watson series from J = 45): the
// runs leave out the divergent lines, and the counts and the first divergence named are
// those of the band kept whole; what is left is the same list.
TEST(BandStream, DivergentLinesLeftOutAndCountedAlike) {
  for (bool dbl : {false, true}) {
    const qv::BandSystem st = example("h2o-nu2", dbl);
    band::Request rq;
    rq.states = {1};
    rq.jfirst = 30;
    rq.jlast = 60;
    rq.threshold = 0;
    rq.jobs = 4;
    rq.double_precision = dbl;
    band::Result whole = band::compute_band(st, rq);
    Streamed s = streamed(st, rq);
    const band::Divergences a = band::find_divergences(whole);
    const band::Divergences b = band::find_divergences(s.result);
    EXPECT_GT(a.levels, 0);
    EXPECT_GT(a.lines, 0);
    EXPECT_EQ(b.levels, a.levels);
    EXPECT_EQ(b.lines, a.lines);
    EXPECT_EQ(b.first, a.first);
    band::leave_out_divergences(whole);
    const std::vector<band::Line> lines = merged(s.runs);
    ASSERT_EQ(lines.size(), whole.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      ASSERT_TRUE(same_line(lines[i], whole.lines[i])) << "line " << i;
  }
  // The lines alone diverge: the first named is the first line of lowest J' in the band's
  // order, in both.
  band::Result whole;
  whole.upper_bounds.resize(1);
  band::Line l{};
  l.state = 1;
  l.ju = 7;
  l.nu = std::numeric_limits<double>::quiet_NaN();
  whole.lines = {l};
  band::Result s = whole;
  s.lines.clear();
  s.divergent_lines = 1;
  s.first_divergent_line = l;
  EXPECT_EQ(band::find_divergences(s).first, band::find_divergences(whole).first);
  EXPECT_EQ(band::find_divergences(s).lines, 1);
}

// The spill on its own: runs with lines of equal wavenumber (within and across runs) and
// lines whose wavenumber is not a number, records of many sizes (one far beyond the merge
// buffers and a piece), added from several threads in any order: the records come back in
// the band's order, every output's text whole, and a state's runs alone merge alike.
TEST(BandStream, SpillGivesBackTheRecordsInTheBandsOrder) {
  scratch::Dir dir;
  const int runs = 40;
  std::vector<std::vector<band::Line>> lines(runs);
  std::uint64_t seed = 5;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(seed >> 40);
  };
  for (int r = 0; r < runs; ++r) {
    const int n = r == 7 ? 3000 : next() % 200;
    for (int i = 0; i < n; ++i) {
      band::Line l{};
      l.state = 1 + r % 3;
      l.ju = r;
      l.kau = i;  // tells the lines apart
      const int k = next() % 1000;
      l.nu = k == 0 ? std::numeric_limits<double>::quiet_NaN() : 1000.0 + (k % 97) * 0.5;
      l.intensity = 1e-3 * i;
      lines[r].push_back(l);
    }
    std::stable_sort(lines[r].begin(), lines[r].end(), band::nu_before);
  }
  // The texts of a line: its run and place, and, for one line, 200 000 characters.
  const auto text_of = [](const band::Line& l, int output) {
    std::string t =
        std::to_string(output) + ":" + std::to_string(l.ju) + "," + std::to_string(l.kau) + "\n";
    if (l.ju == 7 && l.kau == 11 && output == 1) t += std::string(200000, 'x') + "\n";
    return t;
  };
  band::LineSpill spill(dir.path.string(), 2, runs,
                        [&](const band::Line& l, std::vector<std::string>& texts) {
                          texts[0] += text_of(l, 0);
                          texts[1] += text_of(l, 1);
                        });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int r = runs - 1 - t; r >= 0; r -= 4) spill.add(r, lines[r]);
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(dir.files().empty()) << "the temporary file has no name";

  const std::vector<band::Line> want = merged(lines);
  EXPECT_EQ(spill.lines(), want.size());
  std::string got[2], expected[2];
  for (const band::Line& l : want)
    for (int o = 0; o < 2; ++o) expected[o] += text_of(l, o);
  spill.write(
      [&](int output, const char* text, std::size_t size) { got[output].append(text, size); });
  EXPECT_TRUE(got[0] == expected[0]);
  EXPECT_TRUE(got[1] == expected[1]);

  std::vector<int> of_state_2;
  std::vector<std::vector<band::Line>> runs_2;
  for (int r = 0; r < runs; ++r)
    if (r % 3 == 1) {
      of_state_2.push_back(r);
      runs_2.push_back(lines[r]);
    }
  std::vector<band::Line> seen;
  spill.each_line(of_state_2, [&](const band::Line& l) { seen.push_back(l); });
  const std::vector<band::Line> want_2 = merged(runs_2);
  ASSERT_EQ(seen.size(), want_2.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].state, 2);
    EXPECT_EQ(std::memcmp(&seen[i].nu, &want_2[i].nu, sizeof seen[i].nu), 0) << i;
    EXPECT_EQ(seen[i].intensity, want_2[i].intensity) << i;
  }
}

}  // namespace
