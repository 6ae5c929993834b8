// Key bytes of the non-text column types, and the choice of text collation.
// Numbers are written big-endian with their sign bit turned around so that
// unsigned byte order is numeric order; descending columns invert the bytes.
#include "jet/format/index_key.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstdio>
#include <utility>

#include "jet/format/opaque_column.h"

namespace jet {

namespace {

// Complements bytes in the half-open range [from, to); descending keys use it to reverse the order
// of one column's bytes.
void Invert(std::vector<uint8_t>& out, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) out[i] = static_cast<uint8_t>(~out[i]);
}

// Appends the low `bytes` bytes of v, most significant first, so byte order follows magnitude.
void AppendBigEndian(uint64_t v, int bytes, std::vector<uint8_t>& out) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Two's complement integers: the top bit flipped orders negatives first.
void AppendSigned(int64_t v, int bytes, bool ascending, std::vector<uint8_t>& out) {
  // Example with 2 bytes: -1 is FF FF and becomes 7F FF, 1 is 00 01 and becomes 80 01, so -1 sorts
  // first.
  size_t start = out.size();
  AppendBigEndian(static_cast<uint64_t>(v), bytes, out);
  out[start] ^= 0x80;
  if (!ascending) Invert(out, start, out.size());
}

// IEEE numbers: positives get the sign bit set, negatives are inverted whole
// (larger magnitude sorts first).
void AppendFloating(uint64_t bits, int bytes, bool ascending, std::vector<uint8_t>& out) {
  // Example: 1.0 (3F F0 00..) becomes BF F0 00..; -1.0 (BF F0 00..) is inverted to 40 0F FF.., so
  // it sorts before 1.0.
  size_t start = out.size();
  AppendBigEndian(bits, bytes, out);
  bool negative = (out[start] & 0x80) != 0;
  if (!negative) out[start] ^= 0x80;
  // Positives are inverted only when descending, negatives only when ascending; descending
  // negatives keep their sign bit set and sort last.
  if (negative == ascending) Invert(out, start, out.size());
}

// Decimal as Jet 4 keys it: a sign byte and the 128-bit magnitude. Jet
// inverts the magnitude of negative ascending (and positive descending)
// values, then overwrites the sign byte; descending negatives therefore sort
// as Jet sorts them, not numerically.
void AppendDecimal(const Decimal& d, bool ascending, std::vector<uint8_t>& out) {
  // The key is 17 bytes: one sign byte and the four 32-bit magnitude words, highest word first.
  size_t start = out.size();
  out.push_back(d.negative ? 0x80 : 0x00);
  for (int w = 3; w >= 0; --w) AppendBigEndian(d.magnitude[w], 4, out);
  if (d.negative == ascending) Invert(out, start, out.size());
  // Written after the inversion so the sign byte is the same whatever the direction.
  out[start] = d.negative ? 0x00 : 0xFF;
}

// Binary data in groups of 8 bytes, each followed by a length byte: 9 means
// "more follows", the last group holds its real length and zero padding.
// Descending keys invert everything except the 9s.
void AppendBinary(std::span<const uint8_t> data, bool ascending, std::vector<uint8_t>& out) {
  // Example: 10 bytes give a group of 8 followed by 9, then the last 2 with 6 zeros and length 2;
  // exactly 8 bytes give one group with length 8; empty data adds nothing.
  size_t pos = 0;
  while (data.size() - pos > 8) {
    size_t start = out.size();
    out.insert(out.end(), data.begin() + pos, data.begin() + pos + 8);
    if (!ascending) Invert(out, start, out.size());
    out.push_back(9);
    pos += 8;
  }
  if (pos < data.size()) {
    size_t start = out.size();
    size_t n = data.size() - pos;
    out.insert(out.end(), data.begin() + pos, data.end());
    out.insert(out.end(), 8 - n, 0);
    out.push_back(static_cast<uint8_t>(n));
    // The inversion covers the last group's padding and length byte too.
    if (!ascending) Invert(out, start, out.size());
  }
}

// A GUID is stored with its first three fields little-endian; the key uses
// the order of its text form.
std::array<uint8_t, 16> GuidKeyOrder(const Guid& g) {
  // Reverses the 4-byte first field and both 2-byte fields; the last 8 bytes keep their stored
  // order.
  std::array<uint8_t, 16> b = g.bytes;
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}

Status WrongValue(const IndexKeyColumn& column, const char* expected) {
  return Status::InvalidArgument("index key column '" + column.name + "' (" +
                                 ColumnTypeName(static_cast<uint8_t>(column.type)) + ") needs a " + expected +
                                 " value");
}

// Null when the value holds another alternative, which the callers treat as a value of the wrong
// kind.
template <typename T>
const T* As(const Value& v) {
  return std::get_if<T>(&v);
}

}  // namespace

