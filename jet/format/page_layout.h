// Where each field of each kind of page lies, for both Jet versions: the one
// place the engine's readers and writers take an offset from. Figures from
// the public descriptions of the format (mdbtools HACKING.md, Jackcess
// JetFormat.java), held to the files Access wrote.
#pragma once

#include <cstdint>

#include "jet/format/format.h"

namespace jet {

// Flags in the high bits of a data page's row offset word. Jet deletes a row
// by setting both flags, and marks the row an overflow pointer leads to with
// the deleted flag alone.
inline constexpr uint16_t kRowDeletedFlag = 0x8000;
inline constexpr uint16_t kRowOverflowFlag = 0x4000;  // the slot holds a pointer to the row's real place
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;

struct PageLayout {
  JetVersion version = JetVersion::kJet4;
  uint32_t page_size = kJet4PageSize;

  static constexpr PageLayout For(JetVersion v) { return PageLayout{v, PageSizeOf(v)}; }
  constexpr bool jet4() const { return version == JetVersion::kJet4; }

  // A field this version does not have.
  static constexpr uint32_t kNoField = 0xFFFF;

  // Every page but the header: its type, then (data, index and definition
  // pages) the free space and, at 4, the owner (data and index pages: the
  // table definition page; definition pages: the next page of the chain).
  static constexpr uint32_t kFreeSpaceOffset = 2;
  static constexpr uint32_t kOwnerOffset = 4;

  // Data pages: type, 1, free space, owner, [Jet 4: 4 unknown], row count, row offsets.
  constexpr uint32_t data_row_count_offset() const { return jet4() ? 12 : 8; }
  constexpr uint32_t data_header_size() const { return data_row_count_offset() + 2; }
  static constexpr uint32_t kMaxRowsPerDataPage = 255;

  // Rows: the column count in front (and the variable-column count at the
  // end) is one byte in Jet 3, two in Jet 4; so is each variable offset.
  constexpr uint32_t row_count_field_size() const { return jet4() ? 2 : 1; }

  // Index pages: type, 1, free space, owner, [Jet 4: 4 unknown], prev, next,
  // tail, prefix length (1 byte in Jet 3, followed by the level byte; 2 in
  // Jet 4), entry bitmask, entries.
  constexpr uint32_t index_prev_offset() const { return jet4() ? 12 : 8; }
  constexpr uint32_t index_next_offset() const { return index_prev_offset() + 4; }
  constexpr uint32_t index_tail_offset() const { return index_prev_offset() + 8; }
  constexpr uint32_t index_prefix_offset() const { return index_prev_offset() + 12; }
  constexpr uint32_t index_prefix_size() const { return jet4() ? 2 : 1; }
  constexpr uint32_t index_mask_offset() const { return jet4() ? 0x1B : 0x16; }
  constexpr uint32_t index_entries_offset() const { return jet4() ? 0x1E0 : 0xF8; }
  constexpr uint32_t index_mask_size() const { return index_entries_offset() - index_mask_offset(); }

  // Table definitions: an 8-byte page header on every page of the chain (the
  // next page at kOwnerOffset), then, on the first, the definition's length
  // and the table's fields.
  static constexpr uint32_t kTdefPageHeader = 8;
  static constexpr uint32_t kTdefLengthOffset = 8;
  constexpr uint32_t tdef_row_count_offset() const { return jet4() ? 16 : 12; }
  constexpr uint32_t tdef_autonumber_offset() const { return jet4() ? 20 : 16; }
  constexpr uint32_t tdef_table_type_offset() const { return jet4() ? 40 : 20; }
  constexpr uint32_t tdef_max_cols_offset() const { return jet4() ? 41 : 21; }
  constexpr uint32_t tdef_var_cols_offset() const { return jet4() ? 43 : 23; }
  constexpr uint32_t tdef_num_cols_offset() const { return jet4() ? 45 : 25; }
  constexpr uint32_t tdef_num_idx_offset() const { return jet4() ? 47 : 27; }
  constexpr uint32_t tdef_num_real_idx_offset() const { return jet4() ? 51 : 31; }
  constexpr uint32_t tdef_owned_map_offset() const { return jet4() ? 55 : 35; }
  constexpr uint32_t tdef_free_map_offset() const { return jet4() ? 59 : 39; }
  constexpr uint32_t tdef_header_size() const { return jet4() ? 63 : 43; }

  // After the header, one entry per real index: 4 unknown bytes, the row
  // count Jet keeps for the index, [Jet 4: 4 unknown].
  constexpr uint32_t tdef_real_idx_entry_size() const { return jet4() ? 12 : 8; }
  static constexpr uint32_t kRealIdxEntryRowCount = 4;

