// Offsets and limits of the page kinds the writer produces, for both Jet
// versions. Figures from the public descriptions of the format (mdbtools
// HACKING.md, Jackcess JetFormat.java).
#pragma once

#include <cstdint>

#include "jet/format.h"

namespace jet::writer {

struct PageLayout {
  JetVersion version = JetVersion::kJet4;
  uint32_t page_size = kJet4PageSize;

  static PageLayout For(JetVersion v) { return PageLayout{v, PageSizeOf(v)}; }
  bool jet4() const { return version == JetVersion::kJet4; }

  // Data pages: type, 1, free space, owner, [Jet 4: 4 unknown], row count, row offsets.
  uint32_t data_row_count_offset() const { return jet4() ? 12 : 8; }
  uint32_t data_header_size() const { return data_row_count_offset() + 2; }
  static constexpr uint32_t kMaxRowsPerDataPage = 255;
  static constexpr uint16_t kRowDeleted = 0x8000;
  static constexpr uint16_t kRowOverflow = 0x4000;
  static constexpr uint16_t kRowOffsetMask = 0x1FFF;

  // Index pages: type, 1, free space, owner, [Jet 4: 4 unknown], prev, next,
  // tail, prefix length, level, entry bitmask, entries.
  uint32_t index_prev_offset() const { return jet4() ? 12 : 8; }
  uint32_t index_next_offset() const { return index_prev_offset() + 4; }
  uint32_t index_tail_offset() const { return index_prev_offset() + 8; }
  uint32_t index_prefix_offset() const { return index_prev_offset() + 12; }
  uint32_t index_mask_offset() const { return jet4() ? 0x1B : 0x16; }
  uint32_t index_entries_offset() const { return jet4() ? 0x1E0 : 0xF8; }

  // Table definitions: the page header is 8 bytes on every page of the chain.
  static constexpr uint32_t kTdefPageHeader = 8;
  uint32_t tdef_row_count_offset() const { return jet4() ? 16 : 12; }
  uint32_t tdef_num_cols_offset() const { return jet4() ? 45 : 25; }
  uint32_t tdef_num_idx_offset() const { return jet4() ? 47 : 27; }
  uint32_t tdef_num_real_idx_offset() const { return jet4() ? 51 : 31; }
  uint32_t tdef_owned_map_offset() const { return jet4() ? 55 : 35; }
  uint32_t tdef_free_map_offset() const { return jet4() ? 59 : 39; }
  uint32_t tdef_header_size() const { return jet4() ? 63 : 43; }
  uint32_t tdef_real_idx_entry_size() const { return jet4() ? 12 : 8; }
  uint32_t tdef_column_entry_size() const { return jet4() ? 25 : 18; }
  uint32_t tdef_real_idx_block_size() const { return jet4() ? 52 : 39; }
  uint32_t tdef_logical_idx_size() const { return jet4() ? 28 : 20; }
  uint32_t name_length_size() const { return jet4() ? 2 : 1; }
  // Inside a column entry: the text collation (sort order id), its version
  // (Jet 4) and the code page of the column's text (Jet 3).
  uint32_t column_sort_order_offset() const { return jet4() ? 11 : 9; }
  uint32_t column_sort_version_offset() const { return 14; }  // Jet 4 only
  uint32_t column_code_page_offset() const { return 11; }     // Jet 3 only

  // Usage map rows: inline maps hold a start page and this many bitmap bytes;
  // reference maps list bitmap pages, each covering page_size - 4 bytes of bits.
  uint32_t usage_map_bitmap_bytes() const { return jet4() ? 64 : 128; }
  uint32_t usage_map_row_size() const { return 5 + usage_map_bitmap_bytes(); }
  uint32_t pages_per_bitmap_page() const { return (page_size - 4) * 8; }

  // Long values: largest row on a long value page.
  uint32_t max_long_value_row() const { return page_size - data_header_size() - 2; }
};

}  // namespace jet::writer
