/*
 * Describes the catalog table as Jet builds it, checks a definition read from a file against that
 * description, and writes the catalog's definition page. CatalogLayouts gives the expected
 * columns, long-value usage maps and indexes for a Jet version. CatalogLayoutDifferences runs
 * Differences against each layout and keeps the shortest list of one-line messages, which is empty
 * when the definition matches. BuildCatalogDefinition passes a layout, with column entries
 * carrying the header's collation, to writer::BuildTableDefPage. Names in messages go through
 * Quote so that each message stays on one line.
 */
#include "jet/write/catalog_layout.h"

#include <algorithm>
#include <optional>
#include <set>

#include "jet/util/bytes.h"
#include "jet/format/page_layout.h"
#include "jet/write/system_table_layouts.h"

namespace jet {

namespace {

using writer::NewColumn;
using writer::NewIndex;
using writer::NewTable;

NewColumn Fixed(const char* name, ColumnType type, uint16_t length) {
  return {name, type, length, true, writer::kSystemFixedColumn};
}
NewColumn Variable(const char* name, ColumnType type, uint16_t length,
                   uint8_t flags = writer::kSystemVariableColumn) {
  return {name, type, length, false, flags};
}

// A name in quotes, its control characters and quotes (possible in a damaged
// definition) shown as '?', so that a message stays one line and its quoted
// names can be read back.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  // The cast to unsigned char stops bytes 0x80..0xFF, which are negative as plain char, from
  // counting as control characters, so UTF-8 names pass through intact.
  for (char ch : s) out.push_back(static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == 0x7F ? '?' : ch);
  return out + "\"";
}

bool IsText(uint8_t type_code) {
  return type_code == static_cast<uint8_t>(ColumnType::kText) || type_code == static_cast<uint8_t>(ColumnType::kMemo);
}

// How `def` departs from `layout` (see CatalogLayoutDifferences).
std::vector<std::string> Differences(const TableDef& def, const NewTable& layout) {
  std::vector<std::string> out;
  // Numbers, fixed offsets and variable indexes are compared with the values DescribeTable derives
  // from the layout, not with the NewColumn list itself.
  const TableDef want = writer::DescribeTable(def.version, layout);
  if (def.table_type != layout.table_type)
    out.push_back("table type " + std::to_string(def.table_type) + ", Jet's is " + std::to_string(layout.table_type));
  std::set<std::string> known;
  // fixed_end becomes the end of the room Jet's fixed columns take in a row; a column at offset 20
  // of length 8 puts it at 28 or later. last_number becomes Jet's highest column number.
  uint16_t fixed_end = 0, last_number = 0;
  for (const ColumnDef& w : want.columns) {
    known.insert(w.name);
    last_number = std::max(last_number, w.number);
    if (w.is_fixed()) fixed_end = std::max<uint16_t>(fixed_end, static_cast<uint16_t>(w.fixed_offset + w.length));
    // Columns are matched by name, so a Jet column stored under another number is reported through
    // its number, not as missing.
    const ColumnDef* c = def.FindColumn(w.name);
    const std::string col = "column " + Quote(w.name);
    if (!c) {
      out.push_back(col + " is missing");
      continue;
    }
    auto field = [&](const char* what, unsigned have, unsigned jet) {
      if (have != jet)
        out.push_back(col + " has " + what + " " + std::to_string(have) + ", Jet's is " + std::to_string(jet));
    };
    field("type", c->type_code, w.type_code);
    field("number", c->number, w.number);
    field("flags", c->flags, w.flags);
    field("length", c->length, w.length);
    if (def.version == JetVersion::kJet4) field("second flag byte", c->extra_flags, 0);
    // Fixed offsets are compared only when both sides are fixed, and variable indexes only when
    // both sides are variable.
    if (w.is_fixed() && c->is_fixed()) field("fixed offset", c->fixed_offset, w.fixed_offset);
    if (!w.is_fixed() && !c->is_fixed()) field("variable column index", c->var_index, w.var_index);
  }
  // Columns after the known ones: each with its own room in the row.
  uint16_t variable = want.var_column_count, highest = last_number;
  for (const ColumnDef& c : def.columns) {
    if (known.count(c.name)) continue;
    const std::string col = "column " + Quote(c.name);
    // The else-if chain reports at most one problem for each further column, the first one that
    // applies.
    if (c.number <= last_number)
      out.push_back(col + " is not one of Jet's and has number " + std::to_string(c.number) +
                    ", among those of Jet's own columns");
    else if (c.is_fixed() && c.fixed_offset < fixed_end)
      out.push_back(col + " is not one of Jet's and has fixed offset " + std::to_string(c.fixed_offset) +
                    ", inside the room of Jet's own columns");
    else if (!c.is_fixed() && c.var_index < want.var_column_count)
      out.push_back(col + " is not one of Jet's and has variable column index " + std::to_string(c.var_index) +
                    ", among those of Jet's own columns");
    if (!c.is_fixed()) ++variable;
    // With Jet's 17 columns numbered 0..16 and one further column numbered 17, both max_columns
    // and the column count must be 18.
    highest = std::max(highest, c.number);
  }
  // Jet never deletes a column of its catalog: every number up to the
  // highest is a column.
  if (def.max_columns != highest + 1u || def.columns.size() != highest + 1u)
    out.push_back("the definition counts " + std::to_string(def.max_columns) + " column slots and " +
                  std::to_string(def.columns.size()) + " columns, the highest numbered " + std::to_string(highest));
  if (def.var_column_count != variable)
    out.push_back("the definition counts " + std::to_string(def.var_column_count) + " variable columns, " +
                  std::to_string(variable) + " are");
  // One collation (and code page) for every text column.
  std::optional<std::pair<uint16_t, uint8_t>> collation;
  std::optional<uint16_t> code_page;
  // The first Text or Memo column sets the expected sort order and its version, and each later one
  // that differs is reported; code pages are compared only in Jet 3.
  for (const ColumnDef& c : def.columns) {
    if (!IsText(c.type_code)) continue;
    const std::pair<uint16_t, uint8_t> mine{c.sort_order, c.sort_order_version};
    if (!collation) collation = mine;
    else if (*collation != mine)
      out.push_back("column " + Quote(c.name) + " has collation " + std::to_string(c.sort_order) + " version " +
                    std::to_string(c.sort_order_version) + ", the other text columns " +
                    std::to_string(collation->first) + " version " + std::to_string(collation->second));
    if (def.version == JetVersion::kJet3) {
      if (!code_page) code_page = c.code_page;
      else if (*code_page != c.code_page)
        out.push_back("column " + Quote(c.name) + " has code page " + std::to_string(c.code_page) +
                      ", the other text columns " + std::to_string(*code_page));
    }
  }
  // A usage map of its own for the long values of each Memo and OLE column:
  // Jet's columns each have one, a later column may.
  {
    // want_maps holds the numbers of Jet's Memo and OLE columns and have_maps the maps in def that
    // name them. extra_maps collects maps naming no column, a number at or below Jet's highest
    // that is not in Jet's list, or a column that is not a long value. A map for a further Memo or
    // OLE column passes.
    std::vector<uint16_t> want_maps, have_maps, extra_maps;
    for (const auto& m : layout.column_maps) want_maps.push_back(m.column);
    for (const auto& m : def.column_maps) {
      if (std::find(want_maps.begin(), want_maps.end(), m.column_number) != want_maps.end()) {
        have_maps.push_back(m.column_number);
        continue;
      }
      const ColumnDef* c = def.ColumnByNumber(m.column_number);
      if (!c || m.column_number <= last_number || !c->is_long_value()) extra_maps.push_back(m.column_number);
    }
    // Sorting makes the comparison ignore order; a map listed twice still makes have_maps differ
    // from want_maps.
    std::sort(want_maps.begin(), want_maps.end());
    std::sort(have_maps.begin(), have_maps.end());
    auto list = [](const std::vector<uint16_t>& v) {
      std::string s;
      for (uint16_t n : v) s += (s.empty() ? "" : ", ") + std::to_string(n);
      return s.empty() ? std::string("none") : s;
    };
    if (have_maps != want_maps || !extra_maps.empty())
      out.push_back("the usage maps of its Memo and OLE columns name the columns numbered " +
                    list(have_maps) + (extra_maps.empty() ? "" : " and " + list(extra_maps)) + ", Jet's " +
                    list(want_maps));
  }
  // The indexes, by name.
  if (def.real_indexes.size() != want.real_indexes.size() || def.indexes.size() != layout.indexes.size())
    out.push_back("the definition has " + std::to_string(def.real_indexes.size()) + " indexes (" +
                  std::to_string(def.indexes.size()) + " named), Jet's has " +
                  std::to_string(want.real_indexes.size()));
  // Indexes are looked up by name; if def has two with the same name, the later one is checked.
  for (size_t i = 0; i < layout.indexes.size(); ++i) {
    const NewIndex& w = layout.indexes[i];
    const std::string ix = "index " + Quote(w.name);
    const LogicalIndex* li = nullptr;
    for (const auto& l : def.indexes)
      if (l.name == w.name) li = &l;
    if (!li) {
      out.push_back(ix + " is missing");
      continue;
    }
    // An out-of-range real index is reported and its other checks are skipped, since
    // def.real_indexes cannot be read at that position.
    if (li->real_index >= def.real_indexes.size()) {
      out.push_back(ix + " names index " + std::to_string(li->real_index) + " of " +
                    std::to_string(def.real_indexes.size()));
      continue;
    }
    if (li->is_primary_key() != w.primary)
      out.push_back(ix + (w.primary ? " is not" : " is") + " the primary key");
    const RealIndex& r = def.real_indexes[li->real_index];
    if (r.flags != w.flags)
      out.push_back(ix + " has flags " + std::to_string(r.flags) + ", Jet's are " + std::to_string(w.flags));
    std::vector<IndexColumn> columns;
    // Jet's index keys are all ascending, so a descending key or a different column order counts
    // as a difference.
    for (uint16_t n : w.columns) columns.push_back({n, true});
    if (r.columns != columns) {
      std::string have;
      for (const auto& k : r.columns) have += (have.empty() ? "" : ", ") + std::to_string(k.column_number) + (k.ascending ? "" : " descending");
      std::string jet;
      for (uint16_t n : w.columns) jet += (jet.empty() ? "" : ", ") + std::to_string(n);
      out.push_back(ix + " has the columns numbered " + have + ", Jet's are " + jet);
    }
  }
  return out;
}

}  // namespace

