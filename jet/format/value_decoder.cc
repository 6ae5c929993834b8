#include "jet/format/value_decoder.h"

#include <algorithm>
#include <array>

#include "jet/format/ace_values.h"
#include "jet/util/bytes.h"
#include "jet/format/text_codec.h"

namespace jet {
namespace {

Status WrongSize(const ColumnDef& c, size_t got, size_t want) {
  return Status::Corruption("column \"" + c.name + "\" (" + ColumnTypeName(c.type_code) + ") holds " +
                            std::to_string(got) + " bytes, expected " + std::to_string(want));
}

Status DecodeTextInto(const ColumnDef& c, std::span<const uint8_t> bytes, JetVersion v, uint16_t code_page,
                      std::u16string& out) {
  Status s = v == JetVersion::kJet3 ? DecodeCodePageTextInto(bytes, c.code_page ? c.code_page : code_page, out)
                                    : DecodeJet4TextInto(bytes, out);
  if (!s.ok()) return s.WithMessage("column \"" + c.name + "\": " + s.message());
  return Status::OK();
}

Result<Value> DecodeText(const ColumnDef& c, std::span<const uint8_t> bytes, JetVersion v, uint16_t code_page) {
  std::u16string text;
  JET_RETURN_IF_ERROR(DecodeTextInto(c, bytes, v, code_page, text));
  return Value(std::move(text));
}

Status Damaged(const ColumnDef& c, const Status& s) {
  return s.WithMessage("column \"" + c.name + "\" (" + ColumnTypeName(c.type_code) + "): " + s.message());
}

// A calculated Decimal is not the column's own layout: a 16-bit length, the
// scale, a sign byte, then the magnitude in at most 16 bytes, each 8-byte
// piece little-endian from the end (a leading piece of 4 when the count is
// not a multiple of 8).
Result<Value> DecodeCalculatedDecimal(const ColumnDef& c, std::span<const uint8_t> b) {
  if (b.size() < 4) return WrongSize(c, b.size(), 4);
  const uint16_t total = U16(b, 0);
  size_t count = (total > 0 ? size_t{total} : b.size()) - 2;
  count = std::min<size_t>(count / 4 * 4, 16);
  if (b.size() < 4 + count) return WrongSize(c, b.size(), 4 + count);
  std::array<uint8_t, 16> big{};  // most significant byte first
  std::span<const uint8_t> m = b.subspan(4, count);
  size_t pos = 0;
  auto reversed = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) big[16 - count + pos + i] = m[pos + n - 1 - i];
    pos += n;
  };
  if (count % 8 != 0) reversed(4);
  while (pos < count) reversed(8);
  Decimal d;
  d.negative = b[3] != 0;
  d.precision = 28;
  d.scale = b[2];
  for (int k = 0; k < 4; ++k) d.magnitude[k] = static_cast<uint32_t>(big[15 - 4 * k]) | big[14 - 4 * k] << 8 |
                                                big[13 - 4 * k] << 16 | static_cast<uint32_t>(big[12 - 4 * k]) << 24;
  return Value(d);
}

// The wrapped value of a calculated column, in the type of its result.
Result<Value> DecodeCalculatedAs(const ColumnDef& as, std::span<const uint8_t> b, JetVersion v, uint16_t code_page) {
  switch (as.type()) {
    case ColumnType::kBoolean:  // one byte, 0 or 0xFF
      return Value(b[0] != 0);
    case ColumnType::kNumeric:
      return DecodeCalculatedDecimal(as, b);
    case ColumnType::kText:
    case ColumnType::kMemo:
      return DecodeText(as, b, v, code_page);
    case ColumnType::kOle:
      return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
    default:
      return DecodeCellValue(as, b, v, code_page);
  }
}

Result<Value> DecodeCalculated(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v, uint16_t code_page) {
  auto inner = UnwrapCalculatedValue(b);
  if (!inner.ok()) return Damaged(c, inner.status());
  b = *inner;
  // No bytes: the expression gave Null.
  if (b.empty()) return Value();
  ColumnDef as = c;
  as.extra_flags = static_cast<uint8_t>(as.extra_flags & ~kColumnCalculated);
  if (c.result_type != 0) as.type_code = c.result_type;
  auto value = DecodeCalculatedAs(as, b, v, code_page);
  // The type of the result is named by the column's properties in the
  // catalog. Where they are lost (a repair that lost the table's catalog
  // row writes it anew without them), a value that is not of the column's
  // own type is shown as the bytes stored: it is intact, its type unknown.
  if (!value.ok() && c.result_type == 0) return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
  return value;
}

}  // namespace

