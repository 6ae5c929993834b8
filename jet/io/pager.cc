/*
 * Reads whole pages of a file, looking first in two read-ahead windows, then in an LRU cache, and
 * only then at the file. Read checks its bounds after those lookups. It then either fills a
 * window, when Ascending sees an upward scan, or loads one page into the cache. Load does every
 * file read, naming failed pages and running the decoder. The spans returned point into window or
 * cache buffers that later Reads refill.
 */
#include "jet/io/pager.h"

#include <algorithm>

namespace jet {

// The page count is the file size divided by the page size, capped at UINT32_MAX: a 10000-byte
// file of 4096-byte pages has 2. A cache size of 0 becomes 1, so eviction never runs on an empty
// list.
Pager::Pager(const RandomAccessFile& file, uint32_t page_size, size_t cache_pages)
    : file_(&file),
      path_(file.Path()),
      page_size_(page_size),
      page_count_(static_cast<uint32_t>(std::min<uint64_t>(file_->Size() / page_size, UINT32_MAX))),
      cache_pages_(cache_pages < 1 ? 1 : cache_pages) {}

Status NameFailedRead(const Status& failed, const std::string& path, uint32_t first, uint32_t count) {
  std::string pages = count == 1 ? "page " + std::to_string(first)
                                 : "pages " + std::to_string(first) + " to " + std::to_string(first + count - 1);
  std::string msg = failed.message();
  // A message that already starts with "path: " loses that prefix, so the path appears only once
  // in the result.
  if (msg.rfind(path + ": ", 0) == 0) msg.erase(0, path.size() + 2);
  return failed.WithMessage(path + ": " + pages + ": " + msg);
}

Status Pager::Load(uint32_t first, uint32_t count, std::span<uint8_t> out) {
  // The offset is computed in 64 bits so that first * page_size cannot wrap. Only the first count
  // pages of out are filled.
  Status read = file_->Read(static_cast<uint64_t>(first) * page_size_, out.first(size_t{count} * page_size_));
  if (!read.ok()) return NameFailedRead(read, path(), first, count);
  // The decoder runs page by page over what was read, skipping page 0 even inside a run.
  if (decoder_)
    for (uint32_t i = 0; i < count; ++i)
      if (first + i != 0) decoder_(first + i, out.subspan(size_t{i} * page_size_, page_size_));
  return Status::OK();
}

// Whether `page_number` continues a scan upward: it follows the page read on
// its own last, or lies just past the read-ahead window.
bool Pager::Ascending(uint32_t page_number) const {
  // UINT32_MAX means no single read yet, and it also keeps UINT32_MAX + 1 from wrapping to match
  // page 0.
  if (last_single_ != UINT32_MAX && page_number == last_single_ + 1) return true;
  const Window& w = windows_[newest_];
  if (w.count == 0) return false;
  const uint32_t end = w.first + w.count;
  // A window of pages 64..95 ends at 96, so pages 96..127 count as ascending, and a scan that
  // skips a few pages keeps its read-ahead.
  return page_number >= end && page_number - end < kWindowPages;
}

Result<std::span<const uint8_t>> Pager::Read(uint32_t page_number) {
  // The unsigned difference wraps for a page below w.first and so fails the test. One comparison
  // checks both bounds, and an empty window never matches.
  for (const Window& w : windows_)
    if (page_number - w.first < w.count)
      return std::span<const uint8_t>(w.bytes.data() + size_t{page_number - w.first} * page_size_, page_size_);
  auto hit = cache_.find(page_number);
  if (hit != cache_.end()) {
    // splice moves the entry to the front without invalidating the iterator held in cache_.
    lru_.splice(lru_.begin(), lru_, hit->second);
    return std::span<const uint8_t>(hit->second->second);
  }
  if (page_number >= page_count_)
    return Status::Corruption(path() + ": page " + std::to_string(page_number) + " is past the end of the file (" +
                              std::to_string(page_count_) + " pages)");
  if (Ascending(page_number)) {
    // Near the end the run shrinks: with 100 pages, a read of page 90 loads 10. The buffer stays
    // kWindowPages long.
    const uint32_t count = std::min(kWindowPages, page_count_ - page_number);
    // The older window is overwritten and the one filled last stays readable.
    newest_ = 1 - newest_;
    Window& w = windows_[newest_];
    w.bytes.resize(size_t{kWindowPages} * page_size_);
    w.count = 0;  // a failed read leaves no window behind
    JET_RETURN_IF_ERROR(Load(page_number, count, w.bytes));
    w.first = page_number;
    w.count = count;
    return std::span<const uint8_t>(w.bytes.data(), page_size_);
  }
  last_single_ = page_number;
  std::vector<uint8_t> buf;
  // Eviction happens before the load, so a failed Load leaves the cache one page smaller.
  if (lru_.size() >= cache_pages_) {
    // Reuse the least recently used page's buffer.
    cache_.erase(lru_.back().first);
    buf = std::move(lru_.back().second);
    lru_.pop_back();
  }
  buf.resize(page_size_);
  JET_RETURN_IF_ERROR(Load(page_number, 1, buf));
  lru_.emplace_front(page_number, std::move(buf));
  cache_[page_number] = lru_.begin();
  return std::span<const uint8_t>(lru_.front().second);
}

Result<std::vector<uint8_t>> Pager::ReadCopy(uint32_t page_number) {
  // The copy outlives the next Read, which may reuse the span's buffer.
  JET_ASSIGN_OR_RETURN(auto page, Read(page_number));
  return std::vector<uint8_t>(page.begin(), page.end());
}

}  // namespace jet