std::vector<NewTable> CatalogLayouts(JetVersion version) {
  const bool jet4 = version == JetVersion::kJet4;
  // Text and Binary of 255 characters: Jet 4 counts their length in bytes
  // of UCS-2.
  const uint16_t text = jet4 ? 510 : 255;
  const uint8_t index_bits = jet4 ? writer::kJet4SystemIndex : 0;
  NewTable t;
  t.table_type = kTableTypeSystem;
  // In the order of their numbers. Every Access file seen, 97 to 2003, has
  // exactly these.
  t.columns = {Fixed("Id", ColumnType::kLong, 4),
               Fixed("ParentId", ColumnType::kLong, 4),
               Variable("Name", ColumnType::kText, text),
               Fixed("Type", ColumnType::kInteger, 2),
               Fixed("DateCreate", ColumnType::kDateTime, 8),
               Fixed("DateUpdate", ColumnType::kDateTime, 8),
               Variable("Owner", ColumnType::kBinary, text, writer::kSystemSidColumn),
               Fixed("Flags", ColumnType::kLong, 4),
               Variable("Database", ColumnType::kMemo, 0),
               Variable("Connect", ColumnType::kMemo, 0),
               Variable("ForeignName", ColumnType::kText, text),
               Variable("RmtInfoShort", ColumnType::kBinary, text),
               Variable("RmtInfoLong", ColumnType::kOle, 0),
               Variable("Lv", ColumnType::kOle, 0),
               Variable("LvProp", ColumnType::kOle, 0),
               Variable("LvModule", ColumnType::kOle, 0),
               Variable("LvExtra", ColumnType::kOle, 0)};
  // Jet keeps a usage map of their own for the long values of each Memo and
  // OLE column of the catalog, listed in the order of the columns' names.
  std::vector<std::pair<std::string, uint16_t>> long_values;
  // The Memo and OLE columns are Database, Connect, RmtInfoLong, Lv, LvProp, LvModule and LvExtra.
  // A column's number is its position, so after the byte-wise sort by name their maps get the
  // numbers 9, 8, 13, 16, 15, 14, 12.
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (IsLongValueType(t.columns[i].type)) long_values.emplace_back(t.columns[i].name, static_cast<uint16_t>(i));
  std::sort(long_values.begin(), long_values.end());
  for (const auto& [name, number] : long_values) t.column_maps.push_back({number, 0, 0});
  const uint8_t unique = static_cast<uint8_t>(kIndexUnique | index_bits);
  // ParentIdName keys columns 1 and 2 (ParentId, Name), and Id keys column 0 and is the primary
  // key; both are unique, with Jet 4's extra index bits added.
  t.indexes = {{"ParentIdName", {1, 2}, false, unique, 0, 0}, {"Id", {0}, true, unique, 0, 0}};
  return {t};
}

