// Text decoding: Jet 4's compressed form with its mode switches, plain UCS-2,
// the single- and double-byte code pages of Jet 3 and their encoding back,
// and the damaged encodings that must be refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jet/format/text_codec.h"
#include "jet/format/text_pieces.h"
#include "jet/format/value_decoder.h"

namespace jet {
namespace {

TEST(TextCodecTest, Jet4CompressedAndPlain) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {{0xFF, 0xFE, 'a', 'b', 'c'}, u"abc"},
      // 0x00 switches to two-byte characters and back.
      {{0xFF, 0xFE, 'a', 0x00, 0xAC, 0x20, 0x00, 'z'}, u"a\u20acz"},
      {{0xFF, 0xFE, 0x00, 0x3A, 0x04, 0x30, 0x04}, u"\u043a\u0430"},
      {{0xFF, 0xFE}, u""},
      {{'h', 0, 'i', 0}, u"hi"},
      {{}, u""},
  };
  for (const auto& c : cases) {
    auto r = DecodeJet4Text(c.bytes);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(*r, c.text);
  }
}

TEST(TextCodecTest, DamagedJet4TextIsRefused) {
  std::vector<std::vector<uint8_t>> bad = {
      {'h', 0, 'i'},                       // odd length
      {0xFF, 0xFE, 'a', 0x00, 0xAC},       // ends inside a two-byte character
  };
  for (const auto& b : bad) EXPECT_TRUE(DecodeJet4Text(b).status().IsCorruption());
}

// The validator the check uses instead of decoding must accept and refuse
// exactly what the decoders do, with the same error, however the text is cut
// into pieces (a Memo arrives page by page).
struct CutCase {
  JetVersion version;
  uint16_t code_page;
  std::vector<uint8_t> bytes;
};

// Stored text, sound and damaged, whose pieces may be cut anywhere.
std::vector<CutCase> CutCases() {
  return {
      {JetVersion::kJet4, 0, {}},
      {JetVersion::kJet4, 0, {'h'}},
      {JetVersion::kJet4, 0, {'h', 0, 'i', 0}},
      {JetVersion::kJet4, 0, {'h', 0, 'i'}},
      {JetVersion::kJet4, 0, {0xFF}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 'a'}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 'a', 0x00, 0xAC, 0x20, 0x00, 'z'}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 'a', 0x00, 0xAC}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 0x00, 0x3A, 0x04, 0x30}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 0x00, 0x3A, 0x00, 0x00, 'x'}},  // a second byte of 0x00
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 0x00, 0x00, 0x00, 0x01}},
      {JetVersion::kJet4, 0, {0xFE, 0xFF, 'a'}},  // not the marker: plain text of odd length
      {JetVersion::kJet3, 1252, {'A', 0x80, 0xE9}},
      {JetVersion::kJet3, 0, {'A', 0x80}},
      {JetVersion::kJet3, 932, {'o', 'k'}},
      {JetVersion::kJet3, 932, {'o', 'k', 0x82, 0xA0}},
      {JetVersion::kJet3, 932, {0x93, 0xFA, 0x96}},                        // cut inside a character
      {JetVersion::kJet3, 932, {0x83, 0x5C, 0xB1}},                        // a trail byte in the ASCII range
      {JetVersion::kJet3, 936, {'G', 'B', 'K', 0xB1, 0xE0, 0xC2, 0xEB}},
      {JetVersion::kJet3, 936, {'a', 0x81, 0x20, 'b'}},                    // no such character
      {JetVersion::kJet3, 936, {'a', 0xFF}},                               // a byte no character starts with, last
      {JetVersion::kJet3, 936, {0xFF, 'a', 0xB1, 0xE0}},
      {JetVersion::kJet3, 949, {0xC7, 0xD1, 0x8C, 0x63, 'x'}},
      {JetVersion::kJet3, 950, {0xA4, 0xA4, 0xA4}},
      {JetVersion::kJet3, 950, {0xB3, 0x5C, 0xA3, 0xE1, 0x80}},
      // A character outside the BMP (a surrogate pair), plain and compressed.
      {JetVersion::kJet4, 0, {'a', 0, 0x3D, 0xD8, 0x01, 0xDE, 'b', 0}},
      {JetVersion::kJet4, 0, {0xFF, 0xFE, 'a', 0x00, 0x3D, 0xD8, 0x01, 0xDE, 0x00, 0xE4, 'b'}},
      {JetVersion::kJet4, 0, {0x3D, 0xD8, 'x', 0}},  // a high surrogate without its pair
  };
}

