// Builds one data page (table rows, long value rows or usage map rows) from
// plain row bytes: rows are placed from the end of the page towards its
// header, each with an entry in the row offset table, and the free space and
// row count in the header are kept true.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/page_layout.h"

namespace jet::writer {

class DataPageBuilder {
 public:
  // `owner` is the table definition page the rows belong to; long value
  // pages carry the tag "LVAL" there instead (see MakeLongValuePage).
  DataPageBuilder(const PageLayout& layout, uint32_t owner);
  static DataPageBuilder MakeLongValuePage(const PageLayout& layout);

  // Whether a row of `size` bytes still fits (bytes and offset table entry).
  bool Fits(size_t size) const;
  // Appends a row; returns its slot. The caller checks Fits first.
  uint32_t Add(std::span<const uint8_t> row);

  uint32_t row_count() const { return rows_; }
  uint32_t free_space() const;
  bool empty() const { return rows_ == 0; }
  // The finished page (the builder can go on being used; the bytes reflect
  // every row added so far).
  const std::vector<uint8_t>& page() const { return page_; }
  // Starts over with an empty page of the same kind.
  void Reset();

  // Space a row takes on a page: its bytes and its offset table entry.
  static size_t SpaceFor(size_t size) { return size + 2; }

 private:
  PageLayout layout_;
  std::vector<uint8_t> header_;  // first bytes of an empty page
  std::vector<uint8_t> page_;
  uint32_t rows_ = 0;
  uint32_t low_ = 0;  // start of the lowest row placed so far
};

}  // namespace jet::writer
