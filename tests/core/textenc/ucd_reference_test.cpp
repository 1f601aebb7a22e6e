// Checks every code point's classes and case mappings against the Unicode
// 8.0.0 reference lists (plain ranges and pairs written by the generator
// straight from the source data, independently of the compressed rows).
#include <fstream>
#include <map>
#include <sstream>

#include "textenc_test_util.h"

namespace {

// One past the last code point 0x10FFFF, so it serves both as table size and as loop bound.
constexpr uint32_t kCodeSpace = 0x110000;

// Every vector holds kCodeSpace entries and is indexed directly by code point. A class entry is a
// membership flag, a map entry is the mapped code point.
struct Reference {
  std::map<std::string, std::vector<bool>> classes;
  std::map<std::string, std::vector<uint32_t>> maps;
};

// The file is parsed on the first call only, and both table tests share the result. If it can't be
// opened, the maps stay empty and the lookups by name in the tests fail.
const Reference &reference() {
  static Reference ref = [] {
    Reference r;
    std::ifstream in(GX_UCD_REFERENCE);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
    // return a Reference.
    EXPECT_TRUE(in.good()) << GX_UCD_REFERENCE;
    std::string line;
    // At most one of the two pointers is set, and it decides how the data lines after a header are
    // read. They stay valid when later sections are added, since std::map does not move its
    // elements.
    std::vector<bool> *cls = nullptr;
    std::vector<uint32_t> *map = nullptr;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string word;
      ls >> word;
      if (word == "class") {
        ls >> word;
        cls = &r.classes[word];
        cls->assign(kCodeSpace, false);
        map = nullptr;
      } else if (word == "map") {
        ls >> word;
        map = &r.maps[word];
        map->resize(kCodeSpace);
        // Code points without a line in the section map to themselves, so the file needs to list
        // only those that change.
        for (uint32_t c = 0; c < kCodeSpace; ++c) (*map)[c] = c;
        cls = nullptr;
      } else if (cls) {
        // A range such as 41-5A is split at the dash. For a single value such as 41, find returns
        // npos, and npos + 1 wraps to 0, so both substr calls yield the whole word and first
        // equals last.
        size_t dash = word.find('-');
        uint32_t first = static_cast<uint32_t>(std::stoul(word.substr(0, dash), nullptr, 16));
        uint32_t last = static_cast<uint32_t>(std::stoul(word.substr(dash + 1), nullptr, 16));
        for (uint32_t c = first; c <= last; ++c) (*cls)[c] = true;
      } else if (map) {
        std::string to;
        ls >> to;
        (*map)[std::stoul(word, nullptr, 16)] = static_cast<uint32_t>(std::stoul(to, nullptr, 16));
      }
    }
    return r;
  }();
  return ref;
}

