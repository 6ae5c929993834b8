/*
 * Reads fixed-size pages of one file through a small LRU cache. cache_ maps a page number to its
 * node in lru_, and the front of lru_ is the most recently used page. A miss at capacity evicts
 * the back node and reuses its buffer. Each page except page 0 goes through the decoder, if one is
 * set, before it is cached.
 */
#include "jet/pager.h"

namespace jet {

Pager::Pager(std::unique_ptr<RandomAccessFile> file, uint32_t page_size, size_t cache_pages)
    : file_(std::move(file)),
      page_size_(page_size),
      page_count_(static_cast<uint32_t>(std::min<uint64_t>(file_->Size() / page_size, UINT32_MAX))),
      cache_pages_(cache_pages < 1 ? 1 : cache_pages) {}

Result<std::span<const uint8_t>> Pager::Read(uint32_t page_number) {
  auto hit = cache_.find(page_number);
  if (hit != cache_.end()) {
    // splice moves the node without copying it, so the iterator kept in cache_ and the page bytes
    // stay where they are.
    lru_.splice(lru_.begin(), lru_, hit->second);
    return std::span<const uint8_t>(hit->second->second);
  }
  if (page_number >= page_count_)
    return Status::Corruption(path() + ": page " + std::to_string(page_number) + " is past the end of the file (" +
                              std::to_string(page_count_) + " pages)");
  std::vector<uint8_t> buf;
  if (lru_.size() >= cache_pages_) {
    // Reuse the least recently used page's buffer.
    cache_.erase(lru_.back().first);
    buf = std::move(lru_.back().second);
    lru_.pop_back();
  }
  buf.resize(page_size_);
  JET_RETURN_IF_ERROR(file_->Read(static_cast<uint64_t>(page_number) * page_size_, buf));
  if (decoder_ && page_number != 0) decoder_(page_number, buf);
  lru_.emplace_front(page_number, std::move(buf));
  cache_[page_number] = lru_.begin();
  // The span points into the cached buffer and stays valid only until a later Read evicts this
  // page.
  return std::span<const uint8_t>(lru_.front().second);
}

Result<std::vector<uint8_t>> Pager::ReadCopy(uint32_t page_number) {
  JET_ASSIGN_OR_RETURN(auto page, Read(page_number));
  return std::vector<uint8_t>(page.begin(), page.end());
}

}  // namespace jet
