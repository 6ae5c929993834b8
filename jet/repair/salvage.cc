#include "jet/repair/salvage.h"

#include "jet/repair/salvager.h"

namespace jet::salvage {

namespace {

std::string AsciiView(const std::string& utf8) {
  std::string out;
  for (char c : utf8) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  return out;
}

}  // namespace

Status Salvager::Init() {
  const uint64_t size = file_.Size();
  std::vector<uint8_t> probe(static_cast<size_t>(std::min<uint64_t>(size, kHeaderProbeSize)));
  JET_RETURN_IF_ERROR(file_.Read(0, probe));
  JET_ASSIGN_OR_RETURN(version_, DetectVersion(probe, size, path_));
  page_size_ = PageSizeOf(version_);
  page_count_ = static_cast<uint32_t>(std::min<uint64_t>(size / page_size_, UINT32_MAX));
  if (page_count_ <= kCatalogPage)
    return Status::Corruption(path_ + ": the file has " + std::to_string(page_count_) +
                              " whole pages, too few to hold the catalog");
  // Two pagers: one for definitions and usage maps, one for rows and long
  // values, so that each keeps its own read-ahead.
  pager_ = std::make_unique<Pager>(file_, page_size_);
  row_pager_ = std::make_unique<Pager>(file_, page_size_, 512);
  {
    JET_ASSIGN_OR_RETURN(auto page0, pager_->Read(0));
    JET_ASSIGN_OR_RETURN(header_, DecodeHeaderPage(page0, version_, path_));
  }
  auto def = ReadTableDefinition(*pager_, kCatalogPage, version_, header_.code_page);
  if (!ReadFailure().ok()) return ReadFailure();
  if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
  // Jet writes the catalog's definition in one of its own layouts: one that
  // does not read, or reads as none of them, is written anew.
  std::string lost;
  if (!def.ok()) {
    lost = def.status().message();
  } else if (const auto differences = CatalogLayoutDifferences(*def); !differences.empty()) {
    lost = "it is none of Jet's layouts of the catalog: " + differences.front();
  } else {
    // The writer reads the definition again for the parts it carries over.
    compact::Source source(*pager_, PageLayout::For(version_));
    auto carried = source.ReadTable(kCatalogPage, "MSysObjects");
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok()) lost = carried.status().message();
  }
  if (!lost.empty()) return RebuildCatalogDefinition(lost, def.ok() ? &def.value() : nullptr);
  catalog_def_ = std::move(def).value();
  catalog_def_.name = "MSysObjects";
  if (!catalog_def_.FindColumn("Id") || !catalog_def_.FindColumn("Name") || !catalog_def_.FindColumn("Type"))
    return Status::Corruption(path_ + ": the catalog's definition (page 2) lacks its Id, Name or Type column");
  if (!ReadFailure().ok()) return ReadFailure();
  return Status::OK();
}

// Counts the rows a trial salvage hands over.