std::vector<std::string> CatalogLayoutDifferences(const TableDef& def) {
  std::vector<std::string> closest;
  bool first = true;
  for (const NewTable& layout : CatalogLayouts(def.version)) {
    // A matching layout ends the search with an empty list; otherwise the shortest list is kept,
    // and the earlier layout wins a tie.
    std::vector<std::string> d = Differences(def, layout);
    if (d.empty()) return d;
    if (first || d.size() < closest.size()) closest = std::move(d);
    first = false;
  }
  return closest;
}

Result<std::vector<uint8_t>> BuildCatalogDefinition(const HeaderInfo& header, const NewTable& layout) {
  const PageLayout L = PageLayout::For(header.version);
  // Jet's own column entries: zero but for the type and, in text columns,
  // the database's collation (and, in Jet 3, its code page).
  writer::DefinitionTemplate tpl;
  tpl.header.assign(L.tdef_header_size(), 0);
  for (const NewColumn& c : layout.columns) {
    std::vector<uint8_t> e(L.tdef_column_entry_size(), 0);
    e[0] = static_cast<uint8_t>(c.type);
    if (IsText(static_cast<uint8_t>(c.type))) {
      jet::Put16(e, L.col_sort_order(), header.sort_order);
      if (L.jet4())
        e[L.col_sort_order_version()] = static_cast<uint8_t>(header.sort_order_version);
      else
        jet::Put16(e, L.col_code_page(), header.code_page);
    }
    // Entries are keyed by type byte because they depend only on the type and the header, so
    // emplace keeping the first entry per type loses nothing.
    tpl.column_entry.emplace(e[0], std::move(e));
  }
  // A failure from BuildTableDefPage is passed on unchanged.
  return writer::BuildTableDefPage(L, tpl, layout);
}

}  // namespace jet
