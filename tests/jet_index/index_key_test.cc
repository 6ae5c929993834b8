// Key bytes of single values, checked against bytes worked out by hand from
// the format's rules and code tables; the order the keys give; the text
// rules (cut at 255 characters, trailing spaces); the choice of collation.
// The proof against keys Access wrote is in index_fixture_test.cc.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/format/index_key.h"

namespace jet {
namespace {

// Writes each byte as two lower-case hex digits, high nibble first, with one space between bytes,
// so {0x7f, 0x0a} becomes "7f 0a" and an empty key becomes an empty string; the expected keys
// below are written in this form.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Encodes one value as a one-column key into a fresh vector. A failing status is recorded as a
// test failure, but the bytes are still returned, so the comparison that follows fails as well.
std::vector<uint8_t> Key(ColumnType type, bool ascending, const Value& v,
                         TextCollation collation = TextCollation::kJet4General) {
  IndexKeyColumn c{type, ascending, collation, "c"};
  std::vector<uint8_t> out;
  Status s = AppendKeyColumn(c, v, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

// The bytes 0 to 15 make each byte's new place in the key easy to read off: the expected key
// starts 03 02 01 00 05 04 07 06, so the first four bytes are reversed and the next two pairs are
// swapped.
Guid SequentialGuid() {
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  return g;
}

// Only the lowest magnitude word is set, so the value is v (or -v) at precision 18; the expected
// keys show that value in the last byte.
Decimal SmallDecimal(bool negative, uint32_t v) {
  Decimal d;
  d.negative = negative;
  d.precision = 18;
  d.magnitude[0] = v;
  return d;
}

// One hand-worked key: the column type, the direction, the value and the expected bytes in Hex
// form. The collation only matters for the text cases and defaults to Jet 4 General.
struct ExactCase {
  const char* name;
  ColumnType type;
  bool ascending;
  Value value;
  const char* hex;
  TextCollation collation = TextCollation::kJet4General;
};

// The first byte marks null or value: 00 for a null and 7f for a value when ascending, ff and 80
// when descending. A boolean column always uses 7f and keys null the same as no.
TEST(IndexKey, ExactBytesPerType) {
  // Worked examples. Long 1 is 0x00000001 with the sign bit flipped, 0x80000001, written
  // big-endian; descending inverts it to 7f ff ff fe. Double 1 is 0x3ff0... and gains the sign bit
  // (bf f0...). Double -1 (0xbff0...) has all its bits inverted (40 0f ff...). Binary comes in
  // groups of eight, each followed by 09 while more follows and, for the last, by the count of
  // bytes used (01), padded with 00. Descending inverts every byte but those 09 markers.
  const std::vector<ExactCase> cases = {
      {"null ascending", ColumnType::kLong, true, Value{}, "00"},
      {"null descending", ColumnType::kText, false, Value{}, "ff"},
      {"long 1", ColumnType::kLong, true, int64_t{1}, "7f 80 00 00 01"},
      {"long -1", ColumnType::kLong, true, int64_t{-1}, "7f 7f ff ff ff"},
      {"long 1 descending", ColumnType::kLong, false, int64_t{1}, "80 7f ff ff fe"},
      {"integer 258", ColumnType::kInteger, true, int64_t{258}, "7f 81 02"},
      {"byte 200 (unsigned, no sign flip)", ColumnType::kByte, true, int64_t{200}, "7f c8"},
      {"byte 200 descending", ColumnType::kByte, false, int64_t{200}, "80 37"},
      {"currency 1.0000", ColumnType::kCurrency, true, Currency{10000}, "7f 80 00 00 00 00 00 27 10"},
      {"double 1", ColumnType::kDouble, true, 1.0, "7f bf f0 00 00 00 00 00 00"},
      {"double -1", ColumnType::kDouble, true, -1.0, "7f 40 0f ff ff ff ff ff ff"},
      {"double 1 descending", ColumnType::kDouble, false, 1.0, "80 40 0f ff ff ff ff ff ff"},
      {"double -1 descending", ColumnType::kDouble, false, -1.0, "80 bf f0 00 00 00 00 00 00"},
      {"single 1", ColumnType::kSingle, true, 1.0f, "7f bf 80 00 00"},
      {"date 2.5", ColumnType::kDateTime, true, DateTime{2.5}, "7f c0 04 00 00 00 00 00 00"},
      {"boolean yes", ColumnType::kBoolean, true, true, "7f 00"},
      {"boolean no", ColumnType::kBoolean, true, false, "7f ff"},
      {"boolean null is no", ColumnType::kBoolean, true, Value{}, "7f ff"},
      {"boolean yes descending", ColumnType::kBoolean, false, true, "80 ff"},
      {"binary, two groups", ColumnType::kBinary, true, Bytes{{1, 2, 3, 4, 5, 6, 7, 8, 9}},
       "7f 01 02 03 04 05 06 07 08 09 09 00 00 00 00 00 00 00 01"},
      {"binary descending keeps the 9s", ColumnType::kBinary, false, Bytes{{1, 2, 3, 4, 5, 6, 7, 8, 9}},
       "80 fe fd fc fb fa f9 f8 f7 09 f6 ff ff ff ff ff ff ff fe"},
      {"binary empty", ColumnType::kBinary, true, Bytes{}, "7f"},
      {"guid in text order", ColumnType::kGuid, true, SequentialGuid(),
       "7f 03 02 01 00 05 04 07 06 09 08 09 0a 0b 0c 0d 0e 0f 08"},
      {"decimal 1", ColumnType::kNumeric, true, SmallDecimal(false, 1),
       "7f ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"decimal -1", ColumnType::kNumeric, true, SmallDecimal(true, 1),
       "7f 00 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe"},
      {"decimal 1 descending", ColumnType::kNumeric, false, SmallDecimal(false, 1),
       "80 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe"},
      // Jet 4 General: A and a are 4a, B is 4c; the accent of Ä (13) goes to
      // the trailing part, after a filler 02 for the plain character before it.
      {"jet 4 text", ColumnType::kText, true, std::u16string(u"AB"), "7f 4a 4c 01 00"},
      {"jet 4 text descending", ColumnType::kText, false, std::u16string(u"AB"), "80 b5 b3 fe ff 00"},
      {"jet 4 text accent", ColumnType::kText, true, std::u16string(u"a\u00C4"), "7f 4a 4a 01 02 13 00"},
      {"jet 4 empty text", ColumnType::kMemo, true, std::u16string(), "7f 01 00"},
      // Jet 3 General: A is 60 (a significant character), B is 61; the
      // accent of Ä (6) is a nibble after one filler nibble for the 'a'.
      {"jet 3 text", ColumnType::kText, true, std::u16string(u"AB"), "7f 60 61 00", TextCollation::kJet3General},
      {"jet 3 text descending", ColumnType::kText, false, std::u16string(u"AB"), "80 9f 9e ff",
       TextCollation::kJet3General},
      {"jet 3 text accent", ColumnType::kText, true, std::u16string(u"a\u00C4"), "7f 60 60 02 60",
       TextCollation::kJet3General},
      // U+0160 has no place in the 0-255 table; Jet 3 folds it to its
      // code page byte 0x8A, an S with an accent nibble A.
      {"jet 3 folds characters above 255", ColumnType::kText, true, std::u16string(u"\u0160"), "7f 76 0a 00",
       TextCollation::kJet3General},
      {"jet 3 ignores unfoldable characters", ColumnType::kText, true, std::u16string(u"A\u0410"), "7f 60 00",
       TextCollation::kJet3General},
  };
  // The case name follows each mismatch, so a failure report names the case that broke.
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Key(c.type, c.ascending, c.value, c.collation)), c.hex) << c.name;
  }
}

// The trailing parts of a Jet 4 text key, one path of the code tables each:
// U+0001 is unprintable (code 03), U+02B9 modifies the accent before it
// (+0C), U+3041 / U+3042 carry case flags 2 / 3, and surrogates have codes
// computed from their value.
TEST(IndexKey, Jet4TextTrailingParts) {
  // Each expected string holds the characters' codes, then 01 and the trailing parts, and ends in
  // 00, as in the exact cases above.
  struct Case {
    const char* name;
    std::u16string text;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"unprintable between letters", u"a\u0001b", "7f 4a 4c 01 01 01 01 80 0b 06 03 00"},
      {"modifier after a letter", u"a\u02B9", "7f 4a 01 0e 00"},
      {"modifier with nothing before", u"\u02B9a", "7f 4a 01 0c 00"},
      {"unprintable after a lone modifier", u"\u02B9\u0001", "7f 01 0c 01 01 01 80 07 06 03 00"},
      {"case flag", u"\u3041", "7f 7f 02 01 01 01 a0 ff 02 80 ff 80 00"},
      {"trailing case flag 3 is left out", u"\u3042", "7f 7f 02 01 01 01 ff 02 80 ff 80 00"},
      {"three case flags per byte", u"\u3041\u3041\u3041\u3041",
       "7f 7f 02 7f 02 7f 02 7f 02 01 01 01 aa a0 ff 02 80 ff 80 00"},
      {"surrogate pair", u"\U00010000", "7f b0 02 b4 f8 01 3f 3f 00"},
  };
  // Every case here is ascending in the default Jet 4 General collation, so only the trailing
  // parts differ from case to case.
  for (const auto& c : cases) EXPECT_EQ(Hex(Key(ColumnType::kText, true, c.text)), c.hex) << c.name;
}

