/*
 * Builds digests of each table's rows, long values and index entry counts, and compares a
 * compacted copy with the digests taken while copying. StreamHash folds a byte stream into four
 * 64-bit lanes in 32-byte blocks and buffers the tail, so its value does not depend on how the
 * stream is split. RowDigester normalizes each row before hashing it with its length: long value
 * pointers are zeroed and object ids are mapped. VerifyCopy opens the copy with its own Pager and
 * Source, digests every table the catalog lists in the same way, and compares the two sets by
 * table id.
 */
#include "jet/compact/compact_verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_header.h"
#include "jet/format/object_id_columns.h"
#include "jet/format/row_layout.h"
#include "jet/util/bytes.h"

namespace jet::compact {

namespace {

// Xors the word into the lane and multiplies. The shift by 29 then folds high bits into the low
// ones, so later mixing depends on the whole product.
uint64_t Mix(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * 0x100000001B3ull;
  return lane ^ (lane >> 29);
}

}  // namespace

// memcpy reads four 8-byte words in host byte order, so p needs no alignment. Word k always feeds
// lane k.
void StreamHash::Block(const uint8_t* p) {
  for (int k = 0; k < 4; ++k) {
    uint64_t w;
    std::memcpy(&w, p + 8 * k, 8);
    lanes_[k] = Mix(lanes_[k], w);
  }
}

// total_ counts every byte, so the stream's length enters the final value. First the buffered tail
// is topped up; if it is still short of 32 bytes the call returns. Otherwise full blocks come
// straight from the input and under 32 bytes are kept. For example, with 20 pending and 50 added,
// 12 complete a block, one more block of 32 follows, and 6 stay pending.
void StreamHash::Add(std::span<const uint8_t> bytes) {
  total_ += bytes.size();
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  if (pending_size_ > 0) {
    const size_t take = std::min(n, kBlock - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    if (pending_size_ < kBlock) return;
    Block(pending_);
    pending_size_ = 0;
  }
  for (; n >= kBlock; p += kBlock, n -= kBlock) Block(p);
  if (n > 0) std::memcpy(pending_, p, n);
  pending_size_ = n;
}

// Works on copies of the lanes, so Value can be taken mid-stream and Add continued afterwards. The
// tail is mixed 8 bytes at a time, the last word zero-padded: with 20 pending, bytes 0-7 go to
// lane 0, bytes 8-15 to lane 1 and bytes 16-19 to lane 2. Tails that differ only by trailing zeros
// still differ through total_.
uint64_t StreamHash::Value() const {
  uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  for (size_t i = 0; i < pending_size_; i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, pending_ + i, std::min<size_t>(8, pending_size_ - i));
    lanes[(i / 8) % 4] = Mix(lanes[(i / 8) % 4], w);
  }
  uint64_t h = Mix(total_, lanes[0]);
  for (int k = 1; k < 4; ++k) h = Mix(h * 0x9E3779B97F4A7C15ull, lanes[k]);
  return h;
}

// A column counts only if HoldsObjectIds names it for this table and it is of Long type.
// var_column_count is kept because every later row parse needs it.
TableIdColumns TableIdColumns::Of(const SourceTable& table) {
  TableIdColumns c;
  c.var_column_count = table.def.var_column_count;
  for (const auto& col : table.def.columns)
    if (HoldsObjectIds(table.def.name, col.name) && col.type() == ColumnType::kLong)
      c.columns.push_back(&col);
  return c;
}

std::vector<uint16_t> TableIdColumns::numbers() const {
  std::vector<uint16_t> out;
  for (const ColumnDef* c : columns) out.push_back(c->number);
  return out;
}

// Returns false without parsing the row when there are no id columns. Null cells and cells not 4
// bytes long are left as they are. A cell is written only when map_id changes its value, and the
// result reports whether any write happened.
Result<bool> TableIdColumns::MapInRow(const PageLayout& layout, std::span<uint8_t> row,
                                      const std::function<uint32_t(uint32_t)>& map_id) const {
  if (columns.empty()) return false;
  JET_ASSIGN_OR_RETURN(RowLayout cells, ParseRowLayout(row, layout.version, var_column_count));
  bool changed = false;
  for (const ColumnDef* c : columns) {
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(row, cells, *c));
    if (!cell.present || cell.length != 4) continue;
    const uint32_t id = U32(row, cell.offset), mapped = map_id(id);
    if (mapped == id) continue;
    jet::Put32(row, cell.offset, mapped);
    changed = true;
  }
  return changed;
}

RowDigester::RowDigester(const PageLayout& layout, const SourceTable& table)
    : layout_(layout), ids_(TableIdColumns::Of(table)) {}

