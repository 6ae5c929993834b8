// The seams as the program really uses them, for the window to create
// without knowing what lies behind them.
#pragma once

#include <memory>

#include "platform/db_engine.h"
#include "platform/file_system.h"

namespace platform {

// The file system of this machine, through the engine's file layer.
std::unique_ptr<FileSystem> RealFileSystem();

// The program's own Jet engine on this machine's file system.
std::unique_ptr<DbEngine> RealDbEngine();

}  // namespace platform
