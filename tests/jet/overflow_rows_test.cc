// Overflow rows: a row that outgrew its place keeps a pointer in its slot,
// and the row it leads to is flagged as that pointer's target. A pointer that
// leads elsewhere reads another row's bytes as its own, and a target no
// pointer reaches is a lost row: the check reports both, so that a repair
// takes the file on, and the repair keeps no row it cannot prove.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "jet/check/check.h"
#include "jet/format/data_page.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/util/bytes.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::TempCopy;

// The first live overflow pointer of a file and what lies around it.
struct OverflowSite {
  std::string table;
  uint32_t page_size = 0;
  JetVersion version = JetVersion::kJet4;
  RowPointer pointer;           // the slot holding the pointer
  RowPointer target;            // the row it leads to
  RowPointer plain;             // a live row of the same table that is no overflow row or target
  RowPointer second_pointer;    // another overflow pointer of the same table (page 0: none)
};

uint64_t SlotOffset(const OverflowSite& s, RowPointer at) {
  return uint64_t{at.page} * s.page_size + jet::PageLayout::For(s.version).data_row_count_offset() + 2 + 2 * uint64_t{at.row};
}

bool FindOverflowSite(const std::string& path, OverflowSite* out) {
  auto opened = Database::Open(Env::Default(), path);
  if (!opened.ok()) return false;
  Database& db = **opened;
  out->page_size = db.page_size();
  out->version = db.version();
  bool found = false;
  uint32_t owner = 0;
  for (uint32_t pass = 0; pass < 2; ++pass)
    for (uint32_t p = 3; p < db.pager().page_count(); ++p) {
      auto page = db.pager().ReadCopy(p);
      if (!page.ok() || (*page)[0] != 0x01 || std::memcmp(page->data() + 4, "LVAL", 4) == 0) continue;
      auto count = DataPageRowCount(*page, db.version(), p, path);
      if (!count.ok()) continue;
      if (pass == 1 && U32(*page, PageLayout::kOwnerOffset) != owner) continue;
      for (uint32_t r = 0; r < *count; ++r) {
        auto slot = DataPageSlot(*page, db.version(), p, r, path);
        if (!slot.ok() || slot->deleted()) continue;
        const RowPointer here{p, static_cast<uint16_t>(r)};
        if (pass == 0 && slot->overflow() && !found) {
          found = true;
          owner = U32(*page, PageLayout::kOwnerOffset);
          out->pointer = here;
          out->target = RowPointer::FromStored(U32(*page, slot->start));
        }
        if (pass == 1 && !slot->overflow() && out->plain.page == 0) out->plain = here;
        if (pass == 1 && slot->overflow() && here.ToStored() != out->pointer.ToStored() && out->second_pointer.page == 0)
          out->second_pointer = here;
      }
    }
  for (const auto& e : db.Tables())
    if (e.table_page() == owner) out->table = e.name;
  if (out->table.empty() && owner == db.catalog_def().page) out->table = db.catalog_def().name;
  return found && out->plain.page != 0 && !out->table.empty();
}

