/*
 * Hands one index's entries back in ascending byte order. Entries held in memory are sorted by
 * their two prefixes, with the full bytes compared only when both prefixes tie. Spill writes them
 * to the scratch file as one run of length-prefixed entries and frees the memory. ForEach either
 * walks the memory directly or, once any run exists, spills the rest and merges all runs through a
 * heap of RunReaders.
 */
#include "jet/repair/entry_sorter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>

#include "jet/util/bytes.h"

namespace jet::repair {

bool LessBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  // The zero-length guard keeps memcmp away from the possibly null data of an empty span.
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  // When the shared bytes match, the shorter entry comes first, so {1,2} sorts before {1,2,0}.
  return c != 0 ? c < 0 : a.size() < b.size();
}

void EntrySorter::Sort() {
  // Skipped when Add saw every entry arrive in ascending order.
  if (!sorted_) std::sort(refs_.begin(), refs_.end(), [this](const Ref& a, const Ref& b) { return Less(a, b); });
  sorted_ = true;
}

Result<uint64_t> EntrySorter::Spill(ScratchFile& file, uint64_t offset) {
  Sort();
  Run run;
  run.offset = offset;
  std::vector<uint8_t> buf;
  constexpr size_t kWriteBytes = size_t{1} << 20;
  buf.reserve(kWriteBytes + 64);
  for (const Ref& r : refs_) {
    const size_t at = buf.size();
    buf.resize(at + 4);
    // Each entry is written as a 4-byte length followed by its bytes, the layout RunReader parses.
    Put32(buf, at, r.length);
    auto e = Bytes(r);
    buf.insert(buf.end(), e.begin(), e.end());
    // Writing about 1 MiB at a time keeps the buffer bounded; the remainder is written after the
    // loop.
    if (buf.size() >= kWriteBytes) {
      JET_RETURN_IF_ERROR(file.Write(offset, buf));
      offset += buf.size();
      buf.clear();
    }
  }
  if (!buf.empty()) {
    JET_RETURN_IF_ERROR(file.Write(offset, buf));
    offset += buf.size();
  }
  run.end = offset;
  runs_.push_back(run);
  count_ += refs_.size();
  // Swapping with empty vectors releases their capacity, so memory() falls after a spill.
  std::vector<uint8_t>().swap(bytes_);
  std::vector<Ref>().swap(refs_);
  sorted_ = true;
  return offset;
}

namespace {

// Reads one run back, entry by entry, through a buffer.
class RunReader {
 public:
  RunReader(ScratchFile& file, uint64_t offset, uint64_t end, size_t buffer_bytes)
      : file_(file), at_(offset), end_(end), buffer_bytes_(buffer_bytes) {}

  // Moves to the next entry; false at the end of the run.
  Result<bool> Next() {
    JET_ASSIGN_OR_RETURN(bool more, Fill(4));
    if (!more) return false;
    const uint32_t length = U32(buf_, pos_);
    // A length of zero or over 1 MiB is treated as damage.
    if (length == 0 || length > (1u << 20)) return Status::Corruption(file_.path() + ": a sorted run of index entries is damaged");
    JET_ASSIGN_OR_RETURN(more, Fill(4 + static_cast<size_t>(length)));
    if (!more) return Status::Corruption(file_.path() + ": a sorted run of index entries ends early");
    entry_ = std::span<const uint8_t>(buf_.data() + pos_ + 4, length);
    pos_ += 4 + length;
    return true;
  }
  std::span<const uint8_t> entry() const { return entry_; }

 private:
  // Makes `n` bytes available at pos_; false when the run has no more.
  Result<bool> Fill(size_t n) {
    if (buf_.size() - pos_ >= n) return true;
    // Moves the unread bytes to the front, which invalidates the span of the previous entry.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    if (buf_.empty() && at_ >= end_) return false;
    // Reads at least buffer_bytes_ at once: with 64 KiB and 10 bytes left, it asks for 65526 more.
    const size_t want = std::max(n, buffer_bytes_) - buf_.size();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want, end_ - at_));
    if (buf_.size() + take < n) return Status::Corruption(file_.path() + ": a sorted run of index entries ends early");
    const size_t had = buf_.size();
    buf_.resize(had + take);
    JET_RETURN_IF_ERROR(file_.Read(at_, std::span<uint8_t>(buf_).subspan(had)));
    at_ += take;
    return true;
  }

  ScratchFile& file_;
  uint64_t at_, end_;
  size_t buffer_bytes_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  std::span<const uint8_t> entry_;
};

}  // namespace

Status EntrySorter::ForEach(ScratchFile& file, uint64_t& offset, size_t buffer_bytes,
                            const std::function<Status(std::span<const uint8_t>)>& fn) {
  if (runs_.empty()) {
    Sort();
    for (const Ref& r : refs_) JET_RETURN_IF_ERROR(fn(Bytes(r)));
    return Status::OK();
  }
  if (!refs_.empty()) {
    // Spills what is left so the merge covers every entry; the caller's offset moves past the new
    // run.
    JET_ASSIGN_OR_RETURN(offset, Spill(file, offset));
  }
  std::vector<std::unique_ptr<RunReader>> readers;
  // priority_queue puts its largest element on top, so the reversed comparison puts the smallest
  // entry there.
  auto greater = [&](size_t a, size_t b) { return LessBytes(readers[b]->entry(), readers[a]->entry()); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  // With 1 MiB and 8 runs, each reader gets 128 KiB; with 1000 runs, 1 KiB is raised to 4 KiB.
  const size_t per_run = std::clamp<size_t>(buffer_bytes / runs_.size(), size_t{4} << 10, size_t{256} << 10);
  for (const Run& run : runs_) {
    readers.push_back(std::make_unique<RunReader>(file, run.offset, run.end, per_run));
    JET_ASSIGN_OR_RETURN(bool more, readers.back()->Next());
    if (more) heap.push(readers.size() - 1);
  }
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    // The span handed to fn stays valid only until this reader's next Next.
    JET_RETURN_IF_ERROR(fn(readers[i]->entry()));
    JET_ASSIGN_OR_RETURN(bool more, readers[i]->Next());
    if (more) heap.push(i);
  }
  return Status::OK();
}

}  // namespace jet::repair
