// Text decoding: Jet 4's compressed form with its mode switches, plain UCS-2,
// Windows-1252 for Jet 3, and the damaged encodings that must be refused.
#include <gtest/gtest.h>

#include "jet/text_codec.h"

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
