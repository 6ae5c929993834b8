// Long values written by the dump as their pages are read: Base64 in pieces,
// and whole dumps compared with dumps in which every value kept outside its
// row streams (Jet 3 text in a single- and a double-byte code page, Jet 4
// compressed text, characters and surrogate pairs cut by page ends, OLE
// values of several MB), on sound and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <streambuf>

#include "bench/db_generator.h"
#include "jet/format/text_codec.h"
#include "jet/format/text_pieces.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/read/value_format.h"
#include "tests/jet/test_files.h"

namespace jet {
namespace {

TEST(DumpStreamingTest, Base64InPiecesIsBase64OfTheWhole) {
  std::vector<uint8_t> data;
  for (size_t n = 0; n <= 11; ++n) {
    const std::string want = Base64(data);
    for (size_t cut1 = 0; cut1 <= n; ++cut1)
      for (size_t cut2 = cut1; cut2 <= n; ++cut2) {
        const std::span<const uint8_t> all(data);
        Base64Stream b;
        std::string got;
        b.Add(all.first(cut1), got);
        b.Add(all.subspan(cut1, cut2 - cut1), got);
        b.Add(all.subspan(cut2), got);
        b.Finish(got);
        EXPECT_EQ(got, want) << n << " bytes cut at " << cut1 << " and " << cut2;
      }
    data.push_back(static_cast<uint8_t>(0xF7 * (n + 1)));
  }
}

// Keeps what is written and the largest single write.
class RecordingBuf : public std::stringbuf {
 public:
  std::streamsize largest = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    largest = std::max(largest, n);
    return std::stringbuf::xsputn(s, n);
  }
};

struct DumpResult {
  std::string status;
  std::string text;
  std::streamsize largest_write = 0;
};

DumpResult Dump(const std::string& path, uint64_t whole_up_to, uint16_t code_page = 0,
                const std::vector<std::string>& tables = {}) {
  DumpResult r;
  OpenOptions options;
  options.code_page = code_page;
  auto db = Database::Open(Env::Default(), path, options);
  if (!db.ok()) {
    r.status = db.status().ToString();
    return r;
  }
  RecordingBuf buf;
  std::ostream out(&buf);
  r.status = DumpTables(**db, tables, out, whole_up_to).ToString();
  r.text = buf.str();
  r.largest_write = buf.largest;
  return r;
}

void ExpectSameDump(const DumpResult& whole, const DumpResult& streamed, const std::string& what) {
  EXPECT_EQ(streamed.status, whole.status) << what;
  EXPECT_EQ(streamed.text.size(), whole.text.size()) << what;
  EXPECT_TRUE(streamed.text == whole.text) << what << ": the dumps differ";
}

// Every fixture: the same output and the same outcome (damaged and refused
// files included) with every value kept outside its row streamed.
TEST(DumpStreamingTest, FixturesDumpTheSameStreamed) {
  for (const auto& f : testing::AllMdbFixtures()) {
    const std::string path = testing::Fixture(f);
    ExpectSameDump(Dump(path, UINT64_MAX), Dump(path, 0), f);
  }
  // Jet 3 text read in a double-byte code page (GBK).
  const std::string gbk = testing::Fixture("realworld/02_charsetGBK.mdb");
  ExpectSameDump(Dump(gbk, UINT64_MAX, 936), Dump(gbk, 0, 936), "02_charsetGBK.mdb in code page 936");
}

class GeneratedLargeValues : public ::testing::Test {
 protected:
  // Three rows with an OLE value of `mb` MB (and one and two more) and a
  // Memo of a quarter of that: Jet 4 text compressed, with characters of
  // two-byte runs ("€", a surrogate pair) that page ends cut; Jet 3 text in
  // Windows-1252 with "ä".
  std::string Generate(JetVersion version, double mb) {
    bench::GeneratorOptions o;
    o.template_path = testing::Fixture(version == JetVersion::kJet3 ? "password/V1997_no-password.mdb"
                                                                     : "empty/emptyV2000.mdb");
    o.out_path = dir_.File(version == JetVersion::kJet3 ? "jet3.mdb" : "jet4.mdb");
    o.target_bytes = 512u << 10;
    o.seed = 7;
    o.large_values = 3;
    o.large_value_bytes = static_cast<uint64_t>(mb * (1u << 20));
    bench::GeneratorReport report;
    Status s = bench::GenerateDatabase(Env::Default(), o, &report);
    EXPECT_TRUE(s.ok()) << s.ToString();
    for (const auto& t : report.tables)
      if (t.name == "Archiv") chain_page_ = t.long_value_page;
    page_size_ = report.page_size;
    return o.out_path;
  }

