// Helpers of the repair tests: fixtures, and the rows of a database as text
// (table, page the row was stored on, values) for comparisons.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/io/mem_env.h"

namespace repairtest {

// Every Jet 3/4 fixture (.mdb) as a path relative to the fixtures folder, sorted.
std::vector<std::string> Fixtures();
std::vector<uint8_t> FixtureBytes(const std::string& relative);

struct RowText {
  uint32_t page = 0;       // data page the row's bytes lie on
  uint32_t slot_page = 0;  // page of its slot (differs for overflow rows)
  std::string values;      // the row's values in the dump's notation
  std::string short_values;  // the same without Memo and OLE values
  std::vector<std::string> cells;  // each value on its own
  std::string kinds;               // per cell: 'm' Memo, 'o' OLE, '-' other
};
// Table name -> its rows in storage order. Long values are read in full.
// Fails the calling test (ADD_FAILURE) and returns what it has when a table
// does not read.
std::map<std::string, std::vector<RowText>> ReadRows(jet::Env& env, const std::string& path);

// A database copied into a fresh in-memory file system.
struct MemDatabase {
  jet::MemEnv env;
  std::string path = "/db/data.mdb";
};

}  // namespace repairtest
