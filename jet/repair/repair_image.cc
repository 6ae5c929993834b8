#include "jet/repair/repair_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>

#include "jet/format/long_value.h"
#include "jet/compact/compact_source.h"
#include "jet/write/data_page_builder.h"
#include "jet/format/index_key.h"
#include "jet/write/index_page_builder.h"
#include "jet/util/bytes.h"
#include "jet/format/page_layout.h"
#include "jet/io/shared_file.h"
#include "jet/io/replace_file.h"
#include "jet/write/usage_map_builder.h"

namespace jet::repair {

// ---------------------------------------------------------------------------
// Scratch files

ScratchFile::ScratchFile(Env& env, std::string beside, std::string tag, std::shared_ptr<const ScratchCipher> cipher)
    : env_(env), beside_(std::move(beside)), tag_(std::move(tag)), cipher_(std::move(cipher)) {}

ScratchFile::~ScratchFile() { Remove(); }

Status ScratchFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!out_) {
    if (created()) return Status::IOError(path_ + ": the repair's scratch file was written after it was closed");
    std::string name = TemporaryNameBeside(env_, beside_, tag_);
    auto created_file = env_.CreateExclusive(name);
    if (!created_file.ok()) return created_file.status().WithContext("the repair's scratch file");
    out_ = std::move(created_file).value();
    path_ = std::move(name);
  }
  Status s;
  if (cipher_) {
    std::vector<uint8_t> stored(data.begin(), data.end());
    cipher_->Apply(offset, stored);
    s = out_->Write(offset, stored);
  } else {
    s = out_->Write(offset, data);
  }
  if (!s.ok()) return s.WithContext("the repair's scratch file");
  end_ = std::max<uint64_t>(end_, offset + data.size());
  return Status::OK();
}

Status ScratchFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!created() || offset > end_ || out.size() > end_ - offset)
    return Status::Corruption(beside_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                              std::to_string(offset) + " past what the repair's scratch file " + path_ + " holds");
  // A reader knows the length the file had when it was opened.
  if (!in_ || in_->Size() < offset + out.size()) {
    in_.reset();
    auto opened = env_.OpenForRead(path_);
    if (!opened.ok()) return opened.status().WithContext("the repair's scratch file");
    in_ = std::move(opened).value();
  }
  Status s = in_->Read(offset, out);
  if (!s.ok()) return s.WithContext("the repair's scratch file");
  if (cipher_) cipher_->Apply(offset, out);
  return s;
}

Status ScratchFile::Remove() {
  if (!created()) return Status::OK();
  in_.reset();
  if (out_) out_->Close();  // the file goes anyway; a failed close changes nothing
  out_.reset();
  Status deleted = env_.Delete(path_);
  if (!deleted.ok() && env_.Exists(path_))
    return Status::IOError("the repair's scratch file " + path_ + " could not be removed: " + deleted.message());
  path_.clear();
  end_ = 0;
  return Status::OK();
}

Status Scratch::Remove() {
  Status a = pages->Remove();
  Status b = keys->Remove();
  if (a.ok()) return b;
  if (!b.ok()) return Status::IOError(a.message() + "; " + b.message());
  return a;
}

// ---------------------------------------------------------------------------
// The image

OverlayImage::OverlayImage(std::shared_ptr<RandomAccessFile> base, uint32_t page_size,
                           std::shared_ptr<ScratchFile> spill, size_t memory_bytes)
    : base_(std::move(base)),
      page_size_(page_size),
      base_pages_(static_cast<uint32_t>(std::min<uint64_t>(base_->Size() / page_size, UINT32_MAX))),
      spill_(std::move(spill)),
      memory_pages_(static_cast<uint32_t>(std::min<size_t>(memory_bytes / page_size, UINT32_MAX))),
      pages_per_chunk_(static_cast<uint32_t>(kChunkBytes / page_size)) {}

uint8_t* OverlayImage::MemoryPage(uint32_t appended_index, bool create) {
  const size_t chunk = appended_index / pages_per_chunk_;
  if (chunk >= chunks_.size()) {
    if (!create) return nullptr;
    chunks_.resize(chunk + 1);
  }
  if (!chunks_[chunk]) {
    if (!create) return nullptr;
    chunks_[chunk] = std::make_unique<uint8_t[]>(kChunkBytes);  // zeroed
  }
  return chunks_[chunk].get() + static_cast<size_t>(appended_index % pages_per_chunk_) * page_size_;
}

Status OverlayImage::WritePage(uint32_t number, std::span<const uint8_t> page) {
  if (number < base_pages_)
    return Status::Corruption(base_->Path() + ": page " + std::to_string(number) +
                              " of the damaged file would be overwritten by a rebuilt page");
  const uint32_t a = number - base_pages_;
  appended_pages_ = std::max(appended_pages_, a + 1);
  const size_t n = std::min<size_t>(page.size(), page_size_);
  if (a < memory_pages_) {
    uint8_t* to = MemoryPage(a, true);
    std::memcpy(to, page.data(), n);
    std::memset(to + n, 0, page_size_ - n);
    return Status::OK();
  }
  const uint32_t s = a - memory_pages_;
  if (n == page_size_) {
    JET_RETURN_IF_ERROR(Spill(s, page));
  } else {
    std::vector<uint8_t> padded(page_size_, 0);
    std::copy_n(page.begin(), n, padded.begin());
    JET_RETURN_IF_ERROR(Spill(s, padded));
  }
  spilled_high_ = std::max(spilled_high_, s + 1);
  return Status::OK();
}

