// qvband: the whole-band line list against qvcalc's, its files, its threads and its
// command line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "band/export.h"
#include "driver/runstate.h"
#include "levels/kwan.h"
#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

// The helpers below rely on this column order by index: 7 is the wavenumber, 8 the intensity, 9
// the lower and 10 the upper energy. The names stand last, so a comma inside one could not shift
// the numbers.
const std::string kHeader =
    "state,J_up,Ka_up,Kc_up,J_low,Ka_low,Kc_low,wavenumber_cm-1,intensity_cm-2atm-1,"
    "E_low_cm-1,E_up_cm-1,moment2_D2,name_up,name_low";

// A separator at the very end adds no empty item, so "a\nb\n" gives two lines, while "a,,b" gives
// three items with an empty one between. An empty string gives none.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// Cells are cut at every comma without regard to quotes, which is enough for the numeric columns.
// The header is row 0, so a file of n lines of data gives n + 1 rows.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : split(text, '\n')) rows.push_back(split(line, ','));
  return rows;
}

// Rebuilds the label as qvcalc prints it, in widths 2, 3 and 3: "5", "2", "3" become " 5  2  3".
// Spacing counts, because the labels are compared as strings.
std::string label(const std::string& j, const std::string& ka, const std::string& kc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d%3d%3d", std::stoi(j), std::stoi(ka), std::stoi(kc));
  return buf;
}

// A line as qvcalc's "dif.tmp" writes it: state, upper label and energy, lower label,
// lower energy, wavenumber, intensity, all as printed.
using Record = std::tuple<int, std::string, std::string, std::string, std::string, std::string, std::string>;

// Each upper level is a block: a label line, a line with its energy and the number n of
// transitions, then two lines for each transition, the lower label and its numbers. With n = 3 a
// block takes 2 + 6 = 8 lines. Records are added to out, so that calls for several states and J
// gather in one list.
void dif_records(int state, const std::string& dif, std::vector<Record>& out) {
  const auto lines = split(dif, '\n');
  for (std::size_t i = 0; i + 1 < lines.size();) {
    const std::string upper = lines[i];
    std::istringstream head(lines[i + 1]);
    std::string eu;
    int n;
    head >> eu >> n;
    i += 2;
    for (int k = 0; k < n; ++k, i += 2) {
      std::istringstream rec(lines[i + 1]);
      // Read as strings, so that a difference in the last printed digit is seen and no rounding
      // hides it.
      std::string el, nu, s;
      rec >> el >> nu >> s;
      out.emplace_back(state, upper, eu, lines[i], el, nu, s);
    }
  }
}

// Puts the columns in the order of a Record, upper energy (10) before lower (9), and skips the
// header. The moment and the names are left out, having no counterpart in a Record.
std::vector<Record> csv_records(const std::string& csv) {
  std::vector<Record> out;
  const auto rows = csv_rows(csv);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    out.emplace_back(std::stoi(r[0]), label(r[1], r[2], r[3]), r[10], label(r[4], r[5], r[6]), r[9], r[7], r[8]);
  }
  return out;
}

