// Repair of encrypted databases: the repaired file is encrypted with the
// database's key, its header kept, no page after page 0 stored in the
// clear; and the repair's scratch files never hold the database's text in
// the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/engine.h"
#include "jet/io/mem_env.h"
#include "jet/repair/repair.h"
#include "jet/util/bytes.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/encrypted_image.h"
#include "tests/support/scratch_files.h"

namespace {

using qdltest::ReadAll;
using qdltest::ScratchDir;

using qdltest::kEncryptedSources;
using qdltest::UserRows;

// Damage made in the clear and encrypted again: real damage, not noise.
struct Damage {
  const char* what;
  std::function<bool(std::vector<uint8_t>& clear)> apply;  // false: nothing to damage
};

bool ZeroFirstIndexLeaf(std::vector<uint8_t>& clear) {
  const size_t ps = qdltest::PageSizeOfFile(clear);
  for (size_t p = 3; p < clear.size() / ps; ++p)
    if (clear[p * ps] == 0x04) {
      std::fill_n(clear.begin() + static_cast<std::ptrdiff_t>(p * ps), ps, 0);
      return true;
    }
  return false;
}

// The row count in the definition of the first user table with rows.
bool SpoilFirstRowCount(std::vector<uint8_t>& clear) {
  jet::MemEnv env;
  env.AddFile("/c.mdb", clear);
  auto db = jet::Database::Open(env, "/c.mdb");
  if (!db.ok()) return false;
  for (const auto& t : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(t.table_page());
    if (t.is_system() || !def.ok() || def->row_count == 0) continue;
    const size_t at = size_t{t.table_page()} * (*db)->page_size() + ((*db)->version() == jet::JetVersion::kJet3 ? 12 : 16);
    clear[at] ^= 0x07;
    return true;
  }
  return false;
}

const Damage kDamages[] = {{"an index leaf zeroed", ZeroFirstIndexLeaf}, {"a row count spoiled", SpoilFirstRowCount}};

TEST(RepairEncrypted, TheRepairedDatabaseStaysEncryptedWithItsKeyAndHeader) {
  int repaired = 0;
  for (const auto& src : kEncryptedSources) {
    for (const auto& damage : kDamages) {
      SCOPED_TRACE(std::string(src.fixture) + ", " + damage.what);
      ScratchDir dir;
      const std::string db = qdltest::MakeEncryptedSource(dir, src, "kunden.mdb");
      const std::string rows = UserRows(jet::Env::Default(), db);
      const uint32_t key = qdltest::StoredKeyOf(ReadAll(db));
      ASSERT_NE(key, 0u);
      bool damaged = false;
      qdltest::EditInTheClear(db, [&](std::vector<uint8_t>& clear) { damaged = damage.apply(clear); });
      if (!damaged) continue;
      const std::vector<uint8_t> before = ReadAll(db);

      jet::RepairReport report;
      jet::Status s = jet::Repair(jet::Env::Default(), db, &report);
      ASSERT_TRUE(s.ok()) << s.ToString();
      ASSERT_TRUE(report.repaired) << jet::FormatRepairReport(report);
      ++repaired;
      const std::vector<uint8_t> now = ReadAll(db);
      const size_t ps = qdltest::PageSizeOfFile(now);
      EXPECT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(ps), before.begin()))
          << "page 0 (key, password) changed";
      std::vector<uint8_t> clear = now;
      EXPECT_EQ(qdltest::DecryptImage(clear), key);
      for (size_t p = 1; p < now.size() / ps; ++p) {
        const auto at = static_cast<std::ptrdiff_t>(p * ps);
        EXPECT_FALSE(std::equal(now.begin() + at, now.begin() + at + static_cast<std::ptrdiff_t>(ps), clear.begin() + at))
            << "page " << p << " stored in the clear";
      }
      auto opened = jet::Database::Open(jet::Env::Default(), db);
      ASSERT_TRUE(opened.ok()) << opened.status().ToString();
      auto check = jet::CheckDatabase(**opened);
      ASSERT_TRUE(check.ok()) << check.status().ToString();
      for (const auto& d : check->defects) ADD_FAILURE() << jet::FormatDefect(d);
      EXPECT_EQ(UserRows(jet::Env::Default(), db), rows);
      EXPECT_EQ(qdltest::FolderEntries(dir.path()), std::vector<std::string>{std::filesystem::path(db).filename()});
    }
  }
  EXPECT_GE(repaired, 6) << "too few of the sources had the damage";
}

