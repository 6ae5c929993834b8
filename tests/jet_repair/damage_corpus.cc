/*
 * Builds the damage corpus: from one fixture, a set of damaged copies with one kind of damage each
 * and a record of what it hit. `Survey` first reads the sound file through the reader to learn the
 * page size and which pages hold user data, definitions, indexes, long values, usage maps and
 * catalog rows. `Damager` then makes each case from a fresh copy of the cleared original, drawing
 * pages and bytes from one generator seeded by the fixture name and seed. Flags are settled across
 * all cases, then every case is encrypted if a key applies. `RealWorldFixtures` lists the
 * real-world databases the reader can open.
 */
#include "tests/jet_repair/damage_corpus.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "jet/read/database.h"
#include "jet/io/mem_env.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/encrypted_image.h"

namespace repairtest {
namespace {

// Little-endian readers and writer over the raw file bytes; the caller keeps `at` plus the width
// inside the vector.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What a fixture's pages are, found with the reader on the sound file.
struct PageMap {
  // Zero means the reader could not open the file, and `All` then makes no case.
  uint32_t page_size = 0;
  uint32_t pages = 0;
  // The first row offset entry follows this two-byte count, so `All` uses `row_table + 2` as the
  // start of the offset table.
  uint32_t row_table = 0;  // offset of the row count in data pages
  // Filled in ascending page order by the page scan (`user_data`, `index`, `long_value`), so
  // `binary_search` can be used on those lists.
  std::vector<uint32_t> user_data, user_defs, index, long_value;
  // The definitions of MSysACEs, MSysQueries and MSysRelationships.
  std::vector<std::pair<std::string, uint32_t>> core_system_defs;
  std::map<uint32_t, std::vector<uint32_t>> pages_of_table;  // definition page -> its definition and data pages
  std::map<uint32_t, std::set<uint32_t>> vital_pages_of_table;  // its definition pages and the pages of its catalog row
  // Page and row index of a table's usage map row, taken from its definition.
  struct MapRow { uint32_t page, row; };
  std::vector<MapRow> user_maps;
  std::vector<uint32_t> catalog_data;  // data pages of MSysObjects
  // Data pages of user tables that keep freed pages naming them (live
  // pages: in the table's usage map).
  std::vector<uint32_t> live_beside_stale;
};

// Opens the bytes in a memory environment, walks the catalog's tables through the reader, then
// scans raw pages by their type byte. If the open fails, it returns the default map with
// `page_size` 0.
PageMap Survey(const std::vector<uint8_t>& bytes) {
  PageMap m;
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return m;
  m.page_size = (*db)->page_size();
  m.pages = static_cast<uint32_t>(bytes.size() / m.page_size);
  // Jet3 pages keep the row count at offset 8, later versions at 12.
  m.row_table = (*db)->version() == jet::JetVersion::kJet3 ? 8 : 12;
  std::set<uint32_t> user;
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    auto& mine = m.pages_of_table[def->page];
    mine = def->pages;
    // Only these three system tables get a "definition zeroed" case of their own.
    if (e.name == "MSysACEs" || e.name == "MSysQueries" || e.name == "MSysRelationships") m.core_system_defs.emplace_back(e.name, def->page);
    if (!e.is_system()) {
      user.insert(def->page);
      m.user_defs.push_back(def->page);
      m.user_maps.push_back({def->used_pages.page, def->used_pages.row});
    }
  }
  std::map<uint32_t, std::vector<uint32_t>> mapped;  // table -> the data pages its usage map names
  // Collects the data pages each user table's usage map names, for the stale-page test below.
  for (uint32_t table : user) {
    auto def = (*db)->ReadTableDef(table);
    if (!def.ok()) continue;
    auto map = (*db)->ReadUsageMap(def->used_pages, "survey");
    if (map.ok()) mapped[table] = map->pages();
  }
  // The catalog row of a table is as vital to it as its definition.
  auto cursor = (*db)->OpenRows((*db)->catalog_def());
  const jet::ColumnDef* id = (*db)->catalog_def().FindColumn("Id");
  if (cursor.ok() && id) {
    // Index of the Id column among the catalog columns; row values use the same order.
    const size_t at = static_cast<size_t>(id - (*db)->catalog_def().columns.data());
    while (true) {
      auto more = (*cursor)->Next();
      if (!more.ok() || !*more) break;
      const auto* v = std::get_if<int64_t>(&(*cursor)->row().values[at]);
      if (!v) continue;
      auto& vital = m.vital_pages_of_table[static_cast<uint32_t>(*v) & 0x00FFFFFFu];
      vital.insert((*cursor)->row().pointer.page);
      vital.insert((*cursor)->row().data_pointer.page);
    }
  }
  for (const auto& [table, pages] : m.pages_of_table) m.vital_pages_of_table[table].insert(pages.begin(), pages.end());
  // Starts past the first three pages, which include the catalog definition on page 2. Data pages
  // carry their owner's definition page at bytes 4 to 7.
  for (uint32_t p = 3; p < m.pages; ++p) {
    const uint8_t* page = bytes.data() + static_cast<size_t>(p) * m.page_size;
    if (page[0] == 0x03 || page[0] == 0x04) m.index.push_back(p);
    if (page[0] != 0x01) continue;
    uint32_t owner = page[4] | (page[5] << 8) | (page[6] << 16) | (static_cast<uint32_t>(page[7]) << 24);
    // A long value page carries the literal `LVAL` where other data pages carry the owner.
    if (std::equal(page + 4, page + 8, "LVAL")) m.long_value.push_back(p);
    if (m.pages_of_table.count(owner)) m.pages_of_table[owner].push_back(p);
    if (user.count(owner)) m.user_data.push_back(p);
    // Owner 2 is the catalog definition page, so these are rows of MSysObjects.
    if (owner == 2) m.catalog_data.push_back(p);
  }
  // Tables with data pages outside their map (freed, with old rows).
  for (const auto& [table, in_map] : mapped) {
    bool stale = false;
    for (uint32_t p : m.user_data) {
      const uint8_t* page = bytes.data() + static_cast<size_t>(p) * m.page_size;
      const uint32_t owner = page[4] | (page[5] << 8) | (page[6] << 16) | (static_cast<uint32_t>(page[7]) << 24);
      stale |= owner == table && !std::binary_search(in_map.begin(), in_map.end(), p);
    }
    if (!stale) continue;
    for (uint32_t p : in_map)
      if (std::binary_search(m.user_data.begin(), m.user_data.end(), p)) m.live_beside_stale.push_back(p);
  }
  return m;
}

// The fixture's bytes in the clear (an encrypted one decrypted, its stored
// key 0), and the key it was encrypted with.
std::vector<uint8_t> ClearFixture(const std::string& fixture, uint32_t* key) {
  std::vector<uint8_t> bytes = FixtureBytes(fixture);
  *key = qdltest::DecryptImage(bytes);
  return bytes;
}

class Damager {
 public:
  // Damage is made in the clear; an encrypted fixture's cases, and every
  // case when `encrypt_with` is set, are encrypted afterwards, so that the
  // damage is real damage to an encrypted database and not noise.
  Damager(const std::string& fixture, uint32_t seed, uint32_t encrypt_with)
      : fixture_(fixture), original_(ClearFixture(fixture, &key_)), map_(Survey(original_)),
        rng_(static_cast<uint32_t>(std::hash<std::string>{}(fixture)) ^ (seed * 0x9E3779B9u)) {
    // A clear fixture is encrypted only on request; `encrypted_copy_` then marks the names.
    if (key_ == 0 && encrypt_with != 0) {
      key_ = encrypt_with;
      encrypted_copy_ = true;
    }
  }

