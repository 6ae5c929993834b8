/*
 * Loads fixture files and turns every table of a database into text rows that the repair tests
 * compare before and after a repair. ReadRows opens the database through an Env, reads each
 * catalog table's definition, walks its rows with a cursor and renders each value. Failures are
 * added to the calling test rather than stopping it, so a partly readable database still yields
 * the rows that could be read.
 */
#include "tests/jet_repair/repair_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jet/format/row_layout.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"

namespace repairtest {

std::vector<std::string> Fixtures() {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path root(QDL_FIXTURES_DIR);
  for (const char* folder : {"V1997", "V2000", "V2003", "empty", "password"}) {
    // The error_code makes a missing folder contribute nothing instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / folder, ec))
      if (e.path().extension() == ".mdb") out.push_back(std::string(folder) + "/" + e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> FixtureBytes(const std::string& relative) {
  // A file that does not open gives an empty vector.
  std::ifstream in(std::string(QDL_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::vector<RowText>> ReadRows(jet::Env& env, const std::string& path) {
  std::map<std::string, std::vector<RowText>> out;
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) {
    ADD_FAILURE() << db.status().ToString();
    return out;
  }
  for (const auto& entry : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(entry.table_page());
    if (!def.ok()) {
      ADD_FAILURE() << def.status().ToString();
      continue;
    }
    // Created before the cursor opens, so a table whose cursor fails still appears, with no rows.
    auto& rows = out[entry.name];
    auto cursor = (*db)->OpenRows(*def);
    if (!cursor.ok()) {
      ADD_FAILURE() << cursor.status().ToString();
      continue;
    }
    while (true) {
      auto more = (*cursor)->Next();
      // A failed Next keeps the rows read so far and moves on to the next table.
      if (!more.ok()) {
        ADD_FAILURE() << more.status().ToString();
        break;
      }
      if (!*more) break;
      RowText r;
      r.page = (*cursor)->row().data_pointer.page;
      r.slot_page = (*cursor)->row().pointer.page;
      const auto& values = (*cursor)->row().values;
      auto layout = jet::ParseRowLayout((*cursor)->row().bytes, def->version, def->var_column_count);
      for (size_t i = 0; i < values.size(); ++i) {
        std::string v;
        jet::AppendJsonValue(values[i], v);
        // A calculated value is read in the type its column's properties
        // name, which a repair that lost them cannot give back: compared as
        // the bytes stored, which it keeps.
        const jet::ColumnDef& c = def->columns[i];
        if (c.calculated() && !c.is_long_value() && layout.ok()) {
          auto cell = jet::LocateCell((*cursor)->row().bytes, *layout, c);
          if (cell.ok() && cell->present) {
            // For example, stored bytes 1 and 2 become "calculated:1.2.". If the layout or cell
            // cannot be located, the JSON value stays.
            v = "calculated:";
            for (size_t k = 0; k < cell->length; ++k) v += std::to_string((*cursor)->row().bytes[cell->offset + k]) + ".";
          }
        }
        r.values += v + ",";
        // Long values become "_", so rows can be compared even when a repair rewrote their Memo or
        // OLE data.
        r.short_values += def->columns[i].is_long_value() ? std::string("_,") : v + ",";
        const auto type = def->columns[i].type();
        r.kinds.push_back(type == jet::ColumnType::kMemo ? 'm' : type == jet::ColumnType::kOle ? 'o' : '-');
        r.cells.push_back(std::move(v));
      }
      rows.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace repairtest