Status OverlayImage::Spill(uint32_t s, std::span<const uint8_t> page) {
  // Pages are written mostly upwards, a data page after the long values of
  // its rows: the window reaches back a little behind the page that moves it.
  if (window_used_ && (s < window_first_ || s - window_first_ >= kWindowPages)) {
    if (s < window_first_) return spill_->Write(static_cast<uint64_t>(s) * page_size_, page);
    JET_RETURN_IF_ERROR(FlushWindow());
  }
  if (!window_used_) {
    window_.resize(static_cast<size_t>(kWindowPages) * page_size_);
    window_present_.assign(kWindowPages, false);
    window_first_ = s >= kWindowPages / 4 ? s - kWindowPages / 4 : 0;
    window_used_ = true;
  }
  const uint32_t k = s - window_first_;
  std::copy(page.begin(), page.end(), window_.begin() + static_cast<std::ptrdiff_t>(k) * page_size_);
  window_present_[k] = true;
  return Status::OK();
}

Status OverlayImage::FlushWindow() const {
  if (!window_used_) return Status::OK();
  for (uint32_t k = 0; k < kWindowPages;) {
    if (!window_present_[k]) {
      ++k;
      continue;
    }
    uint32_t end = k;
    while (end < kWindowPages && window_present_[end]) ++end;
    std::span<const uint8_t> run(window_.data() + static_cast<size_t>(k) * page_size_, static_cast<size_t>(end - k) * page_size_);
    JET_RETURN_IF_ERROR(spill_->Write(static_cast<uint64_t>(window_first_ + k) * page_size_, run));
    k = end;
  }
  window_used_ = false;
  return Status::OK();
}

Status OverlayImage::SetPageCount(uint32_t pages) {
  JET_RETURN_IF_ERROR(FlushWindow());
  appended_pages_ = pages > base_pages_ ? pages - base_pages_ : 0;
  // Pages never written read as zeros; the scratch file must reach the last.
  if (appended_pages_ > memory_pages_) {
    const uint32_t spilled = appended_pages_ - memory_pages_;
    if (spill_->size() < static_cast<uint64_t>(spilled) * page_size_) {
      std::vector<uint8_t> zero(page_size_, 0);
      JET_RETURN_IF_ERROR(spill_->Write(static_cast<uint64_t>(spilled - 1) * page_size_, zero));
    }
    spilled_high_ = std::max(spilled_high_, spilled);
  }
  return Status::OK();
}

Result<std::span<uint8_t>> OverlayImage::MutableBasePage(uint32_t number) {
  if (number >= base_pages_)
    return Status::Corruption(base_->Path() + ": page " + std::to_string(number) + " is past the end of the file");
  auto it = patched_.find(number);
  if (it == patched_.end()) {
    std::vector<uint8_t> page(page_size_);
    JET_RETURN_IF_ERROR(base_->Read(static_cast<uint64_t>(number) * page_size_, page));
    it = patched_.emplace(number, std::move(page)).first;
  }
  return std::span<uint8_t>(it->second);
}

Status OverlayImage::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > Size() || out.size() > Size() - offset)
    return Status::Corruption(Path() + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                              std::to_string(offset) + " past the end of the rebuilt image");
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint32_t page = static_cast<uint32_t>(at / page_size_);
    const size_t in_page = static_cast<size_t>(at % page_size_);
    size_t n = std::min<size_t>(page_size_ - in_page, out.size() - done);
    auto to = out.subspan(done);
    if (page < base_pages_) {
      if (auto it = patched_.find(page); it != patched_.end()) {
        std::copy_n(it->second.data() + in_page, n, to.begin());
      } else {
        // A run of unchanged pages of the damaged file in one read.
        uint32_t last = page;
        while (n < to.size() && last + 1 < base_pages_ && !patched_.count(last + 1)) {
          ++last;
          n = std::min<size_t>(n + page_size_, to.size());
        }
        JET_RETURN_IF_ERROR(base_->Read(at, to.first(n)));
      }
    } else if (const uint32_t a = page - base_pages_; a < memory_pages_) {
      const uint8_t* from = const_cast<OverlayImage*>(this)->MemoryPage(a, false);
      if (from) {
        std::copy_n(from + in_page, n, to.begin());
      } else {
        std::fill_n(to.begin(), n, 0);
      }
    } else {
      // Spilled pages lie in the scratch file in page order: one read.
      JET_RETURN_IF_ERROR(FlushWindow());
      const uint32_t s = a - memory_pages_;
      n = to.size();
      const uint64_t from = static_cast<uint64_t>(s) * page_size_ + in_page;
      JET_RETURN_IF_ERROR(spill_->Read(from, to.first(n)));
    }
    done += n;
  }
  return Status::OK();
}

namespace {

using writer::DataPageBuilder;

bool LessBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c != 0 ? c < 0 : a.size() < b.size();
}

// ---------------------------------------------------------------------------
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

void EntrySorter::Sort() {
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
    Put32(buf, at, r.length);
    auto e = Bytes(r);
    buf.insert(buf.end(), e.begin(), e.end());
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
  std::vector<uint8_t>().swap(bytes_);
  std::vector<Ref>().swap(refs_);
  sorted_ = true;
  return offset;
}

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
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    if (buf_.empty() && at_ >= end_) return false;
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