std::u16string DecodeWhole(const CutCase& c) {
  const std::span<const uint8_t> all(c.bytes);
  auto text = c.version == JetVersion::kJet3 ? DecodeCodePageText(all, c.code_page) : DecodeJet4Text(all);
  return text.ok() ? *text : u"";
}

TEST(TextCodecTest, ValidatorAgreesWithTheDecodersAtEveryCut) {
  for (const auto& c : CutCases()) {
    const std::span<const uint8_t> all(c.bytes);
    const Status want = c.version == JetVersion::kJet3 ? DecodeCodePageText(all, c.code_page).status()
                                                       : DecodeJet4Text(all).status();
    for (size_t cut1 = 0; cut1 <= all.size(); ++cut1)
      for (size_t cut2 = cut1; cut2 <= all.size(); ++cut2) {
        TextValidator v(c.version, c.code_page);
        v.Add(all.first(cut1));
        v.Add(all.subspan(cut1, cut2 - cut1));
        v.Add(all.subspan(cut2));
        const Status got = v.Finish();
        EXPECT_EQ(got.ToString(), want.ToString())
            << "bytes " << testing::PrintToString(c.bytes) << " cut at " << cut1 << " and " << cut2;
      }
  }
}

// The piece decoder gives the whole text's UTF-16, however its pieces are
// cut, and fails on the texts the decoders refuse.
TEST(TextCodecTest, PieceDecoderAgreesWithTheDecodersAtEveryCut) {
  for (const auto& c : CutCases()) {
    const std::span<const uint8_t> all(c.bytes);
    const bool sound = (c.version == JetVersion::kJet3 ? DecodeCodePageText(all, c.code_page).status()
                                                       : DecodeJet4Text(all).status())
                           .ok();
    const std::u16string want = DecodeWhole(c);
    for (size_t cut1 = 0; cut1 <= all.size(); ++cut1)
      for (size_t cut2 = cut1; cut2 <= all.size(); ++cut2) {
        TextPieceDecoder d(c.version, c.code_page);
        std::u16string got;
        Status s = d.Add(all.first(cut1), got);
        if (s.ok()) s = d.Add(all.subspan(cut1, cut2 - cut1), got);
        if (s.ok()) s = d.Add(all.subspan(cut2), got);
        if (s.ok()) s = d.Finish();
        const std::string where = "bytes " + testing::PrintToString(c.bytes) + " cut at " + std::to_string(cut1) +
                                  " and " + std::to_string(cut2);
        EXPECT_EQ(s.ok(), sound) << where << ": " << s.ToString();
        if (sound) {
          EXPECT_TRUE(got == want) << where;
        }
      }
  }
}

TEST(TextCodecTest, CodePageAndUtf8) {
  const std::vector<uint8_t> bytes = {'A', 0x80, 0xE9, 0x9F, 0x81};
  struct Case {
    uint16_t code_page;
    std::u16string text;
  } cases[] = {
      {1252, u"A\u20ac\u00e9\u0178\u0081"},
      {0, u"A\u20ac\u00e9\u0178\u0081"},  // no code page stored: Windows-1252
      {1251, u"A\u0402\u0439\u045f\u0403"},
      {1250, u"A\u20ac\u00e9\u017a\u0081"},
  };
  for (const auto& c : cases) {
    auto text = DecodeCodePageText(bytes, c.code_page);
    ASSERT_TRUE(text.ok()) << c.code_page;
    EXPECT_EQ(*text, c.text) << c.code_page;
  }
  // A code page the engine does not know is not guessed at, except for its
  // ASCII part.
  EXPECT_TRUE(DecodeCodePageText(bytes, 437).status().IsNotSupported());
  EXPECT_EQ(*DecodeCodePageText(std::vector<uint8_t>{'o', 'k'}, 437), u"ok");
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd") << "a lone surrogate";
}