Result<TextCollation> TextCollationFor(JetVersion version, uint16_t column_sort_order, uint8_t column_sort_version,
                                       uint16_t database_sort_order, uint16_t database_sort_version,
                                       const std::string& column_name, uint16_t code_page) {
  uint16_t order = column_sort_order;
  unsigned order_version = column_sort_version;
  // A column that stores no sort order takes both the order and its version from the database.
  if (order == 0) {
    order = database_sort_order;
    order_version = database_sort_version;
  }
  if (version == JetVersion::kJet3) {
    // Jet 3 has a single version of each collation.
    if (order == 0 || order == kSortOrderGeneral) {
      // A code page of 0 means neither the column nor the database named one, and is taken as
      // 1252.
      if (code_page == 0 || code_page == kJet3GeneralCodePage) return TextCollation::kJet3General;
      return Status::NotSupported("text column '" + column_name + "': index keys in the General sort order of code page " +
                                  std::to_string(code_page) + " are not supported (only " +
                                  std::to_string(kJet3GeneralCodePage) + ")");
    }
  } else {
    // Jet 3 orders other than General fall through to the message below, which gives no version
    // for them.
    if (order == 0 || (order == kSortOrderGeneral && order_version == kSortOrderVersionLegacy))
      return TextCollation::kJet4General;
    if (order == kSortOrderGeneral && order_version == kSortOrderVersion2010) return TextCollation::kGeneral2010;
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%04X", order);
  std::string name = std::string("sort order ") + id;
  // Example: order 0x0409 at version 2 in Jet 4 is reported as "sort order 0x0409 version 2" plus
  // the unknown-General note.
  if (version == JetVersion::kJet4) name += " version " + std::to_string(order_version);
  if (order == kSortOrderGeneral) name += " (a version of General this engine does not know)";
  return Status::NotSupported("text column '" + column_name + "': index keys in " + name + " are not supported");
}

Result<std::vector<IndexKeyColumn>> KeyColumnsOf(const TableDef& table, const RealIndex& index,
                                                 uint16_t database_sort_order, uint16_t database_sort_version,
                                                 uint16_t database_code_page) {
  std::vector<IndexKeyColumn> columns;
  for (const auto& ic : index.columns) {
    const ColumnDef* def = table.ColumnByNumber(ic.column_number);
    if (def == nullptr)
      return Status::Corruption("table '" + table.name + "': index " + std::to_string(index.number) +
                                " names column number " + std::to_string(ic.column_number) +
                                ", which the table does not have");
    // Keys of the column kinds ACE added, and of types the engine does not
    // know, are not built here: such an index is compared with its rows by
    // row pointer, and carried as stored.
    if (!IsKnownColumnType(def->type_code))
      return Status::NotSupported("index key column '" + def->name + "': keys of columns of type " +
                                  std::to_string(def->type_code) + " are not built");
    // These columns are refused even though their type codes are known.
    if (def->calculated() || def->type() == ColumnType::kComplex || def->type() == ColumnType::kBigInt ||
        def->type() == ColumnType::kDateTimeExtended)
      return Status::NotSupported("index key column '" + def->name + "': keys of " +
                                  (def->calculated() ? std::string("calculated") : ColumnTypeName(def->type_code)) +
                                  " columns are not built");
    IndexKeyColumn c;
    c.type = def->type();
    c.ascending = ic.ascending;
    c.name = def->name;
    if (def->is_text()) {
      JET_ASSIGN_OR_RETURN(c.collation, TextCollationFor(table.version, def->sort_order, def->sort_order_version,
                                                         database_sort_order, database_sort_version, def->name,
                                                         def->code_page != 0 ? def->code_page : database_code_page));
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

bool KeysMayBeRefusedPerRow(std::span<const IndexKeyColumn> columns) {
  // Only the 2010 tables can refuse a single row; every other collation either builds every key or
  // fails for the whole index in KeyColumnsOf.
  return std::any_of(columns.begin(), columns.end(), [](const IndexKeyColumn& c) {
    return (c.type == ColumnType::kText || c.type == ColumnType::kMemo) && c.collation == TextCollation::kGeneral2010;
  });
}

Status AppendKeyColumn(const IndexKeyColumn& column, const Value& value, std::vector<uint8_t>& out) {
  const bool asc = column.ascending;
  // Jet stores Yes/No in the null mask: there is no null Boolean.
  if (column.type == ColumnType::kBoolean) {
    bool yes = false;
    if (const bool* b = As<bool>(value)) {
      yes = *b;
    } else if (!IsNull(value)) {
      return WrongValue(column, "Boolean");
    }
    // Yes/No always takes the value flag; null counts as No.
    out.push_back(asc ? kKeyAscendingValue : kKeyDescendingValue);
    // Ascending Yes is 0x00 and No 0xFF, so Yes sorts first; descending swaps them.
    out.push_back((yes == asc) ? 0x00 : 0xFF);
    return Status::OK();
  }
  // Checked before the null test, so even a null OLE value is refused.
  if (column.type == ColumnType::kOle)
    return Status::NotSupported("index key column '" + column.name + "': OLE columns cannot be indexed");
  if (IsNull(value)) {
    // A null column is its flag byte alone.
    out.push_back(asc ? kKeyAscendingNull : kKeyDescendingNull);
    return Status::OK();
  }
  // Remembered so that every failure below can cut `out` back to how it came in, flag byte
  // included.
  const size_t flag_at = out.size();
  out.push_back(asc ? kKeyAscendingValue : kKeyDescendingValue);
  switch (column.type) {
    case ColumnType::kByte: {
      const int64_t* v = As<int64_t>(value);
      if (!v) break;
      size_t start = out.size();
      // Only the low 8 bits are kept and no sign bit is flipped, since Byte values are unsigned.
      out.push_back(static_cast<uint8_t>(*v));
      if (!asc) Invert(out, start, out.size());
      return Status::OK();
    }
    case ColumnType::kInteger:
    case ColumnType::kLong: {
      const int64_t* v = As<int64_t>(value);
      if (!v) break;
      AppendSigned(*v, column.type == ColumnType::kInteger ? 2 : 4, asc, out);
      return Status::OK();
    }
    case ColumnType::kCurrency: {
      const Currency* v = As<Currency>(value);
      if (!v) break;
      AppendSigned(v->scaled, 8, asc, out);
      return Status::OK();
    }
    case ColumnType::kSingle: {
      const float* v = As<float>(value);
      if (!v) break;
      AppendFloating(std::bit_cast<uint32_t>(*v), 4, asc, out);
      return Status::OK();
    }
    case ColumnType::kDouble: {
      const double* v = As<double>(value);
      if (!v) break;
      AppendFloating(std::bit_cast<uint64_t>(*v), 8, asc, out);
      return Status::OK();
    }
    case ColumnType::kDateTime: {
      const DateTime* v = As<DateTime>(value);
      if (!v) break;
      // A date keys as the double of its days, in the same order as a Double column.
      AppendFloating(std::bit_cast<uint64_t>(v->days), 8, asc, out);
      return Status::OK();
    }
    case ColumnType::kNumeric: {
      const Decimal* v = As<Decimal>(value);
      if (!v) break;
      AppendDecimal(*v, asc, out);
      return Status::OK();
    }
    case ColumnType::kGuid: {
      const Guid* v = As<Guid>(value);
      if (!v) break;
      auto bytes = GuidKeyOrder(*v);
      // Keyed as binary data: 16 bytes give two 8-byte groups, with length bytes 9 and 8.
      AppendBinary(bytes, asc, out);
      return Status::OK();
    }
    case ColumnType::kBinary: {
      const Bytes* v = As<Bytes>(value);
      if (!v) break;
      AppendBinary(v->data, asc, out);
      return Status::OK();
    }
    case ColumnType::kText:
    case ColumnType::kMemo: {
      const std::u16string* v = As<std::u16string>(value);
      if (!v) break;
      // The breaks here leave only this inner switch, so a text key that was built returns OK
      // below.
      switch (column.collation) {
        case TextCollation::kJet3General:
          AppendJet3GeneralText(*v, asc, out);
          break;
        case TextCollation::kJet4General:
          AppendJet4GeneralText(*v, asc, out);
          break;
        case TextCollation::kGeneral2010: {
          Status s = AppendGeneral2010Text(*v, asc, out);
          if (!s.ok()) {
            // The text encoder leaves `out` unchanged on failure, but the flag byte must still be
            // removed.
            out.resize(flag_at);
            return s.WithMessage("index key column '" + column.name + "', General sort order of Access 2010: " +
                                 s.message());
          }
          break;
        }
      }
      return Status::OK();
    }
    default:
      out.resize(flag_at);
      return Status::NotSupported("index key column '" + column.name + "': column type " +
                                  std::to_string(static_cast<int>(column.type)) + " cannot be indexed");
  }
  // Reached by the breaks above, when the value's kind does not match the column type.
  out.resize(flag_at);
  return WrongValue(column, ColumnTypeName(static_cast<uint8_t>(column.type)));
}

Result<std::vector<uint8_t>> EncodeIndexKey(std::span<const IndexKeyColumn> columns, std::span<const Value> values) {
  if (columns.size() != values.size())
    return Status::InvalidArgument("index key: " + std::to_string(columns.size()) + " columns but " +
                                   std::to_string(values.size()) + " values");
  std::vector<uint8_t> key;
  // Columns are concatenated in index order; the first failure is returned and the partial key
  // dropped.
  for (size_t i = 0; i < columns.size(); ++i) JET_RETURN_IF_ERROR(AppendKeyColumn(columns[i], values[i], key));
  return key;
}

}  // namespace jet