Status EntrySorter::ForEach(ScratchFile& file, uint64_t& offset, size_t buffer_bytes,
                            const std::function<Status(std::span<const uint8_t>)>& fn) {
  if (runs_.empty()) {
    Sort();
    for (const Ref& r : refs_) JET_RETURN_IF_ERROR(fn(Bytes(r)));
    return Status::OK();
  }
  if (!refs_.empty()) {
    JET_ASSIGN_OR_RETURN(offset, Spill(file, offset));
  }
  std::vector<std::unique_ptr<RunReader>> readers;
  auto greater = [&](size_t a, size_t b) { return LessBytes(readers[b]->entry(), readers[a]->entry()); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  const size_t per_run = std::clamp<size_t>(buffer_bytes / runs_.size(), size_t{4} << 10, size_t{256} << 10);
  for (const Run& run : runs_) {
    readers.push_back(std::make_unique<RunReader>(file, run.offset, run.end, per_run));
    JET_ASSIGN_OR_RETURN(bool more, readers.back()->Next());
    if (more) heap.push(readers.size() - 1);
  }
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    JET_RETURN_IF_ERROR(fn(readers[i]->entry()));
    JET_ASSIGN_OR_RETURN(bool more, readers[i]->Next());
    if (more) heap.push(i);
  }
  return Status::OK();
}

// The damaged file as the definitions are read from it: the pages of system
// tables rebuilt empty read as their new definitions.
using NewDefinitions = std::map<uint32_t, std::vector<uint8_t>>;
class WithNewDefinitions final : public RandomAccessFile {
 public:
  WithNewDefinitions(std::shared_ptr<RandomAccessFile> base, uint32_t page_size,
                     std::shared_ptr<const NewDefinitions> pages)
      : base_(std::move(base)), page_size_(page_size), pages_(std::move(pages)) {}
  // Past the damaged file's whole pages: the definitions appended after it.
  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    const uint64_t base_end = base_->Size() / page_size_ * page_size_;
    const uint64_t end = offset + out.size();
    if (offset < base_end) JET_RETURN_IF_ERROR(base_->Read(offset, out.first(static_cast<size_t>(std::min(end, base_end) - offset))));
    if (end > base_end) std::fill(out.begin() + static_cast<std::ptrdiff_t>(offset < base_end ? base_end - offset : 0), out.end(), 0);
    for (const auto& [page, bytes] : *pages_) {
      const uint64_t from = std::max<uint64_t>(offset, uint64_t{page} * page_size_);
      const uint64_t to = std::min<uint64_t>(end, uint64_t{page} * page_size_ + std::min<size_t>(bytes.size(), page_size_));
      if (from < to)
        std::memcpy(out.data() + (from - offset), bytes.data() + (from - uint64_t{page} * page_size_), to - from);
    }
    return Status::OK();
  }
  uint64_t Size() const override {
    uint64_t size = base_->Size();
    if (!pages_->empty()) size = std::max(size, (uint64_t{pages_->rbegin()->first} + 1) * page_size_);
    return size;
  }
  const std::string& Path() const override { return base_->Path(); }

 private:
  std::shared_ptr<RandomAccessFile> base_;
  uint32_t page_size_;
  std::shared_ptr<const NewDefinitions> pages_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The builder