Result<SalvageResult> Salvager::Run() {
  JET_RETURN_IF_ERROR(Init());
  SalvageResult result;
  result.header = header_;
  result.catalog_definition_rebuilt = catalog_lost_;

  // The catalog is read twice: first for its table entries, which decide
  // the tables kept, then for its rows, without the entries of tables that
  // were removed.
  const TableDef& cdef = catalog_def_;
  const int i_id = ColumnIndex(cdef, "Id"), i_name = ColumnIndex(cdef, "Name"), i_type = ColumnIndex(cdef, "Type");
  std::vector<std::pair<uint32_t, std::string>> entries;
  std::set<std::string> catalog_names;
  std::vector<Value> model_row;
  bool catalog_incomplete = false;
  {
    TableSalvage catalog;
    catalog.def = catalog_def_;
    CatalogEntries collect(i_id, i_name, i_type, ColumnIndex(cdef, "Flags"));
    JET_RETURN_IF_ERROR(SalvageTable(catalog, collect, nullptr));
    entries = std::move(collect.entries);
    catalog_names = std::move(collect.names);
    model_row = std::move(collect.table_row);
    catalog_incomplete = catalog.map_damaged || catalog.dropped_rows != 0 || catalog.dropped_pages != 0 ||
                         catalog.unproven_rows_left != 0 || catalog.rows_kept < catalog.def.row_count;
    if (catalog.rows_kept < catalog.def.row_count)
      result.notes.push_back("the catalog counts " + std::to_string(catalog.def.row_count) + " rows, " +
                             std::to_string(catalog.rows_kept) +
                             " of them read: the objects the others named are lost with them, unless they are "
                             "tables recovered from their definitions (below)");
  }

  std::set<uint32_t> kept_pages{kCatalogPage};
  std::set<uint32_t> kept_chains(catalog_def_.pages.begin(), catalog_def_.pages.end());
  kept_chains.insert(kCatalogPage);
  std::set<uint32_t> dropped_ids;
  std::set<std::string> dropped_names;
  std::map<std::string, std::string> lost_system_tables;  // name -> why its catalog row's page was not taken
  std::vector<TableSalvage> tables;
  compact::Source source(*pager_, PageLayout::For(version_));
  for (const auto& entry : entries) {
    // Named copies rather than a structured binding: clang before 16 does
    // not let the lambda below capture a binding.
    const uint32_t page = entry.first;
    const std::string& name = entry.second;
    if (page == kCatalogPage || kept_pages.count(page) || dropped_ids.count(page)) continue;
    auto drop = [&](const std::string& why) {
      // The system tables every database has come back empty rather than
      // go (a database without them is no sound database).
      const auto& system = CoreSystemTables();
      const bool core = std::find(system.begin(), system.end(), name) != system.end();
      if (core && (page < 3 || page >= page_count_) && !lost_system_tables.count(name)) {
        // Its catalog row names no page of the file: the row goes, and the
        // table comes back from a definition that no row names (recognised
        // by its columns, so the name is free for it), or else empty on a
        // page of its own (below).
        lost_system_tables[name] = why;
        catalog_names.erase(name);
        dropped_ids.insert(page);
        kept_chains.insert(page);
        return;
      }
      if (core && page >= 3 && page < page_count_) {
        auto rebuilt = RebuildSystemTable(name, page);
        if (rebuilt.ok()) {
          TableSalvage t;
          t.def = std::move(rebuilt).value();
          t.rebuilt_empty = true;
          kept_pages.insert(page);
          kept_chains.insert(page);
          tables.push_back(std::move(t));
          result.rebuilt_tables.push_back({name, page, why});
          return;
        }
      }
      result.dropped_tables.push_back({name, page, why});
      dropped_ids.insert(page);
      dropped_names.insert(name);
      kept_chains.insert(page);  // not to be recovered under another name
    };
    if (page < 3 || page >= page_count_) {
      drop("its definition page " + std::to_string(page) + " is outside the file");
      continue;
    }
    auto def = ReadTableDefinition(*pager_, page, version_, header_.code_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
    // A table the repair cannot carry whole is no reason to drop it.
    if (!def.ok() && def.status().IsNotSupported()) return def.status().WithContext(path_ + ": table \"" + name + "\"");
    if (!def.ok()) {
      drop(def.status().message());
      continue;
    }
    // The writer reads the definition again for the parts it carries over.
    auto carried = source.ReadTable(page, AsciiView(name));
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok() && carried.status().IsNotSupported()) return carried.status();
    if (!carried.ok()) {
      drop(carried.status().message());
      continue;
    }
    TableSalvage t;
    t.def = std::move(def).value();
    t.def.name = name;
    kept_pages.insert(page);
    kept_chains.insert(t.def.pages.begin(), t.def.pages.end());
    tables.push_back(std::move(t));
  }
  // Where catalog rows are lost, the tables they named are looked for among
  // the definitions no catalog row names.
  for (const auto& system : CoreSystemTables()) {
    bool found = false;
    for (const auto& t : tables) found |= t.def.name == system;
    catalog_incomplete |= !found && !dropped_names.count(system);
  }
  if (catalog_incomplete) {
    // The catalog's own row, if lost, comes back first: its definition is
    // always page 2.
    bool listed = false;
    for (const auto& entry : entries) listed |= entry.first == kCatalogPage;
    if (!listed) result.recovered_tables.push_back({"MSysObjects", kCatalogPage, "the catalog's definition is page 2"});
    JET_RETURN_IF_ERROR(RecoverOrphans(kept_chains, catalog_names, tables, result));
    for (const auto& r : result.recovered_tables) kept_pages.insert(r.page);
  }
  // A system table every database has that no catalog row and no
  // surviving definition gives comes back empty on a page appended after
  // the file, with a catalog row of its own.
  std::vector<RecoveredTable> new_catalog_rows;
  uint32_t next_new_page = page_count_;
  for (const auto& system : CoreSystemTables()) {
    bool have = dropped_names.count(system) != 0;
    for (const auto& t : tables) have |= t.def.name == system;
    if (have) continue;
    auto rebuilt = RebuildSystemTable(system, next_new_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (!rebuilt.ok()) continue;  // the check of the repaired file will miss it
    TableSalvage t;
    t.def = std::move(rebuilt).value();
    t.rebuilt_empty = true;
    tables.push_back(std::move(t));
    auto lost = lost_system_tables.find(system);
    result.rebuilt_tables.push_back({system, next_new_page,
                                     lost != lost_system_tables.end() ? lost->second
                                                                      : "neither a catalog row nor a table definition of it is left"});
    new_catalog_rows.push_back({system, next_new_page, ""});
    ++next_new_page;
  }
  std::sort(tables.begin(), tables.end(), [](const TableSalvage& a, const TableSalvage& b) { return a.def.page < b.def.page; });

  std::vector<uint32_t> kept{kCatalogPage};
  for (const auto& t : tables) kept.push_back(t.def.page);
  std::map<uint32_t, std::string> kept_names{{kCatalogPage, catalog_def_.name}};
  std::map<uint32_t, std::vector<std::string>> complex_columns;
  for (const auto& t : tables) {
    kept_names[t.def.page] = t.def.name;
    for (const auto& c : t.def.columns)
      if (c.type() == ColumnType::kComplex) complex_columns[t.def.page].push_back(c.name);
  }
  const KeptTables kept_tables{dropped_ids, kept_names, complex_columns};
  JET_RETURN_IF_ERROR(ComplexColumnsStayFound(kept_tables, path_));
  JET_RETURN_IF_ERROR(sink_.Start(header_, kept));
  for (const auto& [page, bytes] : new_definitions_) JET_RETURN_IF_ERROR(sink_.NewDefinition(page, bytes));

  std::set<std::string> known_names;  // of the objects the repaired catalog lists
  for (const auto& n : catalog_names)
    if (!dropped_names.count(n)) known_names.insert(n);
  for (const auto& r : result.recovered_tables) known_names.insert(r.name);
  for (const auto& r : new_catalog_rows) known_names.insert(r.name);
  for (const auto& t : tables)
    if (std::any_of(t.def.columns.begin(), t.def.columns.end(), [](const ColumnDef& c) { return c.calculated(); }))
      calculated_tables_.insert(t.def.page);
  {
    TableSalvage catalog;
    catalog.def = catalog_def_;
    CatalogFilter filter(dropped_ids, i_id, i_type);
    auto recovered_rows = [&]() -> Status {
      for (const auto& r : result.recovered_tables) JET_RETURN_IF_ERROR(CatalogRowFor(r, model_row, sink_, catalog));
      for (const auto& r : new_catalog_rows) JET_RETURN_IF_ERROR(CatalogRowFor(r, model_row, sink_, catalog));
      return Status::OK();
    };
    JET_RETURN_IF_ERROR(SalvageTable(catalog, sink_, &filter, recovered_rows));
    result.tables.push_back(std::move(catalog));
  }
  for (auto& t : tables) {
    if (t.rebuilt_empty) {
      JET_RETURN_IF_ERROR(sink_.BeginTable(t.def));
      JET_RETURN_IF_ERROR(sink_.EndTable());
      result.tables.push_back(std::move(t));
      continue;
    }
    // Permissions, navigation-pane entries and complex columns of a table
    // that is not kept.
    std::unique_ptr<RowFilter> filter = ObjectIdFilterFor(t.def, kept_tables, path_);
    if (t.def.name == "MSysRelationships")
      filter = std::make_unique<RelationshipsFilter>(dropped_names, known_names, ColumnIndex(t.def, "szObject"),
                                                     ColumnIndex(t.def, "szReferencedObject"));
    JET_RETURN_IF_ERROR(SalvageTable(t, sink_, filter.get()));
    if (filter) JET_RETURN_IF_ERROR(filter->problem());
    result.tables.push_back(std::move(t));
  }
  return result;
}

Result<SalvageResult> SalvageDatabase(const RandomAccessFile& file, const std::string& path, SalvageSink& sink,
                                      uint64_t long_values_whole_up_to) {
  Salvager s(file, path, sink, long_values_whole_up_to);
  return s.Run();
}

}  // namespace jet::salvage