// Whatever the bytes, comparing keys must order values as Jet does:
// ascending numerically, descending the reverse.
TEST(IndexKey, NumberKeysSortLikeTheNumbers) {
  // The values of each series are listed in strictly increasing order, and include the ends of
  // each type's range and values on both sides of zero.
  struct Series {
    ColumnType type;
    std::vector<Value> ascending_values;
  };
  const std::vector<Series> series = {
      {ColumnType::kByte, {int64_t{0}, int64_t{1}, int64_t{127}, int64_t{128}, int64_t{255}}},
      {ColumnType::kInteger, {int64_t{-32768}, int64_t{-2}, int64_t{0}, int64_t{3}, int64_t{32767}}},
      {ColumnType::kLong, {int64_t{INT32_MIN}, int64_t{-65536}, int64_t{-1}, int64_t{0}, int64_t{255}, int64_t{INT32_MAX}}},
      {ColumnType::kCurrency, {Currency{INT64_MIN}, Currency{-10000}, Currency{0}, Currency{1}, Currency{INT64_MAX}}},
      {ColumnType::kSingle, {-1e30f, -2.5f, -0.5f, 0.0f, 1e-30f, 0.5f, 3.0f}},
      {ColumnType::kDouble, {-1e300, -2.0, -1.5, -1e-300, 0.0, 1e-300, 1.0, 1.5, 1e300}},
      {ColumnType::kDateTime, {DateTime{-700000.25}, DateTime{-1}, DateTime{0}, DateTime{0.5}, DateTime{45000.75}}},
  };
  // Every series is keyed both ways. Descending must give exactly the reverse order, not just a
  // different one.
  for (const auto& s : series) {
    for (bool asc : {true, false}) {
      std::vector<std::vector<uint8_t>> keys;
      for (const auto& v : s.ascending_values) keys.push_back(Key(s.type, asc, v));
      for (size_t i = 1; i < keys.size(); ++i) {
        // std::vector's operator< compares bytes one by one from the start, which is the order of
        // a plain byte comparison of keys. Equal keys fail in either direction.
        bool in_order = asc ? keys[i - 1] < keys[i] : keys[i] < keys[i - 1];
        EXPECT_TRUE(in_order) << ColumnTypeName(static_cast<uint8_t>(s.type)) << (asc ? " asc" : " desc")
                              << " values " << i - 1 << " and " << i;
      }
    }
  }
}