class ImageBuilder {
 public:
  ImageBuilder(std::shared_ptr<RandomAccessFile> base, JetVersion version, const std::string& path,
               const Scratch& scratch, const MemoryBudget& budget, ImageStats* stats)
      : path_(path),
        L_(PageLayout::For(version)),
        base_(std::move(base)),
        new_definitions_(std::make_shared<NewDefinitions>()),
        out_(std::make_unique<OverlayImage>(base_, L_.page_size, scratch.pages, budget.page_bytes)),
        keys_(scratch.keys),
        budget_(budget),
        stats_(stats),
        maps_(L_, 0) {
    next_page_ = out_->page_count();
  }

  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept) {
    header_ = header;
    kept_.insert(kept.begin(), kept.end());
    return Status::OK();
  }
  // Comes before the first table, so that the definitions' reader, made
  // then, sees it. A page past the damaged file's end is the next one to
  // append (the salvage numbers them so).
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) {
    if (def_pager_ || bytes.size() != L_.page_size || (page >= out_->base_pages() && page != next_page_))
      return Status::Corruption(path_ + ": a rebuilt definition for page " + std::to_string(page) +
                                " does not fit the file");
    (*new_definitions_)[page].assign(bytes.begin(), bytes.end());
    if (page >= out_->base_pages()) {
      appended_definitions_[page].assign(bytes.begin(), bytes.end());
      next_page_ = page + 1;
      return Status::OK();
    }
    JET_ASSIGN_OR_RETURN(auto to, out_->MutableBasePage(page));
    std::copy(bytes.begin(), bytes.end(), to.begin());
    return Status::OK();
  }
  Status BeginTable(const TableDef& def);
  Status RestartTable();
  Status Row(const salvage::SalvagedRow& row);
  Status EndTable();
  Result<std::unique_ptr<OverlayImage>> Finish() {
    JET_RETURN_IF_ERROR(FlushMaps());
    for (const auto& [page, bytes] : appended_definitions_) JET_RETURN_IF_ERROR(WritePage(page, bytes));
    JET_RETURN_IF_ERROR(out_->SetPageCount(next_page_));
    if (stats_) stats_->spilled_pages = out_->spilled_pages();
    return std::move(out_);
  }

 private:
  struct IndexState {
    std::vector<IndexKeyColumn> columns;
    std::vector<size_t> positions;
    bool ignore_nulls = false;
    Status unusable;  // the index cannot be rebuilt at all
    Status failed;    // a row's key could not be encoded (the first)
    // Keys this engine cannot build (a sort order it does not know) are
    // carried over from the stored tree, their row pointers moved to where
    // the rows now lie; `carry_reason` says why the keys are not built.
    bool carry = false;
    Status carry_reason;
    // Rows whose key the encoder refuses (text its sort order gives no sure
    // key for, where KeysMayBeRefusedPerRow): their stored entries are
    // carried over, the rest is built. Stored pointer -> where the row now
    // lies; `unknown_reason` says why.
    bool may_refuse_rows = false;
    std::unordered_map<uint32_t, uint32_t> unknown_keys;
    Status unknown_reason;
    uint64_t expected = 0;  // kept rows that have an entry in this index
    uint64_t fresh = 0;     // ... of them written anew, with no stored entry
    EntrySorter entries;
  };

  uint32_t Allocate() { return next_page_++; }
  Status WritePage(uint32_t number, std::span<const uint8_t> page) { return out_->WritePage(number, page); }
  // A definition page to change: one of the damaged file, or one appended.
  Result<std::span<uint8_t>> MutableDefinitionPage(uint32_t page) {
    if (auto it = appended_definitions_.find(page); it != appended_definitions_.end()) return std::span<uint8_t>(it->second);
    return out_->MutableBasePage(page);
  }
  Status Put32At(uint32_t page, size_t offset, uint32_t value) {
    JET_ASSIGN_OR_RETURN(auto bytes, MutableDefinitionPage(page));
    Put32(bytes, offset, value);
    return Status::OK();
  }
  // Adds a usage map row to the pages of map rows; returns where it lies.
  Result<uint32_t> AddMapRow(std::span<const uint8_t> row);
  Status FlushMaps();
  Result<std::vector<uint8_t>> MapRowFor(const std::vector<uint32_t>& pages);
  // Writes `contents` as a long value of its own pages; returns the 12-byte
  // reference to store in the row.
  Result<std::vector<uint8_t>> WriteLongValue(std::span<const uint8_t> contents);
  // The same for the first `length` bytes of the chain `source_cell` names
  // in the damaged file, read from it page by page, never held whole.
  Result<std::vector<uint8_t>> CopyLongValuePrefix(std::span<const uint8_t> source_cell, uint64_t length);
  Status SpillEntries();

  std::string path_;
  PageLayout L_;
  HeaderInfo header_;
  std::shared_ptr<RandomAccessFile> base_;
  std::shared_ptr<NewDefinitions> new_definitions_;
  std::map<uint32_t, std::vector<uint8_t>> appended_definitions_;  // written by Finish
  // The definitions are read from the file as it came, before any patch
  // (but with the rebuilt ones in their places); made at the first table.
  std::unique_ptr<Pager> def_pager_;
  std::unique_ptr<compact::Source> source_;
  std::unique_ptr<OverlayImage> out_;
  std::shared_ptr<ScratchFile> keys_;
  MemoryBudget budget_;
  ImageStats* stats_;
  std::set<uint32_t> kept_;  // definition pages of the tables kept
  uint32_t next_page_ = 0;
  DataPageBuilder maps_;
  uint32_t maps_page_ = 0;
  bool maps_open_ = false;

  // The table being rebuilt.
  TableDef def_;
  compact::SourceTable carried_;
  std::string where_;
  uint32_t table_first_page_ = 0;
  std::vector<uint32_t> pages_;  // its data pages
  std::optional<DataPageBuilder> data_;
  uint32_t data_page_ = 0;
  bool open_ = false;
  uint64_t rows_ = 0;
  std::vector<IndexState> indexes_;
  uint64_t keys_end_ = 0;  // where the next run of entries goes in the scratch file
  std::vector<uint8_t> row_buf_;
  std::vector<Value> key_values_;
  // Where each kept row of the table lay in the damaged file (stored
  // pointer) and where it lies now, for the indexes carried over.
  std::unordered_map<uint32_t, uint32_t> moved_;
  bool any_carried_ = false;

  Status CarryIndex(size_t i, IndexState& ix, const std::string& iwhere);
  Status CarryUnknownKeys(size_t i, IndexState& ix, const std::string& iwhere);
};

Result<uint32_t> ImageBuilder::AddMapRow(std::span<const uint8_t> row) {
  if (maps_open_ && (!maps_.Fits(row.size()) || maps_.row_count() >= PageLayout::kMaxRowsPerDataPage))
    JET_RETURN_IF_ERROR(FlushMaps());
  if (!maps_open_) {
    maps_page_ = Allocate();
    maps_open_ = true;
  }
  uint32_t slot = maps_.Add(row);
  return PackRowPointer(maps_page_, slot);
}

Status ImageBuilder::FlushMaps() {
  if (!maps_open_) return Status::OK();
  JET_RETURN_IF_ERROR(WritePage(maps_page_, maps_.page()));
  maps_.Reset();
  maps_open_ = false;
  return Status::OK();
}

Result<std::vector<uint8_t>> ImageBuilder::MapRowFor(const std::vector<uint32_t>& pages) {
  // The writer reads any row length, so an inline map may be longer than
  // Jet's own as long as it fits a page with room to spare.
  const uint32_t room = L_.page_size - L_.data_header_size() - 2 - 64;
  for (uint32_t size : {L_.usage_map_row_size(), 256u, 512u, 1024u, 2048u})
    if (size <= room && writer::FitsInlineMap(pages, size)) return writer::BuildInlineMap(pages, size);
  auto slots = writer::ReferenceMapSlots(L_, pages);
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(Allocate());
  uint32_t row_size = 1 + 4 * (slots.empty() ? 1 : slots.back() + 1);
  auto image = writer::BuildReferenceMap(L_, pages, slots, numbers, row_size);
  for (size_t i = 0; i < numbers.size(); ++i) JET_RETURN_IF_ERROR(WritePage(numbers[i], image.bitmap_pages[i]));
  return std::move(image.row);
}

