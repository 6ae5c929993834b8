// The database image the writer copies a repaired database from: the
// damaged file, with fresh pages appended for every kept table (its rows in
// their original order, rebuilt Memo values, a usage map naming exactly
// those pages, and index trees rebuilt from the rows' values) and its
// definition pointing at them. Everything the damaged file had in the old
// places is left behind: the writer only follows the new pointers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/env.h"

#include "jet/result.h"
#include "jet/salvage.h"

namespace jet::repair {

struct ImageStats {
  uint64_t index_entries = 0;
  uint32_t indexes = 0;
};

// The damaged file with some of its pages replaced and new pages after its
// end, read as one file without copying the original.
class OverlayImage final : public RandomAccessFile {
 public:
  OverlayImage(std::shared_ptr<const std::vector<uint8_t>> base, uint32_t page_size, std::string path)
      : base_(std::move(base)), page_size_(page_size), path_(std::move(path)),
        base_pages_(static_cast<uint32_t>(base_->size() / page_size)) {}

  Status Read(uint64_t offset, std::span<uint8_t> out) const override;
  uint64_t Size() const override {
    return (static_cast<uint64_t>(base_pages_) + appended_.size() / page_size_) * page_size_;
  }
  const std::string& Path() const override { return path_; }

  // The bytes of page `number`, for changing them (copied from the base on
  // first use; pages past the end are added, zeroed, as needed).
  std::span<uint8_t> MutablePage(uint32_t number);
  uint32_t page_count() const { return static_cast<uint32_t>(Size() / page_size_); }

 private:
  std::shared_ptr<const std::vector<uint8_t>> base_;
  uint32_t page_size_;
  std::string path_;
  uint32_t base_pages_;
  std::map<uint32_t, std::vector<uint8_t>> patched_;  // pages of the base that changed
  std::vector<uint8_t> appended_;                     // pages after the base
};

// `image` holds whole pages only. An index over a text sort order the key
// encoder does not know fails with NotSupported naming it.
Result<std::unique_ptr<OverlayImage>> BuildRebuildImage(std::shared_ptr<const std::vector<uint8_t>> image,
                                                        const salvage::SalvageResult& salvaged, const std::string& path,
                                                        ImageStats* stats);

}  // namespace jet::repair
