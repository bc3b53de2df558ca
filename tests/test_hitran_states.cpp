// The state file: the shipped examples' (their states told apart by their origins, and
// the HITRAN records of their bands found by their quanta), every entry of a hand-made
// file, and one message per fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "band_system.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "driver/statesets.h"
#include "error/fatal.h"
#include "hitran/partition.h"
#include "hitran/record.h"
#include "hitran/states.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Holds what the tests need of one example. The unique_ptr owns the band system, so an Example can
// be moved but not copied, and the references taken from it last only as long as it does.
struct Example {
  std::unique_ptr<qv::BandSystem> st;
  hitran::StateFile states;
};

// The band system of a shipped example and the state file its configuration names on
// line 7.
Example read_example(const std::string& name) {
  Example e;
  e.st = band_system::read_example(name);
  // The file name is resolved against the example's own directory, not the working directory of
  // the test. Passing false turns a missing file into an error instead of an empty optional.
  const std::optional<hitran::StateFile> f = hitran::read_state_file(
      (band_system::example_dir(name) / e.st->name[hitran::kStateFileEntry]).string(), false);
  EXPECT_TRUE(f) << name;
  // The check above does not stop the test, so the optional is tested before it is read; without a
  // file the states keep their default values.
  if (f) e.states = *f;
  return e;
}

// Each upper state of an example carries the quanta whose harmonic estimate from water's
// fundamentals (nu1 3657.05, nu2 1594.75, nu3 3755.93 cm-1) lies nearest to its origin,
// the level of J = 0 that its constants give.
TEST(StateFile, ExamplesNameTheirStatesByTheirOrigins) {
  // The position in names is the state number: 0 is the ground state and 1 to nv are the upper
  // states, in the order of the band file.
  struct Case {
    const char* example;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{"h2o-nu2", {"(000)", "(010)"}},
                        Case{"h2o-triad", {"(000)", "(001)", "(020)", "(100)"}}}) {
    const Example e = read_example(c.example);
    EXPECT_EQ(std::string(e.st->name[hitran::kStateFileEntry]), "states.dat");
    // There is nothing to compare here: check_states throws when a state or line-shape entry names
    // an upper state beyond nv, and that exception would fail the test.
    hitran::check_states(e.states, e.st->nv);
    EXPECT_TRUE(hitran::states_without_quanta(e.states, e.st->nv).empty());
    // This one is an ASSERT because the loops below index names by state number.
    ASSERT_EQ(e.states.states.size(), c.names.size());
    EXPECT_EQ(e.states.molecule, 1);
    EXPECT_EQ(e.states.isotopologue, 1);
    EXPECT_EQ(e.states.abundance, 0.997317);
    // The ground state has no entry in g, so the term value of upper state v is g[v - 1].
    const std::vector<double> g = hitran::vibrational_term_values(qv::upper_state_set(*e.st));
    std::vector<hitran::VibrationalQuanta> quanta;
    for (int v = 0; v <= e.st->nv; ++v) {
      EXPECT_EQ(hitran::state_name(e.states, v), c.names[v]) << c.example;
      // The quanta are parsed back from the text field of the state, which ties the name and the
      // field together: v1 = 0, v2 = 2, v3 = 0 must give the name (020).
      const auto q = hitran::parse_h2o_global_quanta(hitran::state_quanta(e.states, v));
      ASSERT_TRUE(q) << c.example << " state " << v;
      EXPECT_EQ(c.names[v],
                "(" + std::to_string(q->v1) + std::to_string(q->v2) + std::to_string(q->v3) + ")");
      quanta.push_back(*q);
    }
    EXPECT_EQ(quanta[0], (hitran::VibrationalQuanta{0, 0, 0}));
    // For the triad the estimates are 3189.50 for (020), 3657.05 for (100) and 3755.93 for (001).
    // The closest pair meets at 3706.49, so an origin above that counts as (001) and one between
    // 3423.28 and 3706.49 as (100). Two swapped entries in the state file would therefore fail
    // here.
    for (int v = 1; v <= e.st->nv; ++v) {
      int nearest = 0;
      double best = 1e9;
      // The ground state, with estimate 0, competes too, so an origin far too low is also caught.
      for (int w = 0; w <= e.st->nv; ++w) {
        const hitran::VibrationalQuanta& q = quanta[w];
        const double estimate = 3657.05 * q.v1 + 1594.75 * q.v2 + 3755.93 * q.v3;
        // The comma keeps both assignments under the one if; a semicolon in its place would set
        // nearest on every pass.
        if (std::abs(estimate - g[v - 1]) < best) best = std::abs(estimate - g[v - 1]), nearest = w;
      }
      EXPECT_EQ(nearest, v) << c.example << " state " << v << " at " << g[v - 1] << " cm-1";
    }
    // Every band has all four line-shape defaults.
    for (int v = 1; v <= e.st->nv; ++v) {
      // The result joins the values given for band v with those given for all bands, so it does
      // not matter which of the two kinds of line supplies a default.
      const hitran::LineShape s = hitran::band_line_shape(e.states, v);
      EXPECT_TRUE(s.gamma_air && s.gamma_self && s.n_air && s.delta_air) << c.example << v;
    }
  }
}