Result<std::vector<uint8_t>> ImageBuilder::WriteLongValue(std::span<const uint8_t> contents) {
  std::vector<uint8_t> cell(12, 0);
  const uint32_t length = static_cast<uint32_t>(contents.size());
  if (length == 0) {
    Put32(cell, 0, kLongValueInline);  // an empty value held in the row itself
    return cell;
  }
  const size_t max_row = L_.max_long_value_row();
  if (length <= max_row) {
    auto page = DataPageBuilder::MakeLongValuePage(L_);
    uint32_t number = Allocate();
    uint32_t slot = page.Add(contents);
    JET_RETURN_IF_ERROR(WritePage(number, page.page()));
    Put32(cell, 0, length | kLongValueSingleRow);
    Put32(cell, 4, PackRowPointer(number, slot));
    return cell;
  }
  // A chain, one piece per page; each piece starts with the next one's pointer.
  const size_t piece = max_row - 4;
  const size_t count = (contents.size() + piece - 1) / piece;
  uint32_t first = next_page_;
  next_page_ += static_cast<uint32_t>(count);
  std::vector<uint8_t> row;
  for (size_t i = 0; i < count; ++i) {
    row.assign(4, 0);
    if (i + 1 < count) Put32(row, 0, PackRowPointer(first + static_cast<uint32_t>(i) + 1, 0));
    size_t from = i * piece, n = std::min(piece, contents.size() - from);
    row.insert(row.end(), contents.begin() + static_cast<std::ptrdiff_t>(from),
               contents.begin() + static_cast<std::ptrdiff_t>(from + n));
    auto page = DataPageBuilder::MakeLongValuePage(L_);
    page.Add(row);
    JET_RETURN_IF_ERROR(WritePage(first + static_cast<uint32_t>(i), page.page()));
  }
  Put32(cell, 0, length);
  Put32(cell, 4, PackRowPointer(first, 0));
  return cell;
}