// Every line of qvband over J = first..last against every "dif.tmp" of qvcalc for each
// state and J of the range, digit for digit.
void expect_same_lines_as_qvcalc(const Dir& dir, int states, int first, int last) {
  const auto band = scratch::qvband({"--j", std::to_string(first) + ":" + std::to_string(last), "--quiet"}, dir);
  ASSERT_EQ(band.status, 0) << band.err;
  const std::string csv = dir.read("band.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), kHeader);
  std::vector<Record> expected;
  for (int v = 1; v <= states; ++v)
    for (int j = first; j <= last; ++j) {
      ASSERT_EQ(scratch::qvcalc({std::to_string(v), std::to_string(j)}, dir).status, 0);
      dif_records(v, dir.read("dif.tmp"), expected);
    }
  std::vector<Record> got = csv_records(csv);
  EXPECT_EQ(got.size(), expected.size());
  // Two empty lists would be equal as well; this makes sure that the comparison has substance.
  EXPECT_GT(got.size(), 100u);
  // Sorted by wavenumber.
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(std::stod(std::get<5>(got[i - 1])), std::stod(std::get<5>(got[i]))) << i;
  // qvcalc's lines come grouped by upper level, so both lists are brought into one order. This
  // comes after the check of the wavenumber order, which it destroys; a line missing or doubled
  // still shows.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(got == expected);
}

TEST(Qvband, SameLinesAsQvcalcDigitForDigit) {
  {
    Dir dir;
    dir.copy_example("h2o-nu2");
    expect_same_lines_as_qvcalc(dir, 1, 0, 20);
  }
  {
    Dir dir;
    dir.copy_example("h2o-triad");
    expect_same_lines_as_qvcalc(dir, 3, 0, 12);
  }
  {
    // Far below the example's threshold, where lines of high J are many.
    Dir dir;
    dir.copy_example("h2o-triad");
    std::string conf = dir.read("zrnconf.qv5");
    conf.replace(conf.find("1.0e-4"), 6, "1.0e-9");
    dir.write("zrnconf.qv5", conf);
    expect_same_lines_as_qvcalc(dir, 3, 17, 19);
  }
}

// ---- A small XML reader: elements, attributes, text, comments and the declaration. ----

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::vector<Element> children;
  // The element's own text, joined across its children and comments; the children keep theirs.
  // Entities stay as written, as in the attributes.
  std::string text;
};

// A recursive-descent reader with one cursor, p. The parsing methods return false on an error and
// their callers pass that up, so p is meaningful only after success. One reader reads one
// document.
struct XmlReader {
  explicit XmlReader(const std::string& text) : s(text) {}
  // A reference, not a copy: the string must outlive the reader, so callers give it a named string
  // and not a temporary.
  const std::string& s;
  std::size_t p = 0;
  std::string error;