// The 1,970 records of the triad bands in the shared HITRAN extract (its README) are the
// records whose global quanta the triad's state file finds, the lower one the ground state.
TEST(StateFile, FindsTheTriadBandsOfTheSharedRecords) {
  // Binary mode leaves the line ends as they are in the file, so the reader gets the bytes
  // unchanged.
  std::ifstream in(fs::path(QV_SHARED_DATA_DIR) / "hitran-h2o-3400-3750.par", std::ios::binary);
  if (!in) GTEST_SKIP() << "no shared HITRAN records in " << QV_SHARED_DATA_DIR;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Example e = read_example("h2o-triad");
  int cold = 0, hot_from_upper = 0;
  // One slot for each state of the triad file, 0 to 3, indexed by the upper state found.
  int per_state[4] = {0, 0, 0, 0};
  for (const hitran::Record& r : hitran::read_records(text, "shared")) {
    const std::optional<int> up = hitran::state_of_quanta(e.states, r.upper_global);
    const std::optional<int> low = hitran::state_of_quanta(e.states, r.lower_global);
    // Both levels must be found and the lower must be state 0. The test of the optionals comes
    // first, since *low may not be read when it is empty.
    if (up && low && *low == 0) ++cold, ++per_state[*up];
    // The upper level need not be in the state file here: a hot band may end in a state the triad
    // does not hold.
    if (low && *low > 0) ++hot_from_upper;
  }
  EXPECT_EQ(cold, 1970);
  // The three counts add up to 752 + 530 + 688 = 1970, so with the total above they also prove
  // that no record was counted with the ground state as its upper level.
  EXPECT_EQ(per_state[1], 752);  // (001)
  EXPECT_EQ(per_state[2], 530);  // (020)
  EXPECT_EQ(per_state[3], 688);  // (100)
  EXPECT_GT(hot_from_upper, 0);  // (021) <- (020), (101) <- (100), ...
}

