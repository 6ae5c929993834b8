/*
 * Builds the real file system and engine seams, both on jet::Env::Default(), so compaction and
 * replace share one file layer.
 */
#include "platform/real_seams.h"

#include "jet/io/env.h"
#include "platform/env_file_system.h"
#include "platform/jet_db_engine.h"

namespace platform {

std::unique_ptr<FileSystem> RealFileSystem() { return std::make_unique<EnvFileSystem>(jet::Env::Default()); }

std::unique_ptr<DbEngine> RealDbEngine() { return std::make_unique<JetDbEngine>(jet::Env::Default()); }

}  // namespace platform
