// The text forms the dump writes for values whose encoding is easy to get
// subtly wrong: dates around and before the 1899 epoch, money and decimals
// at their limits, GUID byte order, base64 padding, shortest floats.
#include <gtest/gtest.h>

#include <limits>

#include "jet/read/dump.h"
#include "jet/read/value_format.h"

namespace jet {
namespace {

TEST(ValueFormatTest, DateTimes) {
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {35250.0, "1996-07-04T00:00:00"},
      {35250.75, "1996-07-04T18:00:00"},
      {0.0, "1899-12-30T00:00:00"},
      // Before the epoch the whole days count down but the fraction is still
      // the time of day: -1.25 is 6 o'clock on 1899-12-29.
      {-1.25, "1899-12-29T06:00:00"},
      {-657434.0, "0100-01-01T00:00:00"},
      {2958465.999988426, "9999-12-31T23:59:59"},
      {61.0, "1900-03-01T00:00:00"},
      {27293.0 + 0.5 / 86400.0, "1974-09-21T00:00:00.5"},
      {27293.0 + 1.25 / 86400.0, "1974-09-21T00:00:01.25"},
      // Rounds to the millisecond, carrying into the next day.
      {27293.99999999999, "1974-09-22T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(DateTime{c.days}), c.text) << c.days;
}

TEST(ValueFormatTest, CurrencyAndDecimal) {
  EXPECT_EQ(FormatCurrency({35000}), "3.5000");
  EXPECT_EQ(FormatCurrency({-1}), "-0.0001");
  EXPECT_EQ(FormatCurrency({0}), "0.0000");
  EXPECT_EQ(FormatCurrency({std::numeric_limits<int64_t>::min()}), "-922337203685477.5808");

  Decimal d;
  d.scale = 2;
  d.magnitude = {12345, 0, 0, 0};
  EXPECT_EQ(FormatDecimal(d), "123.45");
  d.negative = true;
  d.scale = 6;
  EXPECT_EQ(FormatDecimal(d), "-0.012345");
  d.magnitude = {0, 0, 0, 0};
  EXPECT_EQ(FormatDecimal(d), "0.000000") << "no minus sign on zero";
  d = Decimal{};
  d.magnitude = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0};  // 2^96 - 1, the largest Jet Decimal
  EXPECT_EQ(FormatDecimal(d), "79228162514264337593543950335");
}

TEST(ValueFormatTest, GuidBase64AndFloats) {
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ(FormatGuid(g), "{33221100-5544-7766-8899-AABBCCDDEEFF}");

  EXPECT_EQ(Base64({}), "");
  EXPECT_EQ(Base64({'M'}), "TQ==");
  EXPECT_EQ(Base64({'M', 'a'}), "TWE=");
  EXPECT_EQ(Base64({'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(Base64({0xFF, 0xFE, 0xFD, 0xFC}), "//79/A==");

  EXPECT_EQ(FormatDouble(444.555), "444.555");
  EXPECT_EQ(FormatDouble(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FormatSingle(0.1f), "0.1") << "a Single is printed as a float, not widened to double";
  EXPECT_EQ(FormatDouble(1e300), "1e+300");
}

TEST(ValueFormatTest, JsonValues) {
  struct Case {
    Value value;
    const char* json;
  } cases[] = {
      {Value{}, "null"},
      {Value{true}, "true"},
      {Value{int64_t{-32768}}, "-32768"},
      {Value{std::u16string(u"a\"b\\c\n\x01\u00e9\u20ac")}, "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\xe2\x82\xac\""},
      {Value{Bytes{{1, 2, 3}}}, "{\"base64\": \"AQID\"}"},
      {Value{std::numeric_limits<double>::infinity()}, "\"inf\""},
      {Value{Currency{-12345}}, "\"-1.2345\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonValue(c.value, out);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace jet
