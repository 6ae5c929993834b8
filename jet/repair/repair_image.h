// The database image the writer copies a repaired database from: the
// damaged file, with fresh pages appended for every kept table (its rows in
// their original order, rebuilt Memo values, a usage map naming exactly
// those pages, and index trees rebuilt from the rows' values) and its
// definition pointing at them. Everything the damaged file had in the old
// places is left behind: the writer only follows the new pointers.
//
// The image is built while the salvage reads the damaged file, one row at a
// time: rows go onto their pages as they come, and an index keeps only its
// entries (key and new row pointer) until its table is done. The damaged
// file is read through the file system, never held in memory. Appended
// pages beyond a memory budget, and index entries beyond theirs (sorted in
// runs, merged when the table is done), go to scratch files created beside
// the database, which the caller removes with Scratch::Remove on every path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/util/result.h"
#include "jet/repair/salvage.h"
#include "jet/io/scratch_cipher.h"

namespace jet::repair {

struct ImageStats {
  uint64_t index_entries = 0;
  uint32_t indexes = 0;
  uint32_t spilled_pages = 0;  // appended pages that went to the scratch file
  uint32_t sorted_runs = 0;    // runs of index entries that went to the scratch file
  // Indexes whose keys this engine cannot build, carried over as stored
  // with their row pointers moved: "table \"T\", index N (why)".
  std::vector<std::string> carried_indexes;
};

// What the build may hold in memory: appended pages, and index entries of
// the table being rebuilt (with their bookkeeping). Everything beyond goes
// to scratch files.
struct MemoryBudget {
  size_t page_bytes = size_t{96} << 20;
  size_t index_entry_bytes = size_t{48} << 20;
};

// A temporary file beside the database, created (exclusively, through Env)
// on its first write and read back through a reader opened as needed. With
// a cipher (an encrypted database), what it holds is encrypted with it.
class ScratchFile {
 public:
  ScratchFile(Env& env, std::string beside, std::string tag, std::shared_ptr<const ScratchCipher> cipher = nullptr);
  ~ScratchFile();  // removes the file if Remove was not called (errors ignored)
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  Status Write(uint64_t offset, std::span<const uint8_t> data);
  Status Read(uint64_t offset, std::span<uint8_t> out) const;
  // Closes and deletes the file (nothing to do when it was never created).
  Status Remove();
  bool created() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  uint64_t size() const { return end_; }

 private:
  Env& env_;
  std::string beside_, tag_;
  std::shared_ptr<const ScratchCipher> cipher_;
  std::string path_;  // empty until created
  std::unique_ptr<WritableFile> out_;
  mutable std::unique_ptr<RandomAccessFile> in_;
  uint64_t end_ = 0;  // bytes written so far
};

// The scratch files of one repair: pages that do not fit the budget, and
// sorted runs of index entries; both encrypted with `cipher` unless it is
// null.
struct Scratch {
  Scratch(Env& env, const std::string& beside, std::shared_ptr<const ScratchCipher> cipher = nullptr)
      : pages(std::make_shared<ScratchFile>(env, beside, "repair-pages", cipher)),
        keys(std::make_shared<ScratchFile>(env, beside, "repair-keys", cipher)) {}
  // Removes both; the error names the file that stays.
  Status Remove();

  std::shared_ptr<ScratchFile> pages;
  std::shared_ptr<ScratchFile> keys;
};

// The damaged file with some of its pages replaced and new pages after its
// end, read as one file without copying the original. Appended pages live in
// memory up to a budget and in a scratch file beyond it.
class OverlayImage final : public RandomAccessFile {
 public:
  OverlayImage(std::shared_ptr<RandomAccessFile> base, uint32_t page_size, std::shared_ptr<ScratchFile> spill,
               size_t memory_bytes);

  Status Read(uint64_t offset, std::span<uint8_t> out) const override;
  uint64_t Size() const override { return (static_cast<uint64_t>(base_pages_) + appended_pages_) * page_size_; }
  const std::string& Path() const override { return base_->Path(); }

  // Replaces page `number` (appended: at or past the base's end).
  Status WritePage(uint32_t number, std::span<const uint8_t> page);
  // The bytes of a page of the base, for changing them (read from the base
  // on first use).
  Result<std::span<uint8_t>> MutableBasePage(uint32_t number);
  // Sets the image's length to `pages` pages in all.
  Status SetPageCount(uint32_t pages);
  uint32_t page_count() const { return base_pages_ + appended_pages_; }
  uint32_t base_pages() const { return base_pages_; }
  uint32_t spilled_pages() const { return spilled_high_; }

 private:
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  // Spilled pages wait in a window of this many pages, so that neighbours
  // go to the scratch file in one write.
  static constexpr uint32_t kWindowPages = 256;
  uint8_t* MemoryPage(uint32_t appended_index, bool create);
  Status Spill(uint32_t s, std::span<const uint8_t> page);
  Status FlushWindow() const;

  std::shared_ptr<RandomAccessFile> base_;
  uint32_t page_size_;
  uint32_t base_pages_;
  uint32_t appended_pages_ = 0;
  std::shared_ptr<ScratchFile> spill_;
  uint32_t memory_pages_;    // appended pages held in memory: the first ones
  uint32_t pages_per_chunk_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  uint32_t spilled_high_ = 0;  // spilled pages written
  mutable std::vector<uint8_t> window_;       // kWindowPages pages from window_first_ on
  mutable std::vector<bool> window_present_;  // which of them wait to be written
  mutable uint32_t window_first_ = 0;
  mutable bool window_used_ = false;
  std::map<uint32_t, std::vector<uint8_t>> patched_;  // pages of the base that changed
};

// Builds the image while the salvage reads the damaged file (see
// salvage::SalvageSink). An index over a text sort order the key encoder
// does not know fails with NotSupported naming it.
class ImageBuilder;

class RebuildImage final : public salvage::SalvageSink {
 public:
  // `base` is the damaged file (whole pages are used, a partial last page
  // ignored); `path` names it in errors.
  RebuildImage(std::shared_ptr<RandomAccessFile> base, JetVersion version, const std::string& path,
               const Scratch& scratch, const MemoryBudget& budget, ImageStats* stats);
  ~RebuildImage() override;

  // A failure of the rebuild itself (a row that does not fit a page, an
  // index it cannot encode) is kept and returned by Finish, so that the
  // salvage still counts every table for the report; I/O errors stop it at
  // once.
  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) override;
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) override;
  Status BeginTable(const TableDef& def) override;
  Status RestartTable() override;
  Status Row(const salvage::SalvagedRow& row) override;
  Status EndTable() override;

  // The finished image; the builder is spent.
  Result<std::unique_ptr<OverlayImage>> Finish();

 private:
  Status Keep(Status s);

  std::unique_ptr<ImageBuilder> b_;
  Status failed_;
};

}  // namespace jet::repair
