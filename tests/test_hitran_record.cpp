// HITRAN records: every field in the columns of the published HITRAN2004 table, the
// database's number forms, the messages for bad records, and every record of the shared
// HITRAN2016 extract of H2(16)O read and written back byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "error/fatal.h"
#include "hitran/record.h"

namespace {

// A hand-made record, field by field, in the columns of the published table (first and
// last column from 1): every field holds a value that no other field holds.
struct Piece {
  // Key by which HitranForms looks up a field's columns; the names also label failures, so a
  // rename here must be matched in the Form table and in the branches of FieldText.
  const char* field;
  // Both ends belong to the field, so its width is last - first + 1 and its offset in a string is
  // first - 1: nu in 4-15 is 12 characters from offset 3.
  int first, last;
  // Padded to the full width of the field, since the pieces are joined with nothing between them.
  const char* text;
};
// The order must be that of the columns, without gap or overlap, because hand_made_record simply
// joins the texts. The other tests patch this record at fixed columns and expect its wavenumber
// 1234.567891 in their messages, so a changed value has to be followed there.
const Piece kPieces[] = {
    {"molecule", 1, 2, "12"},
    {"isotopologue", 3, 3, "A"},
    {"nu", 4, 15, " 1234.567891"},
    {"S", 16, 25, " 2.345E-21"},
    {"A", 26, 35, " 6.789E+01"},
    {"gamma_air", 36, 40, ".0712"},
    {"gamma_self", 41, 45, "0.345"},
    {"E''", 46, 55, " 1567.8901"},
    {"n_air", 56, 59, "0.76"},
    {"delta_air", 60, 67, "-.004321"},
    {"upper global quanta", 68, 82, "          0 0 1"},
    {"lower global quanta", 83, 97, "          0 0 0"},
    {"upper local quanta", 98, 112, " 12  3 10 11.5s"},
    {"lower local quanta", 113, 127, " 11  2  9 10.5a"},
    {"ierr", 128, 133, "345678"},
    {"iref", 134, 145, "1234567890 9"},
    {"line-mixing flag", 146, 146, "W"},
    {"g'", 147, 153, "   25.0"},
    {"g''", 154, 160, "   23.0"},
};

// Joins the pieces and checks the table as it goes. The checks are EXPECT, not ASSERT, because a
// gtest ASSERT can't be used in a function that returns a value.
std::string hand_made_record() {
  std::string r;
  for (const Piece& p : kPieces) {
    // The characters so far plus one is the column the next piece lands in: after the 2 of the
    // molecule, the isotopologue must start at 3.
    EXPECT_EQ(r.size() + 1, static_cast<std::size_t>(p.first)) << p.field;
    EXPECT_EQ(std::string(p.text).size(), static_cast<std::size_t>(p.last - p.first + 1))
        << p.field;
    r += p.text;
  }
  return r;
}

TEST(HitranRecord, EveryFieldOfAHandMadeRecord) {
  const std::string text = hand_made_record();
  ASSERT_EQ(text.size(), hitran::kRecordLength);
  const hitran::Record r = hitran::parse_record(text, "hand.par", 1);
  EXPECT_EQ(r.molecule, 12);
  // The column holds 'A', which continues the digits: '1' to '9' are 1 to 9, '0' is 10, 'A' is 11.
  EXPECT_EQ(r.isotopologue, 11);
  // The numbers are compared exactly, not within a tolerance: reading must give the same double as
  // the literal with the same digits, also for forms without a leading zero such as -.004321.
  EXPECT_EQ(r.wavenumber, 1234.567891);
  EXPECT_EQ(r.intensity, 2.345e-21);
  EXPECT_EQ(r.einstein_a, 67.89);
  EXPECT_EQ(r.gamma_air, 0.0712);
  EXPECT_EQ(r.gamma_self, 0.345);
  EXPECT_EQ(r.lower_energy, 1567.8901);
  EXPECT_EQ(r.n_air, 0.76);
  EXPECT_EQ(r.delta_air, -0.004321);
  EXPECT_EQ(r.upper_global, "          0 0 1");
  EXPECT_EQ(r.lower_global, "          0 0 0");
  EXPECT_EQ(r.upper_local, " 12  3 10 11.5s");
  EXPECT_EQ(r.lower_local, " 11  2  9 10.5a");
  EXPECT_EQ(r.ierr, (std::array<int, 6>{3, 4, 5, 6, 7, 8}));
  // Two characters for each code, so the blank in the last pair " 9" is padding and the code is 9.
  EXPECT_EQ(r.iref, (std::array<int, 6>{12, 34, 56, 78, 90, 9}));
  EXPECT_EQ(r.line_mixing, 'W');
  EXPECT_EQ(r.g_upper, 25.0);
  EXPECT_EQ(r.g_lower, 23.0);

  // Written back: each field in its published columns.
  const std::string out = hitran::record_text(r);
  ASSERT_EQ(out.size(), hitran::kRecordLength);
  for (const Piece& p : kPieces)
    EXPECT_EQ(out.substr(p.first - 1, p.last - p.first + 1), p.text) << p.field;
}

// Each character must come back unchanged from its number. Letters run on from 11, so 'Z' is 11 +
// 25 = 36, the largest number one column can hold.
TEST(HitranRecord, IsotopologueCharactersAndBlankCodes) {
  std::string text = hand_made_record();
  for (const auto& [c, number] : std::vector<std::pair<char, int>>{
           {'1', 1}, {'9', 9}, {'0', 10}, {'A', 11}, {'B', 12}, {'Z', 36}}) {
    text[2] = c;
    hitran::Record r = hitran::parse_record(text, "f", 1);
    EXPECT_EQ(r.isotopologue, number) << c;
    EXPECT_EQ(hitran::record_text(r), text) << c;
  }
  // Blank codes stay blank; a code of 0 stays "0" / " 0".
  text.replace(127, 18, std::string("0 3   ") + " 0     0   7");
  // The 18 characters from offset 127 are columns 128-145: six ierr codes of one character, then
  // six iref codes of two. " 0     0   7" splits into " 0", two blank pairs, " 0", a blank pair
  // and " 7".
  const hitran::Record r = hitran::parse_record(text, "f", 1);
  EXPECT_EQ(r.ierr, (std::array<int, 6>{0, hitran::kBlankCode, 3, hitran::kBlankCode,
                                        hitran::kBlankCode, hitran::kBlankCode}));
  EXPECT_EQ(r.iref, (std::array<int, 6>{0, hitran::kBlankCode, hitran::kBlankCode, 0,
                                        hitran::kBlankCode, 7}));
  // This holds only while kBlankCode differs from every real code; if blank were read as 0, the
  // writer would fill the blank columns with zeros.
  EXPECT_EQ(hitran::record_text(r), text);
}

// The forms of the writer, for values of the database and for values that need fewer
// decimals to fit their field.
struct Form {
  const char* field;
  double value;
  // The whole field with its leading blanks, so the alignment is tested too.
  const char* text;
};
class HitranForms : public testing::TestWithParam<Form> {};

// Sets one field of an otherwise default record, writes the record and cuts that field's columns
// out of the text. The columns come from kPieces, so they are not repeated in the Form table.
TEST_P(HitranForms, FieldText) {
  const Form& f = GetParam();
  hitran::Record r;
  r.wavenumber = 1000;
  const std::string field = f.field;
  int first = 0, width = 0;
  for (const Piece& p : kPieces)
    if (field == p.field) first = p.first, width = p.last - p.first + 1;
  // A name not found in kPieces leaves the width 0 and stops here, before first - 1 could become a
  // wrong offset. The assignment below picks its target by the same name, and its last branch
  // takes every name not listed, so a new numeric field needs its own branch or its value goes to
  // g_lower.
  ASSERT_GT(width, 0);
  (field == "nu"           ? r.wavenumber
   : field == "S"          ? r.intensity
   : field == "A"          ? r.einstein_a
   : field == "gamma_air"  ? r.gamma_air
   : field == "gamma_self" ? r.gamma_self
   : field == "E''"        ? r.lower_energy
   : field == "n_air"      ? r.n_air
   : field == "delta_air"  ? r.delta_air
   : field == "g'"         ? r.g_upper
                           : r.g_lower) = f.value;
  EXPECT_EQ(hitran::record_text(r).substr(first - 1, width), f.text);
}

// Width decides the form. In the 5 columns of gamma_air, 0.99996 rounds to 1.0000 at four
// decimals, one character too many, so it becomes 1.000; -0.01 gives up a decimal to its sign and
// becomes -.010. In the 10 columns of S, 1.5e-100 just fits as 1.500E-100, and its negative loses
// one digit of the mantissa.
INSTANTIATE_TEST_SUITE_P(
    Database, HitranForms,
    testing::Values(Form{"gamma_air", 0.0369, ".0369"}, Form{"gamma_air", 0, ".0000"},
                    Form{"gamma_air", 0.99996, "1.000"}, Form{"gamma_air", 1.25, "1.250"},
                    Form{"gamma_air", -0.01, "-.010"}, Form{"gamma_self", 0.271, "0.271"},
                    Form{"gamma_self", 12.5, "12.50"}, Form{"n_air", 0.31, "0.31"},
                    Form{"n_air", -0.31, "-.31"}, Form{"delta_air", -0.008509, "-.008509"},
                    Form{"delta_air", 0.002776, "0.002776"}, Form{"delta_air", 0, "0.000000"},
                    Form{"delta_air", -1.5, "-1.50000"}, Form{"S", 1.091e-23, " 1.091E-23"},
                    Form{"S", 0, " 0.000E+00"}, Form{"S", 1.5e-100, "1.500E-100"},
                    Form{"S", -1.5e-100, "-1.50E-100"}, Form{"A", 28.78, " 2.878E+01"},
                    Form{"nu", 3400.00675, " 3400.006750"}, Form{"nu", 0.5, "    0.500000"},
                    Form{"E''", 0, "    0.0000"}, Form{"E''", -1, "   -1.0000"},
                    Form{"g'", 7, "    7.0"}, Form{"g''", 81, "   81.0"}));

// Bad records: the message names the file, the line and the field's columns.
struct BadRecord {
  const char* what;
  int first;         // column replaced, from 1 (0: the record loses its last character)
  // Overwrites as many characters as it has, so the record keeps its 160 and the field check is
  // reached, not the length check.
  const char* text;  // replacement
  // Without the "lines.par:3: " in front, which the test adds.
  const char* message;
};
class HitranBadRecords : public testing::TestWithParam<BadRecord> {};

TEST_P(HitranBadRecords, Refused) {
  const BadRecord& b = GetParam();
  std::string text = hand_made_record();
  if (b.first == 0)
    text.pop_back();
  else
    text.replace(b.first - 1, std::string(b.text).size(), b.text);
  // Preceded by a good record and an empty line: the bad record is line 3 of the text.
  const std::string file = hand_made_record() + "\r\n\r\n" + text + "\r\n";
  // The good record in front shows that one bad line refuses the whole text, and the empty line
  // that empty lines still count in the line number.
  try {
    hitran::read_records(file, "lines.par");
    FAIL() << b.what << " read";
  } catch (const qv::Fatal& e) {
    EXPECT_EQ(e.status, qv::kStatusBadInput);
    EXPECT_EQ(std::string(e.what()), std::string("lines.par:3: ") + b.message) << b.what;
  }
}

// Code numbers in the messages count from 1 within the field: column 130 is the third of ierr's
// single columns from 128, and column 136 starts the second pair of iref from 134. Numbers are
// quoted without their outer blanks, but an iref code with them, since there the place of the
// blank is the error.
INSTANTIATE_TEST_SUITE_P(
    Messages, HitranBadRecords,
    testing::Values(
        BadRecord{"short", 0, "", "the record has 159 characters; a HITRAN record has 160"},
        BadRecord{"letter in S", 16, " 2.3A5E-21",
                  "columns 16-25 (S): '2.3A5E-21' is not a number"},
        BadRecord{"Fortran D exponent", 26, " 6.789D+01",
                  "columns 26-35 (A): '6.789D+01' is not a number"},
        BadRecord{"blank width", 36, "     ",
                  "columns 36-40 (gamma_air): blank; a number is needed"},
        BadRecord{"two numbers", 46, " 1567 8901",
                  "columns 46-55 (E''): '1567 8901' is not a number"},
        BadRecord{"molecule", 1, " x", "columns 1-2 (molecule): 'x' is not an integer"},
        BadRecord{"molecule 0", 1, " 0", "columns 1-2 (molecule): 0 lies outside 1..99"},
        BadRecord{"isotopologue", 3, "#",
                  "column 3 (isotopologue): '#' is not an isotopologue number (1-9, 0, A-Z)"},
        BadRecord{"ierr letter", 130, "x", "columns 128-133 (ierr): code 3 'x' is not a digit"},
        BadRecord{"iref left-justified", 136, "3 ",
                  "columns 134-145 (iref): code 2 '3 ' is not a right-justified number"},
        BadRecord{"g'' not a number", 154, "   23.x",
                  "columns 154-160 (g''): '23.x' is not a number"}));

TEST(HitranRecord, TextLineEndsAndRecognition) {
  const std::string r = hand_made_record();
  // LF, CRLF, a last line without its end, empty lines between.
  for (const std::string& text :
       {r + "\n" + r + "\n", r + "\r\n" + r + "\r\n", r + "\n\n" + r, r + "\r\n\r\n" + r}) {
    const std::vector<hitran::Record> recs = hitran::read_records(text, "f");
    ASSERT_EQ(recs.size(), 2u);
    // Whatever the line ends were on input, the writer ends each record in one LF and keeps no
    // empty lines.
    EXPECT_EQ(hitran::records_text(recs), r + "\n" + r + "\n");
    EXPECT_TRUE(hitran::is_hitran_text("\r\n" + text));
  }
  EXPECT_TRUE(hitran::read_records("", "f").empty());
  EXPECT_FALSE(hitran::is_hitran_text(""));
  // A valid record further down is not enough: the first line that is not empty is a plain list of
  // numbers here, so the text is not taken for HITRAN.
  EXPECT_FALSE(hitran::is_hitran_text("1 10 1 9 9 2 8 3400.0068 0.001\n" + r + "\n"));
}

TEST(HitranRecord, WriterRefusesWhatDoesNotFit) {
  const hitran::Record good = hitran::parse_record(hand_made_record(), "f", 1);
  struct Case {
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*change)(hitran::Record&);
    const char* message;
  };
  // The messages name the record by its wavenumber, except where the wavenumber itself is not
  // finite. gamma_air 123456 has six digits before the point, so dropping decimals can't bring it
  // into 5 columns; a newline as flag would break the record into two lines.
  const Case cases[] = {
      {[](hitran::Record& r) { r.molecule = 100; },
       "HITRAN record at 1234.567891 cm-1: molecule 100 lies outside 1..99 (columns 1-2)"},
      {[](hitran::Record& r) { r.isotopologue = 0; },
       "HITRAN record at 1234.567891 cm-1: isotopologue 0 lies outside 1..36 (column 3)"},
      {[](hitran::Record& r) { r.line_mixing = '\n'; },
       "HITRAN record at 1234.567891 cm-1: line-mixing flag '\n' holds a control character "
       "(column 146)"},
      {[](hitran::Record& r) { r.wavenumber = NAN; },
       "HITRAN record: nu nan is not a finite number (columns 4-15)"},
      {[](hitran::Record& r) { r.gamma_air = 123456; },
       "HITRAN record at 1234.567891 cm-1: gamma_air 123456 does not fit (columns 36-40)"},
      {[](hitran::Record& r) { r.upper_local = " 12  3 10"; },
       "HITRAN record at 1234.567891 cm-1: upper local quanta ' 12  3 10' has 9 characters, "
       "not 15 (columns 98-112)"},
      {[](hitran::Record& r) { r.ierr[0] = 10; },
       "HITRAN record at 1234.567891 cm-1: ierr code 10 lies outside 0..9 (columns 128-133)"},
      {[](hitran::Record& r) { r.iref[5] = -2; },
       "HITRAN record at 1234.567891 cm-1: iref code -2 lies outside 0..99 (columns 134-145)"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that only one field is wrong at a time and the message can
    // come from no other.
    hitran::Record r = good;
    c.change(r);
    try {
      hitran::record_text(r);
      ADD_FAILURE() << c.message;
    } catch (const qv::Fatal& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The global quanta are nine blanks and three numbers of 2 columns, so 10 0 12 ends in "10 012"
// with no blank before the 12. The local quanta are three numbers of 3 columns, 5 characters for f
// and one for sym, also 15 in all.
TEST(HitranQuanta, H2OClassBothWays) {
  EXPECT_EQ(hitran::h2o_global_quanta({0, 1, 0}), "          0 1 0");
  EXPECT_EQ(hitran::h2o_global_quanta({10, 0, 12}), "         10 012");
  EXPECT_EQ(hitran::parse_h2o_global_quanta("         10 012"),
            (hitran::VibrationalQuanta{10, 0, 12}));
  EXPECT_EQ(hitran::h2o_local_quanta({10, 1, 9}), " 10  1  9      ");
  EXPECT_EQ(hitran::h2o_local_quanta({3, 3, 1, "1.5", 's'}), "  3  3  1  1.5s");
  const auto local = hitran::parse_h2o_local_quanta(" 12  3 10 11.5s");
  ASSERT_TRUE(local);
  // f comes back as its five columns, blank included, so the "1.5" form accepted by the writer
  // above would be read back as "  1.5".
  EXPECT_EQ(*local, (hitran::RotationalQuanta{12, 3, 10, " 11.5", 's'}));
  EXPECT_EQ(*hitran::parse_h2o_local_quanta("  0  0  0      "), (hitran::RotationalQuanta{}));
  // Not of the class: a number shifted out of its columns, a sign, text where blanks belong,
  // a field of another length.
  for (const char* bad :
       {"          0 10 ", "         -1 0 0", "   x      0 0 0", "0 0 0", "          0 0 0 "})
    EXPECT_FALSE(hitran::parse_h2o_global_quanta(bad)) << bad;
  for (const char* bad : {"10   1  9      ", " 10 -1  9      ", " 10  1   9     ", " 10  1  9"})
    EXPECT_FALSE(hitran::parse_h2o_local_quanta(bad)) << bad;
  // Each value is one character too wide for its columns: 100 for 2, 1000 for 3, "123456" for 5.
  // The writer throws here and does not cut or shift.
  EXPECT_THROW(hitran::h2o_global_quanta({0, 100, 0}), qv::Fatal);
  EXPECT_THROW(hitran::h2o_local_quanta({1000, 0, 1000}), qv::Fatal);
  EXPECT_THROW(hitran::h2o_local_quanta({1, 0, 1, "123456"}), qv::Fatal);
}

// The shared extract of HITRAN2016: 4,339 records of H2(16)O between 3400 and 3750 cm-1.
std::string shared_records(const char* name) {
  const std::filesystem::path p = std::filesystem::path(QV_SHARED_DATA_DIR) / name;
  // Binary keeps the CR of each line end on every platform, so the reader sees the bytes of the
  // file.
  std::ifstream in(p, std::ios::binary);
  // An empty string tells the caller that the data is not there, and the test is then skipped, not
  // failed.
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HitranSharedRecords, EveryRecordReadsAndWritesBackByteForByte) {
  const std::string text = shared_records("hitran-h2o-3400-3750.par");
  if (text.empty()) GTEST_SKIP() << "no " << QV_SHARED_DATA_DIR << "/hitran-h2o-3400-3750.par";
  ASSERT_TRUE(hitran::is_hitran_text(text));
  const std::vector<hitran::Record> recs = hitran::read_records(text, "hitran-h2o-3400-3750.par");
  ASSERT_EQ(recs.size(), 4339u);

  // The file's lines end in CR LF; the writer's in LF.
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  const std::string written = hitran::records_text(recs);
  std::size_t differing = 0;
  // Every written record takes 160 characters and an LF, so record i starts at i * 161: the third
  // at 322. The count goes up only for records that differ, and only the first five are printed.
  for (std::size_t i = 0, pos = 0; i < recs.size(); ++i, pos += hitran::kRecordLength + 1)
    if (written.compare(pos, hitran::kRecordLength, lf, pos, hitran::kRecordLength) != 0 &&
        ++differing <= 5)
      ADD_FAILURE() << "record " << i + 1 << "\n read    " << lf.substr(pos, 160) << "\n written "
                    << written.substr(pos, 160);
  EXPECT_EQ(differing, 0u);
  // The loop compares the records alone; this also covers the line ends and any text left after
  // the last record.
  EXPECT_EQ(written, lf);

  // The bands and uncertainty codes of the data's README, from the quanta fields.
  std::map<std::string, int> bands;
  std::map<int, int> nu_codes;
  for (const hitran::Record& r : recs) {
    EXPECT_EQ(r.molecule, 1);
    EXPECT_EQ(r.isotopologue, 1);
    const auto up = hitran::parse_h2o_global_quanta(r.upper_global);
    const auto low = hitran::parse_h2o_global_quanta(r.lower_global);
    const auto jup = hitran::parse_h2o_local_quanta(r.upper_local);
    const auto jlow = hitran::parse_h2o_local_quanta(r.lower_local);
    // Stops the test before the optionals are dereferenced below.
    ASSERT_TRUE(up && low && jup && jlow) << hitran::record_text(r);
    bands[std::to_string(up->v1) + std::to_string(up->v2) + std::to_string(up->v3) + "-" +
          std::to_string(low->v1) + std::to_string(low->v2) + std::to_string(low->v3)]++;
    ++nu_codes[r.ierr[0]];
    for (const hitran::RotationalQuanta* q : {&*jup, &*jlow}) {
      // Asymmetric-top labels: Ka + Kc is J or J + 1, as in 10 1 9 (sum 10) and 12 3 10 (sum 13).
      EXPECT_TRUE(q->ka <= q->j && q->kc <= q->j &&
                  (q->ka + q->kc == q->j || q->ka + q->kc == q->j + 1))
          << hitran::record_text(r);
      EXPECT_EQ(q->f, "     ");
      EXPECT_EQ(q->sym, ' ');
    }
    EXPECT_LE(std::abs(jup->j - jlow->j), 1);
  }
  // The ten bands listed hold 3855 of the 4339 records; the rest are in bands not checked here. A
  // band that is absent reads as 0 from the map and fails.
  EXPECT_EQ(bands["001-000"], 752);
  EXPECT_EQ(bands["100-000"], 688);
  EXPECT_EQ(bands["020-000"], 530);
  EXPECT_EQ(bands["011-010"], 474);
  EXPECT_EQ(bands["110-010"], 395);
  EXPECT_EQ(bands["030-010"], 244);
  EXPECT_EQ(bands["021-020"], 239);
  EXPECT_EQ(bands["101-100"], 198);
  EXPECT_EQ(bands["002-001"], 174);
  EXPECT_EQ(bands["120-020"], 161);
  // The whole map is compared, so a code not listed, blank included, fails too; the counts add up
  // to 4339.
  EXPECT_EQ(nu_codes, (std::map<int, int>{{2, 5}, {3, 882}, {4, 2085}, {5, 977}, {6, 390}}));
}

}  // namespace