// Every byte the repair writes to its scratch files, by file.
class RecordingEnv : public qdltest::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  jet::Result<std::unique_ptr<jet::WritableFile>> CreateExclusive(const std::string& path) override {
    auto file = base_.CreateExclusive(path);
    if (!file.ok()) return file;
    return std::unique_ptr<jet::WritableFile>(new Recorder(std::move(file).value(), *this));
  }
  // Every byte written to the repair's scratch files, in the order written.
  std::vector<uint8_t> ScratchBytes() const {
    std::vector<uint8_t> all;
    for (const auto& [path, bytes] : written_)
      if (path.find(".repair-keys-") != std::string::npos) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
  }
  int scratch_files() const {
    int n = 0;
    for (const auto& [path, bytes] : written_) n += path.find(".repair-keys-") != std::string::npos;
    return n;
  }

 private:
  class Recorder final : public jet::WritableFile {
   public:
    Recorder(std::unique_ptr<jet::WritableFile> file, RecordingEnv& env) : file_(std::move(file)), env_(env) {}
    jet::Status Write(uint64_t offset, std::span<const uint8_t> data) override {
      {
        std::lock_guard<std::mutex> lock(env_.mu_);
        auto& bytes = env_.written_[file_->Path()];
        bytes.insert(bytes.end(), data.begin(), data.end());  // every write, in order
      }
      return file_->Write(offset, data);
    }
    jet::Status Sync() override { return file_->Sync(); }
    jet::Status Close() override { return file_->Close(); }
    const std::string& Path() const override { return file_->Path(); }

   private:
    std::unique_ptr<jet::WritableFile> file_;
    RecordingEnv& env_;
  };

  mutable std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> written_;
};

// The longest index key of the sorted runs a repair wrote in the clear to
// its scratch file (each entry: its length, 4 bytes, then the key and the
// row pointer).
std::vector<uint8_t> LongestKey(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> longest;
  for (size_t at = 0; at + 4 <= runs.size();) {
    const uint32_t length = jet::U32(runs, at);
    if (length < 4 || at + 4 + length > runs.size()) break;
    if (length - 4 > longest.size()) longest.assign(runs.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                    runs.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += 4 + length;
  }
  return longest;
}

// A repair that sends every index entry to its scratch file: for an
// encrypted database the file never holds the index keys in the clear,
// where the same repair of the unencrypted database shows them there (so
// the test knows what to look for).
TEST(RepairEncrypted, ScratchFilesNeverHoldTheDatabasesKeysInTheClear) {
  jet::RepairOptions spill_everything;
  spill_everything.page_memory_bytes = 0;
  spill_everything.index_memory_bytes = 0;
  spill_everything.rebuild_sound = true;
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    std::vector<uint8_t> needle;
    for (const bool encrypted : {false, true}) {
      ScratchDir dir;
      std::string db = dir.CopyFixture(fixture, "kunden.mdb");
      if (encrypted) {
        qdltest::FixedRandomEnv make(jet::Env::Default(), {0x0BADCAFEu});
        const std::string enc = dir.File("enc.mdb");
        ASSERT_TRUE(jet::CompactDatabase(make, db, enc, nullptr, jet::CopyEncryption::kEncrypt).ok());
        std::filesystem::remove(db);
        db = enc;
      }
      RecordingEnv env(jet::Env::Default());
      jet::Status s = jet::Repair(env, db, nullptr, spill_everything);
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(env.scratch_files(), 1);
      const std::vector<uint8_t> scratch = env.ScratchBytes();
      if (!encrypted) {
        needle = LongestKey(scratch);
        ASSERT_GE(needle.size(), 8u) << "no index key to look for";
      } else {
        EXPECT_EQ(std::search(scratch.begin(), scratch.end(), needle.begin(), needle.end()), scratch.end())
            << "an index key reached the scratch file in the clear";
      }
      EXPECT_EQ(qdltest::StoredKeyOf(ReadAll(db)), encrypted ? 0x0BADCAFEu : 0u);
    }
  }
}

}  // namespace