// The double-byte code pages, with text as Windows writes it: two-byte
// characters whose second byte lies in the ASCII range, the one-byte
// characters between them, the extensions of 936 and 949 beyond their
// national standards, and the euro sign.
TEST(TextCodecTest, DoubleByteCodePagesDecodeAndEncodeBack) {
  struct Case {
    uint16_t code_page;
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {932, {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB1, 0x83, 0x5C}, u"日本語ｱソ"},  // 日本語ｱソ
      {936, {'G', 'B', 'K', 0xB1, 0xE0, 0xC2, 0xEB}, u"GBK编码"},                               // GBK编码
      {936, {0xD6, 0xD0, 0xCE, 0xC4, 0x80, 0x81, 0x40}, u"中文€丂"},                   // 中文€丂
      {949, {0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE, 0x8C, 0x63}, u"한국어똠"},             // 한국어똠
      {950, {0xA4, 0xA4, 0xA4, 0xE5, 0xB3, 0x5C, 0xA3, 0xE1}, u"中文許€"},             // 中文許€
      {950, {'p', 'l', 'a', 'i', 'n'}, u"plain"},
      {932, {}, u""},
  };
  for (const auto& c : cases) {
    auto text = DecodeCodePageText(c.bytes, c.code_page);
    ASSERT_TRUE(text.ok()) << c.code_page << ": " << text.status().ToString();
    EXPECT_EQ(*text, c.text) << c.code_page;
    auto bytes = EncodeCodePageText(c.text, c.code_page);
    ASSERT_TRUE(bytes.ok()) << c.code_page << ": " << bytes.status().ToString();
    EXPECT_EQ(*bytes, c.bytes) << c.code_page;
  }
}

// Damaged double-byte text is damage, told with the bytes and where they
// lie; a character a code page cannot hold is not written as anything else.
TEST(TextCodecTest, InvalidDoubleByteTextIsRefused) {
  struct Case {
    uint16_t code_page;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {936, {'a', 0x81, 0x20, 'b'}, "text in code page 936: the bytes 81 20 at offset 1 are no character of that code page"},
      {936, {'a', 0xFF}, "text in code page 936: the byte FF at offset 1 is no character of that code page"},
      {932, {0x93, 0xFA, 0x96}, "text in code page 932 ends inside a character (byte 96 at offset 2)"},
      {949, {0xC7, 0xD1, 0xFF, 0xFF}, "text in code page 949: the bytes FF FF at offset 2 are no character of that code page"},
      {950, {'x', 0xA4}, "text in code page 950 ends inside a character (byte A4 at offset 1)"},
  };
  for (const auto& c : cases) {
    const Status s = DecodeCodePageText(c.bytes, c.code_page).status();
    EXPECT_TRUE(s.IsCorruption()) << s.ToString();
    EXPECT_EQ(s.message(), c.message);
  }
  EXPECT_TRUE(EncodeCodePageText(u"é", 932).status().code() == Status::Code::kInvalidArgument) << "no é in Shift-JIS";
  EXPECT_TRUE(EncodeCodePageText(u"中", 1252).status().code() == Status::Code::kInvalidArgument);
  EXPECT_TRUE(EncodeCodePageText(u"é", 437).status().code() == Status::Code::kInvalidArgument) << "an unknown code page";
}