  std::vector<DamageCase> All();

 private:
  size_t PageAt(uint32_t p) const { return static_cast<size_t>(p) * map_.page_size; }
  // The caller must pass a non-empty list, because `from.size() - 1` would wrap on empty.
  uint32_t Pick(const std::vector<uint32_t>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
  }
  uint32_t Between(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }
  void Flip(std::vector<uint8_t>& b, size_t from, size_t to, int count) {
    // Each XOR uses a value from 1 to 255, so it changes the byte it hits, though one byte may be
    // hit twice and restored.
    for (int i = 0; i < count; ++i) b[Between(static_cast<uint32_t>(from), static_cast<uint32_t>(to - 1))] ^= static_cast<uint8_t>(Between(1, 255));
  }
  // Every case starts from the undamaged clear bytes, so damage never accumulates between cases.
  DamageCase Case(const std::string& what) {
    DamageCase c;
    c.name = fixture_ + ": " + what;
    c.fixture = fixture_;
    c.bytes = original_;
    return c;
  }
  // The pages of the tables whose definition or data lies on `pages`.
  void TouchTablesOn(DamageCase& c) {
    std::set<uint32_t> more;
    for (const auto& [table, vital] : map_.vital_pages_of_table) {
      bool hit = false;
      for (uint32_t p : vital) hit |= c.touched.count(p) != 0;
      if (hit) {
        const auto& pages = map_.pages_of_table[table];
        more.insert(pages.begin(), pages.end());
      }
    }
    c.touched.insert(more.begin(), more.end());
  }
  // LVAL rows that continue a chain: (page, row offset entry index).
  std::vector<std::pair<uint32_t, uint32_t>> ChainPieces() const;

