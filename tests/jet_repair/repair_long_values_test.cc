// Repair of long values of several MB whose chains break: the salvage
// follows them without holding them and the writer copies the kept part
// page by page. The repaired file and its report are byte for byte those of the
// repair that reads every value whole, and what is kept is what the rules
// keep (a Memo cut short to the text before the break, an OLE value emptied).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bench/db_generator.h"
#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/format/page_layout.h"
#include "jet/repair/repair.h"
#include "jet/util/bytes.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/scratch_files.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Generated {
  std::vector<uint8_t> bytes;
  uint32_t page_size = 0;
  uint32_t memo_page = 0, ole_page = 0, index_page = 0;
};

// Three rows with an OLE value of 5 MB and more and a Memo of 1.25 MB.
Generated Generate(const std::string& template_fixture) {
  repairtest::MemDatabase m;
  const std::string tpl = "/db/template.mdb";
  m.env.AddFile(tpl, FileBytes(qdltest::FixturePath(template_fixture)));
  bench::GeneratorOptions o;
  o.template_path = tpl;
  o.out_path = "/db/generated.mdb";
  o.target_bytes = 512u << 10;
  o.seed = 11;
  o.large_values = 3;
  o.large_value_bytes = 5u << 20;
  bench::GeneratorReport report;
  jet::Status s = bench::GenerateDatabase(m.env, o, &report);
  EXPECT_TRUE(s.ok()) << s.ToString();
  Generated g;
  g.bytes = *m.env.FileBytes(o.out_path);
  g.page_size = report.page_size;
  for (const auto& t : report.tables)
    if (t.name == "Archiv") g.memo_page = t.memo_page, g.ole_page = t.long_value_page, g.index_page = t.first_index_page;
  return g;
}

struct Outcome {
  jet::Status status;
  jet::RepairReport report;
  std::string report_text;
  std::vector<uint8_t> bytes;
};

Outcome Repair(const std::vector<uint8_t>& damaged, uint64_t whole_up_to) {
  repairtest::MemDatabase m;
  m.env.AddFile(m.path, damaged);
  jet::RepairOptions options;
  options.long_values_whole_up_to = whole_up_to;
  Outcome o;
  o.status = jet::Repair(m.env, m.path, &o.report, options);
  o.report_text = jet::FormatRepairReport(o.report);
  o.bytes = *m.env.FileBytes(m.path);
  return o;
}

const jet::TableRepairReport* Table(const jet::RepairReport& r, const std::string& name) {
  for (const auto& t : r.tables)
    if (t.name == name) return &t;
  return nullptr;
}

TEST(RepairLongValuesTest, BrokenChainsAreFollowedNotHeldAndRepairTheSame) {
  for (const char* fixture : {"empty/emptyV2000.mdb", "password/V1997_no-password.mdb"}) {
    const Generated g = Generate(fixture);
    ASSERT_NE(g.memo_page, 0u);
    ASSERT_NE(g.ole_page, 0u);
    struct Case {
      const char* what;
      std::vector<uint32_t> pages;
      uint64_t memos, oles;
    } cases[] = {
        {"a page of a Memo's chain", {g.memo_page}, 1, 0},
        {"a page of an OLE value's chain", {g.ole_page}, 0, 1},
        {"both", {g.memo_page, g.ole_page}, 1, 1},
        // Every value reads whole and stays where it is.
        {"an index leaf", {g.index_page}, 0, 0},
    };
    for (const auto& c : cases) {
      const std::string what = std::string(fixture) + ", " + c.what;
      std::vector<uint8_t> damaged = g.bytes;
      for (uint32_t p : c.pages)
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(uint64_t{p} * g.page_size), g.page_size, 0);
      const Outcome whole = Repair(damaged, UINT64_MAX);
      ASSERT_TRUE(whole.status.ok()) << what << ": " << whole.status.ToString();
      const jet::TableRepairReport* t = Table(whole.report, "Archiv");
      ASSERT_NE(t, nullptr) << what;
      EXPECT_EQ(t->rows_kept, 3u) << what;
      EXPECT_EQ(t->memos_truncated, c.memos) << what;
      EXPECT_EQ(t->oles_nulled, c.oles) << what;
      for (uint64_t bound : {uint64_t{0}, uint64_t{1} << 20}) {
        const Outcome followed = Repair(damaged, bound);
        EXPECT_EQ(followed.status.ToString(), whole.status.ToString()) << what << ", bound " << bound;
        EXPECT_EQ(followed.report_text, whole.report_text) << what << ", bound " << bound;
        EXPECT_TRUE(followed.bytes == whole.bytes) << what << ", bound " << bound << ": the repaired files differ";
      }
    }
  }
}

// The salvage reads a long value's rows flagged deleted (Jet leaves their
// bytes in place); the writer, copying the kept part of a chain that breaks,
// reads it again the same way, not by the check's rules, which stop at such
// a row and would fail the whole repair.
TEST(RepairLongValuesTest, AKeptPrefixIsReadAgainAsTheSalvageReadIt) {
  for (const char* fixture : {"empty/emptyV2000.mdb", "password/V1997_no-password.mdb"}) {
    const Generated g = Generate(fixture);
    ASSERT_NE(g.memo_page, 0u);
    std::vector<uint8_t> damaged = g.bytes;
    // The page before the break holds the Memo's piece before it: its rows
    // are flagged deleted, then the chain is broken.
    const jet::PageLayout layout =
        jet::PageLayout::For(g.page_size == jet::kJet4PageSize ? jet::JetVersion::kJet4 : jet::JetVersion::kJet3);
    std::span<uint8_t> before(damaged.data() + uint64_t{g.memo_page - 1} * g.page_size, g.page_size);
    ASSERT_TRUE(jet::IsLongValuePage(before)) << fixture;
    const uint16_t rows = jet::U16(before, layout.data_row_count_offset());
    for (uint32_t r = 0; r < rows; ++r) {
      const size_t at = layout.data_header_size() + 2 * r;
      jet::Put16(before, at, jet::U16(before, at) | jet::kRowDeletedFlag);
    }
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(uint64_t{g.memo_page} * g.page_size), g.page_size, 0);
    const Outcome whole = Repair(damaged, UINT64_MAX);
    ASSERT_TRUE(whole.status.ok()) << fixture << ": " << whole.status.ToString();
    const jet::TableRepairReport* t = Table(whole.report, "Archiv");
    ASSERT_NE(t, nullptr) << fixture;
    EXPECT_EQ(t->memos_truncated, 1u) << fixture;
    for (uint64_t bound : {uint64_t{0}, uint64_t{1} << 20}) {
      const Outcome followed = Repair(damaged, bound);
      EXPECT_EQ(followed.status.ToString(), whole.status.ToString()) << fixture << ", bound " << bound;
      EXPECT_EQ(followed.report_text, whole.report_text) << fixture << ", bound " << bound;
      EXPECT_TRUE(followed.bytes == whole.bytes) << fixture << ", bound " << bound << ": the repaired files differ";
    }
  }
}

}  // namespace
