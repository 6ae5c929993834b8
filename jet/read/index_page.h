// Index pages and the walk over an index's B-tree.
//
// An index is a tree of pages: intermediate pages (type 0x03) whose entries
// each name the child page ending with that entry, and leaf pages (type 0x04)
// holding one entry per indexed row, chained left to right by sibling
// pointers. Jet may hang a last leaf off an intermediate page's "tail"
// pointer without giving it an entry. An entry is the key (index_key.h)
// followed by the row pointer, 3 bytes page and 1 byte row, big-endian; an
// intermediate entry adds its child page, 4 bytes big-endian. Entries are
// packed one after another behind a bitmask that marks where each ends, and
// all but the first leave out a prefix they share with the first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/limits.h"
#include "jet/format/page_layout.h"
#include "jet/io/pager.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"

namespace jet {

inline constexpr uint32_t kIndexRowPointerSize = 4;
inline constexpr uint32_t kIndexChildPointerSize = 4;

struct IndexPageEntry {
  uint32_t offset = 0;  // of its bytes in IndexPage::entry_bytes
  uint32_t size = 0;    // key and row pointer, shared prefix restored
  RowPointer row;
  uint32_t child = 0;   // intermediate pages only
};

struct IndexPage {
  uint32_t number = 0;
  bool leaf = false;
  uint16_t free_space = 0;
  uint32_t owner = 0;
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t tail = 0;
  uint16_t prefix_len = 0;
  uint8_t level = 0;  // byte after the prefix length: 0 on leaves, 1 on the
                      // intermediate pages above them (read, not checked)
  std::vector<IndexPageEntry> entries;  // in page order
  std::vector<uint8_t> entry_bytes;     // the entries' bytes, one after another

  std::span<const uint8_t> bytes(const IndexPageEntry& e) const {
    return std::span<const uint8_t>(entry_bytes).subspan(e.offset, e.size);
  }
  std::span<const uint8_t> key(const IndexPageEntry& e) const { return bytes(e).first(e.size - kIndexRowPointerSize); }
};

// Decodes one index page. Errors are Corruption messages starting with
// "page N:"; the caller adds which file and index.
Result<IndexPage> ParseIndexPage(std::span<const uint8_t> page, uint32_t page_number, JetVersion version);
// The same into `out`, reusing its buffers (the walk parses thousands of pages).
Status ParseIndexPageInto(std::span<const uint8_t> page, uint32_t page_number, JetVersion version, IndexPage& out);

// The index being walked, for the walk's checks and messages.
struct IndexRef {
  std::string table;          // table name
  std::string index;          // index name (or "index 3" when it has none)
  uint32_t table_page = 0;    // table definition page; index pages name it as owner
  uint32_t root_page = 0;
};

// One leaf entry, as the walk yields it.
struct IndexEntry {
  std::span<const uint8_t> key;  // valid during the visitor call only
  RowPointer row;
  uint32_t leaf_page = 0;
};

// What a complete walk saw.
struct IndexWalkSummary {
  uint64_t entries = 0;
  uint32_t depth = 0;                  // 1: the root is a leaf
  std::vector<uint32_t> pages;         // every page of the tree, in visiting order
};

using IndexEntryVisitor = std::function<Status(const IndexEntry&)>;

// Visits every leaf entry of the index in key order. Checks on the way that
// every page is an index page of this table and is reached once, that
// entries ascend strictly (row pointer included), that each intermediate
// entry bounds the entries below it from above and those after it from
// below, and that the leaves' sibling pointers chain them in order. Any failure is a Corruption naming the file,
// the table, the index and the page; an error of the visitor is returned as is.
Result<IndexWalkSummary> WalkIndex(Pager& pager, JetVersion version, const IndexRef& index,
                                   const IndexEntryVisitor& visit);

}  // namespace jet
