/*
 * Checks a compacted copy against its source by reducing each file to one digest per table and
 * comparing the two. For each catalog table, Digest hashes every row (length first), then its long
 * values read in chunks. It also counts the rows, and counts each index's entries while checking
 * that they come in strictly ascending byte order. The source is digested with the old-to-new
 * table id map applied to id cells and result keys; the copy is digested with no map, so matching
 * tables meet under one key.
 */
#include "jet/compact_verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "jet/compact_catalog.h"
#include "jet/compact_header.h"
#include "jet/compact_source.h"
#include "jet/page_writer_bytes.h"

namespace jet::compact {

namespace {

struct TableDigest {
  std::string name;
  uint64_t rows = 0;
  uint64_t hash = 0;
  std::vector<uint64_t> index_entries;
};

// A fingerprint of a byte stream (FNV-1a over 8-byte words), the same
// however the stream is cut into pieces; not a defence against anyone.
class Hasher {
 public:
  // Bytes go into little-endian words by their position in the whole stream. The pending partial
  // word is topped up first, then whole words pass straight through, and the rest waits in word_.
  // Cutting 10 bytes as 3+7 or as 10 gives the same two words.
  void Add(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size() && filled_ != 0) AddByte(bytes[i++]);
    for (; i + 8 <= bytes.size(); i += 8) {
      uint64_t w = 0;
      for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
      word_ = w;
      Flush();
    }
    while (i < bytes.size()) AddByte(bytes[i++]);
  }
  // The trailing partial word is hashed padded with zero bytes.
  uint64_t Value() {
    if (filled_) Flush();
    return h_;
  }

 private:
  void AddByte(uint8_t b) {
    word_ |= static_cast<uint64_t>(b) << (8 * filled_);
    if (++filled_ == 8) Flush();
  }
  void Flush() {
    h_ = (h_ ^ word_) * 1099511628211ull;
    h_ ^= h_ >> 29;
    word_ = 0;
    filled_ = 0;
  }
  uint64_t h_ = 1469598103934665603ull;
  uint64_t word_ = 0;
  int filled_ = 0;
};

// pager is declared first, so it is destroyed after src, which is built over it.
struct Opened {
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Source> src;
};

Result<Opened> Open(std::unique_ptr<RandomAccessFile> file) {
  JET_ASSIGN_OR_RETURN(auto header, ProbeHeader(*file));
  Opened o;
  o.pager = std::make_unique<Pager>(std::move(file), header.layout.page_size);
  o.src = std::make_unique<Source>(*o.pager, header.layout);
  return o;
}

// Digests of every table, keyed by the table's id as the copy should have it.
Result<std::map<uint32_t, TableDigest>> Digest(Source& src, const std::map<uint32_t, uint32_t>& ids) {
  const PageLayout& L = src.layout();
  auto map_id = [&](uint32_t id) {
    auto it = ids.find(id);
    return it == ids.end() ? id : it->second;
  };
  JET_ASSIGN_OR_RETURN(auto catalog, ReadCatalog(src));
  std::map<uint32_t, TableDigest> out;
  for (const auto& ct : catalog.tables) {
    JET_ASSIGN_OR_RETURN(auto t, src.ReadTable(ct.page, ct.name));
    TableDigest d;
    d.name = ct.name;
    const SourceColumn* id_col = nullptr;
    const SourceColumn* type_col = nullptr;
    // The table defined at page 2 has its Id rewritten only in rows whose Type is 1. MSysACEs,
    // with no Type column looked up, has ObjectId rewritten in every row.
    if (ct.page == 2) {
      id_col = t.Column("Id");
      type_col = t.Column("Type");
    } else if (ct.name == "MSysACEs") {
      id_col = t.Column("ObjectId");
    }
    std::vector<uint8_t> row;
    Hasher hasher;
    JET_RETURN_IF_ERROR(src.ForEachRow(t, [&](uint32_t, uint32_t, std::span<const uint8_t> bytes) -> Status {
      row.assign(bytes.begin(), bytes.end());
      JET_ASSIGN_OR_RETURN(auto cells, LongValueCells(L, t, row));
      // The cells as stored (the long values are read from them after the
      // row is hashed, piece by piece, so no value is held whole).
      std::vector<std::vector<uint8_t>> stored;
      for (const auto& c : cells) {
        auto cell = std::span<uint8_t>(row.data() + c.offset, c.length);
        stored.emplace_back(cell.begin(), cell.end());
        // Where bit 0x80 of byte 3 is clear, bytes 4..7 of the cell are zeroed in the hashed row,
        // so they play no part in the hash. The copy saved in stored keeps them for reading the
        // value.
        if ((cell[3] & 0x80) == 0) writer::Put32(cell, 4, 0);
      }
      if (id_col && id_col->length == 4) {
        bool is_table = true;
        if (type_col) {
          JET_ASSIGN_OR_RETURN(size_t at, FixedCellOffset(L, *type_col, row));
          is_table = at != kNoCell && writer::Get16(row, at) == 1;
        }
        JET_ASSIGN_OR_RETURN(size_t at, FixedCellOffset(L, *id_col, row));
        if (is_table && at != kNoCell) writer::Put32(row, at, map_id(writer::Get32(row, at)));
      }
      // The row's length goes in before its bytes, so bytes cannot shift from one row into the
      // next without changing the hash.
      uint8_t len[4];
      writer::Put32(len, 0, static_cast<uint32_t>(row.size()));
      hasher.Add(len);
      hasher.Add(row);
      for (const auto& cell : stored) {
        JET_RETURN_IF_ERROR(src.ReadLongValue(cell, src.path() + ": table " + t.name, [&](std::span<const uint8_t> chunk) {
          hasher.Add(chunk);
          return Status::OK();
        }));
      }
      ++d.rows;
      return Status::OK();
    }));
    d.hash = hasher.Value();
    for (size_t i = 0; i < t.real_indexes.size(); ++i) {
      uint64_t count = 0;
      std::vector<uint8_t> last;
      const std::string where = src.path() + ": table " + t.name + ": index " + std::to_string(i);
      JET_RETURN_IF_ERROR(src.ForEachIndexEntry(t.real_indexes[i].root, where, [&](std::span<const uint8_t> e) -> Status {
        // An entry equal to or below the one before it fails, so only strictly ascending entries
        // pass.
        if (!last.empty() && !std::lexicographical_compare(last.begin(), last.end(), e.begin(), e.end()))
          return Status::Corruption(where + ": entries out of order");
        last.assign(e.begin(), e.end());
        ++count;
        return Status::OK();
      }));
      d.index_entries.push_back(count);
    }
    // Keyed by the id the copy should give this table, so source and copy meet under one key.
    out[map_id(ct.page)] = std::move(d);
  }
  return out;
}

}  // namespace