  // Returns false so that a caller can report and leave in one statement. Only the first message
  // is kept, because an outer method may call fail again for an error already reported from
  // within.
  bool fail(const std::string& why) {
    if (error.empty()) error = why + " at " + std::to_string(p);
    return false;
  }
  void blanks() {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
  }
  bool starts(const char* t) const { return s.compare(p, std::strlen(t), t) == 0; }
  bool name(std::string& out) {
    const std::size_t b = p;
    while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || std::strchr("_:-.", s[p]))) ++p;
    out = s.substr(b, p - b);
    return (!out.empty() && !std::isdigit(static_cast<unsigned char>(out[0]))) || fail("bad name");
  }
  // Text with only the predefined and numeric entities.
  bool chars(const std::string& t) {
    // Checks without decoding. In element text a '<' cannot occur, as the text is cut there, so
    // that refusal concerns attribute values.
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '<') return fail("'<' in text");
      if (t[i] != '&') continue;
      const std::size_t e = t.find(';', i);
      if (e == std::string::npos) return fail("unterminated entity");
      // The name between '&' and ';': for "&lt;" i = 0 and e = 3, which leaves 3 - 0 - 1 = 2
      // characters, "lt".
      const std::string ent = t.substr(i + 1, e - i - 1);
      if (ent != "amp" && ent != "lt" && ent != "gt" && ent != "quot" && ent != "apos" &&
          !(ent.size() > 1 && ent[0] == '#'))
        return fail("entity &" + ent + ";");
    }
    return true;
  }
  bool comment() {
    // Starting behind the four characters of "<!--" keeps its own dashes from serving as the end,
    // as they would in "<!-->".
    const std::size_t e = s.find("-->", p + 4);
    if (e == std::string::npos) return fail("unterminated comment");
    p = e + 3;
    return true;
  }
  // Expects p on '<' and, on success, leaves it just behind the element. The first loop reads
  // attributes up to ">" or "/>", the second the content up to the matching end tag.
  bool element(Element& el) {
    if (!starts("<")) return fail("expected '<'");
    ++p;
    if (!name(el.name)) return false;
    for (;;) {
      blanks();
      if (starts("/>")) {
        p += 2;
        return true;
      }
      if (starts(">")) {
        ++p;
        break;
      }
      std::string a;
      if (!name(a)) return false;
      blanks();
      if (!starts("=")) return fail("expected '='");
      ++p;
      blanks();
      const char q = p < s.size() ? s[p] : 0;
      if (q != '"' && q != '\'') return fail("unquoted attribute");
      const std::size_t e = s.find(q, p + 1);
      if (e == std::string::npos) return fail("unterminated attribute");
      const std::string v = s.substr(p + 1, e - p - 1);
      // If chars has failed, its more exact message is already stored and this one is dropped.
      if (!chars(v) || el.attrs.count(a)) return fail("bad attribute " + a);
      el.attrs[a] = v;
      p = e + 1;
    }
    for (;;) {
      const std::size_t lt = s.find('<', p);
      if (lt == std::string::npos) return fail("unclosed <" + el.name + ">");
      const std::string t = s.substr(p, lt - p);
      if (!chars(t)) return false;
      el.text += t;
      p = lt;
      if (starts("<!--")) {
        if (!comment()) return false;
      } else if (starts("</")) {
        p += 2;
        std::string n;
        if (!name(n)) return false;
        // This comparison refuses crossed tags: in "<a><b></a></b>" the end tag of a arrives while
        // b is open.
        if (n != el.name) return fail("</" + n + "> closes <" + el.name + ">");
        blanks();
        if (!starts(">")) return fail("expected '>'");
        ++p;
        return true;
      } else {
        // The child is built in place. The reference passed down stays valid, since the recursion
        // adds only to that child's own vector and not to this one.
        el.children.emplace_back();
        if (!element(el.children.back())) return false;
      }
    }
  }
  bool document(Element& root) {
    if (starts("<?xml")) {
      const std::size_t e = s.find("?>");
      if (e == std::string::npos) return fail("unterminated declaration");
      p = e + 2;
    }
    blanks();
    while (starts("<!--") && comment()) blanks();
    // A comment left open ends the loop above with p still on its '<', and element then refuses
    // the '!' as a name.
    if (!element(root)) return false;
    blanks();
    while (starts("<!--") && comment()) blanks();
    return p == s.size() || fail("content after the root element");
  }
};

// Gathers matches in document order, the element itself included. An empty cls accepts any class
// or none; otherwise the whole attribute must be equal, not one word of it. The pointers lead into
// the tree of e and last as long as it stays unchanged.
void collect(const Element& e, const std::string& name, const std::string& cls,
             std::vector<const Element*>& out) {
  const auto c = e.attrs.find("class");
  if (e.name == name && (cls.empty() || (c != e.attrs.end() && c->second == cls))) out.push_back(&e);
  for (const auto& ch : e.children) collect(ch, name, cls, out);
}

TEST(Qvband, XmlReaderRefusesMalformedMarkup) {
  // In order: crossed tags, an unquoted value, an entity XML does not predefine, a missing end
  // tag, two roots, and an attribute given twice. Without these refusals the check of the SVG
  // would prove little.
  for (const char* bad : {"<a><b></a></b>", "<a x=1/>", "<a>&nbsp;</a>", "<a>", "<a/><b/>", "<a x='1' x='2'/>"}) {
    const std::string s = bad;
    XmlReader r{s};
    Element root;
    EXPECT_FALSE(r.document(root)) << bad;
  }
  const std::string good = "<?xml version=\"1.0\"?>\n<a k=\"&amp;\"><!-- c --><b/>t&lt;</a>\n";
  XmlReader r{good};
  Element root;
  EXPECT_TRUE(r.document(root)) << r.error;
}

