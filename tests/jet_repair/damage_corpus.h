// The damage corpus: copies of fixtures with one kind of damage each, made
// deterministically (the same fixture and seed give the same bytes), and what
// the damage touched so a test can tell which rows must survive a repair.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace repairtest {

struct DamageCase {
  std::string name;              // "<fixture>: <damage>", unique
  std::string fixture;           // relative to the fixtures folder
  std::vector<uint8_t> bytes;    // the damaged file
  std::set<uint32_t> touched;    // pages whose rows may be lost or changed
  bool long_values_may_change = false;  // Memo/OLE values of untouched rows may be cut or null
  bool long_value_bytes_changed = false;  // ... or hold other bytes altogether
  bool may_fail = false;         // the header or the catalog (definition or rows) was hit
  bool must_fail = false;        // ... beyond saving
  // Bytes inside rows changed in place: a row on a touched page may come
  // back with other values (damage no reader can see). Without this, every
  // row a repair keeps must be one of the original's.
  bool values_may_change = false;
};

// Names the case in test output instead of its bytes.
inline void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Every kind of damage that applies to `fixture`, with `seed` choosing the
// pages and bytes. The damage is made in the clear: an encrypted fixture's
// cases are encrypted again with its key, and with `encrypt_with` set an
// unencrypted fixture's cases are encrypted with that key (" (encrypted)"
// ends their names).
std::vector<DamageCase> DamageCases(const std::string& fixture, uint32_t seed, uint32_t encrypt_with = 0);

// The databases of realworld/, sorted.
std::vector<std::string> RealWorldFixtures();

}  // namespace repairtest
