// How far a long operation has come, for a caller that shows it. The engine
// only counts pages; how (and whether) they are shown is the caller's
// business (the command line draws a line on a terminal).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "jet/io/env.h"

namespace jet {

class Progress {
 public:
  virtual ~Progress() = default;
  // `done` of `total` pages of the step `step` ("checking", "copying", ...)
  // are through. Called often, and from several threads at once where an
  // operation reads on threads: an implementation must be cheap and
  // thread-safe. `done` may reach `total` more than once.
  virtual void Pages(const char* step, uint64_t done, uint64_t total) = 0;
};

// Counts the pages of one step, from any number of threads, and tells the
// Progress (none: counts nothing) every few pages and when the step is done.
class PageCounter {
 public:
  PageCounter(Progress* progress, const char* step, uint64_t total)
      : progress_(progress), step_(step), total_(total) {}
  PageCounter(const PageCounter&) = delete;
  PageCounter& operator=(const PageCounter&) = delete;

  void Add(uint64_t pages) {
    if (!progress_ || pages == 0) return;
    const uint64_t before = done_.fetch_add(pages, std::memory_order_relaxed);
    const uint64_t after = before + pages;
    if (before / kStride != after / kStride) progress_->Pages(step_, std::min(after, total_), total_);
  }
  // The whole step is through (also when fewer pages were counted).
  void Finish() {
    if (progress_) progress_->Pages(step_, total_, total_);
  }

 private:
  // Pages between two reports: often enough for a line redrawn a few times a
  // second, rare enough to cost nothing beside reading a page.
  static constexpr uint64_t kStride = 16;

  Progress* const progress_;
  const char* const step_;
  const uint64_t total_;
  std::atomic<uint64_t> done_{0};
};

// A file read through this counts toward `counter` as pages of `page_size`
// bytes: for passes that read a file about once (a compaction of its
// source, the salvage of a damaged file). `file` must stay open as long as
// this reads it.
class CountingFile final : public RandomAccessFile {
 public:
  CountingFile(const RandomAccessFile& file, PageCounter& counter, uint32_t page_size)
      : file_(file), counter_(counter), page_size_(page_size) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    JET_RETURN_IF_ERROR(file_.Read(offset, out));
    const uint64_t before = bytes_.fetch_add(out.size(), std::memory_order_relaxed);
    counter_.Add((before + out.size()) / page_size_ - before / page_size_);
    return Status::OK();
  }
  uint64_t Size() const override { return file_.Size(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  const RandomAccessFile& file_;
  PageCounter& counter_;
  const uint32_t page_size_;
  mutable std::atomic<uint64_t> bytes_{0};
};

}  // namespace jet
