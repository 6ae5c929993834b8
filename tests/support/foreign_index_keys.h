// Index entries in the fixtures whose keys were not written by Access but by
// another program, and differ from the key Access writes for the same row.
// The engine computes Access's keys, so the check rightly reports these
// entries; the tests that expect a fixture to be sound take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdltest {

struct ForeignIndexKey {
  std::string fixture;  // relative to the fixtures folder
  std::string table;
  std::string index;
  uint32_t row_page;    // the row the entry points at
  uint16_t row;
  std::string why;
};

inline const std::vector<ForeignIndexKey>& ForeignIndexKeys() {
  static const std::vector<ForeignIndexKey> keys = {
      // The row with ID 8 holds the characters U+0001..U+00FF in order, the
      // C1 controls U+0080..U+009F included: a string built by a program,
      // and the fixture comes from the test data of the Jackcess library.
      // Its key is the one that library computes: U+00C6, U+00DE, U+00DF,
      // U+00E6 and U+00FE count as one accent position each. Access counts
      // each of their two sort codes, as the keys it wrote for "NuNuCa
      // Nu<U+00DF>-Nougat-Creme" and "Plutzer Lebensmittelgro<U+00DF>m<U+00E4>rkte AG"
      // show (index_key_access_test.cc).
      {"V2003/testUnicodeCompV2003.mdb", "Table", "Unicode", 55, 7,
       "key written by another program: expansions counted as one position"},
  };
  return keys;
}

// The entry of `fixture` that points at row_page:row in `table`.`index`, or
// nullptr.
inline const ForeignIndexKey* FindForeignIndexKey(const std::string& fixture, const std::string& table,
                                                  const std::string& index, uint32_t row_page, uint16_t row) {
  for (const auto& k : ForeignIndexKeys())
    if (k.fixture == fixture && k.table == table && k.index == index && k.row_page == row_page && k.row == row)
      return &k;
  return nullptr;
}

// Whether `fixture` holds any such entry.
inline bool HasForeignIndexKeys(const std::string& fixture) {
  for (const auto& k : ForeignIndexKeys())
    if (k.fixture == fixture) return true;
  return false;
}

}  // namespace qdltest