TEST(IndexKey, NullsSortBeforeValuesAscendingAndAfterDescending) {
  for (auto type : {ColumnType::kLong, ColumnType::kText, ColumnType::kDouble, ColumnType::kBinary}) {
    // The lowest value each type can hold in this test (empty text, empty bytes, -1e300,
    // INT32_MIN), so the null has to sort past the nearest value to pass.
    Value low = type == ColumnType::kText     ? Value{std::u16string()}
                : type == ColumnType::kBinary ? Value{Bytes{}}
                : type == ColumnType::kDouble ? Value{-1e300}
                                              : Value{int64_t{INT32_MIN}};
    // Ascending, a null keys as 00, which is below the 7f that starts every value key.
    EXPECT_LT(Key(type, true, Value{}), Key(type, true, low)) << ColumnTypeName(static_cast<uint8_t>(type));
    // Descending, a null keys as ff, which is above the 80 that starts every value key.
    EXPECT_GT(Key(type, false, Value{}), Key(type, false, low)) << ColumnTypeName(static_cast<uint8_t>(type));
  }
}

TEST(IndexKey, TextKeepsOnlyWhatJetIndexes) {
  // Both collations must follow the same length and space rules even though their bytes differ.
  for (auto collation : {TextCollation::kJet3General, TextCollation::kJet4General}) {
    auto key = [&](const std::u16string& s) { return Key(ColumnType::kText, true, s, collation); };
    const std::u16string a255(255, u'a');
    // Characters past the 255th are not part of the key.
    EXPECT_EQ(key(a255 + u"zzz"), key(a255));
    // 254 and 255 characters must give different keys, so the cut falls at exactly 255 and not
    // earlier.
    EXPECT_NE(key(a255), key(std::u16string(254, u'a')));
    // Trailing spaces are dropped, also when the cut leaves them at the end.
    EXPECT_EQ(key(u"abc   "), key(u"abc"));
    // Only trailing spaces are dropped: leading spaces stay in the key.
    EXPECT_NE(key(u" abc"), key(u"abc"));
    // 254 'a's plus " b" is 256 characters; the cut at 255 leaves "...a " with a space at the end,
    // which is then dropped, so the key matches 254 'a's.
    EXPECT_EQ(key(std::u16string(254, u'a') + u" b"), key(std::u16string(254, u'a')));
    // Case does not matter in General, accents do.
    EXPECT_EQ(key(u"Hello"), key(u"hELLO"));
    EXPECT_NE(key(u"e"), key(u"\u00E9"));
  }
}

