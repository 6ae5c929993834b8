// The index entries of one index, gathered row by row and handed back in
// ascending byte order: held in memory up to a budget, beyond it sorted in
// runs on a scratch file and merged.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/repair/scratch_file.h"
#include "jet/util/bytes.h"
#include "jet/util/result.h"

namespace jet::repair {

// Whether `a` sorts before `b` byte by byte (a prefix first).
bool LessBytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Index entries of one index: key bytes and the big-endian row pointer,
// packed into one buffer, sorted when asked. When the table's entries
// outgrow their budget, each index's entries are sorted and written to the
// scratch file as a run; the runs are merged when the table is done.
class EntrySorter {
 public:
  void Add(std::span<const uint8_t> key, uint32_t pointer) {
    const size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    bytes_.resize(at + key.size() + 4);
    jet::Put32BE(bytes_, at + key.size(), pointer);
    const auto entry = std::span<const uint8_t>(bytes_).subspan(at);
    const Ref r{Prefix(entry, 0), Prefix(entry, 8), at, static_cast<uint32_t>(key.size() + 4)};
    // Entries often come in order (a key that grows with the rows).
    if (sorted_ && !refs_.empty() && !Less(refs_.back(), r)) sorted_ = false;
    refs_.push_back(r);
  }
  uint64_t count() const { return count_ + refs_.size(); }
  size_t memory() const { return bytes_.capacity() + refs_.capacity() * sizeof(Ref); }
  bool empty() const { return refs_.empty(); }

  // Writes the entries held as one sorted run at `offset` of `file`;
  // returns where the run ends.
  Result<uint64_t> Spill(ScratchFile& file, uint64_t offset);
  // Every entry in ascending order; runs are read back through buffers
  // that share `buffer_bytes`.
  Status ForEach(ScratchFile& file, uint64_t& offset, size_t buffer_bytes,
                 const std::function<Status(std::span<const uint8_t>)>& fn);
  void Clear() {
    std::vector<uint8_t>().swap(bytes_);
    std::vector<Ref>().swap(refs_);
    runs_.clear();
    count_ = 0;
    sorted_ = true;
  }
  size_t runs() const { return runs_.size(); }

 private:
  struct Ref {
    uint64_t prefix;  // the first 8 bytes, big-endian, zero-padded
    uint64_t prefix2;  // the next 8 (keys often share their first 8 bytes)
    uint64_t offset;
    uint32_t length;
  };
  struct Run {
    uint64_t offset = 0, end = 0;
  };
  static uint64_t Prefix(std::span<const uint8_t> e, size_t from) {
    uint64_t p = 0;
    for (size_t i = from; i < from + 8; ++i) p = (p << 8) | (i < e.size() ? e[i] : 0);
    return p;
  }
  std::span<const uint8_t> Bytes(const Ref& r) const { return std::span<const uint8_t>(bytes_.data() + r.offset, r.length); }
  // Padded prefixes order like the bytes they start; equal prefixes need
  // the whole entries.
  bool Less(const Ref& a, const Ref& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
    return LessBytes(Bytes(a), Bytes(b));
  }
  void Sort();

  std::vector<uint8_t> bytes_;
  std::vector<Ref> refs_;
  std::vector<Run> runs_;
  uint64_t count_ = 0;  // entries in runs
  bool sorted_ = true;  // the entries held came in ascending order
};

}  // namespace jet::repair
