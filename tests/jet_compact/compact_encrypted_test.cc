// Compaction of encrypted databases: the copy is encrypted as the source is
// (its database key, page 0 whole), in the clear (CopyEncryption::kDecrypt),
// or with a fresh key from the Env's random source (kEncrypt); every page
// after page 0 of an encrypted copy is stored encrypted, and every copy
// reads back with the source's rows and passes the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "compact_test_util.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/engine.h"
#include "tests/support/encrypted_image.h"

namespace jet {
namespace {

using compacttest::FileExists;
using compacttest::FolderEntries;
using compacttest::ReadAll;
using compacttest::ScratchDir;
using qdltest::FixedRandomEnv;
using qdltest::StoredKeyOf;

using qdltest::kEncryptedSources;

std::string UserRows(const std::string& path) { return qdltest::UserRows(Env::Default(), path); }

void ExpectSound(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto report = CheckDatabase(**db);
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  for (const auto& d : report->defects) ADD_FAILURE() << path << ": " << FormatDefect(d);
}

// Every page after page 0 is stored encrypted with `key`: its stored bytes
// differ from its decrypted ones, and decrypted it is a Jet page (its type
// byte one of Jet's page types).
void ExpectEveryPageEncrypted(const std::string& path, uint32_t key) {
  const std::vector<uint8_t> stored = ReadAll(path);
  ASSERT_EQ(StoredKeyOf(stored), key);
  std::vector<uint8_t> clear = stored;
  qdltest::DecryptImage(clear);
  const uint32_t ps = qdltest::PageSizeOfFile(stored);
  int in_the_clear = 0, not_a_page = 0;
  for (size_t p = 1; p < stored.size() / ps; ++p) {
    const auto at = static_cast<std::ptrdiff_t>(p * ps);
    in_the_clear += std::equal(stored.begin() + at, stored.begin() + at + ps, clear.begin() + at);
    not_a_page += clear[p * ps] < 0x01 || clear[p * ps] > 0x05;
  }
  EXPECT_EQ(in_the_clear, 0) << path << ": pages stored in the clear";
  EXPECT_EQ(not_a_page, 0) << path << ": pages that do not decrypt to a Jet page";
}

TEST(CompactEncrypted, TheCopyKeepsTheKeyAndTheHeaderAndEveryPageStaysEncrypted) {
  for (const auto& src : kEncryptedSources) {
    SCOPED_TRACE(src.fixture);
    ScratchDir dir;
    const std::string source = qdltest::MakeEncryptedSource(dir, src);
    const std::vector<uint8_t> before = ReadAll(source);
    const uint32_t key = StoredKeyOf(before);
    ASSERT_NE(key, 0u);
    const std::string copy = dir.File("copy.mdb");
    Status s = CompactDatabase(Env::Default(), source, copy);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(ReadAll(source), before) << "the source was changed";
    const std::vector<uint8_t> written = ReadAll(copy);
    const uint32_t ps = qdltest::PageSizeOfFile(written);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + ps, before.begin())) << "page 0 (key, password) changed";
    ExpectEveryPageEncrypted(copy, key);
    ExpectSound(copy);
    EXPECT_EQ(UserRows(copy), UserRows(source));
  }
}

TEST(CompactEncrypted, DecryptWritesTheCopyInTheClearAndEncryptGivesItAFreshKey) {
  for (const auto& src : kEncryptedSources) {
    SCOPED_TRACE(src.fixture);
    ScratchDir dir;
    const std::string source = qdltest::MakeEncryptedSource(dir, src);
    const std::vector<uint8_t> before = ReadAll(source);
    const uint32_t key = StoredKeyOf(before);
    const std::string rows = UserRows(source);

    const std::string clear = dir.File("clear.mdb");
    Status s = CompactDatabase(Env::Default(), source, clear, nullptr, CopyEncryption::kDecrypt);
    ASSERT_TRUE(s.ok()) << s.ToString();
    std::vector<uint8_t> written = ReadAll(clear);
    EXPECT_EQ(StoredKeyOf(written), 0u);
    // Page 0 is the source's but for the database key.
    std::vector<uint8_t> page0(before.begin(), before.begin() + qdltest::PageSizeOfFile(before));
    qdltest::DecryptImage(page0);
    EXPECT_TRUE(std::equal(page0.begin(), page0.end(), written.begin())) << "page 0 changed beyond the key";
    for (size_t p = 1; p < written.size() / page0.size(); ++p)
      ASSERT_TRUE(written[p * page0.size()] >= 0x01 && written[p * page0.size()] <= 0x05) << "page " << p;
    ExpectSound(clear);
    EXPECT_EQ(UserRows(clear), rows);

    // A fresh key: never 0, never the source's; an encrypted source is
    // given a new one.
    FixedRandomEnv env(Env::Default(), {0, key, 0x0BADCAFEu});
    const std::string rekeyed = dir.File("rekeyed.mdb");
    s = CompactDatabase(env, source, rekeyed, nullptr, CopyEncryption::kEncrypt);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(env.calls(), 3);
    ExpectEveryPageEncrypted(rekeyed, 0x0BADCAFEu);
    ExpectSound(rekeyed);
    EXPECT_EQ(UserRows(rekeyed), rows);
  }
}