Result<std::vector<uint8_t>> ImageBuilder::CopyLongValuePrefix(std::span<const uint8_t> source_cell, uint64_t length) {
  if (source_cell.size() < kLongValueCellSize || length > kLongValueLengthMask)
    return Status::Corruption(where_ + ": a long value to copy is named wrongly");
  // A reference to the prefix alone: the chain read up to `length` bytes.
  std::vector<uint8_t> prefix(source_cell.begin(), source_cell.begin() + kLongValueCellSize);
  Put32(prefix, 0, static_cast<uint32_t>(length) | kLongValueChain);
  const std::string where = where_ + ": long value";
  const size_t max_row = L_.max_long_value_row();
  if (length <= max_row) {
    std::vector<uint8_t> contents;
    JET_RETURN_IF_ERROR(source_->ReadLongValue(prefix, where, [&](std::span<const uint8_t> chunk) {
      contents.insert(contents.end(), chunk.begin(), chunk.end());
      return Status::OK();
    }));
    if (contents.size() != length) return Status::Corruption(where + ": read " + std::to_string(contents.size()) + " of " + std::to_string(length) + " bytes again");
    return WriteLongValue(contents);
  }
  // The pages WriteLongValue gives the same bytes: one piece per page, each
  // starting with the next one's pointer.
  const size_t piece = max_row - 4;
  const size_t count = static_cast<size_t>((length + piece - 1) / piece);
  const uint32_t first = next_page_;
  next_page_ += static_cast<uint32_t>(count);
  size_t done = 0;
  std::vector<uint8_t> row;
  auto start_row = [&] {
    row.assign(4, 0);
    if (done + 1 < count) Put32(row, 0, PackRowPointer(first + static_cast<uint32_t>(done) + 1, 0));
  };
  auto piece_size = [&](size_t i) { return static_cast<size_t>(std::min<uint64_t>(piece, length - i * piece)); };
  start_row();
  JET_RETURN_IF_ERROR(source_->ReadLongValue(prefix, where, [&](std::span<const uint8_t> chunk) -> Status {
    while (!chunk.empty()) {
      if (done >= count) return Status::Corruption(where + ": longer than its length");
      const size_t take = std::min(chunk.size(), piece_size(done) - (row.size() - 4));
      row.insert(row.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk = chunk.subspan(take);
      if (row.size() - 4 < piece_size(done)) continue;
      auto page = DataPageBuilder::MakeLongValuePage(L_);
      page.Add(row);
      JET_RETURN_IF_ERROR(WritePage(first + static_cast<uint32_t>(done), page.page()));
      ++done;
      start_row();
    }
    return Status::OK();
  }));
  if (done != count) return Status::Corruption(where + ": shorter than its length when read again");
  std::vector<uint8_t> cell(kLongValueCellSize, 0);
  Put32(cell, 0, static_cast<uint32_t>(length));
  Put32(cell, 4, PackRowPointer(first, 0));
  return cell;
}

Status ImageBuilder::BeginTable(const TableDef& def) {
  def_ = def;
  where_ = path_ + ": table \"" + def_.name + "\"";
  if (!def_pager_) {
    def_pager_ = std::make_unique<Pager>(std::make_unique<WithNewDefinitions>(base_, L_.page_size, new_definitions_),
                                         L_.page_size);
    source_ = std::make_unique<compact::Source>(*def_pager_, L_);
  }
  JET_ASSIGN_OR_RETURN(carried_, source_->ReadTable(def_.page, def_.name));
  if (carried_.def.real_indexes.size() != def_.real_indexes.size())
    return Status::Corruption(where_ + ": its definition lists its indexes inconsistently");

  // A relationship with a table that was removed (or with no table at all,
  // in a damaged definition) goes; the index itself stays, as a plain one.
  auto put_byte = [&](size_t def_offset, uint8_t value) -> Status {
    auto [chain_index, offset] = carried_.Locate(def_offset);
    if (chain_index >= carried_.def.pages.size() || offset >= L_.page_size)
      return Status::Corruption(where_ + ": an index entry lies outside the definition");
    JET_ASSIGN_OR_RETURN(auto page, MutableDefinitionPage(carried_.def.pages[chain_index]));
    page[offset] = value;
    return Status::OK();
  };
  if (carried_.positions.related_table_at.size() == def_.indexes.size()) {
    for (size_t k = 0; k < def_.indexes.size(); ++k) {
      const LogicalIndex& li = def_.indexes[k];
      if (li.related_index == -1 || kept_.count(li.related_table_page)) continue;
      // The parser recorded where the related table's page lies; the
      // logical index's other fields lie around it.
      const size_t block = carried_.positions.related_table_at[k] - L_.logical_idx_related_table_at();
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_type_at(), 0));
      for (size_t b = 0; b < 4; ++b) {
        JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_index_at() + b, 0xFF));  // no related index
        JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_table_at() + b, 0));     // no related table
      }
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_cascade_updates_at(), 0));
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_cascade_deletes_at(), 0));
      if (li.is_foreign_key()) JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_type_at(), kIndexTypeNormal));
    }
  }

  // What each index needs from a row. An index that cannot be rebuilt fails
  // the repair when its turn comes, after the rows, as if built last.
  indexes_.clear();
  indexes_.resize(def_.real_indexes.size());
  for (size_t i = 0; i < def_.real_indexes.size(); ++i) {
    const RealIndex& ri = def_.real_indexes[i];
    IndexState& ix = indexes_[i];
    const std::string iwhere = where_ + ", index " + std::to_string(i);
    ix.ignore_nulls = ri.ignore_nulls();
    auto columns = KeyColumnsOf(def_, ri, header_.sort_order, header_.sort_order_version, header_.code_page);
    if (!columns.ok()) {
      if (columns.status().IsNotSupported()) {
        ix.carry = true;
        ix.carry_reason = columns.status();
        any_carried_ = true;
      } else {
        ix.unusable = columns.status().WithContext(iwhere + ": cannot rebuild the index");
        continue;
      }
    } else {
      ix.columns = std::move(columns).value();
      ix.may_refuse_rows = KeysMayBeRefusedPerRow(ix.columns);
    }
    for (const auto& ic : ri.columns) {
      const ColumnDef* c = def_.ColumnByNumber(ic.column_number);
      if (!c) {
        ix.unusable = Status::Corruption(iwhere + ": names column " + std::to_string(ic.column_number) + ", which the table lacks");
        break;
      }
      ix.positions.push_back(static_cast<size_t>(c - def_.columns.data()));
    }
  }
  table_first_page_ = next_page_;
  return RestartTable();
}

Status ImageBuilder::RestartTable() {
  // The table's pages so far are given up: it starts again where it began.
  next_page_ = table_first_page_;
  pages_.clear();
  data_.emplace(L_, def_.page);
  open_ = false;
  rows_ = 0;
  keys_end_ = 0;
  moved_.clear();
  for (auto& ix : indexes_) {
    ix.failed = Status::OK();
    ix.expected = 0;
    ix.fresh = 0;
    ix.entries.Clear();
    ix.unknown_keys.clear();
  }
  return Status::OK();
}

