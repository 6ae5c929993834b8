// The ids that name catalog objects in a database's system tables, read as
// the names of the objects they name: what must stay the same when a
// compaction or a repair renumbers tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qdltest {

// Per table holding ids, its rows in order, each as the names its id columns
// name ("-" for an id that names nothing, "0" for 0, which names no object),
// and the ids themselves.
struct IdsRead {
  std::map<std::string, std::vector<std::string>> named;
  std::map<std::string, std::vector<int64_t>> raw;
};

// The columns of the system table `table` that hold MSysObjects ids, as
// read off the fixtures; none for other tables.
std::vector<std::string> ObjectIdColumnsOf(const std::string& table);
inline bool HoldsObjectIds(const std::string& table) { return !ObjectIdColumnsOf(table).empty(); }

// Reads the database at `path` (failures are test failures).
IdsRead ReadIds(const std::string& path);

// How many ids differ between `a` and `b`, row by row.
size_t DifferingIds(const IdsRead& a, const IdsRead& b);

}  // namespace qdltest
