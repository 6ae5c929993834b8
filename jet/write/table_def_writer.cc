/*
 * Produces the definition page of a new table from a NewTable and byte pieces cut from an existing
 * definition. TemplateFrom lifts the header, one column entry per type code and one real-index
 * block from that definition; DescribeTable assigns numbers, variable slots and fixed offsets;
 * BuildTableDefPage calls DescribeTable itself, patches copies of the template pieces and appends
 * names, logical indexes and long-value maps. The template must come from the same format as the
 * PageLayout passed in, since every offset is read from that layout.
 */
#include "jet/write/table_def_writer.h"

#include <algorithm>

#include "jet/util/bytes.h"

namespace jet::writer {

using jet::Status;

namespace {

// The header block ends where the real-index entries begin.
uint32_t FirstBlock(const PageLayout& L) { return L.tdef_header_size(); }

// Jet 4 stores a 16-bit little-endian byte count then UCS-2, each ASCII character widened with a
// zero byte, so "Name1" gets length 10 and 10 bytes; Jet 3 stores one length byte and the raw
// characters.
void AppendName(const PageLayout& L, const std::string& name, std::vector<uint8_t>& out) {
  if (L.jet4()) {
    uint16_t len = static_cast<uint16_t>(name.size() * 2);
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    for (char c : name) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
  } else {
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
}

}  // namespace

jet::Result<DefinitionTemplate> TemplateFrom(const PageLayout& L, const std::vector<uint8_t>& def,
                                             const jet::TableDef& parsed) {
  DefinitionTemplate tpl;
  const uint32_t first = FirstBlock(L);
  if (def.size() < first) return Status::Corruption("template table definition too short");
  tpl.header.assign(def.begin(), def.begin() + first);
  // After the header come one entry per real index, then the column entries, so a column's entry
  // sits at columns_at plus definition_index times the entry size.
  const size_t columns_at = first + size_t{L.tdef_real_idx_entry_size()} * parsed.real_indexes.size();
  for (const auto& c : parsed.columns) {
    size_t at = columns_at + size_t{L.tdef_column_entry_size()} * c.definition_index;
    if (at + L.tdef_column_entry_size() > def.size()) return Status::Corruption("template column entry outside the definition");
    // emplace keeps the first entry seen for a type code; later columns of the same type do not
    // replace it.
    tpl.column_entry.emplace(c.type_code, std::vector<uint8_t>(def.begin() + static_cast<std::ptrdiff_t>(at),
                                                               def.begin() + static_cast<std::ptrdiff_t>(at + L.tdef_column_entry_size())));
  }
  // The index block lies past the column names, so a template without real indexes leaves it empty
  // and BuildTableDefPage then starts each block from zeros.
  if (!parsed.real_indexes.empty()) {
    // Past the column entries and their names.
    size_t pos = columns_at + size_t{L.tdef_column_entry_size()} * parsed.columns.size();
    for (size_t i = 0; i < parsed.columns.size(); ++i) {
      if (pos + L.name_length_size() > def.size()) return Status::Corruption("template column names cut short");
      // The length prefix counts bytes of the stored name: two bytes wide in Jet 4, one in Jet 3.
      size_t len = L.name_length_size() == 2 ? U16(def, pos) : def[pos];
      pos += L.name_length_size() + len;
    }
    if (pos + L.tdef_real_idx_block_size() > def.size()) return Status::Corruption("template index block cut short");
    tpl.real_index_block.assign(def.begin() + static_cast<std::ptrdiff_t>(pos),
                                def.begin() + static_cast<std::ptrdiff_t>(pos + L.tdef_real_idx_block_size()));
  }
  return tpl;
}

jet::TableDef DescribeTable(jet::JetVersion version, const NewTable& t) {
  jet::TableDef d;
  d.version = version;
  uint16_t var_index = 0, fixed_offset = 0;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const NewColumn& n = t.columns[i];
    jet::ColumnDef c;
    c.name = n.name;
    c.type_code = static_cast<uint8_t>(n.type);
    c.number = static_cast<uint16_t>(i);
    c.definition_index = static_cast<uint16_t>(i);
    c.length = n.length;
    // A NewColumn flag byte of 0 becomes nullable, plus fixed-length for a fixed column; a nonzero
    // byte is taken as it stands.
    c.flags = n.flags ? n.flags : static_cast<uint8_t>(jet::kColumnNullable | (n.fixed ? jet::kColumnFixedLength : 0));
    if (n.fixed) {
      // A Yes/No value lives in the row's null mask and takes no room (Jet
      // gives it offset 0).
      if (n.type == jet::ColumnType::kBoolean) {
        c.fixed_offset = 0;
      } else {
        // Offsets follow column order: Long(4), Boolean, Integer(2) get fixed offsets 0, 0 and 4.
        c.fixed_offset = fixed_offset;
        fixed_offset = static_cast<uint16_t>(fixed_offset + n.length);
      }
    } else {
      // Variable columns are numbered 0, 1, 2 in column order, whatever fixed columns lie between
      // them.
      c.var_index = var_index++;
    }
    d.columns.push_back(c);
  }
  d.max_columns = static_cast<uint16_t>(t.columns.size());
  d.var_column_count = var_index;
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    jet::RealIndex ri;
    ri.number = static_cast<uint32_t>(i);
    // Each key column is paired with true, matching the ascending byte BuildTableDefPage writes
    // for it.
    for (uint16_t col : t.indexes[i].columns) ri.columns.push_back({col, true});
    ri.flags = t.indexes[i].flags;
    d.real_indexes.push_back(ri);
  }
  return d;
}

