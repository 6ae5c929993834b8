// The repair's writer when the salvage starts a table over (RestartTable):
// the rows given before leave no trace. When the second pass writes as much
// as the first, the file is byte for byte the one written without the
// restart; when it writes less, the pages the first pass wrote past the new
// end are left empty (no forgotten row stays for a later salvage to find)
// and free, and the file is sound and holds exactly the rows of the second
// pass. Rows handed over through the pipe, their keys encoded on the
// salvage's thread, make the same file as rows handed over directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/format/header_page.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "jet/repair/repair_writer.h"
#include "jet/repair/salvage.h"
#include "tests/jet_repair/repair_test_util.h"

namespace {

using jet::Status;
using jet::salvage::SalvagedRow;
using jet::salvage::SalvageSink;

// How the first pass over each table differs from the second, which gives
// the rows as the salvage found them.
enum class FirstPass { kNone, kSameRows, kEveryRowEightTimes };

// Passes the salvage on to the writer; with a first pass, each table's rows
// go over once that way, then RestartTable, then once more as found.
class Restarting final : public SalvageSink {
 public:
  Restarting(SalvageSink& next, FirstPass first) : next_(next), first_(first) {}
  Status Start(const jet::HeaderInfo& header, const std::vector<uint32_t>& kept) override {
    return next_.Start(header, kept);
  }
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) override { return next_.NewDefinition(page, bytes); }
  Status BeginTable(const jet::TableDef& def) override {
    rows_.clear();
    return next_.BeginTable(def);
  }
  Status RestartTable() override { return next_.RestartTable(); }
  Status Row(const SalvagedRow& row) override {
    if (first_ == FirstPass::kNone) return next_.Row(row);
    rows_.push_back(row);
    for (int k = 0; k < (first_ == FirstPass::kEveryRowEightTimes ? 8 : 1); ++k) JET_RETURN_IF_ERROR(next_.Row(row));
    return Status::OK();
  }
  Status EndTable() override {
    if (first_ != FirstPass::kNone) {
      JET_RETURN_IF_ERROR(next_.RestartTable());
      for (const auto& row : rows_) JET_RETURN_IF_ERROR(next_.Row(row));
    }
    return next_.EndTable();
  }

 private:
  SalvageSink& next_;
  FirstPass first_;
  std::vector<SalvagedRow> rows_;
};

// Salvages `path` of `m` into `out` through the writer; the bytes written.
std::vector<uint8_t> Write(repairtest::MemDatabase& m, const std::string& out, FirstPass first) {
  auto opened = m.env.OpenForRead(m.path);
  EXPECT_TRUE(opened.ok());
  std::unique_ptr<jet::RandomAccessFile> file = std::move(opened).value();
  std::vector<uint8_t> probe(jet::kHeaderProbeSize);
  EXPECT_TRUE(file->Read(0, probe).ok());
  auto version = jet::DetectVersion(probe, file->Size(), m.path);
  EXPECT_TRUE(version.ok());
  auto created = m.env.CreateExclusive(out);
  EXPECT_TRUE(created.ok());
  std::unique_ptr<jet::WritableFile> dest = std::move(created).value();
  jet::repair::Scratch scratch(m.env, m.path);
  jet::repair::RepairWriteStats stats;
  jet::repair::RepairWriter writer(*file, *version, m.path, scratch, {}, *dest, &stats);
  Restarting sink(writer, first);
  auto salvaged = jet::salvage::SalvageDatabase(*file, m.path, sink, jet::kLongValuesReadWholeUpTo);
  EXPECT_TRUE(salvaged.ok()) << salvaged.status().ToString();
  Status finished = writer.Finish();
  EXPECT_TRUE(finished.ok()) << finished.ToString();
  EXPECT_TRUE(dest->Close().ok());
  EXPECT_TRUE(scratch.Remove().ok());
  return *m.env.FileBytes(out);
}

std::map<std::string, std::vector<std::string>> Values(jet::Env& env, const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [table, rows] : repairtest::ReadRows(env, path))
    for (const auto& r : rows) out[table].push_back(r.values);
  return out;
}

// Whether the longer first passes reach past the copy's end depends on
// where the tables with many rows lie (a later table's pages cover those
// of an earlier one); in the first two files they do.
const struct {
  const char* fixture;
  bool first_pass_past_the_end;
} kRestartCases[] = {
    {"V1997/testV1997.mdb", true},
    {"V2000/testV2000.mdb", true},
    {"V2003/indexTestV2003.mdb", false},
};

TEST(RepairWriterTest, RestartedTablesLeaveNoTraceOfTheirFirstRows) {
  for (const auto& [fixture, past_the_end] : kRestartCases) {
    SCOPED_TRACE(fixture);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, repairtest::FixtureBytes(fixture));
    const std::vector<uint8_t> plain = Write(m, "/db/plain.mdb", FirstPass::kNone);
    if (HasFailure()) return;

    EXPECT_TRUE(Write(m, "/db/same.mdb", FirstPass::kSameRows) == plain)
        << "a second pass of the same rows wrote another file";

    // A repair hands the rows over through the pipe, their index keys
    // encoded on the salvage's thread: the same file.
    repairtest::MemDatabase r;
    r.env.AddFile(r.path, repairtest::FixtureBytes(fixture));
    jet::RepairOptions rebuild;
    rebuild.rebuild_sound = true;
    const Status repaired = jet::Repair(r.env, r.path, nullptr, rebuild);
    ASSERT_TRUE(repaired.ok()) << repaired.ToString();
    EXPECT_TRUE(*r.env.FileBytes(r.path) == plain) << "the keys prepared on the salvage's thread made another file";

    const std::vector<uint8_t> shorter = Write(m, "/db/shorter.mdb", FirstPass::kEveryRowEightTimes);
    if (past_the_end) {
      // Past where the copy without the first passes ends, the first
      // passes' pages are left empty: no forgotten row stays behind.
      ASSERT_GT(shorter.size(), plain.size()) << "the first pass wrote no page past where the copy ends";
      EXPECT_TRUE(std::all_of(shorter.begin() + static_cast<std::ptrdiff_t>(plain.size()), shorter.end(),
                              [](uint8_t b) { return b == 0; }))
          << "a page past the copy's end still holds what the first pass wrote";
    }
    auto db = jet::Database::Open(m.env, "/db/shorter.mdb");
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    auto check = jet::CheckDatabase(**db);
    ASSERT_TRUE(check.ok()) << check.status().ToString();
    for (const auto& d : check->defects) ADD_FAILURE() << jet::FormatDefect(d);
    EXPECT_EQ(Values(m.env, "/db/shorter.mdb"), Values(m.env, "/db/plain.mdb"));
  }
}

}  // namespace
