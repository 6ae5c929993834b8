/*
 * Drives a compaction. It probes the source header and reads the catalog and every table
 * definition, then hands the CopyWriter each table in catalog order: its rows with their long
 * values, then its indexes with row pointers remapped. MovedRows maps a source page and slot to
 * the copy's row pointer for the table being copied and is cleared per table, so a table's indexes
 * must be copied after its rows and before the next table starts. When digests are wanted, rows
 * and long value chunks are hashed as they stream through, for VerifyCopy to compare later.
 */
#include "jet/compact/compactor.h"

#include <functional>
#include <vector>

#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_header.h"
#include "jet/compact/compact_source.h"
#include "jet/compact/compact_verify.h"
#include "jet/compact/copy_writer.h"
#include "jet/compact/moved_rows.h"
#include "jet/util/bytes.h"

namespace jet::compact {

namespace {

// Reads the source and hands everything to the writer: the tables as the
// catalog lists them, each table's live rows in storage order with their
// long values, and each index's entries as stored, their row pointers moved
// to where the rows now lie.
class Compactor {
 public:
  // moved_ is sized by the source's page count, which covers every page an index entry can name.
  Compactor(Source& src, WritableFile& out, CompactStats* stats)
      : src_(src), L_(src.layout()), w_(src.layout(), out, src.path()), stats_(stats),
        moved_(src.pager().page_count()) {}

  Status Run();

 private:
  Status CopyTable(size_t i);
  Status CopyIndexes(const SourceTable& t, TableDigest& digest);

  Source& src_;
  PageLayout L_;
  CopyWriter w_;
  CompactStats* stats_;
  MovedRows moved_;  // of the table being copied: old page and slot -> new pointer
};

Status Compactor::CopyTable(size_t i) {
  JET_RETURN_IF_ERROR(w_.BeginTable(i));
  // The table is taken from the writer, which took ownership of the definitions in Begin.
  const SourceTable& t = w_.tables()[i];
  const std::string where = src_.path() + ": table " + t.def.name;
  const std::function<uint32_t(uint32_t)> map_id = [this](uint32_t id) { return w_.MapTableId(id); };
  // What the copy must read back as: the rows as read here, ids mapped.
  TableDigest digest;
  digest.name = t.def.name;
  RowDigester digester(L_, t);
  // Digest work is skipped only when stats exist and do not ask for digests.
  const bool digesting = !stats_ || stats_->want_digests;

  moved_.Clear();
  std::vector<uint8_t> row;
  // What each long value column is called in errors, made at its first value.
  std::vector<std::string> what_of(t.def.columns.size());
  JET_RETURN_IF_ERROR(src_.ForEachRow(t, [&](uint32_t page, uint32_t slot, std::span<const uint8_t> bytes) -> Status {
    // The row is copied because ForEachRow's bytes last only for the call, and cells and ids are
    // rewritten in place.
    row.assign(bytes.begin(), bytes.end());
    auto cells = LongValueCells(L_, t, row);
    if (!cells.ok()) return cells.status().WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    if (digesting) JET_RETURN_IF_ERROR(digester.AddRow(digest, row, *cells, map_id));
    for (const auto& c : *cells) {
      // CellSpan carries a column pointer, so the column's position comes from its distance into
      // t.def.columns.
      std::string& what = what_of[static_cast<size_t>(c.column - t.def.columns.data())];
      if (what.empty()) what = "table " + t.def.name + ": column " + c.column->name;
      std::span<uint8_t> cell(row.data() + c.offset, c.length);
      // The value as read from the source, digested on the way.
      const CopyWriter::ValueStream value = [&](const std::function<Status(std::span<const uint8_t>)>& sink) {
        return src_.ReadLongValue(cell, what, [&](std::span<const uint8_t> chunk) {
          if (digesting) digest.hash.Add(chunk);
          return sink(chunk);
        });
      };
      // cell is a view into row, so anything the writer writes into it goes out with the row at
      // AddRow.
      JET_RETURN_IF_ERROR(w_.PutLongValue(cell, c.column->number, value, what));
    }
    Status mapped = w_.MapIds(row);
    if (!mapped.ok()) return mapped.WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    auto placed = w_.AddRow(row);
    if (!placed.ok()) return placed.status().WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    // The key is the slot ForEachRow reported; for an overflow row, that is the slot holding the
    // pointer.
    moved_.Set(page, slot, *placed);
    return Status::OK();
  }));
  JET_RETURN_IF_ERROR(w_.EndRows());
  JET_RETURN_IF_ERROR(CopyIndexes(t, digest));
  JET_RETURN_IF_ERROR(w_.EndTable());
  // Keyed by the copy's table id, the same key DigestCopy uses when it reads the copy back.
  if (stats_ && stats_->want_digests) stats_->digests[w_.MapTableId(t.def.page)] = std::move(digest);
  return Status::OK();
}

Status Compactor::CopyIndexes(const SourceTable& t, TableDigest& digest) {
  for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
    const auto& ri = t.def.real_indexes[i];
    const std::string where = src_.path() + ": table " + t.def.name + ": index " + std::to_string(i);
    JET_RETURN_IF_ERROR(w_.BeginIndex(i, where));
    std::vector<uint8_t> e;
    uint64_t entries = 0;
    const IndexRef index{t.def.name, "index " + std::to_string(i), t.def.page, ri.first_page};
    JET_RETURN_IF_ERROR(src_.ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
      ++entries;
      e.assign(entry.begin(), entry.end());
      // An entry ends in a big-endian row pointer with the page in the upper 24 bits and the slot
      // in the low 8, so 0x00000A03 is page 10, slot 3.
      uint32_t old = U32BE(e, e.size() - 4);
      uint32_t old_page = old >> 8, old_slot = old & 0xFF;
      const uint32_t now = moved_.Get(old_page, old_slot);
      // Zero is taken as no live row recorded at that source slot for this table.
      if (now == 0)
        return Status::Corruption(where + ": an entry points at page " + std::to_string(old_page) + " row " +
                                  std::to_string(old_slot) + ", which holds no live row");
      Put32BE(e, e.size() - 4, ((now >> 8) << 8) | (now & 0xFF));
      return w_.AddIndexEntry(e);
    }));
    JET_RETURN_IF_ERROR(w_.EndIndex());
    // Counts are appended per index in order, matching the counts DigestCopy collects from the
    // copy.
    digest.index_entries.push_back(entries);
  }
  return Status::OK();
}