// The cases show the rules. A column order of 0 falls back to the database order. A column with
// its own order uses its own version (0 gives the legacy collation, 1 gives 2010), even in a 2010
// database. A column without an order takes the database version. Any other order or version is
// NotSupported.
TEST(IndexKey, CollationFollowsColumnThenDatabase) {
  struct Case {
    const char* name;
    JetVersion version;
    uint16_t column_order;
    uint8_t column_version;
    uint16_t db_order;
    uint16_t db_version;
    bool supported;
    TextCollation expected;
    const char* message_part;
    // Defaults to 0, which Jet 3 accepts. Only Jet 3 refuses code page 1251; Jet 4 ignores the
    // code page.
    uint16_t code_page = 0;
  };
  const std::vector<Case> cases = {
      {"jet 3 general column", JetVersion::kJet3, 0x409, 0, 0x409, 0, true, TextCollation::kJet3General, ""},
      {"jet 3 column without order", JetVersion::kJet3, 0, 0, 0x409, 0, true, TextCollation::kJet3General, ""},
      {"jet 4 general column", JetVersion::kJet4, 0x409, 0, 0x41D, 0, true, TextCollation::kJet4General, ""},
      {"jet 4 column without order", JetVersion::kJet4, 0, 0, 0x409, 0, true, TextCollation::kJet4General, ""},
      {"general of 2010", JetVersion::kJet4, 0x409, 1, 0x409, 0, true, TextCollation::kGeneral2010, ""},
      {"column without order, 2010 database", JetVersion::kJet4, 0, 0, 0x409, 1, true, TextCollation::kGeneral2010, ""},
      {"legacy column in a 2010 database", JetVersion::kJet4, 0x409, 0, 0x409, 1, true, TextCollation::kJet4General, ""},
      {"general of an unknown version", JetVersion::kJet4, 0x409, 2, 0x409, 0, false, {}, "0x0409 version 2"},
      {"jet 4 swedish", JetVersion::kJet4, 0x41D, 0, 0x409, 0, false, {}, "0x041D"},
      {"jet 4 swedish database", JetVersion::kJet4, 0, 0, 0x41D, 0, false, {}, "0x041D"},
      {"jet 3 danish", JetVersion::kJet3, 0x406, 0, 0x409, 0, false, {}, "0x0406"},
      {"jet 3 western code page", JetVersion::kJet3, 0x409, 0, 0x409, 0, true, TextCollation::kJet3General, "", 1252},
      {"jet 3 cyrillic code page", JetVersion::kJet3, 0x409, 0, 0x409, 0, false, {}, "code page 1251", 1251},
      {"jet 4 ignores code pages", JetVersion::kJet4, 0x409, 0, 0x409, 0, true, TextCollation::kJet4General, "", 1251},
  };
  for (const auto& c : cases) {
    // Each refusal message must contain the order as four hex digits with 0x (and the version or
    // code page where that is the cause) along with the column name, here "Nachname".
    auto r = TextCollationFor(c.version, c.column_order, c.column_version, c.db_order, c.db_version, "Nachname", c.code_page);
    ASSERT_EQ(r.ok(), c.supported) << c.name;
    if (c.supported) {
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      EXPECT_TRUE(r.status().IsNotSupported()) << c.name;
      EXPECT_NE(r.status().message().find(c.message_part), std::string::npos) << c.name << ": " << r.status().message();
      EXPECT_NE(r.status().message().find("Nachname"), std::string::npos) << c.name;
    }
  }
}

