// The in-memory Env behaves like a file system where the engine and the
// fuzz target meet it: reads in bounds, exclusive creation, renames over
// open files, locks, and what survives a crash.
#include "jet/io/mem_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/dump.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(jet::RandomAccessFile& f) {
  Bytes out(f.Size());
  EXPECT_TRUE(f.Read(0, out).ok());
  return out;
}

jet::Status WriteAt(jet::Env& env, const std::string& path, uint64_t offset, const Bytes& bytes, bool sync) {
  auto f = env.OpenForWrite(path);
  if (!f.ok()) return f.status();
  JET_RETURN_IF_ERROR((*f)->Write(offset, bytes));
  if (sync) JET_RETURN_IF_ERROR((*f)->Sync());
  return (*f)->Close();
}

TEST(MemEnv, ReadsAreBoundedAndWritesGrowTheFile) {
  jet::MemEnv env;
  env.AddFile("/d/a", {1, 2, 3, 4});
  auto f = env.OpenForRead("/d/a");
  ASSERT_TRUE(f.ok());
  uint8_t two[2];
  ASSERT_TRUE((*f)->Read(2, two).ok());
  EXPECT_EQ(two[0], 3);
  EXPECT_EQ(two[1], 4);
  // Past the end, also by offset overflow: Corruption naming the file.
  for (uint64_t offset : {uint64_t{3}, uint64_t{5}, ~uint64_t{0}}) {
    jet::Status s = (*f)->Read(offset, two);
    EXPECT_TRUE(s.IsCorruption()) << offset;
    EXPECT_NE(s.message().find("/d/a"), std::string::npos) << s.ToString();
  }
  // A write past the end fills the gap with zeros; open readers see it.
  ASSERT_TRUE(WriteAt(env, "/d/a", 6, {9}, false).ok());
  EXPECT_EQ(ReadAll(**f), (Bytes{1, 2, 3, 4, 0, 0, 9}));
  EXPECT_EQ(env.Stat("/d/a")->size, 7u);
}

TEST(MemEnv, NamesBehaveLikePosix) {
  jet::MemEnv env;
  env.AddFile("/d/a", {1});
  env.AddFile("/d/b", {2});
  EXPECT_TRUE(env.CreateExclusive("/d/a").status().IsAlreadyExists());
  EXPECT_TRUE(env.OpenForWrite("/d/missing").status().IsNotFound());
  EXPECT_TRUE(env.OpenForRead("/d/missing").status().IsNotFound());
  EXPECT_TRUE(env.Delete("/d/missing").IsNotFound());
  EXPECT_TRUE(env.Rename("/d/missing", "/d/a").IsNotFound());

  // Renaming over a file replaces it; a reader of the old file keeps it.
  auto old_b = env.OpenForRead("/d/b");
  ASSERT_TRUE(old_b.ok());
  ASSERT_TRUE(env.Rename("/d/a", "/d/b").ok());
  EXPECT_FALSE(env.Exists("/d/a"));
  EXPECT_EQ(env.FileBytes("/d/b"), (Bytes{1}));
  EXPECT_EQ(ReadAll(**old_b), (Bytes{2}));
  EXPECT_EQ(env.FileNames(), (std::vector<std::string>{"/d/b"}));

  jet::FileInfo info;
  info.mode = 0600;
  ASSERT_TRUE(env.CopyOwnershipAndMode(info, "/d/b").ok());
  EXPECT_EQ(env.Stat("/d/b")->mode, 0600u);
}

TEST(MemEnv, LocksExcludeEachOtherAndOtherPrograms) {
  jet::MemEnv env;
  env.AddFile("/d/db.mdb", {0});
  EXPECT_TRUE(env.Lock("/d/none.ldb", false).status().IsNotFound());
  {
    auto held = env.Lock("/d/db.mdb", false);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(env.Lock("/d/db.mdb", false).status().IsBusy());
  }
  EXPECT_TRUE(env.Lock("/d/db.mdb", false).ok());  // released with its holder
  env.SetLockedByOtherProgram("/d/db.mdb", true);
  EXPECT_TRUE(env.Lock("/d/db.mdb", false).status().IsBusy());
  env.SetLockedByOtherProgram("/d/db.mdb", false);
  EXPECT_TRUE(env.Lock("/d/new.lck", true).ok());
  EXPECT_TRUE(env.Exists("/d/new.lck"));
}

