// Page-level access to a database file: bounds-checked reads of whole pages
// through Env, with a small cache and read-ahead for pages read in ascending
// order. Knows nothing of what the pages hold.
//
// A Pager reads a file it does not own: the file must stay open as long as
// the Pager. A Pager is used by one thread at a time (its cache and windows
// are not guarded); threads that read one file each take a Pager of their
// own over it, which the file allows. A span from Read stays valid until the
// next Read of the same Pager.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/io/env.h"
#include "jet/util/result.h"

namespace jet {

// The error of a failed read with the pages it was to fetch named after the
// file: "kunden.mdb: pages 32 to 63: read at offset ...: Input/output error".
// The code stays what the file layer said: an I/O error stays one.
Status NameFailedRead(const Status& failed, const std::string& path, uint32_t first, uint32_t count);

class Pager {
 public:
  // Applied to every page after it is read (page decryption); page 0 excluded.
  using PageDecoder = std::function<void(uint32_t page_number, std::span<uint8_t> page)>;

  Pager(const RandomAccessFile& file, uint32_t page_size, size_t cache_pages = 256);

  uint32_t page_size() const { return page_size_; }
  // Whole pages in the file; a partial page at the end is not counted.
  uint32_t page_count() const { return page_count_; }
  uint64_t file_size() const { return file_->Size(); }
  // Every row read names the path for its errors: kept, not asked of the
  // file (through its wrappers) each time.
  const std::string& path() const { return path_; }

  void set_decoder(PageDecoder decoder) {
    decoder_ = std::move(decoder);
    cache_.clear();
    lru_.clear();
    for (auto& w : windows_) w.count = 0;
  }

  // A page's bytes (page_size() long). The span stays valid until the next
  // Read; copy it (ReadCopy) to keep it longer.
  Result<std::span<const uint8_t>> Read(uint32_t page_number);
  Result<std::vector<uint8_t>> ReadCopy(uint32_t page_number);

 private:
  const RandomAccessFile* file_;
  const std::string& path_;  // the file's, which it keeps while it is open
  uint32_t page_size_;
  uint32_t page_count_;
  size_t cache_pages_;
  PageDecoder decoder_;
  Status Load(uint32_t first, uint32_t count, std::span<uint8_t> out);
  bool Ascending(uint32_t page_number) const;

  // Most recently used first.
  std::list<std::pair<uint32_t, std::vector<uint8_t>>> lru_;
  std::unordered_map<uint32_t, decltype(lru_)::iterator> cache_;

  // Read-ahead: a scan that goes up the file (rows of a table, a compacted
  // index) gets its pages a run at a time, one system call per run instead
  // of one per page. The run before the current one is kept too: the long
  // values of a row usually lie just before its data page. Random reads
  // still go page by page through the cache.
  static constexpr uint32_t kWindowPages = 32;
  struct Window {
    std::vector<uint8_t> bytes;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  Window windows_[2];
  int newest_ = 0;                     // the window filled last
  uint32_t last_single_ = UINT32_MAX;  // the last page read on its own
};

}  // namespace jet