Status Compactor::Run() {
  Pager& pager = src_.pager();
  // Taken before copying, for the stats at the end.
  const uint32_t source_pages = pager.page_count();
  JET_ASSIGN_OR_RETURN(auto page0, pager.ReadCopy(0));
  JET_ASSIGN_OR_RETURN(auto page1, pager.ReadCopy(1));

  JET_ASSIGN_OR_RETURN(auto catalog, ReadCatalog(src_));
  std::vector<SourceTable> tables;
  for (const auto& entry : catalog.tables) {
    JET_ASSIGN_OR_RETURN(auto t, src_.ReadTable(entry.page, entry.name));
    tables.push_back(std::move(t));
  }
  // Counted before the definitions are moved into the writer.
  const size_t table_count = tables.size();
  JET_RETURN_IF_ERROR(w_.Begin(std::move(page0), page1, std::move(tables)));
  // The other objects' ids are checked before any table is copied.
  JET_RETURN_IF_ERROR(w_.CheckOtherIds(catalog.other_ids));
  for (size_t i = 0; i < table_count; ++i) JET_RETURN_IF_ERROR(CopyTable(i));
  // Finish runs before the stats are filled, so they describe the finished copy.
  JET_RETURN_IF_ERROR(w_.Finish());

  if (stats_) {
    stats_->source_pages = source_pages;
    stats_->written_pages = w_.page_count();
    stats_->tables = static_cast<uint32_t>(table_count);
    stats_->rows = w_.rows();
    for (const auto& [from, to] : w_.moved_ids()) stats_->table_ids[from] = to;
  }
  return Status::OK();
}

}  // namespace

// The Pager, Source and Compactor hold references to one another and to the files, so they live
// only for this call.
Status WriteCompactCopy(const RandomAccessFile& source, WritableFile& out, CompactStats* stats) {
  JET_ASSIGN_OR_RETURN(auto header, ProbeHeader(source));
  Pager pager(source, header.layout.page_size);
  Source src(pager, header.layout);
  Compactor c(src, out, stats);
  return c.Run();
}

}  // namespace jet::compact