TEST(IndexKey, RefusesValuesItCannotKey) {
  // The 0xAA byte already in the key shows that a refused value neither appends to nor truncates
  // what came before it.
  std::vector<uint8_t> out{0xAA};
  IndexKeyColumn long_column{ColumnType::kLong, true, TextCollation::kJet4General, "Nummer"};
  // Text given to a Long column is a type mismatch. That is InvalidArgument, not NotSupported, and
  // the message names the column.
  Status s = AppendKeyColumn(long_column, std::u16string(u"12"), out);
  EXPECT_EQ(s.code(), Status::Code::kInvalidArgument);
  EXPECT_NE(s.message().find("Nummer"), std::string::npos);
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA}) << "a refused value leaves the key as it was";

  IndexKeyColumn ole{ColumnType::kOle, true, TextCollation::kJet4General, "Bild"};
  // Ole columns are refused outright, whatever the value.
  EXPECT_TRUE(AppendKeyColumn(ole, Bytes{{1}}, out).IsNotSupported());

  std::vector<IndexKeyColumn> columns{long_column};
  std::vector<Value> values;
  // One key column with no values at all is refused as InvalidArgument instead of being keyed as
  // if it held nulls.
  EXPECT_EQ(EncodeIndexKey(columns, values).status().code(), Status::Code::kInvalidArgument);
}

TEST(IndexKey, KeyColumnsComeFromTheTableDefinition) {
  TableDef table;
  table.version = JetVersion::kJet4;
  table.name = "Kunden";
  ColumnDef id;
  id.name = "Id";
  id.type_code = static_cast<uint8_t>(ColumnType::kLong);
  id.number = 0;
  ColumnDef name;
  name.name = "Name";
  name.type_code = static_cast<uint8_t>(ColumnType::kText);
  name.number = 3;
  name.sort_order = 0x409;
  table.columns = {id, name};
  RealIndex index;
  // Each pair is a column number and whether it sorts ascending. Number 3 is found through
  // ColumnDef::number although it sits at position 1 of table.columns, so the lookup is by number
  // and not by position.
  index.columns = {{3, false}, {0, true}};

  // The key columns come back in index order, so the text column comes first, descending, with its
  // collation already chosen from its own sort order.
  auto cols = KeyColumnsOf(table, index, 0x409, 0, 1252);
  ASSERT_TRUE(cols.ok()) << cols.status().ToString();
  ASSERT_EQ(cols->size(), 2u);
  EXPECT_EQ((*cols)[0].type, ColumnType::kText);
  EXPECT_FALSE((*cols)[0].ascending);
  EXPECT_EQ((*cols)[0].collation, TextCollation::kJet4General);
  EXPECT_EQ((*cols)[1].name, "Id");

  // A text column in a collation the encoder does not know: no keys at all.
  table.columns[1].sort_order = 0x41D;
  // One column in an unknown collation fails the whole index, and the message names the order and
  // the quoted column.
  auto swedish = KeyColumnsOf(table, index, 0x409, 0, 1252);
  ASSERT_FALSE(swedish.ok());
  EXPECT_TRUE(swedish.status().IsNotSupported());
  EXPECT_NE(swedish.status().message().find("0x041D"), std::string::npos) << swedish.status().message();
  EXPECT_NE(swedish.status().message().find("'Name'"), std::string::npos) << swedish.status().message();
  // Restored so that the next call fails only on the missing column.
  table.columns[1].sort_order = 0x409;

  // No column has number 9, so the index names a column that does not exist; that is Corruption
  // and names the table.
  index.columns.push_back({9, true});
  auto missing = KeyColumnsOf(table, index, 0x409, 0, 1252);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().IsCorruption());
  EXPECT_NE(missing.status().message().find("Kunden"), std::string::npos);
}

}  // namespace
}  // namespace jet