  // Then one entry per column; offsets inside an entry.
  constexpr uint32_t tdef_column_entry_size() const { return jet4() ? 25 : 18; }
  static constexpr uint32_t kColType = 0;
  constexpr uint32_t col_number() const { return jet4() ? 5 : 1; }
  constexpr uint32_t col_var_index() const { return jet4() ? 7 : 3; }
  constexpr uint32_t col_number_repeated() const { return jet4() ? 9 : 5; }  // Jet writes the number twice
  constexpr uint32_t col_precision() const { return 11; }  // numeric columns
  constexpr uint32_t col_scale() const { return 12; }      // numeric columns
  constexpr uint32_t col_sort_order() const { return jet4() ? 11 : 9; }  // text columns
  constexpr uint32_t col_sort_order_version() const { return jet4() ? 14 : kNoField; }
  constexpr uint32_t col_code_page() const { return jet4() ? kNoField : 11; }
  constexpr uint32_t col_flags() const { return jet4() ? 15 : 13; }
  constexpr uint32_t col_extra_flags() const { return jet4() ? 16 : kNoField; }
  constexpr uint32_t col_fixed_offset() const { return jet4() ? 21 : 14; }
  constexpr uint32_t col_length() const { return jet4() ? 23 : 16; }

  // Then the column names, each after its length (1 byte in Jet 3, 2 in Jet 4).
  constexpr uint32_t name_length_size() const { return jet4() ? 2 : 1; }

  // Then one block per real index: [Jet 4: 4 unknown], ten column slots of
  // 3 bytes (column number, 0xFFFF for none; 1 = ascending), its usage map,
  // its first page, [Jet 4: 4 unknown], its flags.
  constexpr uint32_t tdef_real_idx_block_size() const { return jet4() ? 52 : 39; }
  constexpr uint32_t real_idx_columns_at() const { return jet4() ? 4 : 0; }
  static constexpr uint32_t kIndexColumnSlots = 10;
  static constexpr uint32_t kIndexColumnSlotSize = 3;
  static constexpr uint16_t kUnusedColumnSlot = 0xFFFF;
  constexpr uint32_t real_idx_map_at() const { return real_idx_columns_at() + kIndexColumnSlots * kIndexColumnSlotSize; }
  constexpr uint32_t real_idx_first_page_at() const { return real_idx_map_at() + 4; }
  constexpr uint32_t real_idx_flags_at() const { return real_idx_first_page_at() + (jet4() ? 8 : 4); }

  // Then one block per logical index: [Jet 4: 4 unknown], its number, its
  // real index, the related table's type, index and page (relationships),
  // the cascade flags and the index type.
  constexpr uint32_t tdef_logical_idx_size() const { return jet4() ? 28 : 20; }
  constexpr uint32_t logical_idx_number_at() const { return jet4() ? 4 : 0; }
  constexpr uint32_t logical_idx_real_index_at() const { return logical_idx_number_at() + 4; }
  constexpr uint32_t logical_idx_related_type_at() const { return logical_idx_number_at() + 8; }
  constexpr uint32_t logical_idx_related_index_at() const { return logical_idx_number_at() + 9; }
  constexpr uint32_t logical_idx_related_table_at() const { return logical_idx_number_at() + 13; }
  constexpr uint32_t logical_idx_cascade_updates_at() const { return logical_idx_number_at() + 17; }
  constexpr uint32_t logical_idx_cascade_deletes_at() const { return logical_idx_number_at() + 18; }
  constexpr uint32_t logical_idx_type_at() const { return logical_idx_number_at() + 19; }

  // Then the logical index names, and the usage maps of long value columns:
  // entries of a column number and two map pointers, ended by 0xFFFF.
  static constexpr uint32_t kColumnMapEntrySize = 10;

  // Usage map rows: inline maps hold a start page and this many bitmap bytes;
  // reference maps list bitmap pages, each covering page_size - 4 bytes of bits.
  constexpr uint32_t usage_map_bitmap_bytes() const { return jet4() ? 64 : 128; }
  constexpr uint32_t usage_map_row_size() const { return 5 + usage_map_bitmap_bytes(); }
  constexpr uint32_t pages_per_bitmap_page() const { return (page_size - 4) * 8; }

  // Long values: largest row on a long value page.
  constexpr uint32_t max_long_value_row() const { return page_size - data_header_size() - 2; }
};

}  // namespace jet