Status RowDigester::AddRow(TableDigest& digest, std::span<const uint8_t> row, const std::vector<CellSpan>& cells,
                           const std::function<uint32_t(uint32_t)>& map_id) {
  // The row is copied into row_ because the pointer zeroing and the id mapping below modify it.
  row_.assign(row.begin(), row.end());
  for (const auto& c : cells) {
    auto cell = std::span<uint8_t>(row_.data() + c.offset, c.length);
    // When bit 0x80 of byte 3 is clear, bytes 4 to 7 are zeroed, because they differ between
    // source and copy. When the bit is set, the cell is hashed as it stands.
    if ((cell[3] & 0x80) == 0) jet::Put32(cell, 4, 0);
  }
  // Only failure matters here; whether an id changed does not.
  JET_RETURN_IF_ERROR(ids_.MapInRow(layout_, row_, map_id).status());
  // The row's length goes in first, so that row boundaries count: rows "ab" and "c" hash
  // differently from "a" and "bc".
  uint8_t len[4];
  jet::Put32(len, 0, static_cast<uint32_t>(row_.size()));
  digest.hash.Add(len);
  digest.hash.Add(row_);
  ++digest.rows;
  return Status::OK();
}

namespace {

// Digests of every table of the copy, keyed by the table's id.
Result<TableDigests> DigestCopy(Source& src) {
  const PageLayout& L = src.layout();
  JET_ASSIGN_OR_RETURN(auto catalog, ReadCatalog(src));
  TableDigests out;
  // The copy's ids need no mapping; they are already the ids the compactor's digests are keyed by.
  const auto same_id = [](uint32_t id) { return id; };
  for (const auto& ct : catalog.tables) {
    JET_ASSIGN_OR_RETURN(auto t, src.ReadTable(ct.page, ct.name));
    TableDigest d;
    d.name = ct.name;
    RowDigester digester(L, t);
    std::vector<uint8_t> row;
    JET_RETURN_IF_ERROR(src.ForEachRow(t, [&](uint32_t, uint32_t, std::span<const uint8_t> bytes) -> Status {
      // The row is copied: reading its long values moves the pager on.
      row.assign(bytes.begin(), bytes.end());
      JET_ASSIGN_OR_RETURN(auto cells, LongValueCells(L, t, row));
      // The row's bytes go in before its long value chunks, the same order CopyTable feeds the
      // hash.
      JET_RETURN_IF_ERROR(digester.AddRow(d, row, cells, same_id));
      for (const auto& c : cells) {
        JET_RETURN_IF_ERROR(src.ReadLongValue(std::span<const uint8_t>(row).subspan(c.offset, c.length),
                                              "table " + t.def.name, [&](std::span<const uint8_t> chunk) {
                                                d.hash.Add(chunk);
                                                return Status::OK();
                                              }));
      }
      return Status::OK();
    }));
    // Only each real index's entry count is recorded, in index order; the keys are not hashed.
    for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
      uint64_t count = 0;
      const IndexRef index{t.def.name, "index " + std::to_string(i), t.def.page, t.def.real_indexes[i].first_page};
      JET_RETURN_IF_ERROR(src.ForEachIndexEntry(index, [&](std::span<const uint8_t>) -> Status {
        ++count;
        return Status::OK();
      }));
      d.index_entries.push_back(count);
    }
    out[ct.page] = std::move(d);
  }
  return out;
}

}  // namespace

Status VerifyCopy(const RandomAccessFile& copy, const TableDigests& want) {
  const std::string& copy_path = copy.Path();
  // ProbeHeader refuses a copy that is not a Jet file of whole pages before any page is read.
  JET_ASSIGN_OR_RETURN(auto header, ProbeHeader(copy));
  Pager pager(copy, header.layout.page_size);
  Source src(pager, header.layout);
  auto got_or = DigestCopy(src);
  if (!got_or.ok()) return got_or.status().WithContext("the copy does not read back");
  auto& got = *got_or;
  // Comparing the counts catches extra tables in the copy; the loop below catches missing ones.
  if (want.size() != got.size())
    return Status::Corruption(copy_path + ": the copy holds " + std::to_string(got.size()) + " tables, the source " +
                              std::to_string(want.size()));
  for (const auto& [id, w] : want) {
    auto it = got.find(id);
    if (it == got.end()) return Status::Corruption(copy_path + ": table " + w.name + " is missing from the copy");
    const auto& g = it->second;
    // Checks are made in order: row count, then the row and long value hash, then the index
    // counts.
    if (g.rows != w.rows)
      return Status::Corruption(copy_path + ": table " + w.name + " holds " + std::to_string(g.rows) + " rows, the source " +
                                std::to_string(w.rows));
    if (g.hash.Value() != w.hash.Value())
      return Status::Corruption(copy_path + ": table " + w.name + ": rows differ from the source");
    if (g.index_entries != w.index_entries)
      return Status::Corruption(copy_path + ": table " + w.name + ": an index holds a different number of entries");
  }
  return Status::OK();
}

}  // namespace jet::compact