  qdltest::ScratchDir dir_;
  uint32_t chain_page_ = 0;
  uint32_t page_size_ = 0;
};

// How often the Memo values of "Archiv" are cut by a page's end inside a
// character (of a code page, or of a two-byte run of Jet 4's compressed
// form) and between the two halves of a surrogate pair: the cases the
// streamed dump must carry over to the next piece.
struct Cuts {
  int inside_character = 0;
  int inside_surrogate_pair = 0;
};

Cuts CutsOfMemoValues(const std::string& path, uint16_t code_page) {
  Cuts cuts;
  OpenOptions options;
  options.code_page = code_page;
  auto db = Database::Open(Env::Default(), path, options);
  EXPECT_TRUE(db.ok());
  if (!db.ok()) return cuts;
  auto def = (*db)->ReadTableDef(std::string("Archiv"));
  EXPECT_TRUE(def.ok());
  if (!def.ok()) return cuts;
  RowCursorOptions keep_none;
  keep_none.keep_long_values_up_to = 0;
  auto cursor = (*db)->OpenRows(*def, keep_none);
  EXPECT_TRUE(cursor.ok());
  if (!cursor.ok()) return cuts;
  while (true) {
    auto more = (*cursor)->Next();
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    const RowData& row = (*cursor)->row();
    for (const auto& u : row.unread_long_values) {
      const ColumnDef& c = def->columns[u.column];
      if (c.type() != ColumnType::kMemo) continue;
      TextValidator text((*db)->version(), code_page);
      TextPieceDecoder decoder((*db)->version(), code_page);
      std::u16string units;
      EXPECT_TRUE((*db)->ReadLongValuePieces(*def, c, std::span<const uint8_t>(row.bytes).subspan(u.offset, u.length),
                                              [&](std::span<const uint8_t> piece) {
                                                text.Add(piece);
                                                if (!TextValidator(text).Finish().ok()) ++cuts.inside_character;
                                                units.clear();
                                                EXPECT_TRUE(decoder.Add(piece, units).ok());
                                                if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
                                                  ++cuts.inside_surrogate_pair;
                                              })
                      .ok());
    }
  }
  return cuts;
}

TEST_F(GeneratedLargeValues, StreamedDumpIsTheDumpOfWholeValues) {
  struct Case {
    JetVersion version;
    double mb;
    uint16_t code_page;
    const char* what;
  } cases[] = {
      // Memo values of a little more than the dump's bound of 1 MB.
      {JetVersion::kJet4, 4.2, 0, "Jet 4"},
      {JetVersion::kJet3, 4.2, 0, "Jet 3, Windows-1252"},
      // The same Jet 3 text read as GBK: "ä" (0xE4) leads a two-byte
      // character with the letter after it, some of them cut by page ends.
      {JetVersion::kJet3, 4.2, 936, "Jet 3, read as GBK"},
  };
  for (const auto& c : cases) {
    const std::string path = Generate(c.version, c.mb);
    // The values show what the streaming must handle.
    const Cuts cuts = CutsOfMemoValues(path, c.code_page);
    if (c.version == JetVersion::kJet4) {
      EXPECT_GT(cuts.inside_character, 0) << c.what;
      EXPECT_GT(cuts.inside_surrogate_pair, 0) << c.what;
    } else if (c.code_page == 936) {
      EXPECT_GT(cuts.inside_character, 0) << c.what;
    }
    const DumpResult whole = Dump(path, UINT64_MAX, c.code_page);
    ASSERT_EQ(whole.status, "OK") << c.what;
    ExpectSameDump(whole, Dump(path, 0, c.code_page), c.what);
    // With the dump's own bound the large values stream and the others do
    // not: no write holds a whole value's text (the whole dump writes each
    // row at once, several MB here).
    const DumpResult bounded = Dump(path, kLongValuesReadWholeUpTo, c.code_page);
    ExpectSameDump(whole, bounded, c.what);
    EXPECT_GT(whole.largest_write, 2 << 20) << c.what;
    EXPECT_LT(bounded.largest_write, 256 << 10) << c.what;
    std::remove(path.c_str());
  }
}

// A page in the middle of an OLE value's chain wiped out: the row fails as
// it does when the value is read whole, and is not begun in the output.
TEST_F(GeneratedLargeValues, DamagedChainFailsTheRowBeforeItIsBegun) {
  const std::string path = Generate(JetVersion::kJet4, 2);
  ASSERT_NE(chain_page_, 0u);
  {
    std::unique_ptr<WritableFile> f = Env::Default().OpenForWrite(path).value();
    ASSERT_TRUE(f->Write(uint64_t{chain_page_} * page_size_, std::vector<uint8_t>(page_size_, 0)).ok());
    ASSERT_TRUE(f->Close().ok());
  }
  const DumpResult whole = Dump(path, UINT64_MAX, 0, {"Archiv"});
  EXPECT_NE(whole.status, "OK");
  ExpectSameDump(whole, Dump(path, 0, 0, {"Archiv"}), "chain page zeroed");
  ExpectSameDump(whole, Dump(path, kLongValuesReadWholeUpTo, 0, {"Archiv"}), "chain page zeroed");
}

}  // namespace
}  // namespace jet
