/*
 * Lazy creation of the engine held by DbEngineSlot.
 */
#include "platform/db_engine.h"

#include "platform/failure.h"

namespace platform {

DbEngine& DbEngineSlot::Get() {
  if (!engine_) {
    // An empty factory counts as a creation that returned null, so it throws below too.
    engine_ = factory_ ? factory_() : nullptr;
    if (!engine_) throw Failure("the database engine could not be created");
  }
  return *engine_;
}

}  // namespace platform