TEST(Qvband, FilesOfTheTriadAndTheirParallelRuns) {
  Dir dir;
  dir.copy_example("h2o-triad");
  const std::vector<std::string> files = {"--hitran", "band.par", "--levels", "levels.csv", "--svg", "band.svg"};
  // The runs differ only in the number of threads. No name is given for the CSV, which goes to
  // "band.csv" by default.
  auto args = [&](const char* jobs) {
    std::vector<std::string> a = {"--j", "0:14", "--jobs", jobs, "--min-intensity", "1e-6"};
    a.insert(a.end(), files.begin(), files.end());
    return a;
  };
  const auto one = scratch::qvband(args("1"), dir);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");  // no progress bar without a terminal, no warning at 296 K
  std::map<std::string, std::string> serial;
  for (const char* f : {"band.csv", "band.par", "levels.csv", "band.svg"}) serial[f] = dir.read(f);
  const auto four = scratch::qvband(args("4"), dir);
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(four.out, one.out);
  for (const auto& [f, text] : serial) EXPECT_TRUE(dir.read(f) == text) << f;
  // qvband never reads nor writes the upper-state cache, nor qvcalc's files.
  for (const char* f : {"$calc.dat", "$calc.key", "levels.dat", "dif.tmp", "calc.res"}) EXPECT_FALSE(dir.has(f)) << f;

  const auto rows = csv_rows(serial["band.csv"]);
  const std::size_t lines = rows.size() - 1;
  std::map<int, int> per_state;
  for (std::size_t i = 1; i < rows.size(); ++i) ++per_state[std::stoi(rows[i][0])];
  EXPECT_EQ(per_state.size(), 3u);

  // HITRAN: one 160-column record per line, in the same order.
  const auto records = split(serial["band.par"], '\n');
  ASSERT_EQ(records.size(), lines);
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), 160u) << i;
    // In a HITRAN record the wavenumber takes columns 4 to 15, hence offset 3 and length 12.
    // Numbers are compared, not strings, since the field may be padded.
    EXPECT_EQ(std::stod(records[i].substr(3, 12)), std::stod(rows[i + 1][7])) << i;
  }

  // Levels: every upper level of every state and J, 2J + 1 of each.
  const auto levels = csv_rows(serial["levels.csv"]);
  EXPECT_EQ(levels[0], (std::vector<std::string>{"state", "J", "Ka", "Kc", "E_cm-1"}));
  EXPECT_EQ(levels.size(), 1 + 3u * 15 * 15);  // sum of 2J + 1 over J = 0..14 is 225
  // At J = 0 each state's one level lies at its band origin, as a float.
  EXPECT_EQ(levels[1], (std::vector<std::string>{"1", "0", "0", "0", "3755.928467"}));
  EXPECT_EQ(levels[1 + 225], (std::vector<std::string>{"2", "0", "0", "0", "3151.629883"}));

  // SVG: well-formed, one stick per line in its state's group, a legend entry per state.
  const std::string& svg = serial["band.svg"];
  XmlReader reader{svg};
  Element root;
  ASSERT_TRUE(reader.document(root)) << reader.error;
  EXPECT_EQ(root.name, "svg");
  std::vector<const Element*> groups, sticks, entries, titles;
  collect(root, "g", "sticks", groups);
  // An empty class takes every line element of the drawing, so the count below also demands that
  // axes and legend are drawn with other elements.
  collect(root, "line", "", sticks);
  collect(root, "g", "legend-entry", entries);
  collect(root, "title", "", titles);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(sticks.size(), lines);
  for (const Element* g : groups) {
    const int v = std::stoi(g->attrs.at("data-state"));
    // The group's children are counted against the CSV rows of its state, so a stick in the wrong
    // group is noticed though the total is right.
    EXPECT_EQ(static_cast<int>(g->children.size()), per_state[v]) << v;
    for (const auto& c : g->children) EXPECT_EQ(c.name, "line");
  }
  ASSERT_EQ(entries.size(), 3u);
  // Each entry names its state as the state file does.
  EXPECT_EQ(entries[0]->children.back().text, "(001), state 1 (b-state)");
  EXPECT_EQ(entries[2]->children.back().text, "(100), state 3 (a-state)");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_NE(titles[0]->text.find("Pade-Borel model, T = 296 K"), std::string::npos) << titles[0]->text;
  EXPECT_NE(svg.find("Wavenumber / cm⁻¹"), std::string::npos);
  EXPECT_NE(svg.find("Intensity / "), std::string::npos);

  // The log axis, for two states.
  ASSERT_EQ(scratch::qvband({"--j", "0:14", "--states", "3,1", "--log", "--svg", "log.svg", "--csv", "log.csv"}, dir).status, 0);
  const std::string log = dir.read("log.svg");
  XmlReader lr{log};
  Element lroot;
  ASSERT_TRUE(lr.document(lroot)) << lr.error;
  std::vector<const Element*> lsticks, lentries;
  collect(lroot, "line", "", lsticks);
  collect(lroot, "g", "legend-entry", lentries);
  EXPECT_EQ(lsticks.size(), csv_rows(dir.read("log.csv")).size() - 1);
  EXPECT_EQ(lentries.size(), 2u);
  EXPECT_NE(log.find(">10⁻⁴<"), std::string::npos);  // a decade at the example's threshold
}

