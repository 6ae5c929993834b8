// Index keys that Access itself wrote, carried here as facts: the text of a
// row and the bytes of its key as stored. The encoder must give exactly
// these bytes. The Jet 4 keys come from a Northwind sample written by Access
// 2000 (all its keys over text outside printable ASCII); the file is not in
// the project (no licence), so its facts are. The Jet 3 keys come from two
// Jet 3 files we do not have either: a Northwind sample and a database whose
// module table holds a row named "Lock" and U+0000.
//
// Then the classes those facts stand for, over the whole code tables:
// characters that expand into several sort codes count each code for the
// accent positions and (Jet 4) for the marks of unprintable characters, and
// control characters take their place in the key.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/format/index_key.h"

namespace jet {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<uint8_t> TextKey(TextCollation collation, const std::u16string& text, bool ascending = true) {
  IndexKeyColumn c{ColumnType::kText, ascending, collation, "c"};
  std::vector<uint8_t> out;
  Status s = AppendKeyColumn(c, text, out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

struct StoredKey {
  const char* where;  // table.index the key was read from
  std::u16string text;
  const char* hex;    // flag byte and text key, as stored
};

TEST(AccessKeys, Jet4NorthwindTextKeys) {
  const std::vector<StoredKey> keys = {
      {"Customers.City", u"Br\u00E4cke",
       "7f4c694a4d5c510102021300"},
      {"Customers.City", u"Gen\u00E8ve",
       "7f555162517151010202020f00"},
      {"Customers.City", u"K\u00F6ln",
       "7f5c645e6201021300"},
      {"Customers.City", u"K\u00F8benhavn",
       "7f5c644c5162574a716201022100"},
      {"Customers.City", u"Lule\u00E5",
       "7f5e6f5e514a01020202021a00"},
      {"Customers.City", u"M\u00E9xico D.F.",
       "7f605175594d64074f1c531c01020e00"},
      {"Customers.City", u"M\u00FCnchen",
       "7f606f624d57516201021300"},
      {"Customers.City", u"M\u00FCnster",
       "7f606f626b6d516901021300"},
      {"Customers.City", u"Montr\u00E9al",
       "7f6064626d69514a5e0102020202020e00"},
      {"Customers.City", u"S\u00E3o Paulo",
       "7f6b4a6407664a6f5e6401021900"},
      {"Customers.City", u"San Crist\u00F3bal",
       "7f6b4a62074d69596b6d644c4a5e010202020202020202020e00"},
      {"Customers.City", u"\u00C5rhus",
       "7f4a69576f6b011a00"},
      {"Customers.CompanyName", u"Antonio Moreno Taquer\u00EDa",
       "7f4a626d6462596407606469516264076d4a686f5169594a010202020202020202020202020202020202020202020e00"},
      {"Customers.CompanyName", u"B\u00F3lido Comidas preparadas",
       "7f4c645e594f64074d6460594f4a6b07666951664a694a4f4a6b01020e00"},
      {"Customers.CompanyName", u"Berglunds snabbk\u00F6p",
       "7f4c5169555e6f624f6b076b624a4c4c5c646601020202020202020202020202020202021300"},
      {"Customers.CompanyName", u"Blondel p\u00E8re et fils",
       "7f4c5e64624f515e076651695107516d0753595e6b010202020202020202020f00"},
      {"Customers.CompanyName", u"Com\u00E9rcio Mineiro",
       "7f4d646051694d59640760596251596964010202020e00"},
      {"Customers.CompanyName", u"Folk och f\u00E4 HB",
       "7f53645e5c07644d5707534a07574c01020202020202020202021300"},
      {"Customers.CompanyName", u"Galer\u00EDa del gastr\u00F3nomo",
       "7f554a5e5169594a074f515e07554a6b6d6964626460640102020202020e02020202020202020202020e00"},
      {"Customers.CompanyName", u"Godos Cocina T\u00EDpica",
       "7f55644f646b074d644d59624a076d5966594d4a0102020202020202020202020202020e00"},
      {"Customers.CompanyName", u"HILARI\u00D3N-Abastos",
       "7f57595e4a695964624a4c4a6b6d646b010202020202020e0101018027068200"},
      {"Customers.CompanyName", u"K\u00F6niglich Essen",
       "7f5c646259555e594d5707516b6b516201021300"},
      {"Customers.CompanyName", u"M\u00E8re Paillarde",
       "7f6051695107664a595e5e4a694f5101020f00"},
      {"Customers.CompanyName", u"Oc\u00E9ano Atl\u00E1ntico Ltda.",
       "7f644d514a6264074a6d5e4a626d594d64075e6d4f4a1c0102020e020202020202020e00"},
      {"Customers.CompanyName", u"Ottilies K\u00E4seladen",
       "7f646d6d595e59516b075c4a6b515e4a4f516201020202020202020202021300"},
      {"Customers.CompanyName", u"Paris sp\u00E9cialit\u00E9s",
       "7f664a69596b076b66514d594a5e596d516b0102020202020202020e0202020202020e00"},
      {"Customers.CompanyName", u"Pericles Comidas cl\u00E1sicas",
       "7f665169594d5e516b074d6460594f4a6b074d5e4a6b594d4a6b01020202020202020202020202020202020202020e00"},
      {"Customers.CompanyName", u"Que Del\u00EDcia",
       "7f686f51074f515e594d594a01020202020202020e00"},
      {"Customers.CompanyName", u"Sant\u00E9 Gourmet",
       "7f6b4a626d510755646f6960516d01020202020e00"},
      {"Customers.CompanyName", u"Sp\u00E9cialit\u00E9s du monde",
       "7f6b66514d594a5e596d516b074f6f076064624f510102020e0202020202020e00"},
      {"Customers.CompanyName", u"Supr\u00EAmes d\u00E9lices",
       "7f6b6f66695160516b074f515e594d516b01020202021202020202020e00"},
      {"Customers.CompanyName", u"Toms Spezialit\u00E4ten",
       "7f6d64606b076b665178594a5e596d4a6d51620102020202020202020202020202021300"},
      {"Customers.CompanyName", u"Tradi\u00E7\u00E3o Hipermercados",
       "7f6d694a4f594d4a640757596651696051694d4a4f646b0102020202021c1900"},
      {"Customers.Region", u"Qu\u00E9bec",
       "7f686f514c514d0102020e00"},
      {"Customers.Region", u"T\u00E1chira",
       "7f6d4a4d5759694a01020e00"},
      {"Products.ProductName", u"C\u00F4te de Blaye",
       "7f4d646d51074f51074c5e4a765101021200"},
      {"Products.ProductName", u"Fl\u00F8temysost",
       "7f535e646d5160766b646b6d0102022100"},
      {"Products.ProductName", u"Guaran\u00E1 Fant\u00E1stica",
       "7f556f4a694a624a07534a626d4a6b6d594d4a010202020202020e02020202020e00"},
      {"Products.ProductName", u"Gumb\u00E4r Gummib\u00E4rchen",
       "7f556f604c4a6907556f6060594c4a694d57516201020202021302020202020202021300"},
      {"Products.ProductName", u"Gustaf's Kn\u00E4ckebr\u00F6d",
       "7f556f6b6d4a536b075c624a4d5c514c69644f010202020202020202020213020202020213010101801f068000"},
      {"Products.ProductName", u"Lakkalik\u00F6\u00F6ri",
       "7f5e4a5c5c4a5e595c64646959010202020202020202131300"},
      {"Products.ProductName", u"NuNuCa Nu\u00DF-Nougat-Creme",
       "7f626f626f4d4a07626f6b6b62646f554a6d4d695160510101010180330682804b068200"},
      {"Products.ProductName", u"Original Frankfurter gr\u00FCne So\u00DFe",
       "7f6469595559624a5e0753694a625c536f696d51690755696f6251076b646b6b51010202020202020202020202020202"
       "0202020202020202021300"},
      {"Products.ProductName", u"P\u00E2t\u00E9 chinois",
       "7f664a6d51074d57596264596b010212020e00"},
      {"Products.ProductName", u"R\u00F6d Kaviar",
       "7f69644f075c4a71594a6901021300"},
      {"Products.ProductName", u"R\u00F6ssle Sauerkraut",
       "7f69646b6b5e51076b4a6f51695c694a6f6d01021300"},
      {"Products.ProductName", u"R\u00F8gede sild",
       "7f696455514f51076b595e4f01022100"},
      {"Products.ProductName", u"Rh\u00F6nbr\u00E4u Klosterbier",
       "7f695764624c694a6f075c5e646b6d51694c595169010202130202021300"},
      {"Products.ProductName", u"Sirop d'\u00E9rable",
       "7f6b59696466074f51694a4c5e5101020202020202020e0101018023068000"},
      {"Products.ProductName", u"Th\u00FCringer Rostbratwurst",
       "7f6d576f6959625551690769646b6d4c694a6d736f696b6d0102021300"},
      {"Products.ProductName", u"Tourti\u00E8re",
       "7f6d646f696d59516951010202020202020f00"},
      {"Products.ProductName", u"Tunnbr\u00F6d",
       "7f6d6f62624c69644f010202020202021300"},
      {"Products.ProductName", u"Wimmers gute Semmelkn\u00F6del",
       "7f7359606051696b07556f6d51076b516060515e5c62644f515e01020202020202020202020202020202020202020202"
       "1300"},
      {"Suppliers.CompanyName", u"Aux joyeux eccl\u00E9siastiques",
       "7f4a6f75075b6476516f7507514d4d5e516b594a6b6d59686f516b010202020202020202020202020202020e00"},
      {"Suppliers.CompanyName", u"For\u00EAts d'\u00E9rables",
       "7f536469516d6b074f51694a4c5e516b0102020212020202020e0101018027068000"},
      {"Suppliers.CompanyName", u"Gai p\u00E2turage",
       "7f554a5907664a6d6f694a55510102020202021200"},
      {"Suppliers.CompanyName", u"Heli S\u00FC\u00DFwaren GmbH & Co. KG",
       "7f57515e59076b6f6b6b734a6951620755604c570712074d641c075c55010202020202021300"},
      {"Suppliers.CompanyName", u"PB Kn\u00E4ckebr\u00F6d AB",
       "7f664c075c624a4d5c514c69644f074a4c0102020202021302020202021300"},
      {"Suppliers.CompanyName", u"Plutzer Lebensmittelgro\u00DFm\u00E4rkte AG",
       "7f665e6f6d785169075e514c51626b60596d6d515e5569646b6b604a695c6d51074a5501020202020202020202020202"
       "02020202020202020202020202021300"},
      {"Suppliers.CompanyName", u"Svensk Sj\u00F6f\u00F6da AB",
       "7f6b7151626b5c076b5b6453644f4a074a4c0102020202020202020213021300"},
  };
  for (const auto& k : keys) EXPECT_EQ(Hex(TextKey(TextCollation::kJet4General, k.text)), k.hex) << k.where;
}

TEST(AccessKeys, Jet3TextKeys) {
  const std::vector<StoredKey> keys = {
      // Suppliers.CompanyName: U+00DF counts as two 's' for the accent
      // position of U+00E4 (eleven filler nibbles 2, then its accent 6).
      {"Suppliers.CompanyName", u"Plutzer Lebensmittelgro\u00DFm\u00E4rkte AG",
       "7f736d78777e6675116d66616670766f6a7777666d68757276766f60756c776611606802222222222260"},
      // MSysModules2.Index1: the text column's part of the key of a row
      // whose Name is "Lock" and U+0000; Access keys the NUL as 10 (the
      // columns after it are not text).
      {"MSysModules2.Index1", std::u16string(u"Lock\0", 5), "7f6d72626c1000"},
  };
  for (const auto& k : keys) EXPECT_EQ(Hex(TextKey(TextCollation::kJet3General, k.text)), k.hex) << k.where;
}

// Keys of the General order of Access 2010, from ACE files written by
// Access 2010 (Jackcess's test databases): letters without case, the space,
// an unprintable "-", and surrogate pairs on both sides of the place where
// the low surrogate's codes change their offset (U+DE04).
TEST(AccessKeys, General2010TextKeys) {
  const std::vector<StoredKey> keys = {
      {"users.Users2_3_idx", u"-1", "7f0d19010101018007068200"},
      {"users.Users2_4_idx", u"Admin User", "7f0e020e1a0e510e320e7007020e9f0e910e210e8a0100"},
      {"users.Users2_1_idx", u"CORE USER", "7f0e0a0e7c0e8a0e2107020e9f0e910e210e8a0100"},
      {"users.Users2_4_idx", u"Core User", "7f0e0a0e7c0e8a0e2107020e9f0e910e210e8a0100"},
      {"TableIgnoreNulls1.DataIndex", u"another row", "7f0e020e700e7c0e990e2c0e210e8a07020e8a0e7c0ea40100"},
      {"TableIgnoreNulls1.DataIndex", u"lots of stuff", "7f0e480e7c0e990e9107020e7c0e2307020e910e990e9f0e230e230100"},
      {"data.data", u"a\U0001F600a", "7f0e02b03fb6fc0e0201023f3f00"},
      {"data.data", u"a\U0001F603a", "7f0e02b03fb6ff0e0201023f3f00"},
      {"data.data", u"a\U0001F604a", "7f0e02b03fb7020e0201023f3f00"},
  };
  for (const auto& k : keys) EXPECT_EQ(Hex(TextKey(TextCollation::kGeneral2010, k.text)), k.hex) << k.where;
}

// Where the 2010 tables leave a key open, no key is made: a surrogate
// outside a pair (also one that the cut at 255 characters parts from its
// pair), and the characters whose inline codes are an odd number of bytes
// above one, so that their count of sort codes is not known.
TEST(AccessKeys, General2010RefusesTextItsTablesLeaveOpen) {
  const std::u16string a254(254, u'a');
  struct Case {
    std::u16string text;
    const char* refused;  // the character named, or null when keyed
  } cases[] = {
      {u"a\U0001F600a", nullptr},
      {u"\u0EB0", nullptr},  // one byte of inline codes
      {u"\uFB03-", nullptr},  // six bytes: three codes
      {a254 + u"a\U0001F600", nullptr},  // the cut leaves the pair out
      {u"a\xD83D" u"b", "U+D83D at character 2"},
      {u"\xDE00" u"a", "U+DE00 at character 1"},
      {u"a\xDE00\xD83D", "U+DE00 at character 2"},
      {a254 + u"\U0001F600", "U+D83D at character 255"},
      {u"x\u0385", "U+0385 at character 2"},
      {u"\uFC33", "U+FC33 at character 1"},
  };
  for (const auto& c : cases) {
    for (bool ascending : {true, false}) {
      IndexKeyColumn column{ColumnType::kText, ascending, TextCollation::kGeneral2010, "Name"};
      std::vector<uint8_t> out{0xAA};
      Status s = AppendKeyColumn(column, c.text, out);
      if (c.refused == nullptr) {
        EXPECT_TRUE(s.ok()) << c.text.size() << ": " << s.ToString();
        continue;
      }
      EXPECT_TRUE(s.IsNotSupported()) << c.refused << ": " << s.ToString();
      EXPECT_NE(s.message().find(c.refused), std::string::npos) << s.message();
      EXPECT_NE(s.message().find("'Name'"), std::string::npos) << s.message();
      EXPECT_EQ(out, std::vector<uint8_t>{0xAA}) << c.refused << ": the key was left half written";
    }
  }
}

// Characters that expand into several sort codes, with the letters they
// stand for (an accent of the expansion on the letter that carries it).
struct Expansion {
  char16_t c;
  std::u16string letters;
};

const std::vector<Expansion>& Jet4Expansions() {
  static const std::vector<Expansion> list = {
      {u'\u00C6', u"ae"}, {u'\u00E6', u"ae"}, {u'\u00DE', u"th"}, {u'\u00FE', u"th"}, {u'\u00DF', u"ss"},
      {u'\u0132', u"ij"}, {u'\u0133', u"ij"}, {u'\u0152', u"oe"}, {u'\u0153', u"oe"},
      {u'\u01C4', u"d\u017E"}, {u'\u01C5', u"d\u017E"}, {u'\u01C6', u"d\u017E"},
      {u'\u01C7', u"lj"}, {u'\u01C8', u"lj"}, {u'\u01C9', u"lj"},
      {u'\u01CA', u"nj"}, {u'\u01CB', u"nj"}, {u'\u01CC', u"nj"},
      {u'\u01E2', u"\u0101\u0113"}, {u'\u01E3', u"\u0101\u0113"},
      {u'\u01F1', u"dz"}, {u'\u01F2', u"dz"}, {u'\u01F3', u"dz"},
      {u'\u01FC', u"\u00E1\u00E9"}, {u'\u01FD', u"\u00E1\u00E9"},
      {u'\u05F0', u"\u05D5\u05D5"}, {u'\u05F1', u"\u05D5\u05D9"}, {u'\u05F2', u"\u05D9\u05D9"},
      {u'\uFB00', u"ff"}, {u'\uFB01', u"fi"}, {u'\uFB02', u"fl"}, {u'\uFB03', u"ffi"}, {u'\uFB04', u"ffl"},
      {u'\uFB05', u"\u017Ft"}, {u'\uFB06', u"st"},
  };
  return list;
}

const std::vector<Expansion>& Jet3Expansions() {
  static const std::vector<Expansion> list = {
      {u'\u00C6', u"ae"}, {u'\u00E6', u"ae"}, {u'\u00DF', u"ss"}, {u'\u0152', u"oe"}, {u'\u0153', u"oe"},
      // The code page 1252 bytes of U+0152 / U+0153, read as Latin-1.
      {u'\u008C', u"oe"}, {u'\u009C', u"oe"},
  };
  return list;
}

bool Listed(const std::vector<Expansion>& list, char16_t c) {
  for (const auto& e : list)
    if (e.c == c) return true;
  return false;
}

// The place that the mark of an unprintable character at the end of a Jet 4
// key names: the number of sort codes before it.
int LastMarkPosition(const std::vector<uint8_t>& key) {
  // ... mark (2 bytes, top bit set), 06, the character's code, end 00
  const size_t n = key.size();
  const int mark = ((key[n - 5] << 8) | key[n - 4]) & 0x7FFF;
  return (mark - 7) / 4;
}

// An expansion keys exactly like its letters: the same codes, and every
// accent and mark after it in the same place. "-" is unprintable, U+00E9
// carries an accent.
TEST(AccessKeys, Jet4ExpansionsKeyLikeTheirLetters) {
  for (const auto& e : Jet4Expansions()) {
    std::u16string with(1, e.c);
    EXPECT_EQ(Hex(TextKey(TextCollation::kJet4General, with + u"-\u00E9")),
              Hex(TextKey(TextCollation::kJet4General, e.letters + u"-\u00E9")))
        << "U+" << std::hex << static_cast<int>(e.c);
  }
}

TEST(AccessKeys, Jet3ExpansionsKeyLikeTheirLetters) {
  for (const auto& e : Jet3Expansions()) {
    std::u16string with(1, e.c);
    EXPECT_EQ(Hex(TextKey(TextCollation::kJet3General, with + u"\u00E9")),
              Hex(TextKey(TextCollation::kJet3General, e.letters + u"\u00E9")))
        << "U+" << std::hex << static_cast<int>(e.c);
  }
}

// Every character of the code tables that takes more than one place before
// a mark (Jet 4) or an accent (Jet 3) is one of the expansions above, so a
// table that gains one is noticed.
TEST(AccessKeys, EveryExpansionIsKnown) {
  for (uint32_t c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char16_t ch = static_cast<char16_t>(c);
    const std::u16string text{ch, u'-'};
    const int places = LastMarkPosition(TextKey(TextCollation::kJet4General, text));
    if (places > 1) {
      EXPECT_TRUE(Listed(Jet4Expansions(), ch)) << "Jet 4 U+" << std::hex << c << ": " << places;
    }

    // Jet 3: the accent part of c U+00E9 is a 0 nibble, one 2 per counted
    // letter, the accent 4 and a closing 0.
    const std::vector<uint8_t> key = TextKey(TextCollation::kJet3General, std::u16string{ch, u'\u00E9'});
    int twos = 0;
    for (size_t i = key.size() - 1; i > 0 && key[i] != 0x66; --i) {
      twos += (key[i] >> 4) == 2;
      twos += (key[i] & 15) == 2;
    }
    if (twos > 1) {
      EXPECT_TRUE(Listed(Jet3Expansions(), ch)) << "Jet 3 U+" << std::hex << c << ": " << twos;
    }
  }
}

// No control character is left out of a Jet 3 key: Access keys U+0000 too
// (the module table row above), as code 10 like its neighbours.
TEST(AccessKeys, Jet3KeysEveryControlCharacter) {
  const size_t plain = TextKey(TextCollation::kJet3General, u"ab").size();
  for (char16_t c = 0; c <= 0x7F; ++c) {
    if (c == 0x20) c = 0x7F;
    const std::vector<uint8_t> key = TextKey(TextCollation::kJet3General, std::u16string{u'a', c, u'b'});
    EXPECT_EQ(key.size(), plain + 1) << "U+" << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(Hex(TextKey(TextCollation::kJet3General, std::u16string(u"a\0b", 3))), "7f601061" "00");
}

}  // namespace
}  // namespace jet
