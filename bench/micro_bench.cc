// Micro-benchmarks of the engine's inner loops: decoding a row, encoding
// index keys, filling a data page and writing an index tree. Figures for
// comparison between builds on one machine, not pass/fail goals.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/row_encoder.h"
#include "bench/table_def_writer.h"
#include "jet/write/data_page_builder.h"
#include "jet/format/index_key.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"
#include "jet/format/row_layout.h"
#include "jet/format/value_decoder.h"

namespace {

using jet::JetVersion;
using jet::Value;

// Memo values stay in the row (the benchmark is about the row itself).
class InlineValues final : public bench::LongValueStore {
 public:
  // Builds the cell as 12 header bytes, the first four holding the value's length with the top bit
  // set, followed by the value's bytes.
  jet::Result<std::vector<uint8_t>> Store(const jet::ColumnDef&, std::span<const uint8_t> data) override {
    std::vector<uint8_t> cell(12, 0);
    jet::Put32(cell, 0, static_cast<uint32_t>(data.size()) | 0x80000000u);
    cell.insert(cell.end(), data.begin(), data.end());
    return cell;
  }
};

jet::TableDef SampleTable(JetVersion v) {
  bench::NewTable t;
  t.columns = {
      {"ID", jet::ColumnType::kLong, 4, true},
      {"Menge", jet::ColumnType::kLong, 4, true},
      {"Erstellt", jet::ColumnType::kDateTime, 8, true},
      {"Bezeichnung", jet::ColumnType::kText, 100, false},
      {"Notiz", jet::ColumnType::kMemo, 0, false},
  };
  // {3} is the position of "Bezeichnung" in columns, so the text column gets the secondary index.
  t.indexes = {{"Bezeichnung", {3}, false, 0, 0, 0}};
  return bench::DescribeTable(v, t);
}

std::vector<Value> SampleRow() {
  return {int64_t{4711}, int64_t{42}, jet::DateTime{45000.5}, std::u16string(u"Lieferung 17 Nord"),
          std::u16string(u"kurze Notiz")};
}

void BM_DecodeRow(benchmark::State& state) {
  // Arg 3 selects Jet 3; any other value selects Jet 4.
  const JetVersion v = state.range(0) == 3 ? JetVersion::kJet3 : JetVersion::kJet4;
  jet::TableDef def = SampleTable(v);
  InlineValues lv;
  // The row is encoded once, outside the timed loop, so only parsing and decoding are measured.
  std::vector<uint8_t> row = bench::EncodeRow(def, SampleRow(), &lv).value();
  for (auto _ : state) {
    auto layout = jet::ParseRowLayout(row, v, def.var_column_count);
    for (const auto& c : def.columns) {
      auto cell = jet::LocateCell(row, *layout, c);
      // Absent cells and the Memo column are skipped, so each iteration decodes the four fixed and
      // text columns.
      if (!cell->present || c.is_long_value()) continue;
      auto value = jet::DecodeCellValue(c, std::span<const uint8_t>(row).subspan(cell->offset, cell->length), v, 1252);
      benchmark::DoNotOptimize(value);
    }
  }
  // One item per iteration, so the rate reads as rows decoded per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRow)->Arg(3)->Arg(4);

void BM_EncodeIndexKey(benchmark::State& state) {
  std::vector<jet::IndexKeyColumn> cols;
  std::vector<Value> values;
  // Arg 0 is a Long key, 1 a date, 2 a text key in the Jet 4 General order, and any other value
  // the same text in the 2010 General order, so the two collations can be compared directly.
  switch (state.range(0)) {
    case 0:
      cols = {{jet::ColumnType::kLong, true, jet::TextCollation::kJet4General, "ID"}};
      values = {int64_t{123456}};
      break;
    case 1:
      cols = {{jet::ColumnType::kDateTime, true, jet::TextCollation::kJet4General, "Erstellt"}};
      values = {jet::DateTime{45000.25}};
      break;
    case 2:
      cols = {{jet::ColumnType::kText, true, jet::TextCollation::kJet4General, "Bezeichnung"}};
      values = {std::u16string(u"Lieferung 17 Nord alpha beta")};
      break;
    default:
      cols = {{jet::ColumnType::kText, true, jet::TextCollation::kGeneral2010, "Bezeichnung"}};
      values = {std::u16string(u"Lieferung 17 Nord alpha beta")};
  }
  for (auto _ : state) {
    auto key = jet::EncodeIndexKey(cols, values);
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
// One name for the single argument, listing what each of its values selects.
BENCHMARK(BM_EncodeIndexKey)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"long0_date1_text2_text2010_3"});

void BM_FillDataPage(benchmark::State& state) {
  const auto layout = jet::PageLayout::For(JetVersion::kJet4);
  jet::writer::DataPageBuilder page(layout, 24);
  std::vector<uint8_t> row(static_cast<size_t>(state.range(0)), 0x5A);
  int64_t rows = 0;
  for (auto _ : state) {
    // Reset empties the page each iteration, so every iteration fills one whole page.
    page.Reset();
    // Rows are added until Fits refuses, e.g. with 200-byte rows only as many as the page's free
    // space takes.
    while (page.Fits(row.size())) {
      page.Add(row);
      ++rows;
    }
    benchmark::DoNotOptimize(page.page().data());
  }
  state.SetBytesProcessed(state.iterations() * layout.page_size);
  // kIsRate divides the total rows by the elapsed time, giving rows added per second over the
  // whole run.
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillDataPage)->Arg(40)->Arg(200);

void BM_WriteIndexTree(benchmark::State& state) {
  const auto layout = jet::PageLayout::For(JetVersion::kJet4);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::vector<uint8_t>> entries(n);
  for (size_t i = 0; i < n; ++i) {
    entries[i] = {0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
    // The big-endian value with its top bit flipped makes the entries rise in byte order as i
    // rises, so Add gets them already sorted.
    jet::Put32BE(entries[i], 1, static_cast<uint32_t>(i) ^ 0x80000000u);
    // The row pointer packs page << 8 | row, with 200 rows per page from page 100: i = 450 gives
    // page 102, row 50, i.e. 0x6632.
    jet::Put32BE(entries[i], 5, static_cast<uint32_t>((100 + i / 200) << 8 | (i % 200)));
  }
  for (auto _ : state) {
    // The callback receives each finished page and throws it away, so no writing is timed.
    jet::writer::IndexTreeBuilder tree(layout, 24, 1000, [](uint32_t, std::span<const uint8_t> p) {
      benchmark::DoNotOptimize(p.data());
      return jet::Status::OK();
    });
    // Add's status is discarded; the entries are built to be valid.
    for (const auto& e : entries) (void)tree.Add(e);
    benchmark::DoNotOptimize(tree.Finish());
  }
  // Counts index entries per second, n per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_WriteIndexTree)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
