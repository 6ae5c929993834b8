// What a compaction leaves behind: fixtures with deleted rows, deleted
// tables and freed pages come out shorter, and a database whose table lost
// most of its rows shrinks by about the pages those rows took.
#include <gtest/gtest.h>

#include <set>

#include "compact_test_util.h"
#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_source.h"
#include "jet/read/database.h"
#include "jet/engine.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"

namespace jet {
namespace {

using compacttest::Fixture;
using compacttest::ReadAll;
using compacttest::ScratchDir;
using compacttest::WriteAt;

TEST(CompactWasteTest, FixturesWithDeletedRowsAndTablesShrink) {
  for (const char* f : {"V1997/delTestV1997.mdb", "V1997/delColTestV1997.mdb", "V2000/delTestV2000.mdb",
                        "V2003/delTestV2003.mdb", "V2000/testV2000.mdb", "V2000/testRefGlobalV2000.mdb"}) {
    SCOPED_TRACE(f);
    ScratchDir dir;
    std::string dest = dir.File("out.mdb");
    Status s = CompactDatabase(Env::Default(), dir.CopyFixture(f), dest);
    ASSERT_TRUE(s.ok()) << s.ToString();
    uint64_t page = std::string(f).find("1997") != std::string::npos ? 2048 : 4096;
    EXPECT_LT(ReadAll(dest).size() + page, ReadAll(Fixture(f)).size());
  }
}

struct Opened {
  std::unique_ptr<RandomAccessFile> file;
  std::unique_ptr<Pager> pager;
  std::unique_ptr<compact::Source> src;
  explicit Opened(const std::string& path) {
    auto opened = Env::Default().OpenForRead(path);
    EXPECT_TRUE(opened.ok());
    file = std::move(opened).value();
    std::vector<uint8_t> head(0x100);
    EXPECT_TRUE(file->Read(0, head).ok());
    auto layout = PageLayout::For(head[0x14] ? JetVersion::kJet4 : JetVersion::kJet3);
    pager = std::make_unique<Pager>(*file, layout.page_size);
    src = std::make_unique<compact::Source>(*pager, layout);
  }
};

compact::SourceTable FindTable(compact::Source& src, const std::string& name) {
  auto catalog = compact::ReadCatalog(src);
  EXPECT_TRUE(catalog.ok());
  for (const auto& t : catalog->tables)
    if (t.name == name) {
      auto def = src.ReadTable(t.page, t.name);
      EXPECT_TRUE(def.ok());
      return std::move(def).value();
    }
  ADD_FAILURE() << "no table " << name;
  return {};
}

// Deletes nine of every ten rows of `table` the way Jet leaves them: the
// rows' offsets marked deleted and their index entries gone (each index is
// rewritten without them at the end of the file). Returns the rows kept.
uint32_t DeleteMostRows(const std::string& path, const std::string& table) {
  std::set<uint32_t> deleted;  // big-endian row pointers as index entries hold them
  uint32_t kept = 0;
  {
    Opened db(path);
    const auto& L = db.src->layout();
    auto t = FindTable(*db.src, table);
    uint32_t n = 0;
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    EXPECT_TRUE(db.src->ForEachRow(t, [&](uint32_t page, uint32_t row, std::span<const uint8_t>) {
      if (n++ % 10 == 0) {
        ++kept;
      } else {
        rows.emplace_back(page, row);
        deleted.insert((page << 8) | row);
      }
      return Status::OK();
    }).ok());
    for (auto [page, row] : rows) {
      auto bytes = db.pager->ReadCopy(page);
      uint64_t at = uint64_t{page} * L.page_size + L.data_header_size() + 2 * row;
      uint16_t offset = U16(*bytes, L.data_header_size() + 2 * row) | kRowDeletedFlag;
      WriteAt(path, at, {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
    }
  }
  Opened db(path);
  const auto& L = db.src->layout();
  auto t = FindTable(*db.src, table);
  uint32_t next_page = db.pager->page_count();
  for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
    const auto& ri = t.def.real_indexes[i];
    writer::IndexTreeBuilder tree(L, t.def.page, next_page, [&](uint32_t n, std::span<const uint8_t> p) {
      WriteAt(path, uint64_t{n} * L.page_size, std::vector<uint8_t>(p.begin(), p.end()));
      return Status::OK();
    });
    EXPECT_TRUE(db.src->ForEachIndexEntry({table, "index", t.def.page, ri.first_page}, [&](std::span<const uint8_t> e) {
      if (deleted.count(U32BE(e, e.size() - 4))) return Status::OK();
      return tree.Add(e);
    }).ok());
    auto root = tree.Finish();
    EXPECT_TRUE(root.ok());
    next_page = tree.next_page();
    auto [pi, off] = t.Locate(t.positions.real_indexes[i].first_page_at);
    std::vector<uint8_t> bytes(4);
    jet::Put32(bytes, 0, *root);
    WriteAt(path, uint64_t{t.def.pages[pi]} * L.page_size + off, bytes);
  }
  return kept;
}

TEST(CompactWasteTest, DeletingMostRowsShrinksToTheLiveRows) {
  struct Case {
    const char* fixture;
    const char* table;
  } cases[] = {{"V2000/compIndexTestV2000.mdb", "Table1"}, {"V1997/testIndexCodesV1997.mdb", "Table1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ScratchDir dir;
    std::string whole = dir.CopyFixture(c.fixture, "whole.mdb");
    std::string thinned = dir.CopyFixture(c.fixture, "thinned.mdb");
    uint32_t kept = DeleteMostRows(thinned, c.table);
    ASSERT_GT(kept, 10u);

    std::string a = dir.File("a.mdb"), b = dir.File("b.mdb");
    ASSERT_TRUE(CompactDatabase(Env::Default(), whole, a).ok());
    Status s = CompactDatabase(Env::Default(), thinned, b);
    ASSERT_TRUE(s.ok()) << s.ToString();

    auto db = Database::Open(Env::Default(), b);
    ASSERT_TRUE(db.ok());
    auto def = (*db)->ReadTableDef(c.table);
    ASSERT_TRUE(def.ok());
    EXPECT_EQ(def->row_count, kept);

    // The table's data pages in the whole copy; the thinned copy does without
    // nine tenths of them (and of its index pages), give or take a page.
    Opened whole_copy(a);
    auto t = FindTable(*whole_copy.src, c.table);
    auto pages = whole_copy.src->MapPages(t.def.used_pages.ToStored(), c.table);
    ASSERT_TRUE(pages.ok());
    const uint64_t page_size = whole_copy.src->layout().page_size;
    const uint64_t pages_a = ReadAll(a).size() / page_size, pages_b = ReadAll(b).size() / page_size;
    EXPECT_GE(pages_a - pages_b + 2, pages->size() * 9 / 10) << pages_a << " pages before, " << pages_b << " after";
  }
}

}  // namespace
}  // namespace jet
