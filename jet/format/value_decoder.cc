#include "jet/format/value_decoder.h"

#include "jet/util/bytes.h"
#include "jet/format/text_codec.h"

namespace jet {
namespace {

constexpr uint8_t kTypeBinaryLong = 0x11;

Status WrongSize(const ColumnDef& c, size_t got, size_t want) {
  return Status::Corruption("column \"" + c.name + "\" (" + ColumnTypeName(c.type_code) + ") holds " +
                            std::to_string(got) + " bytes, expected " + std::to_string(want));
}

Result<Value> DecodeText(const ColumnDef& c, std::span<const uint8_t> bytes, JetVersion v, uint16_t code_page) {
  auto text = v == JetVersion::kJet3 ? DecodeCodePageText(bytes, c.code_page ? c.code_page : code_page)
                                     : DecodeJet4Text(bytes);
  if (!text.ok()) {
    std::string msg = "column \"" + c.name + "\": " + text.status().message();
    return text.status().WithMessage(msg);
  }
  return Value(std::move(text).value());
}

}  // namespace

Result<Value> DecodeCellValue(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v, uint16_t code_page) {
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
  }
  // Type 0x11 appears in Jet 4 system tables (MSysAccessObjects.Data): a
  // variable-length binary column as far as its bytes go.
  if (c.type_code == kTypeBinaryLong) return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
  return Status::NotSupported("column \"" + c.name + "\" has unknown type " + std::to_string(c.type_code));
}

Result<Value> DecodeLongValueContents(const ColumnDef& c, std::span<const uint8_t> b, JetVersion v,
                                      uint16_t code_page) {
  if (c.type() == ColumnType::kMemo) return DecodeText(c, b, v, code_page);
  return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
}

}  // namespace jet
