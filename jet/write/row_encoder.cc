/*
 * Encodes one table row. Each value is checked against its column's type: fixed values go into a
 * fixed area at their offsets, and text and binary values go into variable cells, long values
 * through the store. A mask gets a bit for each column holding a value, and for each true Boolean.
 * The row is laid out as column count, fixed area, variable cells, offset table, variable count
 * and mask. EncodeText picks the text form for the format version.
 */
#include "jet/write/row_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/format/page_layout.h"
#include "jet/format/text_codec.h"
#include "jet/util/bytes.h"

namespace jet::writer {

using jet::ColumnType;
using jet::Status;
using jet::Value;

jet::Result<std::vector<uint8_t>> EncodeText(jet::JetVersion version, const std::u16string& text,
                                             uint16_t code_page) {
  if (version == jet::JetVersion::kJet3) return jet::EncodeCodePageText(text, code_page);
  std::vector<uint8_t> out;
  // Access stores Jet 4 text compressed where that saves room: behind the
  // FF FE marker, characters U+0001..U+00FF take one byte each.
  const bool compressible = text.size() > 2 && std::all_of(text.begin(), text.end(), [](char16_t c) {
    return c >= 0x01 && c <= 0xFF;
  });
  if (compressible) {
    out.reserve(text.size() + 2);
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t c : text) out.push_back(static_cast<uint8_t>(c));
  } else {
    // Otherwise each UTF-16 unit is written low byte first.
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return out;
}

namespace {

template <typename T>
void PutRaw(std::vector<uint8_t>& fixed, size_t at, T v) {
  std::memcpy(fixed.data() + at, &v, sizeof(T));  // the file is little-endian, like every target we build for
}

Status WrongKind(const jet::ColumnDef& c) {
  return Status::InvalidArgument("value of the wrong kind for column \"" + c.name + "\"");
}

// Writes a fixed-size value into the row's fixed area.
Status PutFixed(const jet::ColumnDef& c, const Value& v, std::vector<uint8_t>& fixed) {
  size_t at = c.fixed_offset;
  if (at + c.length > fixed.size()) return Status::InvalidArgument("fixed column \"" + c.name + "\" outside the row");
  switch (c.type()) {
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong: {
      const int64_t* i = std::get_if<int64_t>(&v);
      if (!i) return WrongKind(c);
      // Writes the integer little-endian, keeping only c.length bytes. For example, -2 in a 2-byte
      // column becomes FE FF.
      for (uint16_t k = 0; k < c.length; ++k) fixed[at + k] = static_cast<uint8_t>(static_cast<uint64_t>(*i) >> (8 * k));
      return Status::OK();
    }
    case ColumnType::kCurrency: {
      const auto* cur = std::get_if<jet::Currency>(&v);
      if (!cur) return WrongKind(c);
      PutRaw(fixed, at, cur->scaled);
      return Status::OK();
    }
    case ColumnType::kSingle: {
      const float* f = std::get_if<float>(&v);
      if (!f) return WrongKind(c);
      PutRaw(fixed, at, *f);
      return Status::OK();
    }
    case ColumnType::kDouble: {
      const double* d = std::get_if<double>(&v);
      if (!d) return WrongKind(c);
      PutRaw(fixed, at, *d);
      return Status::OK();
    }
    case ColumnType::kDateTime: {
      const auto* d = std::get_if<jet::DateTime>(&v);
      if (!d) return WrongKind(c);
      PutRaw(fixed, at, d->days);
      return Status::OK();
    }
    case ColumnType::kGuid: {
      const auto* g = std::get_if<jet::Guid>(&v);
      if (!g) return WrongKind(c);
      std::copy(g->bytes.begin(), g->bytes.end(), fixed.begin() + static_cast<std::ptrdiff_t>(at));
      return Status::OK();
    }
    default:
      return Status::NotSupported("the row writer does not write fixed columns of type " +
                                  std::to_string(c.type_code) + " (\"" + c.name + "\")");
  }
}

}  // namespace

jet::Result<std::vector<uint8_t>> EncodeRow(const jet::TableDef& def, std::span<const Value> values,
                                            LongValueStore* long_values, uint16_t code_page) {
  if (values.size() != def.columns.size()) return Status::InvalidArgument("one value per column expected");
  const bool jet4 = def.version == jet::JetVersion::kJet4;
  uint16_t column_count = 0;
  size_t fixed_size = 0;
  for (const auto& c : def.columns) {
    // The count is the highest column number plus one, not columns.size(), so gaps in the
    // numbering still get mask bits.
    column_count = std::max<uint16_t>(column_count, static_cast<uint16_t>(c.number + 1));
    // Booleans take no fixed bytes; their value is only their mask bit.
    if (c.is_fixed() && c.type() != ColumnType::kBoolean) fixed_size = std::max<size_t>(fixed_size, c.fixed_offset + c.length);
  }
  std::vector<uint8_t> mask((column_count + 7u) / 8u, 0);
  std::vector<uint8_t> fixed(fixed_size, 0);
  std::vector<std::vector<uint8_t>> var(def.var_column_count);

  for (size_t i = 0; i < def.columns.size(); ++i) {
    const auto& c = def.columns[i];
    const Value& v = values[i];
    auto set_bit = [&] { mask[c.number / 8] |= static_cast<uint8_t>(1u << (c.number % 8)); };
    // A Boolean's bit is set only for true; false and null both leave it clear.
    if (c.type() == ColumnType::kBoolean) {
      const bool* b = std::get_if<bool>(&v);
      if (b && *b) set_bit();
      continue;
    }
    // A null leaves its bit clear and, for a variable column, an empty cell.
    if (jet::IsNull(v)) continue;
    if (c.is_fixed()) {
      JET_RETURN_IF_ERROR(PutFixed(c, v, fixed));
      set_bit();
      continue;
    }
    if (c.var_index >= var.size()) return Status::InvalidArgument("variable slot of \"" + c.name + "\" out of range");
    std::vector<uint8_t> cell;
    if (c.type() == ColumnType::kText || c.type() == ColumnType::kMemo) {
      const auto* s = std::get_if<std::u16string>(&v);
      if (!s) return WrongKind(c);
      // The column's own code page takes precedence; 0 falls back to the table-wide one.
      auto encoded = EncodeText(def.version, *s, c.code_page ? c.code_page : code_page);
      if (!encoded.ok()) return encoded.status().WithContext("column \"" + c.name + "\"");
      cell = std::move(encoded).value();
    } else if (c.type() == ColumnType::kBinary || c.type() == ColumnType::kOle) {
      const auto* b = std::get_if<jet::Bytes>(&v);
      if (!b) return WrongKind(c);
      cell = b->data;
    } else {
      return Status::NotSupported("the row writer does not write variable columns of type " + std::to_string(c.type_code));
    }
    // A long value's cell becomes what the store returns. Other cells must fit the column's
    // length, where 0 means no limit.
    if (c.is_long_value()) {
      if (!long_values) return Status::InvalidArgument("no long value store for \"" + c.name + "\"");
      JET_ASSIGN_OR_RETURN(cell, long_values->Store(c, cell));
    } else if (c.length != 0 && cell.size() > c.length) {
      return Status::InvalidArgument("value longer than column \"" + c.name + "\" allows");
    }
    var[c.var_index] = std::move(cell);
    set_bit();
  }

  // The column count field is one byte in Jet 3 and two in Jet 4.
  const size_t count_size = jet::PageLayout::For(def.version).row_count_field_size();
  std::vector<uint8_t> row;
  row.resize(count_size);
  if (jet4) jet::Put16(row, 0, column_count);
  else row[0] = static_cast<uint8_t>(column_count);
  row.insert(row.end(), fixed.begin(), fixed.end());
  // A row without variable columns ends with the mask straight after the fixed area, with no
  // offset table or variable count.
  if (def.var_column_count == 0) {
    row.insert(row.end(), mask.begin(), mask.end());
    return row;
  }
  // Each slot's offset is where its cell starts within the row, and a final one marks where the
  // cells end. An empty slot shares its offset with the next slot.
  std::vector<uint32_t> offsets;
  for (size_t k = 0; k < var.size(); ++k) {
    offsets.push_back(static_cast<uint32_t>(row.size()));
    row.insert(row.end(), var[k].begin(), var[k].end());
  }
  offsets.push_back(static_cast<uint32_t>(row.size()));
  // The offset table runs downwards from just below the count of variable
  // columns: the first column's offset sits highest, the end offset lowest.
  const size_t entry = jet4 ? 2 : 1;
  // The finished row: what is built so far, the offset table, the variable count field and the
  // mask. For example, a Jet 4 row of 30 bytes with two variable slots and a 1-byte mask totals 30
  // + 2*3 + 2 + 1 = 39.
  const size_t total = row.size() + entry * offsets.size() + entry + mask.size();
  // Jet 3 offsets are single bytes, so they cannot reach past 255.
  if (!jet4 && total > 255)
    return Status::NotSupported("a Jet 3 row of " + std::to_string(total) + " bytes would need a jump table");
  if (total > 0x1FFF) return Status::InvalidArgument("row of " + std::to_string(total) + " bytes is too long");
  for (size_t k = offsets.size(); k-- > 0;) {
    if (jet4) {
      row.push_back(static_cast<uint8_t>(offsets[k]));
      row.push_back(static_cast<uint8_t>(offsets[k] >> 8));
    } else {
      row.push_back(static_cast<uint8_t>(offsets[k]));
    }
  }
  // The stored count is the number of variable slots in the definition, nulls included.
  const uint32_t stored_vars = static_cast<uint32_t>(var.size());
  if (jet4) {
    row.push_back(static_cast<uint8_t>(stored_vars));
    row.push_back(static_cast<uint8_t>(stored_vars >> 8));
  } else {
    row.push_back(static_cast<uint8_t>(stored_vars));
  }
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
}

}  // namespace jet::writer