TEST(Qvband, DefaultRangeStatesAndThreshold) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  auto r = scratch::qvband({}, dir);  // J = 0..20 from configuration line 14
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n<par.dat> loaded\n" +
                       std::to_string(csv_rows(dir.read("band.csv")).size() - 1) +
                       " lines of upper state 1 (010), J = 0..20, in band.csv\n");
  // Line 14 with FIRST > LAST: J = 0..10.
  std::string conf = dir.read("zrnconf.qv5");
  conf.replace(conf.find("0 20"), 4, "9 2");
  dir.write("zrnconf.qv5", conf);
  r = scratch::qvband({"--levels", "l.csv", "--min-intensity", "0.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("J = 0..10"), std::string::npos);
  // J = 0..10 has 11 squared = 121 levels, the sum of 2J + 1, and there is one row more for the
  // header.
  EXPECT_EQ(csv_rows(dir.read("l.csv")).size(), 1 + 121u);
  for (const auto& row : csv_rows(dir.read("band.csv"))) {
    if (row[0] == "state") continue;
    EXPECT_GE(std::stod(row[8]), 0.5);
  }
}

TEST(Qvband, BadInput) {
  // The level limit is met just above its edge: 3 states at J = 83 need 3 * (2 * 83 + 1) = 501
  // levels, while J = 82 needs 495, which the 500 of the table hold.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate' (see qvband --help)"},
      {{"-x"}, "unknown option '-x' (see qvband --help)"},
      {{"5"}, "unexpected argument '5' (see qvband --help)"},
      {{"--j"}, "option '--j' needs a value"},
      {{"--quiet=1"}, "option '--quiet' takes no value"},
      {{"--j", "5"}, "--j '5': expected FIRST:LAST, two integers of 0 or more"},
      {{"--j", "a:3"}, "--j 'a:3': expected FIRST:LAST, two integers of 0 or more"},
      {{"--j=-1:3"}, "--j '-1:3': expected FIRST:LAST, two integers of 0 or more"},
      {{"--j", "1:2x"}, "--j '1:2x': expected FIRST:LAST, two integers of 0 or more"},
      {{"--j", "7:3"}, "--j '7:3': FIRST is greater than LAST"},
      {{"--states", ""},
       "--states '': expected state numbers or ranges separated by commas, e.g. 1,3-4"},
      {{"--states", "1,,2"},
       "--states '1,,2': expected state numbers or ranges separated by commas, e.g. 1,3-4"},
      {{"--states", "one"},
       "--states 'one': expected state numbers or ranges separated by commas, e.g. 1,3-4"},
      {{"--states", "0"}, "--states '0': states are counted from 1"},
      {{"--states", "3-1"}, "--states '3-1': range 3-1 runs backwards"},
      {{"--states", "1,4"},
       "upper state 4 is beyond the 3 upper states of the band file 'band.dat'"},
      {{"--jobs", "0"}, "--jobs '0': expected a number of threads from 1 to 1024"},
      {{"--min-intensity", "lots"}, "--min-intensity 'lots': expected a number"},
      {{"--min-intensity", "1e99"}, "--min-intensity '1e99': expected a number"},
      {{"--hitran-id", "1"},
       "--hitran-id '1': expected M,I with a molecule number 1 to 99 and an isotopologue 1 to 36 "
       "(0 for 10, as the record's column writes it)"},
      {{"--csv", ""}, "option '--csv' needs a file name"},
      {{"--j", "0:83"}, "J = 83 with 3 upper states needs 501 levels; the level table holds 500"},
      {{"--svg", "out"}, "cannot create 'out': Is a directory"},
      {{"--hitran", "no/such/dir/b.par"},
       "cannot create 'no/such/dir/b.par': No such file or directory"},
  };
  Dir dir;
  dir.copy_example("h2o-triad");
  fs::create_directory(dir.path / "out");
  const auto before = dir.files();
  for (const auto& c : cases) {
    const auto r = scratch::qvband(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, "qvband: " + c.err + "\n");
    EXPECT_EQ(dir.files(), before) << c.err;  // band.csv, created first, is removed again
  }
  const auto help = scratch::qvband({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: qvband [OPTION]...\n", 0), 0u);
  EXPECT_EQ(dir.files(), before);
}

TEST(Qvband, FaultsInTheFilesAsForQvcalc) {
  {
    Dir dir;
    dir.copy_example("h2o-nu2");
    dir.write("band.dat", "1 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0\n");
    const auto r = scratch::qvband({}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvband: band file 'band.dat' (configuration line 5): header value 11 "
                     "(temperature) is missing or not a number\n");
    EXPECT_FALSE(dir.has("band.csv"));
  }
  {
    Dir dir;
    dir.copy_example("h2o-nu2");
    dir.write("band.dat", "0 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0 296\n");
    const auto r = scratch::qvband({}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvband: the band file 'band.dat' declares no upper states\n");
  }
  {
    // No configuration, and no configuration program on PATH.
    Dir dir;
    // The third argument takes the place of PATH, so korvi cannot be found. The errno=2 expected
    // below is ENOENT, the same error the message puts in words.
    const auto r = scratch::qvband({}, dir, "/nonexistent");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error on 'Spawn()'    -1      Run:'korvi' \nerrno=2");
    EXPECT_EQ(r.err, "qvband: cannot start the configuration program 'korvi' (No such file or directory); "
                     "put it on PATH or write zrnconf.qv5\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
  }
}

TEST(Qvband, ProgressBarOnATerminalOnly) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  // Runs qvband with a pseudo-terminal as its standard input, output and error, and returns what
  // appeared there. The two output streams arrive mixed, so the checks search for pieces and do
  // not compare whole texts.
  auto on_terminal = [&](const std::vector<std::string>& args) {
    int master;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      std::vector<char*> argv = {const_cast<char*>(QV_QVBAND_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QV_QVBAND_EXE, argv.data());
      _exit(127);
    }
    std::string out;
    char buf[4096];
    // The output is read to its end before waitpid, since a full terminal buffer would stop the
    // child and both would wait. On Linux the read ends with an error, not 0, once the child has
    // closed its side, so any result below 1 ends the loop.
    ssize_t got;
    while ((got = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
    close(master);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
  };
  const std::string bar = on_terminal({"--j", "0:6"});
  // J = 0..6 are seven steps, hence 0/7 and 7/7. The leading carriage return redraws the bar on
  // the same line.
  EXPECT_NE(bar.find("\r[------------------------------] 0/7 J  0:00 elapsed  -:-- left"), std::string::npos) << bar;
  EXPECT_NE(bar.find("\r[##############################] 7/7 J  "), std::string::npos) << bar;
  const std::string quiet = on_terminal({"--j", "0:6", "--quiet"});
  EXPECT_EQ(quiet.find("7/7 J"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("lines of upper state 1"), std::string::npos) << quiet;
}

TEST(Qvband, LevelSolverOnSeveralThreadsAtOnce) {
  // The triad's upper levels of several J, computed on four threads at the same time,
  // equal bit for bit those computed one after another.
  std::ifstream in(fs::path(QV_EXAMPLES_DIR) / "h2o-triad" / "upper.par");
  std::vector<double> x(qv::kXu);
  // The reading is done in the condition: it stops at kXu values or at the first that cannot be
  // read, and the rest stay 0.
  for (std::size_t i = 0; i < x.size() && in >> x[i]; ++i) {
  }
  struct Table {
    std::vector<double> e = std::vector<double>(levels::kRows);
    std::vector<float> v = std::vector<float>(levels::kRows * levels::kComp);
    // v is one flat block so that it can be compared whole; this gives the solver the view it
    // takes, rows of kComp floats.
    float (*rows())[levels::kComp] { return reinterpret_cast<float (*)[levels::kComp]>(v.data()); }
  };
  // Different J have tables of different size, so working data shared between simultaneous calls
  // would be likely to show as a difference.
  const int js[] = {9, 14, 17, 20};
  std::vector<Table> serial(4), parallel(4);
  for (int i = 0; i < 4; ++i) levels::kwan(2, js[i], 2, 1, 1, x.data(), 16, 9, serial[i].e.data(), serial[i].rows());
  std::vector<std::thread> threads;
  // i is captured by value, because the loop changes it while the threads run; each thread writes
  // only to its own table.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int rep = 0; rep < 5; ++rep)
        levels::kwan(2, js[i], 2, 1, 1, x.data(), 16, 9, parallel[i].e.data(), parallel[i].rows());
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    // Three states with 2J + 1 levels each: 57 rows for J = 9, 123 for J = 20. Energies beyond
    // these are not compared.
    const int rows = 3 * (2 * js[i] + 1);
    EXPECT_TRUE(std::equal(serial[i].e.begin(), serial[i].e.begin() + rows, parallel[i].e.begin())) << js[i];
    EXPECT_TRUE(serial[i].v == parallel[i].v) << js[i];
  }
}

// The CSV records against printf's conversions of the same numbers, on values where a
// conversion could go astray: halfway cases of the last decimal, subnormals, the largest
// double, zeros of both signs, infinities and NaNs of both signs.
TEST(Qvband, CsvAndLevelRecordsArePrintfs) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           0.0000005,
                           0.0000015,
                           2.5e-7,
                           1234.5678905,
                           -1594.7462395,
                           0.1 + 0.2,
                           1e-310,
                           4.9e-324,
                           3.4028234663852886e38,
                           1.7976931348623157e308,
                           9.9999995e-5,
                           inf,
                           -inf,
                           nan,
                           -nan,
                           static_cast<double>(1.0f / 3.0f),
                           42250.123456789};
  std::vector<band::Line> lines;
  std::vector<band::Level> levels;
  // Counts across both loops and so varies the second value, as the list for b is fixed when the
  // inner loop starts. For the first a, k is 0 and b takes values[0] and values[3]; for the
  // second, k is 2 and b takes values[2] and values[17].
  int k = 0;
  for (double a : values)
    for (double b : {values[k % 20], values[(k * 7 + 3) % 20]}) {
      lines.push_back(band::Line{k % 31 + 1, k, -k, 2147483647, -2147483647 - 1, 0, 7, a, b, -a,
                                 b * 3, a / 7, 3.0f});
      levels.push_back(band::Level{k % 31 + 1, k, k / 2, -k, a});
      ++k;
    }
  // Names as CSV fields: a comma or a quote puts the name in quotes, a quote doubled; a
  // state beyond the names is its number.
  const std::vector<std::string> names = {"(000)", "nu1,nu3", "say \"hi\""};
  const std::string name_fields[] = {"(000)", "\"nu1,nu3\"", "\"say \"\"hi\"\"\""};
  auto name_field = [&](int v) { return v < 3 ? name_fields[v] : std::to_string(v); };
  std::string want_csv =
      "state,J_up,Ka_up,Kc_up,J_low,Ka_low,Kc_low,wavenumber_cm-1,intensity_cm-2atm-1,"
      "E_low_cm-1,E_up_cm-1,moment2_D2,name_up,name_low\n";
  std::string want_levels = "state,J,Ka,Kc,E_cm-1\n";
  // Large because %.6f writes the largest double with 316 characters: 309 digits, the point and
  // six decimals.
  std::vector<char> buf(1024);
  for (const band::Line& l : lines) {
    std::snprintf(buf.data(), buf.size(), "%d,%d,%d,%d,%d,%d,%d,%.6f,%.6e,%.6f,%.6f,%.6e,%s,%s\n",
                  l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu, l.intensity, l.elow, l.eup,
                  l.moment2, name_field(l.state).c_str(), name_field(0).c_str());
    want_csv += buf.data();
  }
  for (const band::Level& l : levels) {
    std::snprintf(buf.data(), buf.size(), "%d,%d,%d,%d,%.6f\n", l.state, l.j, l.ka, l.kc, l.energy);
    want_levels += buf.data();
  }
  EXPECT_EQ(band::csv_text(lines, names), want_csv);
  EXPECT_EQ(band::levels_text(levels), want_levels);

  // Long lists are formatted in parts on several threads: the same text for any number,
  // the parts joined in order (lists long enough for 1 to 7 parts, with lengths that do
  // not divide evenly).
  std::vector<band::Line> many_lines;
  std::vector<band::Level> many_levels;
  std::string many_csv = want_csv.substr(0, want_csv.find('\n') + 1);
  std::string many_levels_text = want_levels.substr(0, want_levels.find('\n') + 1);
  const std::string csv_rows = want_csv.substr(many_csv.size());
  const std::string level_rows = want_levels.substr(many_levels_text.size());
  // 401 copies of the 40 lines make 16040, which leaves a remainder when divided by 3 or 7.
  for (int rep = 0; rep < 401; ++rep) {
    many_lines.insert(many_lines.end(), lines.begin(), lines.end());
    many_levels.insert(many_levels.end(), levels.begin(), levels.end());
    many_csv += csv_rows;
    many_levels_text += level_rows;
  }
  ASSERT_GT(many_lines.size(), 7u * 2048u);
  // HITRAN records against the records one by one, for lines of a real band (finite
  // values, the quantum numbers of a real line), each with its own wavenumber uncertainty.
  band::HitranFields fields;
  fields.q296 = 174.58;
  fields.shapes = {std::nullopt, band::HitranFields::Shape{}};
  std::vector<band::Line> physical = many_lines;
  std::vector<double> sigma;
  std::string many_hitran;
  for (std::size_t i = 0; i < physical.size(); ++i) {
    band::Line& l = physical[i];
    l.state = 1;
    l.ju = 5, l.kau = 2, l.kcu = 3, l.jl = 4, l.kal = 1, l.kcl = 4;
    // Each line gets its own wavenumber, 0.01 apart, from 1500 to 1660.39, so parts joined in the
    // wrong order cannot go unnoticed.
    l.nu = 1500 + 0.01 * static_cast<double>(i), l.elow = 200, l.moment2 = 1e-3;
    // Goes through 1, 0.1 and so on down to 1e-6 and begins again after seven lines, so a value
    // taken from the neighbouring line is noticed.
    sigma.push_back(std::pow(10.0, -static_cast<double>(i % 7)));
    many_hitran += hitran::record_text(band::hitran_record(l, fields, sigma.back())) + "\n";
  }
  // The numbers include some that do not divide the list evenly and, with 16, more threads than
  // there are parts of 2048 lines.
  for (int jobs : {1, 2, 3, 4, 7, 16}) {
    // (Compared as booleans: a failure would otherwise print megabytes.)
    EXPECT_TRUE(band::csv_text(many_lines, names, jobs) == many_csv) << jobs;
    EXPECT_TRUE(band::levels_text(many_levels, jobs) == many_levels_text) << jobs;
    EXPECT_TRUE(band::hitran_text(physical, fields, sigma, jobs) == many_hitran) << jobs;
  }
}

}  // namespace
