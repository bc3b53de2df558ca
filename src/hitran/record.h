// The 160-character line record of the HITRAN database (the HITRAN2004 layout, also that
// of HITRANonline's ".par" files): reading it from text, writing it back in the same
// forms, and the quanta fields of the H2O class. Layout and field meanings: L. S. Rothman
// et al., "The HITRAN 2004 molecular spectroscopic database", JQSRT 96 (2005) 139-204,
// which also defines the classes of global and local quanta (water: the H2O class).
//
//   columns  format  field
//     1-2    I2      molecule number
//     3      I1      isotopologue number (1-9; 10 written as 0, 11, 12, ... as A, B, ...)
//     4-15   F12.6   wavenumber nu, cm-1
//    16-25   E10.3   intensity S at 296 K, cm-1/(molecule cm-2), scaled by the abundance
//    26-35   E10.3   Einstein A coefficient, s-1
//    36-40   F5.4    air-broadened half width gamma_air at 296 K, cm-1/atm
//    41-45   F5.3    self-broadened half width gamma_self at 296 K, cm-1/atm
//    46-55   F10.4   lower-state energy E'', cm-1
//    56-59   F4.2    temperature exponent n_air of gamma_air
//    60-67   F8.6    air pressure shift delta_air at 296 K, cm-1/atm
//    68-82   A15     upper global quanta
//    83-97   A15     lower global quanta
//    98-112  A15     upper local quanta
//   113-127  A15     lower local quanta
//   128-133  6I1     uncertainty codes of nu, S, gamma_air, gamma_self, n_air, delta_air
//   134-145  6I2     reference codes of the same six values
//   146      A1      line-mixing flag
//   147-153  F7.1    statistical weight g' of the upper level
//   154-160  F7.1    statistical weight g'' of the lower level
//
// The database writes a fixed field without its leading zero when the field has no room
// for it: ".0369" in F5.4, "-.008509" in F8.6, while "0.271" keeps it in F5.3. The writer
// here does the same, so that every record of the database reads and writes back byte for
// byte.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace hitran {

constexpr std::size_t kRecordLength = 160;  // characters of a record, without the line end
constexpr std::size_t kQuantaLength = 15;   // characters of each of the four quanta fields
constexpr int kBlankCode = -1;              // an ierr or iref field left blank

struct Record {
  int molecule = 1;         // HITRAN molecule number, 1..99
  int isotopologue = 1;     // HITRAN isotopologue number, 1..36 (one character: 1-9, 0, A-Z)
  double wavenumber = 0;    // nu, cm-1
  double intensity = 0;     // S at 296 K, cm-1/(molecule cm-2)
  double einstein_a = 0;    // A, s-1
  double gamma_air = 0;     // cm-1/atm, half width at half maximum, 296 K
  double gamma_self = 0;    // cm-1/atm, half width at half maximum, 296 K
  double lower_energy = 0;  // E'', cm-1
  double n_air = 0;         // exponent of (296 K / T) in gamma_air
  double delta_air = 0;     // cm-1/atm, 296 K
  // The four quanta fields, kQuantaLength characters each, blanks included.
  std::string upper_global = std::string(kQuantaLength, ' ');
  std::string lower_global = std::string(kQuantaLength, ' ');
  std::string upper_local = std::string(kQuantaLength, ' ');
  std::string lower_local = std::string(kQuantaLength, ' ');
  // Uncertainty codes 0..9 and reference codes 0..99 of nu, S, gamma_air, gamma_self,
  // n_air and delta_air, in that order; kBlankCode for a field left blank.
  std::array<int, 6> ierr = {0, 0, 0, 0, 0, 0};
  std::array<int, 6> iref = {kBlankCode, kBlankCode, kBlankCode,
                             kBlankCode, kBlankCode, kBlankCode};
  char line_mixing = ' ';  // line-mixing flag, one character
  double g_upper = 0;      // statistical weight of the upper level
  double g_lower = 0;      // statistical weight of the lower level
};

// One record from the text of a line (its line end, "\n" or "\r\n", already removed).
// `file` and `line` name it in messages. Every numeric field must hold a plain decimal
// number (blanks around it allowed, a blank field refused); the ierr and iref digits
// may be blank (kBlankCode). Throws qv::Fatal "FILE:LINE: ..." for a text that is not
// kRecordLength characters ("the record has N characters; a HITRAN record has 160") or a
// field that does not parse ("columns 16-25 (S): '...' is not a number").
Record parse_record(const std::string& text, const std::string& file, int line);

// Every record of a whole text: lines ended by "\n" or "\r\n" (the last line may lack
// its end); empty lines are passed over. Throws parse_record's qv::Fatal for the first
// bad line, with its line number in the text (from 1).
std::vector<Record> read_records(const std::string& text, const std::string& file);

// True when the first line of the text that is not empty is a record's length (160
// characters after its "\n" or "\r\n" is removed): the text is meant as HITRAN records
// rather than another kind of line list, and read_records gives the messages for it.
bool is_hitran_text(const std::string& text);

// The record as its 160 characters, without a line end, in the database's forms above.
// A value that needs more columns than its field at the field's decimals is written
// with fewer decimals (still in the field's columns, a reader of the columns taking its
// decimal point as written); throws qv::Fatal "HITRAN record at NU cm-1: FIELD VALUE does
// not fit columns A-B" for a value that does not fit with one decimal (or, in E10.3,
// none), for one that is not finite, for a molecule or isotopologue number, ierr or iref
// code out of its range, and for a quanta field that is not kQuantaLength characters or
// a quanta field or line-mixing flag that holds a control character (a line end, say).
std::string record_text(const Record& record);

// The records as lines of record_text, each ended by "\n".
std::string records_text(const std::vector<Record>& records);

// Global quanta of the H2O class (triatomic molecules of C2v symmetry: 9 blanks, then
// v1, v2, v3 as I2 each).
struct VibrationalQuanta {
  int v1 = 0, v2 = 0, v3 = 0;
};
bool operator==(const VibrationalQuanta& a, const VibrationalQuanta& b);
// The 15-character field; throws qv::Fatal when a quantum lies outside 0..99.
std::string h2o_global_quanta(const VibrationalQuanta& v);
// The quanta of a 15-character field of that form (each I2 right-justified, not
// negative); nullopt for any other text.
std::optional<VibrationalQuanta> parse_h2o_global_quanta(const std::string& field);

// Local quanta of the asymmetric-top class (J, Ka, Kc as 3I3, then F as A5 and the
// symmetry Sym as A1).
struct RotationalQuanta {
  int j = 0, ka = 0, kc = 0;
  std::string f = "     ";  // hyperfine quantum number F, as its 5 columns hold it (blank
                            // for water)
  char sym = ' ';           // symmetry, one character (blank for water)
};
bool operator==(const RotationalQuanta& a, const RotationalQuanta& b);
// The 15-character field; throws qv::Fatal when J, Ka or Kc lies outside 0..999 or F
// is longer than 5 characters (a shorter F is right-justified, as the database's are).
std::string h2o_local_quanta(const RotationalQuanta& q);
// The quanta of a 15-character field of that form (J, Ka, Kc right-justified in their
// three columns, not negative); nullopt for any other text. Whether the level exists
// (Ka, Kc <= J, Ka + Kc = J or J + 1) is the caller's question.
std::optional<RotationalQuanta> parse_h2o_local_quanta(const std::string& field);

}  // namespace hitran