  std::string fixture_;
  uint32_t key_ = 0;
  bool encrypted_copy_ = false;
  std::vector<uint8_t> original_;
  PageMap map_;
  std::mt19937 rng_;
};

// Finds long value rows whose first four bytes link to another long value page. The pointer keeps
// the page in the high 24 bits and the row in the low 8.
std::vector<std::pair<uint32_t, uint32_t>> Damager::ChainPieces() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t p : map_.long_value) {
    size_t at = PageAt(p);
    uint32_t rows = U16(original_, at + map_.row_table);
    // Only the first 256 entries are read, because the row part of a link is one byte.
    for (uint32_t r = 0; r < rows && r < 256; ++r) {
      uint16_t raw = U16(original_, at + map_.row_table + 2 + 2 * r);
      // Entries with either of the two top bits set are skipped; the low 13 bits give the row's
      // start.
      if (raw & 0xC000) continue;
      uint32_t start = raw & 0x1FFF;
      // Skips rows too near the page end to hold a four-byte link.
      if (start + 4 > map_.page_size) continue;
      uint32_t next = U32(original_, at + start);
      uint32_t next_page = next >> 8;
      if (next != 0 && next_page < map_.pages && std::binary_search(map_.long_value.begin(), map_.long_value.end(), next_page))
        out.emplace_back(p, r);
    }
  }
  return out;
}

