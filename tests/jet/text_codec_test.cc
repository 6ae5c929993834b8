// Text decoding: Jet 4's compressed form with its mode switches, plain UCS-2,
// Windows-1252 for Jet 3, and the damaged encodings that must be refused.
#include <gtest/gtest.h>

#include "jet/format/text_codec.h"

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
TEST(TextCodecTest, ValidatorAgreesWithTheDecodersAtEveryCut) {
  struct Case {
    JetVersion version;
    uint16_t code_page;
    std::vector<uint8_t> bytes;
  } cases[] = {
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
  };
  for (const auto& c : cases) {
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
  // A multi-byte code page is not guessed at, except for its ASCII part.
  EXPECT_TRUE(DecodeCodePageText(bytes, 932).status().IsNotSupported());
  EXPECT_EQ(*DecodeCodePageText(std::vector<uint8_t>{'o', 'k'}, 932), u"ok");
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd") << "a lone surrogate";
}

}  // namespace
}  // namespace jet