Status VerifyCopy(std::unique_ptr<RandomAccessFile> source, std::unique_ptr<RandomAccessFile> copy,
                  const std::map<uint32_t, uint32_t>& table_ids) {
  // Taken before copy is moved into Open.
  const std::string copy_path = copy->Path();
  JET_ASSIGN_OR_RETURN(auto a, Open(std::move(source)));
  JET_ASSIGN_OR_RETURN(auto b, Open(std::move(copy)));
  JET_ASSIGN_OR_RETURN(auto want, Digest(*a.src, table_ids));
  auto got_or = Digest(*b.src, {});
  // Source errors come back as they are, while the copy's errors are marked as the copy's own.
  if (!got_or.ok()) return got_or.status().WithContext("the copy does not read back");
  auto& got = *got_or;
  if (want.size() != got.size())
    return Status::Corruption(copy_path + ": the copy holds " + std::to_string(got.size()) + " tables, the source " +
                              std::to_string(want.size()));
  // With the counts equal and each source id found in the copy, both maps hold the same set of
  // ids.
  for (const auto& [id, w] : want) {
    auto it = got.find(id);
    if (it == got.end()) return Status::Corruption(copy_path + ": table " + w.name + " is missing from the copy");
    const auto& g = it->second;
    if (g.rows != w.rows)
      return Status::Corruption(copy_path + ": table " + w.name + " holds " + std::to_string(g.rows) + " rows, the source " +
                                std::to_string(w.rows));
    if (g.hash != w.hash) return Status::Corruption(copy_path + ": table " + w.name + ": rows differ from the source");
    if (g.index_entries != w.index_entries)
      return Status::Corruption(copy_path + ": table " + w.name + ": an index holds a different number of entries");
  }
  return Status::OK();
}

}  // namespace jet::compact
