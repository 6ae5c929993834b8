// The compaction call's promises: an existing destination is refused and left
// alone; a database held by another program (its file or its .ldb) is
// refused; foreign, ACE and damaged sources fail with a clear error; any
// failing file operation fails the call; and whatever fails, no partial
// destination is left behind and the source is not changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "compact_test_util.h"
#include "jet/format/data_page.h"
#include "jet//compact/compact.h"
#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_source.h"
#include "jet/compact/compact_verify.h"
#include "jet/compact/compactor.h"
#include "jet/read/database.h"
#include "jet/util/bytes.h"
#include "jet/engine.h"
#include "jet/io/in_use.h"
#include "jet/io/replace_file.h"
#include "tests/support/fault_env.h"

namespace jet {
namespace {

using compacttest::FileExists;
using compacttest::Fixture;
using compacttest::FolderEntries;
using compacttest::ReadAll;
using compacttest::ScratchDir;
using compacttest::WriteAt;

TEST(CompactContractTest, ExistingDestinationIsRefusedAndKept) {
  ScratchDir dir;
  std::string source = dir.CopyFixture("V2000/testV2000.mdb");
  std::string dest = dir.File("out.mdb");
  { std::ofstream(dest) << "an earlier attempt"; }
  Status s = CompactDatabase(Env::Default(), source, dest);
  EXPECT_TRUE(s.IsAlreadyExists()) << s.ToString();
  EXPECT_NE(s.message().find(dest), std::string::npos);
  auto kept = ReadAll(dest);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier attempt");
}

TEST(CompactContractTest, DatabaseInUseIsRefused) {
  struct Case {
    const char* name;
    bool lock_database;
    bool make_ldb;
    bool lock_ldb;
    bool refused;
    const char* ldb_name = "kunden.ldb";
  } cases[] = {
      {"database file locked", true, false, false, true},
      {"lock file held", false, true, true, true},
      {"lock file with a name in capitals held", false, true, true, true, "kunden.LDB"},
      {"stale lock file left behind", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string source = dir.CopyFixture("V1997/testV1997.mdb", "kunden.mdb");
    std::string ldb = dir.File(c.ldb_name);
    if (c.make_ldb) std::ofstream(ldb) << "";
    // Another open file description holding the lock acts as another program.
    std::unique_ptr<FileLock> held;
    if (c.lock_database || c.lock_ldb) {
      auto l = Env::Default().Lock(c.lock_database ? source : ldb, false);
      ASSERT_TRUE(l.ok()) << l.status().ToString();
      held = std::move(l).value();
    }
    std::string dest = dir.File("out.mdb");
    Status s = CompactDatabase(Env::Default(), source, dest);
    if (c.refused) {
      EXPECT_TRUE(s.IsBusy()) << s.ToString();
      EXPECT_NE(s.message().find("open in another program"), std::string::npos) << s.ToString();
      EXPECT_FALSE(FileExists(dest));
    } else {
      EXPECT_TRUE(s.ok()) << s.ToString();
    }
  }
}

// A copy of a fixture with one thing broken.
struct Damage {
  const char* name;
  const char* fixture;
  std::function<void(const std::string& path)> apply;
};

TEST(CompactContractTest, ForeignAndDamagedSourcesFailCleanly) {
  const Damage damages[] = {
      {"not a database at all", "V2000/testV2000.mdb",
       [](const std::string& p) { std::ofstream(p, std::ios::trunc) << std::string(20000, 'x'); }},
      {"cut short inside the catalog", "V2000/testV2000.mdb",
       [](const std::string& p) { std::filesystem::resize_file(p, 2 * 4096 + 100); }},
      {"catalog definition page overwritten", "V1997/testV1997.mdb",
       [](const std::string& p) { WriteAt(p, 2 * 2048, std::vector<uint8_t>(2048, 0x01)); }},
      // Table1 of testV2000.mdb: definition page 24, usage map row on page 25,
      // data page 27, index roots 26 and 28 (mdb-schema and the page types agree).
      {"usage map row with an unknown map type", "V2000/testV2000.mdb",
       [](const std::string& p) { WriteAt(p, 25 * 4096 + 4096 - 69, {0x07}); }},
      {"row offsets past the page", "V2000/testV2000.mdb",
       [](const std::string& p) { WriteAt(p, 27 * 4096 + 14, {0xFF, 0x1F, 0xFF, 0x1F}); }},
      {"index leaf page zeroed", "V2000/testV2000.mdb",
       [](const std::string& p) { WriteAt(p, 28 * 4096, std::vector<uint8_t>(4096, 0)); }},
      // The table of overflowTestV2000.mdb (definition page 24) has two
      // overflow pointers on data page 27: row 2 (at 3997) leads to page 28
      // row 0, row 4 (at 3951) to page 31 row 0.
      {"two overflow pointers lead to one row", "V2000/overflowTestV2000.mdb",
       [](const std::string& p) { WriteAt(p, 27 * 4096 + 3951, {0x00, 0x1C, 0x00, 0x00}); }},
      {"an overflow pointer leads to a page of another table", "V2000/overflowTestV2000.mdb",
       [](const std::string& p) { WriteAt(p, 31 * 4096 + 4, {0x02, 0x00, 0x00, 0x00}); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    ScratchDir dir;
    std::string source = dir.CopyFixture(d.fixture);
    d.apply(source);
    const auto before = ReadAll(source);
    std::string dest = dir.File("out.mdb");
    Status s = CompactDatabase(Env::Default(), source, dest);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.IsCorruption()) << s.ToString();
    EXPECT_NE(s.message().find(source), std::string::npos) << "names the file: " << s.ToString();
    EXPECT_FALSE(FileExists(dest)) << "a partial copy was left behind";
    EXPECT_EQ(ReadAll(source), before);
  }

  ScratchDir dir;
  // A database key in the header's masked area that its pages were not
  // encrypted with: they decrypt to noise, which is refused as damage, and
  // nothing is written.
  std::string encrypted = dir.CopyFixture("V2000/testV2000.mdb", "encrypted.mdb");
  auto header = ReadAll(encrypted);
  WriteAt(encrypted, 0x3E, {static_cast<uint8_t>(header[0x3E] ^ 0x5A)});
  Status refused = CompactDatabase(Env::Default(), encrypted, dir.File("out.mdb"));
  EXPECT_TRUE(refused.IsCorruption()) << refused.ToString();
  EXPECT_NE(refused.message().find(encrypted), std::string::npos) << refused.ToString();
  EXPECT_FALSE(FileExists(dir.File("out.mdb")));
  std::filesystem::remove(encrypted);

  // An ACE file under Office's document encryption: its pages cannot be read.
  Status ace = CompactDatabase(Env::Default(), Fixture("V2007/db2007-enc.accdb"), dir.File("out.accdb"));
  EXPECT_TRUE(ace.IsNotSupported()) << ace.ToString();
  EXPECT_NE(ace.message().find("Office's document encryption"), std::string::npos) << ace.ToString();
  EXPECT_TRUE(FolderEntries(dir.path()).empty());

  Status nowhere = CompactDatabase(Env::Default(), Fixture("V2000/testV2000.mdb"), dir.File("missing/out.mdb"));
  EXPECT_FALSE(nowhere.ok());
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

// Whether another process sees a byte-range lock on `path` (what programs
// that share Jet files look at).
bool OtherProcessSeesLock(const std::string& path) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::_exit(locked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Passes everything to the real Env; whenever the copy is opened to be read
// back (late in the call, on more than one thread) it asks whether the
// source is still locked.
class ProbingEnv final : public Env {
 public:
  ProbingEnv(const std::string& source, const std::string& copy) : source_(source), copy_(copy) {}
  Result<std::unique_ptr<RandomAccessFile>> OpenForRead(const std::string& path) override {
    if (path == copy_) {
      ++probes_;
      if (!OtherProcessSeesLock(source_)) ++unlocked_;
    }
    return base_.OpenForRead(path);
  }
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& p) override { return base_.CreateExclusive(p); }
  Result<std::unique_ptr<WritableFile>> OpenForWrite(const std::string& p) override { return base_.OpenForWrite(p); }
  Result<FileInfo> Stat(const std::string& p) override { return base_.Stat(p); }
  bool Exists(const std::string& p) override { return base_.Exists(p); }
  Status Delete(const std::string& p) override { return base_.Delete(p); }
  Status Rename(const std::string& a, const std::string& b) override { return base_.Rename(a, b); }
  Status SyncDir(const std::string& d) override { return base_.SyncDir(d); }
  Status CopyOwnershipAndMode(const FileInfo& i, const std::string& p) override { return base_.CopyOwnershipAndMode(i, p); }
  Status SetModeOfCopy(const std::string& p, uint32_t m) override { return base_.SetModeOfCopy(p, m); }
  Result<std::vector<std::string>> ListFolder(const std::string& d) override { return base_.ListFolder(d); }
  Result<std::string> ResolveLinks(const std::string& p) override { return base_.ResolveLinks(p); }
  Result<std::unique_ptr<FileLock>> Lock(const std::string& p, bool c) override { return base_.Lock(p, c); }

  bool LockedWhenVerifying() const { return probes_ > 0 && unlocked_ == 0; }

 private:
  Env& base_ = Env::Default();
  std::string source_, copy_;
  std::atomic<int> probes_{0}, unlocked_{0};
};

TEST(CompactContractTest, SourceStaysLockedUntilTheCopyIsVerified) {
  ScratchDir dir;
  std::string source = dir.CopyFixture("V2000/testV2000.mdb");
  std::string dest = dir.File("out.mdb");
  ProbingEnv env(source, dest);
  Status s = CompactDatabase(env, source, dest);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(env.LockedWhenVerifying());
  EXPECT_FALSE(OtherProcessSeesLock(source)) << "the lock outlives the call";
}

// A caller that compacts in place can hold the database from the start of
// the compaction to the end of the replace: nobody gets in between.
TEST(CompactContractTest, InPlaceUnderOneHoldTheDatabaseIsNeverLetGo) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture("V2000/testV2000.mdb", "kunden.mdb");
  const std::string reference = dir.File("reference.mdb");
  ASSERT_TRUE(CompactDatabase(Env::Default(), source, reference).ok());

  auto hold = HoldDatabase(Env::Default(), source);
  ASSERT_TRUE(hold.ok()) << hold.status().ToString();
  const std::string copy = dir.File("kunden.tmp");
  Status s = compact::CompactHeld(Env::Default(), *hold, copy);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(OtherProcessSeesLock(source)) << "the database was let go after the compaction";
  s = ReplaceHeldFile(Env::Default(), copy, *hold);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(ReadAll(source) == ReadAll(reference)) << "the database is not the compacted copy";
  EXPECT_FALSE(FileExists(copy));
}

TEST(CompactContractTest, AnyFailingFileOperationFailsWithoutLeavingACopy) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture("V2000/delTestV2000.mdb");
  const auto before = ReadAll(source);
  qdltest::FaultEnv env(Env::Default());
  {
    std::string dest = dir.File("count.mdb");
    ASSERT_TRUE(CompactDatabase(env, source, dest).ok());
    std::filesystem::remove(dest);
  }
  using qdltest::Op;
  std::vector<std::pair<Op, uint64_t>> runs;
  for (Op op : {Op::kOpenRead, Op::kCreate, Op::kWrite, Op::kSync, Op::kClose, Op::kStat, Op::kSyncDir, Op::kLock, Op::kList, Op::kChmod, Op::kResolve}) {
    uint64_t n = env.operations(op);
    for (uint64_t k = 1; k <= n; ++k) runs.emplace_back(op, k);
  }
  uint64_t reads = env.operations(Op::kRead);
  for (uint64_t k : {uint64_t{1}, reads / 3, reads / 2, reads})
    if (k >= 1) runs.emplace_back(Op::kRead, k);
  ASSERT_FALSE(runs.empty());
  for (auto fault : {qdltest::Fault::kIOError, qdltest::Fault::kShortWrite}) {
    for (const auto& [op, k] : runs) {
      SCOPED_TRACE(std::string(qdltest::OpName(op)) + " #" + std::to_string(k) + " " + qdltest::FaultName(fault));
      std::string dest = dir.File("out.mdb");
      env.Arm(k, fault, op);
      Status s = CompactDatabase(env, source, dest);
      bool fired = env.fired();
      env.Disarm();
      if (fired) {
        EXPECT_FALSE(s.ok()) << "a failed " << qdltest::OpName(op) << " went unnoticed";
        EXPECT_FALSE(FileExists(dest));
      }
      if (s.ok()) std::filesystem::remove(dest);
      EXPECT_EQ(ReadAll(source), before);
    }
  }
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// The read-back comparison notices a copy that differs from its source in a
// single byte of a row, or by a row gone.
// The digest of a long value must not depend on how the reader cut it into
// pieces (source and copy store the same value in pieces of other sizes),
// and must change with any byte.
TEST(CompactVerifyTest, StreamHashIgnoresTheCutsButNotTheBytes) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::span<const uint8_t> all(bytes);
  compact::StreamHash whole;
  whole.Add(all);
  for (size_t cut1 = 0; cut1 <= all.size(); cut1 += 3)
    for (size_t cut2 = cut1; cut2 <= all.size(); cut2 += 5) {
      compact::StreamHash pieces;
      pieces.Add(all.first(cut1));
      pieces.Add(all.subspan(cut1, cut2 - cut1));
      pieces.Add(all.subspan(cut2));
      EXPECT_EQ(pieces.Value(), whole.Value()) << "cut at " << cut1 << " and " << cut2;
    }
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{99}}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 0x01;
    compact::StreamHash other;
    other.Add(changed);
    EXPECT_NE(other.Value(), whole.Value()) << "byte " << at;
  }
  compact::StreamHash shorter;
  shorter.Add(all.first(99));
  EXPECT_NE(shorter.Value(), whole.Value());
}

TEST(CompactVerifyTest, NoticesACopyThatDiffersFromItsSource) {
  struct Case {
    const char* name;
    // Changes the copy; gets its path and the first row of Table1 (page,
    // offset in page, length) and the page size.
    std::function<void(const std::string&, uint32_t, size_t, size_t, uint32_t)> spoil;
  } cases[] = {
      {"a byte of a row", [](const std::string& p, uint32_t page, size_t at, size_t len, uint32_t ps) {
         auto bytes = ReadAll(p);
         size_t where = uint64_t{page} * ps + at + len / 2;
         WriteAt(p, where, {static_cast<uint8_t>(bytes[where] ^ 0x01)});
       }},
      {"a row marked deleted", [](const std::string& p, uint32_t page, size_t, size_t, uint32_t ps) {
         auto bytes = ReadAll(p);
         size_t where = uint64_t{page} * ps + 14 + 1;  // Jet 4: first row offset, high byte
         WriteAt(p, where, {static_cast<uint8_t>(bytes[where] | 0x80)});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string source = dir.CopyFixture("V2000/testV2000.mdb");
    std::string copy = dir.File("copy.mdb");
    compact::CompactStats stats;
    {
      auto in = Env::Default().OpenForRead(source);
      auto out = Env::Default().CreateExclusive(copy);
      ASSERT_TRUE(in.ok() && out.ok());
      ASSERT_TRUE(compact::WriteCompactCopy(**in, **out, &stats).ok());
      ASSERT_TRUE((*out)->Close().ok());
    }
    auto verify = [&] {
      auto b = Env::Default().OpenForRead(copy);
      return compact::VerifyCopy(**b, stats.digests);
    };
    ASSERT_TRUE(verify().ok());
    // Where Table1's first row lies in the copy.
    uint32_t page = 0;
    size_t at = 0, len = 0;
    {
      auto file = Env::Default().OpenForRead(copy);
      Pager pager(**file, 4096);
      compact::Source src(pager, PageLayout::For(JetVersion::kJet4));
      auto catalog = compact::ReadCatalog(src);
      ASSERT_TRUE(catalog.ok());
      for (const auto& t : catalog->tables) {
        if (t.name != "Table1") continue;
        auto def = src.ReadTable(t.page, t.name);
        ASSERT_TRUE(def.ok());
        ASSERT_TRUE(src.ForEachRow(*def, [&](uint32_t p, uint32_t r, std::span<const uint8_t> bytes) {
                         if (page == 0) {
                           auto data = pager.ReadCopy(p);
                           auto slot = DataPageSlot(*data, JetVersion::kJet4, p, r, copy);
                           page = p;
                           at = slot->start;
                           len = bytes.size();
                         }
                         return Status::OK();
                       }).ok());
      }
    }
    ASSERT_NE(page, 0u);
    c.spoil(copy, page, at, len, 4096);
    Status s = verify();
    EXPECT_TRUE(s.IsCorruption()) << s.ToString();
    EXPECT_NE(s.message().find("Table1"), std::string::npos) << s.ToString();
  }
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// A foreign key names the other table by its id; when that table's
// definition moves, the key follows it.
TEST(CompactIdsTest, ForeignKeysFollowTheTableTheyName) {
  ScratchDir dir;
  std::string source = dir.CopyFixture("V2000/testV2000.mdb");
  const auto L = PageLayout::For(JetVersion::kJet4);
  uint32_t other_id = 0;
  {
    auto file = Env::Default().OpenForRead(source);
    Pager pager(**file, L.page_size);
    compact::Source src(pager, L);
    auto catalog = compact::ReadCatalog(src);
    ASSERT_TRUE(catalog.ok());
    // The last table moves furthest; Table1's first index will name it.
    other_id = catalog->tables.back().page;
    for (const auto& t : catalog->tables) {
      if (t.name != "Table1") continue;
      auto def = src.ReadTable(t.page, t.name);
      ASSERT_TRUE(def.ok());
      ASSERT_FALSE(def->positions.related_table_at.empty());
      size_t at = def->positions.related_table_at[0];
      auto [pi, off] = def->Locate(at);
      std::vector<uint8_t> fk(8);
      jet::Put32(fk, 0, 0);         // the other table's index number
      jet::Put32(fk, 4, other_id);  // the other table
      WriteAt(source, uint64_t{def->def.pages[pi]} * L.page_size + off - 4, fk);
    }
  }
  ASSERT_GT(other_id, 0u);
  std::string copy = dir.File("copy.mdb");
  compact::CompactStats stats;
  {
    auto in = Env::Default().OpenForRead(source);
    auto out = Env::Default().CreateExclusive(copy);
    ASSERT_TRUE(in.ok() && out.ok());
    Status s = compact::WriteCompactCopy(**in, **out, &stats);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_TRUE((*out)->Close().ok());
  }
  ASSERT_EQ(stats.table_ids.count(other_id), 1u) << "the named table should move";
  auto db = Database::Open(Env::Default(), copy);
  ASSERT_TRUE(db.ok());
  auto def = (*db)->ReadTableDef("Table1");
  ASSERT_TRUE(def.ok());
  EXPECT_EQ(def->indexes[0].related_index, 0);
  EXPECT_EQ(def->indexes[0].related_table_page, stats.table_ids.at(other_id));
}

}  // namespace
}  // namespace jet