Status ImageBuilder::Row(const salvage::SalvagedRow& r) {
  // The row, in its original order, on pages of the table's own.
  row_buf_.assign(r.bytes.begin(), r.bytes.end());
  for (const auto& fix : r.long_value_repairs) {
    if (fix.nulled) continue;
    if (fix.cell_offset + 12 > row_buf_.size()) return Status::Corruption(where_ + ": a long value cell outside its row");
    JET_ASSIGN_OR_RETURN(auto cell, fix.source_cell.empty() ? WriteLongValue(fix.contents)
                                                            : CopyLongValuePrefix(fix.source_cell, fix.kept_length));
    std::copy(cell.begin(), cell.end(), row_buf_.begin() + static_cast<std::ptrdiff_t>(fix.cell_offset));
  }
  DataPageBuilder& data = *data_;
  if (open_ && (!data.Fits(row_buf_.size()) || data.row_count() >= PageLayout::kMaxRowsPerDataPage)) {
    JET_RETURN_IF_ERROR(WritePage(data_page_, data.page()));
    data.Reset();
    open_ = false;
  }
  if (!open_) {
    data_page_ = Allocate();
    pages_.push_back(data_page_);
    open_ = true;
  }
  if (!data.Fits(row_buf_.size()))
    return Status::Corruption(where_ + ": a row of " + std::to_string(row_buf_.size()) + " bytes does not fit a page");
  const uint32_t pointer = PackRowPointer(data_page_, data.Add(row_buf_));
  // A row the salvage wrote anew (a recovered catalog row) lay nowhere.
  const bool fresh = r.pointer.is_null();
  if (any_carried_ && !fresh && !moved_.emplace(r.pointer.ToStored(), pointer).second)
    return Status::Corruption(where_ + ": two rows came from page " + std::to_string(r.pointer.page) + " row " +
                              std::to_string(r.pointer.row));

  // Its entry in every index: the key from the row's values.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    IndexState& ix = indexes_[i];
    if (!ix.unusable.ok() || !ix.failed.ok()) continue;
    if (ix.carry) {
      // The entry comes from the stored tree; count the rows that have one.
      bool all_null = true;
      for (size_t position : ix.positions) all_null &= IsNull(r.values[position]);
      if (!(all_null && ix.ignore_nulls)) {
        ++ix.expected;
        if (fresh) ++ix.fresh;
      }
      continue;
    }
    // A key of one column reads its value where it is.
    std::span<const Value> values;
    if (ix.positions.size() == 1) {
      values = std::span<const Value>(&r.values[ix.positions[0]], 1);
    } else {
      key_values_.resize(ix.positions.size());
      for (size_t k = 0; k < ix.positions.size(); ++k) key_values_[k] = r.values[ix.positions[k]];
      values = key_values_;
    }
    bool all_null = true;
    for (const Value& v : values) all_null &= IsNull(v);
    if (all_null && ix.ignore_nulls) continue;
    auto key = EncodeIndexKey(ix.columns, values);
    if (!key.ok() && key.status().IsNotSupported() && ix.may_refuse_rows && !fresh) {
      if (ix.unknown_keys.empty()) ix.unknown_reason = key.status();
      ix.unknown_keys.emplace(r.pointer.ToStored(), pointer);
      continue;
    }
    if (!key.ok()) {
      ix.failed = key.status().WithContext(where_ + ", index " + std::to_string(i) + ": row " + std::to_string(rows_));
      continue;
    }
    ix.entries.Add(*key, pointer);
  }
  ++rows_;
  size_t held = 0;
  for (const auto& ix : indexes_) held += ix.entries.memory();
  if (held > budget_.index_entry_bytes) JET_RETURN_IF_ERROR(SpillEntries());
  return Status::OK();
}

Status ImageBuilder::SpillEntries() {
  for (auto& ix : indexes_) {
    if (ix.entries.empty()) continue;
    JET_ASSIGN_OR_RETURN(keys_end_, ix.entries.Spill(*keys_, keys_end_));
    if (stats_) ++stats_->sorted_runs;
  }
  return Status::OK();
}

Status ImageBuilder::EndTable() {
  if (open_) JET_RETURN_IF_ERROR(WritePage(data_page_, data_->page()));
  open_ = false;

  JET_ASSIGN_OR_RETURN(auto owned_row, MapRowFor(pages_));
  JET_ASSIGN_OR_RETURN(const uint32_t owned, AddMapRow(owned_row));
  JET_ASSIGN_OR_RETURN(auto free_row, MapRowFor({}));
  JET_ASSIGN_OR_RETURN(const uint32_t free, AddMapRow(free_row));
  JET_RETURN_IF_ERROR(Put32At(def_.page, L_.tdef_owned_map_offset(), owned));
  JET_RETURN_IF_ERROR(Put32At(def_.page, L_.tdef_free_map_offset(), free));

  // Every index from the kept rows' values.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    IndexState& ix = indexes_[i];
    const std::string iwhere = where_ + ", index " + std::to_string(i);
    JET_RETURN_IF_ERROR(ix.unusable);
    JET_RETURN_IF_ERROR(ix.failed);
    if (ix.carry) JET_RETURN_IF_ERROR(CarryIndex(i, ix, iwhere));
    if (!ix.unknown_keys.empty()) JET_RETURN_IF_ERROR(CarryUnknownKeys(i, ix, iwhere));
    writer::IndexTreeBuilder tree(L_, def_.page, next_page_, [this](uint32_t n, std::span<const uint8_t> p) {
      return WritePage(n, p);
    });
    const uint64_t entries = ix.entries.count();
    JET_RETURN_IF_ERROR(ix.entries.ForEach(*keys_, keys_end_, budget_.index_entry_bytes, [&](std::span<const uint8_t> e) {
      Status added = tree.Add(e);
      return added.ok() ? added : added.WithContext(iwhere);
    }));
    ix.entries.Clear();
    JET_ASSIGN_OR_RETURN(uint32_t root, tree.Finish());
    next_page_ = tree.next_page();
    const size_t at = carried_.positions.real_indexes[i].first_page_at;
    for (int b = 0; b < 4; ++b) {
      auto [chain_index, offset] = carried_.Locate(at + static_cast<size_t>(b));
      if (chain_index >= carried_.def.pages.size() || offset >= L_.page_size)
        return Status::Corruption(iwhere + ": its root pointer lies outside the definition");
      JET_ASSIGN_OR_RETURN(auto page, MutableDefinitionPage(carried_.def.pages[chain_index]));
      page[offset] = static_cast<uint8_t>(root >> (8 * b));
    }
    if (stats_) {
      ++stats_->indexes;
      stats_->index_entries += entries;
    }
  }
  indexes_.clear();
  moved_.clear();
  return Status::OK();
}