// The text mixes what the parser must accept: CR LF line ends, blank lines, comments with and
// without a blank before them, states out of order, and a last line without a line end.
TEST(StateFile, EveryEntryOfAHandMadeFile) {
  const std::string text =
      "# a band system of CO2-like quanta\r\n"
      "\r\n"
      "molecule 2   # CO2\r\n"
      "isotopologue 10\r\n"
      "abundance 1.0e-3\r\n"
      "state 2 \"2 0 0 01\" \"2nu1 (I)\"   # quoted quanta and name\r\n"
      "state 0 \"0 0 0 01\"\r\n"
      "state 1   0 1 0   nu2#comment after a word\r\n"
      "lineshape all gamma_air 0.07 gamma_self 0.09 n_air 0.75\r\n"
      "lineshape 2 delta_air -0.004 gamma_air 0.065\r\n"
      "lineshape 2 n_air 0.7";
  const hitran::StateFile f = hitran::parse_state_file(text, "co2.states");
  EXPECT_EQ(f.file, "co2.states");
  EXPECT_EQ(f.molecule, 2);
  EXPECT_EQ(f.isotopologue, 10);
  EXPECT_EQ(f.abundance, 1.0e-3);
  ASSERT_EQ(f.states.size(), 3u);
  // The file gives the states in the order 2, 0, 1, and they come back sorted by number.
  EXPECT_EQ(f.states[0].number, 0);
  // Quanta are set flush right in 15 columns: the 8 characters of "0 0 0 01" get 7 blanks in
  // front, and the 5 of "0 1 0" below get 10.
  EXPECT_EQ(f.states[0].quanta, "       0 0 0 01");
  EXPECT_EQ(f.states[0].name, "");
  // Comment lines and blank lines count, so the number matches what an editor shows.
  EXPECT_EQ(f.states[0].line, 7);
  EXPECT_EQ(f.states[1].quanta, "          0 1 0");
  EXPECT_EQ(f.states[1].name, "nu2");
  EXPECT_EQ(f.states[2].quanta, "       2 0 0 01");
  EXPECT_EQ(f.states[2].name, "2nu1 (I)");
  // A state without a name, or one not in the file such as 7, goes by its number.
  EXPECT_EQ(hitran::state_name(f, 0), "0");
  EXPECT_EQ(hitran::state_name(f, 2), "2nu1 (I)");
  EXPECT_EQ(hitran::state_name(f, 7), "7");
  EXPECT_EQ(hitran::state_quanta(f, 7), std::string(15, ' '));
  // The second argument is the highest state number, so 0 to 4 are looked at and 3 and 4 have no
  // entry.
  EXPECT_EQ(hitran::states_without_quanta(f, 4), (std::vector<int>{3, 4}));
  // Looked up by the 15 columns of a record, blanks at the ends aside.
  EXPECT_EQ(hitran::state_of_quanta(f, "       2 0 0 01"), 2);
  EXPECT_EQ(hitran::state_of_quanta(f, "2 0 0 01       "), 2);
  EXPECT_EQ(hitran::state_of_quanta(f, "          0 1 0"), 1);
  EXPECT_FALSE(hitran::state_of_quanta(f, "       2 0 0 02"));
  // A band's own values before those of all bands; a value neither gives stays unknown.
  const hitran::LineShape s2 = hitran::band_line_shape(f, 2), s1 = hitran::band_line_shape(f, 1);
  // The merge goes value by value: band 2 replaces gamma_air 0.07 by 0.065, takes gamma_self 0.09
  // from the line for all bands, and collects n_air from its own second line.
  EXPECT_EQ(s2.gamma_air, 0.065);
  EXPECT_EQ(s2.gamma_self, 0.09);
  EXPECT_EQ(s2.n_air, 0.7);
  EXPECT_EQ(s2.delta_air, -0.004);
  EXPECT_EQ(s1.gamma_air, 0.07);
  EXPECT_FALSE(s1.delta_air);

  // Nothing given: the defaults of H2(16)O, no states, no line shapes.
  const hitran::StateFile empty = hitran::parse_state_file("# nothing\n", "e");
  EXPECT_EQ(empty.molecule, 1);
  EXPECT_EQ(empty.isotopologue, 1);
  EXPECT_EQ(empty.abundance, 0.997317);
  EXPECT_TRUE(empty.states.empty());
  const hitran::LineShape none = hitran::band_line_shape(empty, 1);
  EXPECT_FALSE(none.gamma_air || none.gamma_self || none.n_air || none.delta_air);
}

// One faulty line and the message it must give, without the file name and line number that the
// test puts in front.
struct Bad {
  const char* text;
  const char* message;
};
class StateFileErrors : public testing::TestWithParam<Bad> {};