jet::Result<std::vector<uint8_t>> BuildTableDefPage(const PageLayout& L, const DefinitionTemplate& tpl, const NewTable& t) {
  const jet::TableDef d = DescribeTable(L.version, t);
  std::vector<uint8_t> b = tpl.header;
  // Page type and second byte; the rest of the header keeps the template's bytes apart from the
  // fields set below.
  b[0] = static_cast<uint8_t>(jet::PageType::kTableDef);
  b[1] = 0x01;
  Put32(b, PageLayout::kOwnerOffset, 0);  // no further definition page
  Put32(b, L.tdef_row_count_offset(), t.rows);
  // Autonumber: the next value, as Jet keeps it.
  Put32(b, L.tdef_autonumber_offset(), t.rows + 1);
  b[L.tdef_table_type_offset()] = t.table_type;
  Put16(b, L.tdef_max_cols_offset(), d.max_columns);
  Put16(b, L.tdef_var_cols_offset(), d.var_column_count);
  Put16(b, L.tdef_num_cols_offset(), static_cast<uint32_t>(t.columns.size()));
  Put32(b, L.tdef_num_idx_offset(), static_cast<uint32_t>(t.indexes.size()));
  // One logical index per real index, so both counts are equal.
  Put32(b, L.tdef_num_real_idx_offset(), static_cast<uint32_t>(t.indexes.size()));
  Put32(b, L.tdef_owned_map_offset(), t.owned_map);
  Put32(b, L.tdef_free_map_offset(), t.free_map);

  // Per real index: its row count.
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    std::vector<uint8_t> e(L.tdef_real_idx_entry_size(), 0);
    Put32(e, 4, t.rows);
    b.insert(b.end(), e.begin(), e.end());
  }
  // Without any template column entry there is nothing to copy a column from; an empty column list
  // needs none.
  if (tpl.column_entry.empty() && !d.columns.empty()) return Status::NotSupported("the template has no column to start from");
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const jet::ColumnDef& c = d.columns[i];
    auto it = tpl.column_entry.find(c.type_code);
    // A type the template lacks borrows the entry of the smallest type code in the map, since
    // std::map is ordered, then gets its own type code in byte 0.
    std::vector<uint8_t> e = it != tpl.column_entry.end() ? it->second : tpl.column_entry.begin()->second;
    e[0] = c.type_code;
    Put16(e, L.col_number(), c.number);
    Put16(e, L.col_number_repeated(), c.number);
    Put16(e, L.col_var_index(), c.var_index);
    Put16(e, L.col_fixed_offset(), c.fixed_offset);
    Put16(e, L.col_length(), c.length);
    // Keep the template's other flag bits (e.g. Jet 4's "may be compressed")
    // but set fixed/variable and nullable from the column.
    if (t.columns[i].flags)
      e[L.col_flags()] = t.columns[i].flags;
    else
      e[L.col_flags()] = static_cast<uint8_t>((e[L.col_flags()] & ~(jet::kColumnFixedLength | jet::kColumnAutoLong | jet::kColumnAutoGuid |
                                                            jet::kColumnReplication | jet::kColumnHyperlink)) |
                                         c.flags);
    // Entries go out in column order, matching definition_index = i, which TemplateFrom relies on
    // when it reads such a definition back.
    b.insert(b.end(), e.begin(), e.end());
  }
  // All names follow all column entries in the same order, where TemplateFrom looks for them when
  // it skips to the index block.
  for (const auto& c : t.columns) AppendName(L, c.name, b);

  for (const auto& ix : t.indexes) {
    // Starts from the template's block, or zeros when it had none; resize pads or trims it to this
    // format's size.
    std::vector<uint8_t> e = tpl.real_index_block;
    e.resize(L.tdef_real_idx_block_size(), 0);
    // Every key slot is written: used slots get the column number and 0x01, the rest the unused
    // marker and 0, so nothing of the template's keys survives.
    for (size_t k = 0; k < PageLayout::kIndexColumnSlots; ++k) {
      size_t at = L.real_idx_columns_at() + PageLayout::kIndexColumnSlotSize * k;
      if (k < ix.columns.size()) {
        Put16(e, at, ix.columns[k]);
        e[at + 2] = 0x01;  // ascending
      } else {
        Put16(e, at, PageLayout::kUnusedColumnSlot);
        e[at + 2] = 0x00;
      }
    }
    Put32(e, L.real_idx_map_at(), ix.usage_map);
    Put32(e, L.real_idx_first_page_at(), ix.root);
    // Jet 4 has 4 unknown bytes before the flags; Jet writes them as zero.
    for (size_t at = L.real_idx_first_page_at() + 4; at < L.real_idx_flags_at(); ++at) e[at] = 0;
    e[L.real_idx_flags_at()] = ix.flags;
    b.insert(b.end(), e.begin(), e.end());
  }
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    std::vector<uint8_t> e(L.tdef_logical_idx_size(), 0);
    // Logical index i points at real index i.
    Put32(e, L.logical_idx_number_at(), static_cast<uint32_t>(i));
    Put32(e, L.logical_idx_real_index_at(), static_cast<uint32_t>(i));
    e[L.logical_idx_related_type_at()] = 0;
    Put32(e, L.logical_idx_related_index_at(), 0xFFFFFFFFu);  // no related index
    Put32(e, L.logical_idx_related_table_at(), 0);
    e[L.logical_idx_type_at()] = t.indexes[i].primary ? jet::kIndexTypePrimaryKey : jet::kIndexTypeNormal;
    b.insert(b.end(), e.begin(), e.end());
  }
  // Index names follow all logical entries, in index order.
  for (const auto& ix : t.indexes) AppendName(L, ix.name, b);
  // Each entry: column number at 0 (2 bytes), used map pointer at 2 and free map pointer at 6 (4
  // bytes each).
  for (const auto& m : t.column_maps) {
    std::vector<uint8_t> e(PageLayout::kColumnMapEntrySize, 0);
    Put16(e, 0, m.column);
    Put32(e, 2, m.used);
    Put32(e, 6, m.free);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.push_back(0xFF);  // end of the list
  b.push_back(0xFF);
  // Checked before the length fields are set: the definition with its 0xFFFF terminator must fit
  // one page.
  if (b.size() > L.page_size) return Status::NotSupported("table definition longer than one page");
  // The header counts the definition's bytes (header included). Jet 4 also
  // keeps the room left on the page where Jet 3 has "VC"; the figures in
  // files Access wrote are the page size less the length less 8.
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  // For a 4096-byte page and a 700-byte definition this stores 4096 - 700 - 8 = 3388.
  if (L.jet4()) Put16(b, 2, static_cast<uint32_t>(L.page_size - b.size() - 8));
  // Zero padding makes the result exactly one page long in every successful case.
  b.resize(L.page_size, 0);
  return b;
}

}  // namespace jet::writer
