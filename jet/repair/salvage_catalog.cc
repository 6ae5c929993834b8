// The salvage's catalog work: the catalog's definition written anew where
// it is lost, tables whose catalog row is lost recovered, system tables
// rebuilt empty, and the catalog and relationship rows of what is kept.

#include "jet/repair/salvager.h"

namespace jet::salvage {

namespace {

class CountRows final : public SalvageSink {
 public:
  Status Start(const HeaderInfo&, const std::vector<uint32_t>&) override { return Status::OK(); }
  Status BeginTable(const TableDef&) override { return Status::OK(); }
  Status RestartTable() override { return Status::OK(); }
  Status Row(const SalvagedRow&) override { return Status::OK(); }
  Status EndTable() override { return Status::OK(); }
};

int64_t IntValue(const std::vector<Value>& values, int column) {
  if (column < 0) return 0;
  const int64_t* v = std::get_if<int64_t>(&values[static_cast<size_t>(column)]);
  return v ? *v : 0;
}

std::string TextValue(const std::vector<Value>& values, int column) {
  if (column < 0) return {};
  const auto* v = std::get_if<std::u16string>(&values[static_cast<size_t>(column)]);
  return v ? Utf16ToUtf8(*v) : std::string();
}

// What a definition tells about its table, for naming it.
TableShape ShapeOf(const TableDef& def) {
  TableShape shape;
  shape.page = def.page;
  for (const auto& c : def.columns) {
    shape.columns.push_back(c.name);
    shape.types.push_back(c.type_code);
  }
  for (const auto& li : def.indexes) {
    if (li.related_index == -1 || li.real_index >= def.real_indexes.size()) continue;
    const auto& columns = def.real_indexes[li.real_index].columns;
    if (columns.size() != 1) continue;
    if (const ColumnDef* c = def.ColumnByNumber(columns[0].column_number)) shape.links.emplace_back(c->name, li.related_table_page);
  }
  return shape;
}

// UTF-8 (as the catalog's names are kept here) back to the UTF-16 of a
// Text value.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace

int ColumnIndex(const TableDef& def, const char* name) {
  const ColumnDef* c = def.FindColumn(name);
  return c ? static_cast<int>(c - def.columns.data()) : -1;
}

Status CatalogEntries::Row(const SalvagedRow& row) {
  const std::string name = TextValue(row.values, i_name_);
  names.insert(name);
  if ((IntValue(row.values, i_type_) & 0x7FFF) != kObjectTypeTable) return Status::OK();
  entries.emplace_back(static_cast<uint32_t>(IntValue(row.values, i_id_)) & 0x00FFFFFFu, name);
  const bool user = (static_cast<uint32_t>(IntValue(row.values, i_flags_)) & 0x80000002u) == 0;
  if (table_row.empty() || (user && !user_row_)) {
    table_row = row.values;
    user_row_ = user;
  }
  return Status::OK();
}

Status RelationshipRows::Row(const SalvagedRow& row) {
  rows.push_back({TextValue(row.values, at_[0]), TextValue(row.values, at_[1]), TextValue(row.values, at_[2]),
                  TextValue(row.values, at_[3])});
  return Status::OK();
}

// A definition whose columns share a number or a variable slot is damaged
// (a changed byte there makes every row read differently), and no other
// reader could read the table kept with it. So is a type code Jet 3 and
// Jet 4 never write, in their files. In an ACE file, a type code the engine
// does not know is no damage (later versions of Access write new ones): its
// cells are kept as stored where the definition says where they lie; where
// it cannot (a variable column without a length, perhaps pointing at long
// values) the repair is refused rather than guessed at.
Result<TableDef> WithKnownColumnTypes(TableDef def, bool ace) {
  const std::string where = "table definition page " + std::to_string(def.page) + ": column \"";
  std::set<uint16_t> numbers, slots;
  for (const auto& c : def.columns) {
    const uint8_t t = c.type_code;
    if (!ace && !IsWrittenColumnType(t, ace))
      return Status::Corruption(where + c.name + "\" has type code " + std::to_string(t) + ", which Jet does not use");
    if (std::string why = OpaqueStorageRefusal(c); !why.empty())
      return Status::NotSupported("table definition page " + std::to_string(def.page) + ": " + why);
    if (!numbers.insert(c.number).second)
      return Status::Corruption(where + c.name + "\" has the number " + std::to_string(c.number) + " of another column");
    if (!c.is_fixed() && !slots.insert(c.var_index).second)
      return Status::Corruption(where + c.name + "\" has the variable slot " + std::to_string(c.var_index) +
                                " of another column");
  }
  return def;
}

bool CatalogFilter::Removes(const SalvagedRow& r) {
  if ((IntValue(r.values, i_type_) & 0x7FFF) != kObjectTypeTable) return false;
  uint32_t page = static_cast<uint32_t>(IntValue(r.values, i_id_)) & 0x00FFFFFFu;
  if (dropped_.count(page)) return true;
  return !listed_.insert(page).second;
}

bool RelationshipsFilter::Removes(const SalvagedRow& r) {
  for (int at : {i_object_, i_referenced_}) {
    const std::string name = TextValue(r.values, at);
    if (dropped_.count(name) || !known_.count(name)) return true;
  }
  return false;
}

Status Salvager::RebuildCatalogDefinition(const std::string& lost, const TableDef* old) {
  const std::string where = path_ + ": the catalog's definition (MSysObjects, page 2) is lost (" + lost + ")";
  JET_RETURN_IF_ERROR(ScanOwners());
  JET_RETURN_IF_ERROR(ScanFreePages());
  // Without the lost definition's usage map, the catalog's rows are those
  // on its data pages that the database does not count as free (Jet leaves
  // freed pages with their old owner and rows); without the map of free
  // pages they cannot be told apart.
  uint64_t live_rows = 0;
  if (!old) {
    if (!free_known_)
      return Status::Corruption(where + ", and the database's map of free pages does not read: the catalog's data "
                                "pages cannot be told from pages Jet freed");
    auto owned = owned_by_.find(kCatalogPage);
    if (owned != owned_by_.end())
      for (uint32_t p : owned->second) {
        if (std::binary_search(free_pages_.begin(), free_pages_.end(), p)) continue;
        JET_ASSIGN_OR_RETURN(auto page, row_pager_->Read(p));
        live_rows += CountLive(page, p, {}).live;
      }
  }
  // Each of Jet's layouts is tried on the catalog's rows: one fits when
  // every row decodes with it; of those that fit, the one that decodes the
  // most rows, then the most columns, is taken.
  struct Fit {
    TableDef def;
    std::vector<uint8_t> bytes;
    uint64_t rows = 0;
  };
  std::optional<Fit> best;
  std::string misfits;
  for (const writer::NewTable& layout : CatalogLayouts(version_)) {
    auto bytes = BuildCatalogDefinition(header_, layout);
    if (!bytes.ok()) return bytes.status().WithContext(where);
    auto parsed = ParseTableDef(*bytes, version_, header_.code_page, where);
    if (parsed.ok()) parsed = WithKnownColumnTypes(std::move(parsed).value(), header_.ace());
    if (!parsed.ok()) return parsed.status();
    TableSalvage trial;
    trial.def = std::move(parsed).value();
    trial.def.page = kCatalogPage;
    trial.def.pages = {kCatalogPage};
    trial.def.name = "MSysObjects";
    if (old) {
      trial.def.used_pages = old->used_pages;
      trial.def.free_pages = old->free_pages;
      trial.def.row_count = old->row_count;
    } else {
      trial.def.row_count = static_cast<uint32_t>(std::min<uint64_t>(live_rows, UINT32_MAX));
    }
    CountRows count;
    Status tried = SalvageTable(trial, count, nullptr);
    key_columns_of_ = nullptr;  // the trial's definition goes
    JET_RETURN_IF_ERROR(tried);
    // A read that failed is no row that does not decode.
    if (!ReadFailure().ok()) return ReadFailure();
    if (trial.rows_kept == 0 || trial.dropped_rows != 0) {
      misfits += (misfits.empty() ? "" : "; ") + std::to_string(trial.def.columns.size()) + " columns: " +
                 std::to_string(trial.rows_kept) + " rows decode, " + std::to_string(trial.dropped_rows) + " do not";
      continue;
    }
    if (!best || trial.rows_kept > best->rows ||
        (trial.rows_kept == best->rows && trial.def.columns.size() > best->def.columns.size())) {
      TableDef chosen = trial.def;
      // The rows are found as for any table: through the lost definition's
      // map where it parsed, else on the pages found above.
      best = Fit{std::move(chosen), std::move(bytes).value(), trial.rows_kept};
    }
  }
  if (!best)
    return Status::Corruption(where + ", and none of Jet's layouts of it decodes every row of the catalog's data pages (" +
                              (misfits.empty() ? std::string("no layout known") : misfits) + ")");
  catalog_def_ = std::move(best->def);
  new_definitions_[kCatalogPage] = std::move(best->bytes);
  catalog_lost_ = lost;
  return Status::OK();
}

Result<std::vector<uint8_t>> Salvager::CatalogDefinitionBytes() {
  auto rebuilt = new_definitions_.find(kCatalogPage);
  if (rebuilt != new_definitions_.end()) return rebuilt->second;
  std::vector<uint32_t> pages;
  return ReadTableDefBytes(*pager_, kCatalogPage, pages);
}

Status Salvager::RecoverOrphans(const std::set<uint32_t>& kept_chains, const std::set<std::string>& catalog_names,
                                std::vector<TableSalvage>& tables, SalvageResult& result) {
  JET_RETURN_IF_ERROR(ScanOwners());
  JET_RETURN_IF_ERROR(ScanFreePages());
  // Jet leaves the definition of a deleted table behind on a freed page:
  // without the map of free pages a lost table cannot be told from one
  // deleted long ago.
  std::vector<uint32_t> heads;
  for (uint32_t p : definition_pages_)
    if (p > kCatalogPage && !kept_chains.count(p)) heads.push_back(p);
  if (heads.empty()) return Status::OK();
  if (!free_known_) {
    result.notes.push_back(std::to_string(heads.size()) +
                           " table definition pages that no catalog row names were left out: the database's map of "
                           "free pages does not read, so they cannot be told from tables deleted long ago");
    return Status::OK();
  }
  compact::Source source(*pager_, PageLayout::For(version_));
  std::map<uint32_t, TableDef> parsed;
  std::set<uint32_t> continued;  // pages that continue another definition
  for (uint32_t p : heads) {
    if (std::binary_search(free_pages_.begin(), free_pages_.end(), p)) continue;
    auto def = ReadTableDefinition(*pager_, p, version_, header_.code_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
    if (!def.ok()) continue;
    auto carried = source.ReadTable(p, "recovered table");
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok()) continue;
    for (size_t k = 1; k < def->pages.size(); ++k) continued.insert(def->pages[k]);
    parsed.emplace(p, std::move(def).value());
  }
  // A definition whose usage map is another table's is a copy (two tables
  // would share their rows): the table the catalog names wins, and of two
  // copies neither is taken.
  std::map<uint32_t, int> map_users;  // stored pointer of the usage map row -> definitions naming it
  for (const auto& t : tables) map_users[t.def.used_pages.ToStored()] += 2;
  for (const auto& [p, def] : parsed)
    if (!continued.count(p)) ++map_users[def.used_pages.ToStored()];
  std::vector<TableShape> orphans;
  std::vector<uint32_t> copies;
  for (const auto& [p, def] : parsed) {
    if (continued.count(p)) continue;
    if (map_users[def.used_pages.ToStored()] > 1) {
      copies.push_back(p);
      continue;
    }
    orphans.push_back(ShapeOf(def));
  }
  if (!copies.empty())
    result.notes.push_back(std::to_string(copies.size()) + " table definitions that no catalog row names (the first on page " +
                           std::to_string(copies.front()) +
                           ") share their usage map with another table's: copies, left out");
  if (orphans.empty()) return Status::OK();

  std::map<std::string, TableShape> known;
  for (const auto& n : catalog_names) known[n];
  for (const auto& t : tables) known[t.def.name] = ShapeOf(t.def);
  // Relationship rows name tables with their columns.
  std::vector<Relationship> relationships;
  {
    const TableDef* rel = nullptr;
    for (const auto& t : tables)
      if (t.def.name == "MSysRelationships") rel = &t.def;
    if (!rel)
      for (const auto& o : orphans)
        if (HasSystemTableColumns("MSysRelationships", o)) {
          rel = &parsed.at(o.page);
          break;
        }
    if (rel) {
      TableSalvage read;
      read.def = *rel;
      read.def.name = "MSysRelationships";
      RelationshipRows rows(read.def);
      JET_RETURN_IF_ERROR(SalvageTable(read, rows, nullptr));
      relationships = std::move(rows.rows);
    }
  }
  for (const auto& n : NameRecoveredTables(orphans, known, relationships)) {
    TableSalvage t;
    t.def = std::move(parsed.at(n.page));
    t.def.name = n.name;
    tables.push_back(std::move(t));
    result.recovered_tables.push_back({n.name, n.page, n.evidence});
  }
  return Status::OK();
}

Result<TableDef> Salvager::RebuildSystemTable(const std::string& name, uint32_t page) {
  const std::string where = path_ + ": system table \"" + name + "\" rebuilt on page " + std::to_string(page);
  auto shape = writer::StandardSystemTable(version_, name);
  if (!shape) return Status::NotSupported(where + ": no standard layout");
  // The catalog's own definition (which read) gives the bytes this writer
  // has no opinion on, as Jet wrote them in this file.
  const PageLayout layout = PageLayout::For(version_);
  auto catalog_bytes = CatalogDefinitionBytes();
  if (!ReadFailure().ok()) return ReadFailure();
  if (!catalog_bytes.ok()) return catalog_bytes.status().WithContext(where);
  auto tpl = writer::TemplateFrom(layout, *catalog_bytes, catalog_def_);
  if (!tpl.ok()) return tpl.status().WithContext(where);
  auto bytes = writer::BuildTableDefPage(layout, *tpl, *shape);
  if (!bytes.ok()) return bytes.status().WithContext(where);
  JET_ASSIGN_OR_RETURN(TableDef def, ParseTableDef(*bytes, version_, header_.code_page, where));
  def.page = page;
  def.pages = {page};
  def.name = name;
  new_definitions_[page] = std::move(bytes).value();
  return def;
}

Status Salvager::CatalogRowFor(const RecoveredTable& table, std::vector<Value> model, SalvageSink& sink,
                               TableSalvage& catalog) {
  // The Tables container every table row hangs under.
  constexpr int64_t kTablesContainerId = 0x0F000001;
  const TableDef& cdef = catalog_def_;
  model.resize(cdef.columns.size());
  for (size_t i = 0; i < cdef.columns.size(); ++i)
    if (cdef.columns[i].is_long_value()) model[i] = std::monostate{};  // properties of another table
  auto set = [&](const char* name, Value v) {
    if (const ColumnDef* c = cdef.FindColumn(name)) model[static_cast<size_t>(c - cdef.columns.data())] = std::move(v);
  };
  const auto& system = CoreSystemTables();
  const bool core = std::find(system.begin(), system.end(), table.name) != system.end();
  // Jet's own tables carry the flag of a system object; Access's (MSys...
  // beyond the core) the one Access gives them.
  constexpr int64_t kAccessSystemObject = 2;
  const int64_t flags = core || table.page == kCatalogPage ? int64_t{INT32_MIN}
                        : table.name.starts_with("MSys")  ? kAccessSystemObject
                                                          : 0;
  set("Id", int64_t{table.page});
  set("ParentId", kTablesContainerId);
  set("Name", Utf8ToUtf16(table.name));
  set("Type", int64_t{kObjectTypeTable});
  set("Flags", flags);
  SalvagedRow row;
  auto bytes = writer::EncodeRow(cdef, model, nullptr, header_.code_page);
  if (!bytes.ok()) {
    // A model row that does not encode again (a value of a kind the writer
    // does not write) gives way to one with the essentials only.
    std::vector<Value> bare(cdef.columns.size());
    model.swap(bare);
    set("Id", int64_t{table.page});
    set("ParentId", kTablesContainerId);
    set("Name", Utf8ToUtf16(table.name));
    set("Type", int64_t{kObjectTypeTable});
    set("Flags", flags);
    bytes = writer::EncodeRow(cdef, model, nullptr, header_.code_page);
  }
  if (!bytes.ok()) return bytes.status().WithContext(path_ + ": the catalog row of recovered table \"" + table.name + "\"");
  row.bytes = std::move(bytes).value();
  row.values = std::move(model);
  ++catalog.rows_kept;
  return sink.Row(row);
}

}  // namespace jet::salvage