// Text decoded into the value a row before left (the check decodes every
// row's key cells into the same values) is the value a fresh decoding gives,
// whatever was there: longer text, other text, another type, nothing; and a
// text that does not decode fails with the same error.
TEST(TextCodecTest, TextDecodedIntoAValueInPlaceIsTheFreshDecoding) {
  struct Case {
    const char* name;
    JetVersion version;
    uint16_t code_page;  // the column's (Jet 3)
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"Jet 3, Windows-1252 beyond ASCII", JetVersion::kJet3, 0, {'M', 0xFC, 'l', 'l', 0xE9, 'r'}},
      {"Jet 3, empty", JetVersion::kJet3, 0, {}},
      {"Jet 3, Shift-JIS", JetVersion::kJet3, 932, {0x93, 0xFA, 0x96, 0x7B, 'a'}},
      {"Jet 3, Shift-JIS cut inside a character", JetVersion::kJet3, 932, {0x93, 0xFA, 0x96}},
      {"Jet 3, a code page whose upper half is unknown", JetVersion::kJet3, 437, {'a', 0x81}},
      {"Jet 4, plain", JetVersion::kJet4, 0, {'a', 0, 0xAC, 0x20}},
      {"Jet 4, compressed with a two-byte run", JetVersion::kJet4, 0, {0xFF, 0xFE, 'a', 'b', 0, 0xAC, 0x20, 0, 'c'}},
      {"Jet 4, compressed, cut inside a two-byte character", JetVersion::kJet4, 0, {0xFF, 0xFE, 'a', 0, 0xAC}},
      {"Jet 4, odd length", JetVersion::kJet4, 0, {'a', 0, 'b'}},
  };
  const Value before[] = {Value(), Value(std::u16string(40, u'x')), Value(std::u16string(u"\u00e4")), Value(int64_t{7})};
  for (const Case& c : cases) {
    ColumnDef column;
    column.name = "Name";
    column.type_code = static_cast<uint8_t>(ColumnType::kText);
    column.code_page = c.code_page;
    const auto fresh = DecodeCellValue(column, c.bytes, c.version, 1252);
    for (const Value& old : before) {
      SCOPED_TRACE(std::string(c.name) + ", over value of kind " + std::to_string(old.index()));
      Value value = old;
      const Status s = DecodeCellValueInto(column, c.bytes, c.version, 1252, value);
      ASSERT_EQ(s.ok(), fresh.ok()) << s.ToString();
      if (fresh.ok()) {
        EXPECT_EQ(value, *fresh);
      } else {
        EXPECT_EQ(s.code(), fresh.status().code());
        EXPECT_EQ(s.message(), fresh.status().message());
      }
    }
  }
}

// Jet 3 text that is written back (the catalog row of a table a repair
// recovers) must come back as the bytes it was read from, whatever they are.
TEST(TextCodecTest, EverySingleByteComesBackAsItself) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  for (uint16_t code_page : {uint16_t{0}, uint16_t{874}, uint16_t{1250}, uint16_t{1251}, uint16_t{1252},
                             uint16_t{1253}, uint16_t{1254}, uint16_t{1255}, uint16_t{1256}, uint16_t{1257},
                             uint16_t{1258}}) {
    auto text = DecodeCodePageText(all, code_page);
    ASSERT_TRUE(text.ok()) << code_page;
    auto back = EncodeCodePageText(*text, code_page);
    ASSERT_TRUE(back.ok()) << code_page << ": " << back.status().ToString();
    EXPECT_EQ(*back, all) << code_page;
  }
}

// Threads keep converters of their own; text decoded on several at once
// comes out as on one.
TEST(TextCodecTest, DoubleByteTextDecodesOnManyThreads) {
  const std::vector<uint8_t> gbk = {'G', 'B', 'K', 0xB1, 0xE0, 0xC2, 0xEB};
  const std::vector<uint8_t> sjis = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto a = DecodeCodePageText(gbk, 936);
        auto b = DecodeCodePageText(sjis, 932);
        if (!a.ok() || *a != u"GBK编码" || !b.ok() || *b != u"日本語") ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace jet