TEST(UnicodeTables, ClassesMatchTheReferenceForEveryCodePoint) {
  const Reference &ref = reference();
  struct {
    const char *name;
    int (*fn)(uint32_t);
  } classes[] = {
      {"alpha", text_uni_isalpha}, {"lower", text_uni_islower},   {"upper", text_uni_isupper},
      {"cntrl", text_uni_iscntrl}, {"digit", text_uni_isdigit},   {"xdigit", text_uni_isxdigit},
      {"punct", text_uni_ispunct}, {"space", text_uni_isspace},
  };
  for (const auto &c : classes) {
    auto it = ref.classes.find(c.name);
    ASSERT_NE(it, ref.classes.end()) << c.name;
    size_t mismatches = 0;
    // The functions must return exactly 0 or 1, not just some non-zero value. Every difference is
    // counted, but only the first four are printed, to keep a broken table from flooding the log.
    for (uint32_t cp = 0; cp < kCodeSpace; ++cp)
      if (c.fn(cp) != (it->second[cp] ? 1 : 0) && ++mismatches < 5)
        ADD_FAILURE() << c.name << " differs at U+" << std::hex << cp;
    EXPECT_EQ(mismatches, 0u) << c.name;
    // Values above the code space belong to no class; the tables must not be indexed with them.
    for (uint32_t cp : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(c.fn(cp), 0) << c.name;
  }
  const auto &space = ref.classes.at("space");
  const auto &base = ref.classes.at("graph_base");
  const auto &extend = ref.classes.at("graph_extend");
  const auto &alpha = ref.classes.at("alpha");
  const auto &number = ref.classes.at("number");
  // Graph and alnum have no list of their own and are derived from the others. Both share this
  // counter, so the limit of four messages covers them together.
  size_t mismatches = 0;
  for (uint32_t cp = 0; cp < kCodeSpace; ++cp) {
    int graph = !space[cp] && (base[cp] || extend[cp]) ? 1 : 0;
    int alnum = alpha[cp] || number[cp] ? 1 : 0;
    if (text_uni_isgraph(cp) != graph && ++mismatches < 5) ADD_FAILURE() << "graph U+" << std::hex << cp;
    if (text_uni_isalnum(cp) != alnum && ++mismatches < 5) ADD_FAILURE() << "alnum U+" << std::hex << cp;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(UnicodeTables, MappingsMatchTheReferenceForEveryCodePoint) {
  const Reference &ref = reference();
  struct {
    const char *name;
    uint32_t (*fn)(uint32_t);
  } maps[] = {
      {"lower", text_uni_tolower}, {"upper", text_uni_toupper}, {"fold", text_uni_casefold}};
  for (const auto &m : maps) {
    auto it = ref.maps.find(m.name);
    ASSERT_NE(it, ref.maps.end()) << m.name;
    size_t mismatches = 0;
    for (uint32_t cp = 0; cp < kCodeSpace; ++cp)
      if (m.fn(cp) != it->second[cp] && ++mismatches < 5)
        ADD_FAILURE() << m.name << " differs at U+" << std::hex << cp;
    EXPECT_EQ(mismatches, 0u) << m.name;
    // Outside the code space a mapping hands its argument back unchanged.
    for (uint32_t cp : {0x110000u, 0xFFFFFFFFu}) EXPECT_EQ(m.fn(cp), cp);
  }
}

// Known facts of the 8.0.0 data, so a reference file from another version
// is caught too.
TEST(UnicodeTables, FactsOfVersion8) {
  EXPECT_EQ(text_uni_tolower(0x130), 0x69u);
  EXPECT_EQ(text_uni_toupper(0x131), 0x49u);
  EXPECT_EQ(text_uni_toupper(0x17F), 0x53u);
  // Sharp s has no single-character upper case and maps to itself, while capital 0x1E9E still
  // lowers to it, so the two mappings are not inverses.
  EXPECT_EQ(text_uni_toupper(0xDF), 0xDFu);
  EXPECT_EQ(text_uni_tolower(0x1E9E), 0xDFu);
  EXPECT_EQ(text_uni_casefold(0x1E9E), 0xDFu);
  // The micro sign leaves Latin-1: it goes to the Greek capital mu, and folds to the Greek small
  // mu.
  EXPECT_EQ(text_uni_toupper(0xB5), 0x39Cu);
  EXPECT_EQ(text_uni_casefold(0xB5), 0x3BCu);
  // Cherokee lower case sits at a fixed distance: 0x13A0 gives 0xAB70 and 0x13EF gives 0xABBF.
  // Folding runs the other way, to the capitals, so casefold can't be replaced by tolower.
  for (uint32_t c = 0x13A0; c <= 0x13EF; ++c) EXPECT_EQ(text_uni_tolower(c), c - 0x13A0 + 0xAB70);
  for (uint32_t c = 0xAB70; c <= 0xABBF; ++c) EXPECT_EQ(text_uni_casefold(c), c - 0xAB70 + 0x13A0);
  // Private-use code points count as control characters here, surrogates and unassigned ones do
  // not.
  EXPECT_EQ(text_uni_iscntrl(0xE000), 1);
  EXPECT_EQ(text_uni_iscntrl(0xF0000), 1);
  EXPECT_EQ(text_uni_iscntrl(0x100000), 1);
  EXPECT_EQ(text_uni_iscntrl(0xD800), 0);
  EXPECT_EQ(text_uni_iscntrl(0x378), 0);   // unassigned
  EXPECT_EQ(text_uni_isspace(0x180E), 0);
  EXPECT_EQ(text_uni_isxdigit(0xFF21), 1);  // full-width A
  EXPECT_EQ(text_uni_ispunct(0xA9), 0);     // So is not punctuation
  EXPECT_EQ(text_uni_ispunct(0x2B), 1);     // Sm is
  EXPECT_EQ(text_uni_isalpha(0x1F600), 0);
  EXPECT_EQ(text_uni_isupper(0x1E900), 0);  // Adlam arrived after 8.0.0
  EXPECT_EQ(text_uni_isupper(0x10C80), 1);  // Old Hungarian, new in 8.0.0
}

}  // namespace
