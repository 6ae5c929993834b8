// The file-level encryption works whatever the boundaries of the writes and
// reads that pass through it: a page written or read in pieces (starting
// and ending inside pages, spanning several) is encrypted exactly as the
// whole page at once, and page 0 only gets its database key.
#include <gtest/gtest.h>

#include <numeric>

#include "jet/format/header_page.h"
#include "jet/io/mem_env.h"
#include "jet/read/page_cipher.h"
#include "jet/util/rc4.h"
#include "jet/io/scratch_cipher.h"
#include "tests/support/scratch_files.h"

namespace jet {
namespace {

// Cuts [0, size) into pieces of the lengths given, in turn.
std::vector<std::pair<size_t, size_t>> Pieces(size_t size, std::initializer_list<size_t> lengths) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0, i = 0; at < size; ++i) {
    const size_t n = std::min(size - at, *(lengths.begin() + i % lengths.size()));
    out.emplace_back(at, n);
    at += n;
  }
  return out;
}

TEST(PageCipher, WritesAndReadsInAnyPiecesMatchWholePages) {
  const std::vector<uint8_t> clear = qdltest::ReadAll(qdltest::FixturePath("V1997/testV1997.mdb"));
  constexpr uint32_t kKey = 0xA7E0C0FEu, kPage = 2048;
  // Whole pages, one at a time: the reference.
  std::vector<uint8_t> want = clear;
  PutStoredDatabaseKey(kKey, 0, want);
  for (size_t p = 1; p < want.size() / kPage; ++p) {
    const auto k = PageKey(kKey, static_cast<uint32_t>(p));
    std::vector<uint8_t> page(want.begin() + p * kPage, want.begin() + (p + 1) * kPage);
    Rc4Apply(k, page);
    std::copy(page.begin(), page.end(), want.begin() + p * kPage);
  }
  for (auto lengths : {std::initializer_list<size_t>{1, 61, 2048}, {3000, 17}, {4096 * 3 + 5}, {0x3F, 2, 9999}}) {
    MemEnv env;
    auto created = env.CreateExclusive("/e.mdb");
    ASSERT_TRUE(created.ok());
    EncryptingFile out(std::move(created).value(), kKey, kPage);
    for (auto [at, n] : Pieces(clear.size(), lengths))
      ASSERT_TRUE(out.Write(at, std::span<const uint8_t>(clear).subspan(at, n)).ok());
    ASSERT_TRUE(out.Close().ok());
    ASSERT_EQ(*env.FileBytes("/e.mdb"), want);

    auto opened = env.OpenForRead("/e.mdb");
    ASSERT_TRUE(opened.ok());
    auto in = ReadInTheClear(**opened);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->database_key, kKey);
    EXPECT_EQ(in->page_size, kPage);
    std::vector<uint8_t> got(clear.size());
    for (auto [at, n] : Pieces(clear.size(), lengths))
      ASSERT_TRUE(in->file().Read(at, std::span<uint8_t>(got).subspan(at, n)).ok());
    std::vector<uint8_t> expected = clear;
    PutStoredDatabaseKey(kKey, 0, expected);  // page 0 is stored as written
    EXPECT_EQ(got, expected);
  }
}

TEST(PageCipher, ScratchBytesReadBackInAnyPiecesAndAreNotStoredInTheClear) {
  MemEnv env;
  auto cipher = repair::ScratchCipher::Fresh(env, "/db.mdb");
  ASSERT_TRUE(cipher.ok());
  std::vector<uint8_t> clear(20000);
  std::iota(clear.begin(), clear.end(), uint8_t{0});
  std::vector<uint8_t> whole = clear;
  (*cipher)->Apply(0, whole);
  size_t same = 0;
  for (size_t i = 0; i < clear.size(); ++i) same += whole[i] == clear[i];
  EXPECT_LT(same, clear.size() / 64) << "the bytes are stored nearly in the clear";
  for (auto lengths : {std::initializer_list<size_t>{1, 4095, 4097}, {333}, {8192 + 7, 3}}) {
    std::vector<uint8_t> pieces = clear;
    for (auto [at, n] : Pieces(clear.size(), lengths)) (*cipher)->Apply(at, std::span<uint8_t>(pieces).subspan(at, n));
    EXPECT_EQ(pieces, whole);
  }
}

}  // namespace
}  // namespace jet