int RunMdbmaint(const std::string& args) {
  int rc = std::system((std::string(MDBMAINT_PATH) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The rows of `table` as the dump writes them, sorted; empty when the dump
// fails. A catalog row's Id is its table's definition page, which a rebuild
// moves: it is left out; and the rows a repair writes for tables it recovered
// from their definitions (named "Recovered_<page>" here) are its own.
std::vector<std::string> DumpedRows(const std::string& path, const std::string& table) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return {};
  std::ostringstream out;
  if (!DumpTables(**db, {table}, out).ok()) return {};
  std::vector<std::string> rows;
  std::istringstream lines(out.str());
  const bool catalog = table == (*db)->catalog_def().name;
  for (std::string line; std::getline(lines, line);)
    if (!catalog || line.find("\"Name\": \"Recovered_") == std::string::npos)
      rows.push_back(catalog ? std::regex_replace(line, std::regex("\"Id\": -?[0-9]+, "), "") : line);
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(OverflowRowsTest, PointersThatMissTheirTargetAreDamageAndRepaired) {
  // Files with overflow rows: a user table (Jet 4) and the catalog (Jet 3).
  const char* fixtures[] = {"V2000/overflowTestV2000.mdb", "V2003/overflowTestV2003.mdb",
                            "V1997/testIndexCodesV1997.mdb"};
  enum class Damage { kSwapPointerAndTargetPages, kPointAtPlainRow, kTwoPointersOneTarget, kTargetUnreached };
  struct Case {
    const char* what;
    Damage damage;
    bool compaction_refuses;  // a pointer leads astray: compacting would copy a wrong row
  } cases[] = {
      {"the pointer's page and its target's page swapped", Damage::kSwapPointerAndTargetPages, true},
      {"the pointer leads to a live row that is no target", Damage::kPointAtPlainRow, true},
      {"the pointer's slot deleted, its target left", Damage::kTargetUnreached, false},
      {"a second pointer led to the first one's target", Damage::kTwoPointersOneTarget, true},
  };
  for (const char* fixture : fixtures)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fixture) + ": " + c.what);
      TempCopy copy(fixture);
      OverflowSite s;
      ASSERT_TRUE(FindOverflowSite(copy.path(), &s));
      const std::vector<std::string> original = DumpedRows(copy.path(), s.table);
      ASSERT_FALSE(original.empty());
      auto swap_pages = [&](uint32_t a, uint32_t b) {
        ASSERT_NE(a, b);
        auto pa = copy.Read(uint64_t{a} * s.page_size, s.page_size), pb = copy.Read(uint64_t{b} * s.page_size, s.page_size);
        copy.Write(uint64_t{a} * s.page_size, pb);
        copy.Write(uint64_t{b} * s.page_size, pa);
      };
      uint32_t defect_page = s.pointer.page;  // where a defect of kind row must be reported
      switch (c.damage) {
        case Damage::kSwapPointerAndTargetPages:
          if (s.pointer.page == s.target.page) continue;
          swap_pages(s.pointer.page, s.target.page);
          break;
        case Damage::kPointAtPlainRow: {
          const uint16_t slot = U16(copy.Read(SlotOffset(s, s.pointer), 2), 0);
          copy.WriteU32(uint64_t{s.pointer.page} * s.page_size + (slot & kRowOffsetMask), s.plain.ToStored());
          break;
        }
        case Damage::kTargetUnreached: {
          const uint16_t slot = U16(copy.Read(SlotOffset(s, s.pointer), 2), 0);
          copy.WriteU16(SlotOffset(s, s.pointer), static_cast<uint16_t>(slot | kRowDeletedFlag));
          defect_page = s.target.page;
          break;
        }
        case Damage::kTwoPointersOneTarget: {
          if (s.second_pointer.page == 0) continue;
          const uint16_t slot = U16(copy.Read(SlotOffset(s, s.second_pointer), 2), 0);
          copy.WriteU32(uint64_t{s.second_pointer.page} * s.page_size + (slot & kRowOffsetMask), s.target.ToStored());
          defect_page = s.target.page;
          break;
        }
      }
      {
        auto db = Database::Open(Env::Default(), copy.path());
        ASSERT_TRUE(db.ok()) << db.status().ToString();
        auto report = CheckDatabase(**db);
        ASSERT_TRUE(report.ok()) << report.status().ToString();
        std::string seen;
        bool named = false;
        for (const auto& d : report->defects) {
          seen += FormatDefect(d) + "\n";
          named |= d.kind == DefectKind::kRow && d.table == s.table && d.page == defect_page &&
                   d.message.find("overflow") != std::string::npos;
        }
        EXPECT_TRUE(named) << "no overflow defect at page " << defect_page << ":\n" << seen;
      }
      if (c.compaction_refuses) {
        const std::string compacted = copy.path() + ".compacted.mdb";
        EXPECT_EQ(RunMdbmaint("compact " + copy.path() + " " + compacted), 1);
        EXPECT_NE(access(compacted.c_str(), F_OK), 0) << "a copy was left";
      }
      ASSERT_EQ(RunMdbmaint("repair " + copy.path()), 0);
      {
        auto db = Database::Open(Env::Default(), copy.path());
        ASSERT_TRUE(db.ok()) << db.status().ToString();
        auto report = CheckDatabase(**db);
        ASSERT_TRUE(report.ok()) << report.status().ToString();
        std::string seen;
        for (const auto& d : report->defects) seen += FormatDefect(d) + "\n";
        EXPECT_TRUE(report->sound()) << seen;
      }
      // Every row the repair kept was in the original, once.
      const std::vector<std::string> kept = DumpedRows(copy.path(), s.table);
      EXPECT_FALSE(kept.empty());
      EXPECT_TRUE(std::includes(original.begin(), original.end(), kept.begin(), kept.end()))
          << kept.size() << " rows kept of " << original.size();
    }
}

}  // namespace
}  // namespace jet