// As on disk: a new file is its owner's alone (0600 less the umask), and a
// finished copy takes its source's permission bits less the umask.
TEST(MemEnv, NewFilesAreTheOwnersUntilGivenTheirPermissions) {
  const struct {
    uint32_t umask, created, source, copy;
  } cases[] = {{022, 0600, 04664, 0644}, {077, 0600, 0664, 0600}, {0, 0600, 0666, 0666}, {0277, 0400, 0644, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    jet::MemEnv env;
    env.SetUmask(c.umask);
    ASSERT_TRUE(env.CreateExclusive("/d/copy").ok());
    EXPECT_EQ(env.Stat("/d/copy")->mode, c.created);
    ASSERT_TRUE(env.SetModeOfCopy("/d/copy", c.source).ok());
    EXPECT_EQ(env.Stat("/d/copy")->mode, c.copy);
  }
  jet::MemEnv env;
  EXPECT_TRUE(env.SetModeOfCopy("/d/missing", 0644).IsNotFound());
}

TEST(MemEnv, ListsTheNamesOfOneFolder) {
  jet::MemEnv env;
  for (const char* name : {"/d/b.mdb", "/d/a.LDB", "/d/sub/c", "/e/d", "top"}) env.AddFile(name, {0});
  auto d = env.ListFolder("/d");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, (std::vector<std::string>{"a.LDB", "b.mdb"}));
  EXPECT_EQ(*env.ListFolder("/d/sub"), std::vector<std::string>{"c"});
  EXPECT_EQ(*env.ListFolder("."), std::vector<std::string>{"top"});
  EXPECT_TRUE(env.ListFolder("/none")->empty());
}

TEST(MemEnv, ACrashKeepsOnlyWhatWasSynced) {
  struct Case {
    const char* name;
    bool sync_file;
    bool sync_dir;
    bool file_survives;
    bool bytes_survive;
  };
  const Case cases[] = {
      {"neither synced", false, false, false, false},
      {"bytes synced, name not", true, false, false, false},
      {"name synced, bytes not", false, true, true, false},
      {"both synced", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jet::MemEnv env;
    auto f = env.CreateExclusive("/d/new");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->Write(0, Bytes{7, 7}).ok());
    if (c.sync_file) {
      ASSERT_TRUE((*f)->Sync().ok());
    }
    if (c.sync_dir) {
      ASSERT_TRUE(env.SyncDir("/d").ok());
    }
    env.SimulateCrash();
    EXPECT_EQ(env.Exists("/d/new"), c.file_survives);
    if (c.file_survives) {
      const Bytes expected = c.bytes_survive ? Bytes{7, 7} : Bytes{};
      EXPECT_EQ(env.FileBytes("/d/new"), expected);
    }
  }

  // The replace step: write a copy, sync it, rename it over the original.
  // Without the folder's sync the crash brings the original back.
  for (bool sync_dir : {false, true}) {
    jet::MemEnv env;
    env.AddFile("/d/db.mdb", {1});
    env.AddFile("/d/db.tmp", {2});
    ASSERT_TRUE(env.Rename("/d/db.tmp", "/d/db.mdb").ok());
    if (sync_dir) {
      ASSERT_TRUE(env.SyncDir("/d").ok());
    }
    env.SimulateCrash();
    const Bytes expected = sync_dir ? Bytes{2} : Bytes{1};
    EXPECT_EQ(env.FileBytes("/d/db.mdb"), expected) << sync_dir;
    EXPECT_EQ(env.Exists("/d/db.tmp"), !sync_dir) << sync_dir;
  }
}

// The engine reads a database from memory exactly as from disk.
TEST(MemEnv, TheReaderDumpsAFixtureFromMemoryAsFromDisk) {
  for (const char* name : {"V1997/testV1997.mdb", "V2003/testV2003.mdb"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(QDL_FIXTURES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto dump = [](jet::Env& env, const std::string& p) {
      auto db = jet::Database::Open(env, p);
      EXPECT_TRUE(db.ok()) << db.status().ToString();
      std::ostringstream out;
      if (db.ok()) {
        EXPECT_TRUE(jet::DumpTables(**db, {}, out).ok());
      }
      return out.str();
    };
    jet::MemEnv mem;
    mem.AddFile("/mem/db.mdb", bytes);
    const std::string from_memory = dump(mem, "/mem/db.mdb");
    EXPECT_FALSE(from_memory.empty());
    EXPECT_EQ(from_memory, dump(jet::Env::Default(), path));
  }
}

}  // namespace
