// The salvage of one row: its cells decoded, its Memo and OLE values read
// as far as they read, and what could not be kept counted as repairs.

#include "jet/repair/salvager.h"

namespace jet::salvage {

namespace {

// Names a long value's column in a defect (built only then).
auto ColumnWhere(const ColumnDef& c) {
  return [&c] { return "column \"" + c.name + "\""; };
}

}  // namespace

Result<LongRead> Salvager::ReadLong(const ColumnDef& c, std::span<const uint8_t> cell) {
  LongRead out;
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.end());
                                            }));
  out.complete = reach.complete;
  return out;
}

Result<bool> Salvager::LongValueReadsWhole(const ColumnDef& c, std::span<const uint8_t> cell) {
  const bool memo = c.type() == ColumnType::kMemo;
  TextValidator text(version_, c.code_page ? c.code_page : header_.code_page);
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              if (memo) text.Add(chunk);
                                            }));
  return reach.complete && (!memo || text.Finish().ok());
}

Result<Salvager::ChainMeasure> Salvager::MeasureChain(const ColumnDef& c, std::span<const uint8_t> cell) {
  ChainMeasure m;
  const bool memo = c.type() == ColumnType::kMemo;
  // The text is checked up to its last 3 bytes, which wait in `tail`: the
  // prefixes ReadLong's caller tries end there.
  TextValidator text(version_, c.code_page ? c.code_page : header_.code_page);
  std::array<uint8_t, 3> tail{};
  size_t tail_size = 0;
  auto add = [&](std::span<const uint8_t> piece) {
    if (piece.size() >= tail.size()) {
      text.Add(std::span<const uint8_t>(tail.data(), tail_size));
      text.Add(piece.first(piece.size() - tail.size()));
      std::copy(piece.end() - static_cast<std::ptrdiff_t>(tail.size()), piece.end(), tail.begin());
      tail_size = tail.size();
      return;
    }
    for (uint8_t b : piece) {
      if (tail_size == tail.size()) {
        text.Add(std::span<const uint8_t>(tail.data(), 1));
        std::copy(tail.begin() + 1, tail.end(), tail.begin());
        --tail_size;
      }
      tail[tail_size++] = b;
    }
  };
  // The same walk as ReadLong's (the writer's copy reads it again so). A
  // value with a piece reached through an overflow pointer (Jet writes
  // none) is left to ReadLong: it is held, not copied.
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              if (memo) add(chunk);
                                            }));
  m.read = reach.bytes;
  m.complete = reach.complete;
  m.in_place = reach.in_place;
  if (!memo) return m;
  if (m.complete) {
    TextValidator whole = text;
    whole.Add(std::span<const uint8_t>(tail.data(), tail_size));
    m.text_kept = true;
    // Read whole but no text: nothing of it is kept.
    m.text_length = whole.Finish().ok() ? m.read : 0;
    return m;
  }
  // Fewer than 3 bytes wait only when fewer were read.
  for (size_t cut = 0; cut <= 3 && cut <= tail_size; ++cut) {
    TextValidator prefix = text;
    prefix.Add(std::span<const uint8_t>(tail.data(), tail_size - cut));
    if (!prefix.Finish().ok()) continue;
    m.text_kept = true;
    m.text_length = m.read - cut;
    break;
  }
  return m;
}

const std::vector<bool>& Salvager::KeyColumns(const TableDef& def) {
  if (key_columns_of_ != &def || key_columns_.size() != def.columns.size()) {
    key_columns_.assign(def.columns.size(), false);
    for (const auto& ri : def.real_indexes)
      for (const auto& ic : ri.columns)
        if (const ColumnDef* c = def.ColumnByNumber(ic.column_number))
          key_columns_[static_cast<size_t>(c - def.columns.data())] = true;
    key_columns_of_ = &def;
  }
  return key_columns_;
}