std::vector<DamageCase> Damager::All() {
  std::vector<DamageCase> out;
  if (map_.page_size == 0) return out;
  const uint32_t ps = map_.page_size;
  // Start of the row offset table, e.g. 14 on Jet4 pages.
  const uint32_t header = map_.row_table + 2;

  if (!map_.user_data.empty()) {
    auto c = Case("bytes flipped in a data page");
    uint32_t p = Pick(map_.user_data);
    // Flipping starts after the offset table's first entry, so page type, owner and row count stay
    // intact; the row data changes.
    Flip(c.bytes, PageAt(p) + header, PageAt(p) + ps, 24);
    c.touched.insert(p);
    c.values_may_change = true;
    out.push_back(std::move(c));

    c = Case("data page zeroed");
    p = Pick(map_.user_data);
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    c.touched.insert(p);
    out.push_back(std::move(c));

    c = Case("row offset table broken");
    p = Pick(map_.user_data);
    uint32_t rows = U16(c.bytes, PageAt(p) + map_.row_table);
    if (rows > 0) {
      // Picks an entry among the first 200. The new value is below 0x2000, so it stays an in-page
      // offset with no flag bits.
      size_t entry = PageAt(p) + header + 2 * Between(0, std::min<uint32_t>(rows, 200) - 1);
      c.bytes[entry] = static_cast<uint8_t>(Between(0, 255));
      c.bytes[entry + 1] = static_cast<uint8_t>(Between(0, 0x1F));
      c.touched.insert(p);
      c.values_may_change = true;
      out.push_back(std::move(c));
    }
    if (map_.user_data.size() >= 2) {
      c = Case("two data pages swapped");
      uint32_t a = Pick(map_.user_data), b = Pick(map_.user_data);
      // Retries a few times for a second distinct page, and drops the case if none is found.
      for (int tries = 0; a == b && tries < 8; ++tries) b = Pick(map_.user_data);
      if (a != b) {
        std::swap_ranges(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(a)),
                         c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(a) + ps),
                         c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(b)));
        c.touched.insert(a);
        c.touched.insert(b);
        out.push_back(std::move(c));
      }
    }
    if (!map_.live_beside_stale.empty()) {
      c = Case("live data page of a table with freed pages zeroed");
      p = Pick(map_.live_beside_stale);
      std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
      c.touched.insert(p);
      out.push_back(std::move(c));
    }
    c = Case("row count of a data page too large");
    p = Pick(map_.user_data);
    // Sets the count to 0x7FFF.
    c.bytes[PageAt(p) + map_.row_table] = 0xFF;
    c.bytes[PageAt(p) + map_.row_table + 1] = 0x7F;
    c.touched.insert(p);
    c.values_may_change = true;  // the slots past the old count point anywhere
    out.push_back(std::move(c));
  }
  if (!map_.catalog_data.empty()) {
    auto c = Case("catalog data page zeroed");
    uint32_t p = Pick(map_.catalog_data);
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    c.touched.insert(p);
    TouchTablesOn(c);
    out.push_back(std::move(c));
  }
  if (!map_.long_value.empty()) {
    auto c = Case("long value page zeroed");
    uint32_t p = Pick(map_.long_value);
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    c.touched.insert(p);
    c.long_values_may_change = true;
    out.push_back(std::move(c));
  }
  if (!map_.index.empty()) {
    auto c = Case("index page zeroed");
    uint32_t p = Pick(map_.index);
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    // Nothing is marked touched, so every row is expected to survive losing an index page.
    out.push_back(std::move(c));
  }
  if (!map_.user_defs.empty()) {
    auto c = Case("bytes flipped in a table definition");
    uint32_t p = Pick(map_.user_defs);
    Flip(c.bytes, PageAt(p) + 8, PageAt(p) + ps, 12);
    c.touched.insert(p);
    TouchTablesOn(c);
    c.values_may_change = true;  // a column's offset or type may change
    out.push_back(std::move(c));

    c = Case("table definition zeroed");
    p = Pick(map_.user_defs);
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    c.touched.insert(p);
    TouchTablesOn(c);
    out.push_back(std::move(c));
  }
  if (!map_.index.empty()) {
    auto c = Case("bytes flipped in an index page");
    uint32_t p = Pick(map_.index);
    Flip(c.bytes, PageAt(p) + 8, PageAt(p) + ps, 24);
    out.push_back(std::move(c));

    c = Case("every index page destroyed");
    for (uint32_t q : map_.index)
      for (uint32_t i = 0; i < ps; ++i) c.bytes[PageAt(q) + i] = static_cast<uint8_t>(Between(0, 255));
    out.push_back(std::move(c));
  }
  if (!map_.long_value.empty()) {
    auto c = Case("bytes flipped in a long value page");
    uint32_t p = Pick(map_.long_value);
    Flip(c.bytes, PageAt(p) + header, PageAt(p) + ps, 24);
    c.touched.insert(p);
    c.long_values_may_change = c.long_value_bytes_changed = true;
    out.push_back(std::move(c));
  }
  auto pieces = ChainPieces();
  if (!pieces.empty()) {
    for (bool loop : {false, true}) {
      auto c = Case(loop ? "long value chain made into a loop" : "long value chain cut");
      auto [p, r] = pieces[Between(0, static_cast<uint32_t>(pieces.size() - 1))];
      // Rows are unchanged in this fresh copy, so the offset read matches what `ChainPieces` saw.
      size_t start = U16(c.bytes, PageAt(p) + header + 2 * r) & 0x1FFF;
      // A loop points the row at itself, e.g. page 7 row 2 gives 0x702; a cut writes 0, which ends
      // the chain.
      Put32(c.bytes, PageAt(p) + start, loop ? ((p << 8) | r) : 0);
      c.long_values_may_change = true;
      out.push_back(std::move(c));
    }
  }
  if (!map_.user_maps.empty()) {
    auto c = Case("bytes flipped in a table's usage map");
    auto m = map_.user_maps[Between(0, static_cast<uint32_t>(map_.user_maps.size() - 1))];
    size_t at = PageAt(m.page);
    uint32_t rows = U16(c.bytes, at + map_.row_table);
    if (m.row < rows) {
      uint32_t start = U16(c.bytes, at + header + 2 * m.row) & 0x1FFF;
      // Rows are packed from the page end downward, so a row ends where the previous entry's row
      // starts. Row 0 ends at the page end.
      uint32_t end = m.row == 0 ? ps : U16(c.bytes, at + header + 2 * (m.row - 1)) & 0x1FFF;
      if (start < end && end <= ps) {
        Flip(c.bytes, at + start, at + end, 4);
        out.push_back(std::move(c));
      }
    }
    c = Case("usage map page zeroed");
    // Zeroes the whole page holding the map chosen above, with no page marked touched.
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(m.page)), ps, 0);
    out.push_back(std::move(c));
  }
  {
    // Keeps at least half the pages and at least three. With 10 pages, `keep` falls in 5 to 9 and
    // pages from `keep` onward are lost.
    uint32_t keep = Between(map_.pages / 2 > 3 ? map_.pages / 2 : 3, map_.pages - 1);
    auto c = Case("file cut at a page boundary");
    c.bytes.resize(PageAt(keep));
    for (uint32_t p = keep; p < map_.pages; ++p) c.touched.insert(p);
    TouchTablesOn(c);
    c.long_values_may_change = true;
    out.push_back(std::move(c));

    c = Case("file cut in the middle of a page");
    // Leaves a partial page, e.g. 1027 bytes of page `keep` when the page size is 2048.
    c.bytes.resize(PageAt(keep) + ps / 2 + 3);
    for (uint32_t p = keep; p < map_.pages; ++p) c.touched.insert(p);
    TouchTablesOn(c);
    c.long_values_may_change = true;
    out.push_back(std::move(c));

    c = Case("garbage appended");
    // Appends one and a half pages of random bytes, e.g. 6144 bytes on 4096-byte pages.
    for (uint32_t i = 0; i < ps + ps / 2; ++i) c.bytes.push_back(static_cast<uint8_t>(Between(0, 255)));
    out.push_back(std::move(c));
  }
  {
    auto c = Case("header page zeroed");
    std::fill_n(c.bytes.begin(), ps, 0);
    // With its header page zeroed, the file is expected to be beyond repair.
    c.may_fail = c.must_fail = true;
    out.push_back(std::move(c));

    // The catalog's definition is Jet's own: it comes back in Jet's layout,
    // the catalog's rows with it.
    c = Case("catalog definition zeroed");
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(2)), ps, 0);
    c.touched.insert(2);
    out.push_back(std::move(c));

    c = Case("bytes flipped in the catalog definition");
    Flip(c.bytes, PageAt(2) + 8, PageAt(2) + ps, 8);
    c.may_fail = true;
    c.values_may_change = true;
    // Damage to the catalog definition can shift any column, so every page is marked touched.
    for (uint32_t p = 0; p < map_.pages; ++p) c.touched.insert(p);
    out.push_back(std::move(c));
  }
  // Each system table every database has, its definition lost: it comes
  // back empty, in Jet's own layout.
  for (const auto& [name, p] : map_.core_system_defs) {
    auto c = Case("definition of " + name + " zeroed");
    std::fill_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(PageAt(p)), ps, 0);
    c.touched.insert(p);
    TouchTablesOn(c);
    out.push_back(std::move(c));
  }
  // Without the catalog's rows there is no table left to save.
  const auto& catalog = map_.pages_of_table[2];
  for (auto& c : out)
    for (uint32_t p : catalog)
      if (c.touched.count(p)) c.may_fail = true;
  // ... but the tables whose rows the catalog lost are still found by their
  // definitions.
  for (auto& c : out)
    if (c.name.ends_with("catalog data page zeroed")) c.may_fail = false;
  if (key_ != 0)
    for (auto& c : out) {
      // Encryption comes last, after all damage, including the zeroed header case.
      qdltest::EncryptImage(c.bytes, key_, map_.page_size);  // the header may be damaged
      if (encrypted_copy_) c.name += " (encrypted)";
    }
  return out;
}

}  // namespace

// Keeps only the `.mdb` files the reader opens. A missing folder sets `ec`, which leaves the list
// empty.
std::vector<std::string> RealWorldFixtures() {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(QDL_FIXTURES_DIR) / "realworld", ec)) {
    if (e.path().extension() != ".mdb") continue;
    const std::string relative = "realworld/" + e.path().filename().string();
    jet::MemEnv env;
    env.AddFile("/r.mdb", FixtureBytes(relative));
    auto db = jet::Database::Open(env, "/r.mdb");
    if (db.ok()) out.push_back(relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each call builds a new `Damager`, so equal arguments give equal cases.
std::vector<DamageCase> DamageCases(const std::string& fixture, uint32_t seed, uint32_t encrypt_with) {
  Damager d(fixture, seed, encrypt_with);
  return d.All();
}

}  // namespace repairtest