TEST(CompactEncrypted, InPlaceTheDatabaseIsDecryptedOrEncryptedWithNothingLeftBeside) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture("V2000/testV2000.mdb", "kunden.mdb");
  const std::string rows = UserRows(db);
  FixedRandomEnv env(Env::Default(), {0x5EC2E7A1u});
  bool replaced = false;
  Status s = CompactDatabaseInPlace(env, db, &replaced, nullptr, CopyEncryption::kEncrypt);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(replaced);
  ExpectEveryPageEncrypted(db, 0x5EC2E7A1u);
  EXPECT_EQ(UserRows(db), rows);
  // Compacted again as it is, it stays encrypted with that key.
  s = CompactDatabaseInPlace(Env::Default(), db, &replaced);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ExpectEveryPageEncrypted(db, 0x5EC2E7A1u);
  s = CompactDatabaseInPlace(Env::Default(), db, &replaced, nullptr, CopyEncryption::kDecrypt);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(StoredKeyOf(ReadAll(db)), 0u);
  ExpectSound(db);
  EXPECT_EQ(UserRows(db), rows);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
}

TEST(CompactEncrypted, WithoutAUsableRandomKeyNothingIsWritten) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture("V1997/testV1997.mdb", "kunden.mdb");
  const std::vector<uint8_t> before = ReadAll(source);
  FixedRandomEnv failing(Env::Default(), {});
  failing.fail = true;
  FixedRandomEnv only_zero(Env::Default(), {0});
  for (FixedRandomEnv* env : {&failing, &only_zero}) {
    Status s = CompactDatabase(*env, source, dir.File("copy.mdb"), nullptr, CopyEncryption::kEncrypt);
    EXPECT_TRUE(s.IsIOError()) << s.ToString();
    EXPECT_NE(s.message().find(source), std::string::npos) << s.ToString();
    EXPECT_FALSE(FileExists(dir.File("copy.mdb")));
    EXPECT_EQ(ReadAll(source), before);
  }
}

// Index entries another program wrote disagree with their rows; the
// compaction then builds every index anew (the repair's writer), which must
// encrypt the copy just the same.
TEST(CompactEncrypted, TheCopyWithIndexesBuiltAnewIsEncryptedToo) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture("V2003/testUnicodeCompV2003.mdb", "kunden.mdb");
  std::vector<uint8_t> bytes = ReadAll(source);
  qdltest::EncryptImage(bytes, qdltest::kEncryptedSourceKey);  // the entries as stored, encrypted
  qdltest::WriteAll(source, bytes);
  ASSERT_EQ(StoredKeyOf(ReadAll(source)), qdltest::kEncryptedSourceKey);
  Status carried = compact::Compact(Env::Default(), source, dir.File("carried.mdb"));
  ASSERT_FALSE(carried.ok()) << "the entries carried over agree with their rows: nothing is built anew";
  for (CopyEncryption how : {CopyEncryption::kKeep, CopyEncryption::kEncrypt}) {
    FixedRandomEnv env(Env::Default(), {0x600DF00Du});
    const std::string copy = dir.File("copy.mdb");
    Status s = CompactDatabase(env, source, copy, nullptr, how);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ExpectEveryPageEncrypted(copy, how == CopyEncryption::kKeep ? qdltest::kEncryptedSourceKey : 0x600DF00Du);
    ExpectSound(copy);
    EXPECT_EQ(UserRows(copy), UserRows(source));
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace jet