Status Salvager::DecodeRow(const TableDef& def, std::span<const uint8_t> bytes, TableSalvage& t, SalvagedRow& row) {
  row.bytes.assign(bytes.begin(), bytes.end());
  row.long_value_repairs.clear();
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(bytes, version_, def.var_column_count));
  row.values.resize(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    row.values[i] = std::monostate{};
    const ColumnDef& c = def.columns[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(bytes, layout, c));
    if (c.type() == ColumnType::kBoolean) {
      row.values[i] = cell.bool_value;
      continue;
    }
    if (!cell.present) continue;
    auto cell_bytes = bytes.subspan(cell.offset, cell.length);
    if (!c.is_long_value()) {
      // A calculated value is stored in the type of its expression's
      // result, which the catalog's properties name; the row keeps its
      // bytes, so only the wrapper is checked where no index needs the value.
      if (c.calculated() && !KeyColumns(def)[i]) {
        auto inner = UnwrapCalculatedValue(cell_bytes);
        if (!inner.ok()) return inner.status().WithContext("column \"" + c.name + "\"");
        continue;
      }
      JET_ASSIGN_OR_RETURN(row.values[i], DecodeCellValue(c, cell_bytes, version_, header_.code_page));
      continue;
    }
    // The properties of a table with calculated columns name the types of
    // their values; a blob that does not parse would leave the table
    // unreadable. It goes (null): the values are then read as the bytes
    // stored, which stay.
    if (def.page == kCatalogPage && c.name == "LvProp" && !calculated_tables_.empty()) {
      const ColumnDef* id = def.FindColumn("Id");
      const int64_t* table = id ? std::get_if<int64_t>(&row.values[static_cast<size_t>(id - def.columns.data())]) : nullptr;
      if (table && calculated_tables_.count(static_cast<uint32_t>(*table))) {
        JET_ASSIGN_OR_RETURN(LongRead lv, ReadLong(c, cell_bytes));
        if (lv.complete && !ParsePropertyBlob(lv.bytes).ok()) {
          LongValueRepair repair;
          repair.column = i;
          repair.cell_offset = cell.offset;
          repair.nulled = true;
          row.values[i] = std::monostate{};
          JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
          continue;
        }
      }
    }
    // A value that reads whole stays where it is; only an index needs it
    // decoded.
    if (!KeyColumns(def)[i]) {
      JET_ASSIGN_OR_RETURN(bool whole, LongValueReadsWhole(c, cell_bytes));
      if (whole) continue;
    }
    if (!KeyColumns(def)[i] && cell_bytes.size() >= kLongValueCellSize &&
        (U32(cell_bytes, 0) & kLongValueKindMask) == kLongValueChain &&
        (U32(cell_bytes, 0) & kLongValueLengthMask) > long_values_whole_up_to_) {
      // A long chain that breaks: decided by following it, copied later.
      JET_ASSIGN_OR_RETURN(const ChainMeasure m, MeasureChain(c, cell_bytes));
      // Whole after all (LongValueReadsWhole follows the same rules): kept as it is.
      if (m.complete && (c.type() != ColumnType::kMemo || m.text_length == m.read)) continue;
      if (m.in_place) {
        LongValueRepair repair;
        repair.column = i;
        repair.cell_offset = cell.offset;
        repair.nulled = !(c.type() == ColumnType::kMemo && m.text_kept);
        if (!repair.nulled) {
          repair.kept_length = m.text_length;
          repair.source_cell.assign(cell_bytes.begin(), cell_bytes.begin() + kLongValueCellSize);
        }
        JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
        continue;
      }
    }
    JET_ASSIGN_OR_RETURN(LongRead lv, ReadLong(c, cell_bytes));
    if (lv.complete) {
      auto v = DecodeLongValueContents(c, lv.bytes, version_, header_.code_page);
      if (v.ok()) {
        row.values[i] = std::move(v).value();
        continue;
      }
      lv.bytes.clear();
    }
    // The chain breaks: Memo text keeps the longest prefix that still reads
    // as text; OLE data is useless in part and becomes null.
    LongValueRepair repair;
    repair.column = i;
    repair.cell_offset = cell.offset;
    repair.nulled = true;
    if (c.type() == ColumnType::kMemo && cell.length >= 12) {
      for (size_t cut = 0; cut <= 3 && cut <= lv.bytes.size(); ++cut) {
        std::span<const uint8_t> prefix(lv.bytes.data(), lv.bytes.size() - cut);
        auto v = DecodeLongValueContents(c, prefix, version_, header_.code_page);
        if (!v.ok()) continue;
        row.values[i] = std::move(v).value();
        repair.contents.assign(prefix.begin(), prefix.end());
        repair.nulled = false;
        break;
      }
    }
    if (repair.nulled) row.values[i] = std::monostate{};
    JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
  }
  return Status::OK();
}

Status Salvager::CountLongValueRepair(const RowLayout& layout, const ColumnDef& c, TableSalvage& t, SalvagedRow& row,
                                      LongValueRepair repair) {
  if (repair.nulled) {
    const size_t at = layout.null_mask_offset + c.number / 8;
    if (at >= row.bytes.size()) return Status::Corruption("null mask of column \"" + c.name + "\" outside the row");
    row.bytes[at] = static_cast<uint8_t>(row.bytes[at] & ~(1u << (c.number % 8)));
    ++t.nulled_oles;
  } else {
    ++t.truncated_memos;
  }
  row.long_value_repairs.push_back(std::move(repair));
  return Status::OK();
}

}  // namespace jet::salvage