Result<Value> DecodeCellValue(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v, uint16_t code_page) {
  if (c.calculated() && !c.is_long_value()) return DecodeCalculated(c, b, v, code_page);
  auto need = [&](size_t n) -> Status { return b.size() < n ? WrongSize(c, b.size(), n) : Status::OK(); };
  switch (c.type()) {
    case ColumnType::kBoolean:
      return Status::InvalidArgument("Boolean cells live in the null mask");
    case ColumnType::kByte:
      JET_RETURN_IF_ERROR(need(1));
      return Value(int64_t{b[0]});
    case ColumnType::kInteger:
      JET_RETURN_IF_ERROR(need(2));
      return Value(int64_t{static_cast<int16_t>(U16(b, 0))});
    case ColumnType::kLong:
      JET_RETURN_IF_ERROR(need(4));
      return Value(int64_t{static_cast<int32_t>(U32(b, 0))});
    case ColumnType::kCurrency:
      JET_RETURN_IF_ERROR(need(8));
      return Value(Currency{static_cast<int64_t>(U64(b, 0))});
    case ColumnType::kSingle:
      JET_RETURN_IF_ERROR(need(4));
      return Value(F32(b, 0));
    case ColumnType::kDouble:
      JET_RETURN_IF_ERROR(need(8));
      return Value(F64(b, 0));
    case ColumnType::kDateTime:
      JET_RETURN_IF_ERROR(need(8));
      return Value(DateTime{F64(b, 0)});
    case ColumnType::kGuid: {
      JET_RETURN_IF_ERROR(need(16));
      Guid g;
      for (size_t i = 0; i < 16; ++i) g.bytes[i] = b[i];
      return Value(g);
    }
    case ColumnType::kNumeric: {
      JET_RETURN_IF_ERROR(need(17));
      // Sign byte, then four 32-bit little-endian words, most significant first.
      Decimal d;
      d.negative = (b[0] & 0x80) != 0;
      d.precision = c.precision;
      d.scale = c.scale;
      for (int k = 0; k < 4; ++k) d.magnitude[k] = U32(b, 1 + 12 - 4 * k);
      return Value(d);
    }
    case ColumnType::kBinary:
      return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
    case ColumnType::kText:
      return DecodeText(c, b, v, code_page);
    case ColumnType::kMemo:
    case ColumnType::kOle:
      return Status::InvalidArgument("long values are decoded by DecodeLongValueContents");
    case ColumnType::kComplex:
      // The id of the cell's rows in the column's flat table.
      JET_RETURN_IF_ERROR(need(4));
      return Value(int64_t{static_cast<int32_t>(U32(b, 0))});
    case ColumnType::kBigInt:
      JET_RETURN_IF_ERROR(need(8));
      return Value(static_cast<int64_t>(U64(b, 0)));
    case ColumnType::kDateTimeExtended: {
      auto text = DecodeDateTimeExtended(b);
      if (!text.ok()) return Damaged(c, text.status());
      return Value(std::u16string(text->begin(), text->end()));  // ASCII
    }
  }
  // Type 0x11 appears in Jet 4 system tables (MSysAccessObjects.Data): a
  // variable-length binary column as far as its bytes go. A type the engine
  // does not know is carried as its stored bytes (opaque_column.h): the row
  // layout has already located and bounded them.
  return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
}

Status DecodeCellValueInto(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v, uint16_t code_page,
                           Value& value) {
  if (c.type() != ColumnType::kText || c.calculated()) {
    JET_ASSIGN_OR_RETURN(value, DecodeCellValue(c, b, v, code_page));
    return Status::OK();
  }
  if (!std::holds_alternative<std::u16string>(value)) value = std::u16string();
  return DecodeTextInto(c, b, v, code_page, std::get<std::u16string>(value));
}

Result<Value> DecodeLongValueContents(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v,
                                      uint16_t code_page) {
  if (c.calculated()) {
    auto inner = UnwrapCalculatedValue(b);
    if (!inner.ok()) return Damaged(c, inner.status());
    b = *inner;
  }
  if (c.is_text()) return DecodeText(c, b, v, code_page);
  return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
}

}  // namespace jet