TEST_P(StateFileErrors, OneMessage) {
  const Bad& b = GetParam();
  try {
    hitran::parse_state_file(std::string("# states\nstate 0 0 0 0 (000)\n") + b.text + "\n",
                             "s.dat");
    FAIL() << b.text;
  } catch (const qv::Fatal& e) {
    EXPECT_EQ(e.status, qv::kStatusBadInput);
    EXPECT_EQ(std::string(e.what()), std::string("s.dat:3: ") + b.message);
  }
}

// Quanta clash whether written as three numbers or in quotes, and a key repeated within one
// lineshape line is refused with its own line, 3, as the earlier place.
INSTANTIATE_TEST_SUITE_P(
    Messages, StateFileErrors,
    testing::Values(
        Bad{"stat 1 0 1 0",
            "unknown keyword 'stat' (the keywords are state, lineshape, molecule, isotopologue "
            "and abundance)"},
        Bad{"state 1 0 1",
            "state 1: expected 'state N v1 v2 v3 [NAME]' or 'state N \"QUANTA\" [NAME]'"},
        Bad{"state", "state: expected 'state N v1 v2 v3 [NAME]' or 'state N \"QUANTA\" [NAME]'"},
        Bad{"state x 0 1 0", "state: the state number 'x' is not an integer from 0 to 1000000"},
        Bad{"state 1 0 100 0", "state 1: v2 '100' is not an integer from 0 to 99"},
        Bad{"state 1 0 1.0 0", "state 1: v2 '1.0' is not an integer from 0 to 99"},
        Bad{"state 1 0 1 0 (010) extra",
            "state 1: unexpected 'extra' after the name; expected 'state N v1 v2 v3 [NAME]' or "
            "'state N \"QUANTA\" [NAME]'"},
        Bad{"state 0 0 1 0", "state 0: given before, on line 2"},
        Bad{"state 1 0 0 0", "state 1: quanta \"0 0 0\" given before, to state 0 on line 2"},
        Bad{"state 1 \"0 0 0\"", "state 1: quanta \"0 0 0\" given before, to state 0 on line 2"},
        Bad{"state 1 0 1 0 (000)", "state 1: name \"(000)\" given before, to state 0 on line 2"},
        Bad{"state 1 \"1234567890123456\"",
            "state 1: the quanta text \"1234567890123456\" has 16 characters; the field holds 15"},
        Bad{"state 1 \"   \"",
            "state 1: the quanta text \"   \" must hold printable ASCII characters, not only "
            "blanks"},
        Bad{"state 1 \"0 1 0", "a quote that is not closed"},
        Bad{"state 1 0 1 0 \"(010)\"x", "a blank is needed after the closing quote of \"(010)\""},
        Bad{"state 1 0 1 0 a\"b\"", "a quote inside the word 'a\"...'"},
        Bad{"lineshape 1",
            "lineshape: expected 'lineshape BAND KEY VALUE ...', BAND an upper "
            "state or 'all', KEY gamma_air, gamma_self, n_air or delta_air"},
        Bad{"lineshape 1 gamma_air",
            "lineshape: expected 'lineshape BAND KEY VALUE ...', BAND "
            "an upper state or 'all', KEY gamma_air, gamma_self, n_air "
            "or delta_air"},
        Bad{"lineshape 0 gamma_air 0.1",
            "lineshape: the band (upper state) '0' is not an integer from 1 to 1000000"},
        Bad{"lineshape 1 gamma 0.1",
            "lineshape 1: unknown key 'gamma' (the keys are gamma_air, gamma_self, n_air and "
            "delta_air)"},
        Bad{"lineshape all gamma_air 1,5", "lineshape all: gamma_air '1,5' is not a number"},
        Bad{"lineshape 1 gamma_self -0.1", "lineshape 1: gamma_self -0.1 is below 0"},
        Bad{"lineshape 1 n_air 0.7 n_air 0.6", "lineshape 1: n_air given before, on line 3"},
        Bad{"molecule 100", "molecule '100' is not an integer from 1 to 99"},
        Bad{"molecule 1 1", "molecule: expected one value"},
        Bad{"isotopologue 0", "isotopologue '0' is not an integer from 1 to 36"},
        Bad{"abundance 1.5", "abundance 1.5 must lie above 0 and not above 1"},
        Bad{"abundance nan", "abundance 'nan' is not a number"}));

