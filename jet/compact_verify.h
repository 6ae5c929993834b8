// Reads a finished copy back and compares it with its source: the same
// tables, in every table the same rows in the same order with the same long
// values (table ids mapped), and every index with as many entries, in order,
// as before. Any difference fails with a Status naming the table.
#pragma once

#include <map>
#include <memory>

#include "jet/env.h"
#include "jet/status.h"

namespace jet::compact {

Status VerifyCopy(std::unique_ptr<RandomAccessFile> source, std::unique_ptr<RandomAccessFile> copy,
                  const std::map<uint32_t, uint32_t>& table_ids);

}  // namespace jet::compact
