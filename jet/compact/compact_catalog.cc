/*
 * Reads the MSysObjects table at page 2 through the Source and sorts its rows into a Catalog:
 * local tables (Type 1), each with its definition page and an ASCII name, and the ids of every
 * other object. Each row's Id, Type and Name cells are found through the row layout, and rows with
 * a null Id are skipped. Once all rows are read, the table list is sorted by page and then
 * checked: no page twice, and page 2 first.
 */
#include "jet/compact/compact_catalog.h"

#include <algorithm>

#include "jet/format/row_layout.h"
#include "jet/format/text_codec.h"
#include "jet/util/bytes.h"

namespace jet::compact {

Result<std::string> TextCellAscii(const PageLayout& L, std::span<const uint8_t> cell) {
  // Jet 3 text comes back byte for byte. Jet 4 text is decoded from UCS-2, and each unit at or
  // above 0x80 becomes '?', so "Café" reads "Caf?".
  if (!L.jet4()) return std::string(cell.begin(), cell.end());
  JET_ASSIGN_OR_RETURN(std::u16string text, DecodeJet4Text(cell));
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

Result<Catalog> ReadCatalog(Source& src) {
  const PageLayout& L = src.layout();
  JET_ASSIGN_OR_RETURN(auto objects, src.ReadTable(2, "MSysObjects"));
  const ColumnDef* id = objects.def.FindColumn("Id");
  const ColumnDef* type = objects.def.FindColumn("Type");
  const ColumnDef* name = objects.def.FindColumn("Name");
  // The reads below take Id as a 4-byte fixed cell, Type as a 2-byte fixed cell and Name as a
  // variable cell. A column of any other shape is refused, so no cell is read at the wrong width.
  if (!id || !type || !name || id->length != 4 || type->length != 2 || !id->is_fixed() || !type->is_fixed() ||
      name->is_fixed())
    return Status::Corruption(src.path() + ": MSysObjects lacks its Id, Type or Name column");
  Catalog cat;
  JET_RETURN_IF_ERROR(src.ForEachRow(objects, [&](uint32_t page, uint32_t row, std::span<const uint8_t> bytes) -> Status {
    const std::string where = src.path() + ": MSysObjects page " + std::to_string(page) + " row " + std::to_string(row);
    auto layout = ParseRowLayout(bytes, L.version, objects.def.var_column_count);
    if (!layout.ok()) return layout.status().WithContext(where);
    auto id_cell = LocateCell(bytes, *layout, *id), type_cell = LocateCell(bytes, *layout, *type);
    auto name_cell = LocateCell(bytes, *layout, *name);
    for (const auto* cell : {&id_cell, &type_cell, &name_cell})
      if (!cell->ok()) return cell->status().WithContext(where);
    // A row without an Id is neither a table nor another object's id, so it is left out of both
    // lists.
    if (!id_cell->present) return Status::OK();
    uint32_t id_value = U32(bytes, id_cell->offset);
    // Type 1 is a local table (linked tables, 4 and 6, have no definition here).
    bool is_table = type_cell->present && U16(bytes, type_cell->offset) == 1;
    if (!is_table) {
      cat.other_ids.insert(id_value);
      return Status::OK();
    }
    // A table's id is its definition page. The top byte must be zero, pages 0 and 1 are excluded,
    // and the page must lie inside the file, so id 5 in a 4-page file fails.
    if ((id_value & 0xFF000000u) != 0 || id_value < 2 || id_value >= src.pager().page_count())
      return Status::Corruption(where + ": table id " + std::to_string(id_value) + " is not a page of the file");
    std::string n;
    if (name_cell->present) {
      auto text = TextCellAscii(L, bytes.subspan(name_cell->offset, name_cell->length));
      if (!text.ok()) return text.status().WithContext(where + ": name");
      n = std::move(text).value();
    }
    cat.tables.push_back({id_value, n});
    return Status::OK();
  }));
  // Sorting by page puts duplicate pages next to each other, so one pass finds them. It also puts
  // MSysObjects first if it is listed.
  std::sort(cat.tables.begin(), cat.tables.end(), [](const auto& a, const auto& b) { return a.page < b.page; });
  for (size_t i = 1; i < cat.tables.size(); ++i)
    if (cat.tables[i].page == cat.tables[i - 1].page)
      return Status::Corruption(src.path() + ": two catalog rows name table page " + std::to_string(cat.tables[i].page));
  // Both an empty catalog and one whose lowest table page is not 2 end up here.
  if (cat.tables.empty() || cat.tables.front().page != 2)
    return Status::Corruption(src.path() + ": the catalog does not list MSysObjects at page 2");
  return cat;
}

}  // namespace jet::compact