TEST(StateFile, MessagesAcrossLines) {
  // Returns the text of the error, or "(read)" when the file parses, so that a fault that goes
  // unnoticed shows up as a failed comparison.
  const auto message = [](const std::string& text) {
    try {
      hitran::parse_state_file(text, "s.dat");
    } catch (const qv::Fatal& e) {
      return std::string(e.what());
    }
    return std::string("(read)");
  };
  // A repeat is refused even when the value is the same.
  EXPECT_EQ(message("abundance 0.5\n\nabundance 0.5\n"),
            "s.dat:3: abundance given before, on line 1");
  // The line for all bands in between is no repeat; keys are compared only within the same band.
  EXPECT_EQ(
      message(
          "lineshape 2 gamma_air 0.1\nlineshape all gamma_air 0.1\nlineshape 2 gamma_air 0.2\n"),
      "s.dat:3: lineshape 2: gamma_air given before, on line 1");
}

TEST(StateFile, FilesAndTheBandFile) {
  scratch::Dir dir;
  const std::string missing = (dir.path / "weights.dat").string();
  // A configuration naming a file that is not there: no state file; asked for by name:
  // an error.
  EXPECT_FALSE(hitran::read_state_file(missing, true));
  try {
    hitran::read_state_file(missing, false);
    // ADD_FAILURE records the failure and goes on, so the later checks still run.
    ADD_FAILURE();
  } catch (const qv::Fatal& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the state file '" + missing + "': No such file or directory");
  }
  // A directory in its place, or a file that does not parse: errors either way.
  fs::create_directory(dir.path / "states.dat");
  EXPECT_THROW(hitran::read_state_file((dir.path / "states.dat").string(), true), qv::Fatal);
  dir.write("old.dat", "1.0 1.0 1.0\n");
  try {
    hitran::read_state_file((dir.path / "old.dat").string(), true);
    ADD_FAILURE();
  } catch (const qv::Fatal& e) {
    // The 3 extra characters are ":1:", so only the place of the error is compared, not its
    // wording.
    EXPECT_EQ(std::string(e.what()).substr(0, (dir.path / "old.dat").string().size() + 3),
              (dir.path / "old.dat").string() + ":1:");
  }
  dir.write("good.dat", "state 0 0 0 0\nstate 1 0 1 0\nlineshape 2 n_air 0.7\n");
  const std::optional<hitran::StateFile> f =
      hitran::read_state_file((dir.path / "good.dat").string(), false);
  ASSERT_TRUE(f);
  hitran::check_states(*f, 2);
  try {
    // With one upper state, state 1 still fits and only the line shape for band 2 is out of range.
    hitran::check_states(*f, 1);
    ADD_FAILURE();
  } catch (const qv::Fatal& e) {
    EXPECT_EQ(std::string(e.what()), (dir.path / "good.dat").string() +
                                         ":3: lineshape 2: the band file has only 1 upper state");
  }
  try {
    // Now both entries are out of range, and the state is the one reported.
    hitran::check_states(*f, 0);
    ADD_FAILURE();
  } catch (const qv::Fatal& e) {
    EXPECT_EQ(std::string(e.what()), (dir.path / "good.dat").string() +
                                         ":2: state 1: the band file has only 0 upper states");
  }
  // Without a state file: blank quanta and state numbers as names.
  const std::optional<hitran::StateFile> none;
  // These calls pass the optional itself, so a caller need not ask whether a state file was read;
  // the result is the same as for a state the file does not list.
  EXPECT_EQ(hitran::state_quanta(none, 1), std::string(15, ' '));
  EXPECT_EQ(hitran::state_name(none, 1), "1");
}

}  // namespace
