// Helpers of the compaction tests: fixture paths, scratch folders, whole-file
// reads and byte patches (the shared ones of tests/support).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/scratch_files.h"

namespace compacttest {

inline std::string Fixture(const std::string& relative) { return qdltest::FixturePath(relative); }
using qdltest::FolderEntries;
using qdltest::MdbFixtures;
using qdltest::ReadAll;
using qdltest::ScratchDir;
using qdltest::WriteAt;
inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace compacttest