Status ImageBuilder::CarryIndex(size_t i, IndexState& ix, const std::string& iwhere) {
  // The stored tree must be whole and agree with the kept rows: every entry
  // names a kept row or a row that was dropped (its entry goes too), and
  // every kept row that belongs in the index has exactly one entry.
  auto refused = [&](const std::string& why) {
    return Status::NotSupported(iwhere + ": " + ix.carry_reason.message() + ", so its keys cannot be built anew, and " +
                                why);
  };
  if (ix.fresh > 0)
    return refused("the repair wrote " + std::to_string(ix.fresh) + " of its rows anew, which have no stored entry");
  // No kept row belongs in it (a table rebuilt empty, say): it is empty,
  // whatever its stored tree held.
  if (ix.expected == 0) {
    if (stats_)
      stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                        ix.carry_reason.message() + "): empty, no kept row belongs in it");
    return Status::OK();
  }
  std::unordered_map<uint32_t, bool> seen;
  uint64_t carried = 0, dropped = 0;
  const IndexRef index{def_.name, "index " + std::to_string(i), def_.page, carried_.def.real_indexes[i].first_page};
  Status walked = source_->ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
        const size_t key_size = entry.size() - 4;
        const uint32_t old = U32BE(entry, key_size);
        auto now = moved_.find(old);
        if (now == moved_.end()) {
          ++dropped;
          return Status::OK();
        }
        if (seen[old]) return Status::Corruption(iwhere + ": two entries name page " + std::to_string(old >> 8) +
                                                 " row " + std::to_string(old & 0xFF));
        seen[old] = true;
        ix.entries.Add(entry.first(key_size), now->second);
        ++carried;
        return Status::OK();
      });
  if (walked.IsIOError()) return walked;
  if (!walked.ok()) return refused("its stored tree is damaged (" + walked.message() + ")");
  if (carried != ix.expected)
    return refused("its stored tree has " + std::to_string(carried) + " entries for the " +
                   std::to_string(ix.expected) + " kept rows that belong in it");
  if (stats_)
    stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                      ix.carry_reason.message() + "): " + std::to_string(carried) + " entries kept, " +
                                      std::to_string(dropped) + " of dropped rows left out");
  return Status::OK();
}

Status ImageBuilder::CarryUnknownKeys(size_t i, IndexState& ix, const std::string& iwhere) {
  // Each such row keeps the one entry the stored tree holds for it, moved
  // to where the row now lies; a row without one cannot be keyed at all.
  const size_t unknown = ix.unknown_keys.size();
  const IndexRef index{def_.name, "index " + std::to_string(i), def_.page, carried_.def.real_indexes[i].first_page};
  Status walked = source_->ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
    const size_t key_size = entry.size() - 4;
    auto it = ix.unknown_keys.find(U32BE(entry, key_size));
    if (it == ix.unknown_keys.end()) return Status::OK();
    ix.entries.Add(entry.first(key_size), it->second);
    ix.unknown_keys.erase(it);
    return Status::OK();
  });
  if (walked.IsIOError()) return walked;
  auto refused = [&](const std::string& why) {
    return Status::NotSupported(iwhere + ": " + ix.unknown_reason.message() + "; " + why);
  };
  if (!walked.ok()) return refused("its stored tree, which holds the key, is damaged (" + walked.message() + ")");
  if (!ix.unknown_keys.empty()) {
    const RowPointer row = RowPointer::FromStored(ix.unknown_keys.begin()->first);
    return refused("the stored tree has no entry for " + std::to_string(ix.unknown_keys.size()) +
                   " such rows (the first at page " + std::to_string(row.page) + " row " + std::to_string(row.row) +
                   ")");
  }
  if (stats_)
    stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                      ix.unknown_reason.message() + "): the stored entries of " +
                                      std::to_string(unknown) + " rows whose keys are unknown kept, the rest built");
  return Status::OK();
}

// ---------------------------------------------------------------------------

RebuildImage::RebuildImage(std::shared_ptr<RandomAccessFile> base, JetVersion version, const std::string& path,
                           const Scratch& scratch, const MemoryBudget& budget, ImageStats* stats)
    : b_(std::make_unique<ImageBuilder>(std::move(base), version, path, scratch, budget, stats)) {}

RebuildImage::~RebuildImage() = default;

Status RebuildImage::Keep(Status s) {
  // What the damaged file's contents make impossible waits for the end;
  // a failing system does not.
  if (s.IsCorruption() || s.IsNotSupported()) {
    failed_ = std::move(s);
    return Status::OK();
  }
  return s;
}

Status RebuildImage::Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) {
  return failed_.ok() ? Keep(b_->Start(header, kept_tables)) : Status::OK();
}
Status RebuildImage::NewDefinition(uint32_t page, std::span<const uint8_t> bytes) {
  return failed_.ok() ? Keep(b_->NewDefinition(page, bytes)) : Status::OK();
}
Status RebuildImage::BeginTable(const TableDef& def) { return failed_.ok() ? Keep(b_->BeginTable(def)) : Status::OK(); }
Status RebuildImage::RestartTable() { return failed_.ok() ? Keep(b_->RestartTable()) : Status::OK(); }
Status RebuildImage::Row(const salvage::SalvagedRow& row) { return failed_.ok() ? Keep(b_->Row(row)) : Status::OK(); }
Status RebuildImage::EndTable() { return failed_.ok() ? Keep(b_->EndTable()) : Status::OK(); }

Result<std::unique_ptr<OverlayImage>> RebuildImage::Finish() {
  if (!failed_.ok()) return failed_;
  return b_->Finish();
}

}  // namespace jet::repair
