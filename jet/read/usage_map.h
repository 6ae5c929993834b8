// Usage maps: sets of page numbers stored either inline (a bitmap with a start
// page) or as references to bitmap pages (page type 0x05).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/io/pager.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"

namespace jet {

class UsageMap {
 public:
  enum class Kind : uint8_t { kInline = 0x00, kReference = 0x01 };

  // Decodes the map stored in `record` (the bytes of the row that holds it).
  // Bitmap pages of a reference map are read through `pager`; `where` names
  // the owner for error messages. Pages past the end of the file are not
  // kept (a damaged map could name billions); they are counted instead.
  static Result<UsageMap> Decode(Pager& pager, std::span<const uint8_t> record, const std::string& where);

  Kind kind() const { return kind_; }
  // For reference maps: the bitmap pages it names (0 = none), in order.
  const std::vector<uint32_t>& map_pages() const { return map_pages_; }
  // The pages in the map, ascending.
  const std::vector<uint32_t>& pages() const { return pages_; }
  bool Contains(uint32_t page) const;
  // Pages the map names that lie past the end of the file, and the first.
  uint64_t pages_past_end() const { return pages_past_end_; }
  uint32_t first_page_past_end() const { return first_page_past_end_; }

 private:
  Kind kind_ = Kind::kInline;
  std::vector<uint32_t> map_pages_;
  std::vector<uint32_t> pages_;  // sorted
  uint64_t pages_past_end_ = 0;
  uint32_t first_page_past_end_ = 0;

  void Add(uint64_t page, uint32_t page_count);
};

}  // namespace jet
