/*
 * Forwards each DbEngine call to the Jet engine on the stored Env, turning names into local byte
 * strings and any non-OK status into a thrown Failure.
 */
#include "platform/jet_db_engine.h"

#include "jet/engine.h"
#include "platform/failure.h"
#include "platform/file_names.h"

namespace platform {

void JetDbEngine::RepairDatabase(const QString& name) {
  ThrowIfError(jet::RepairDatabase(env_, ToLocalName(name)));
}

void JetDbEngine::CompactDatabase(const QString& source, const QString& destination) {
  ThrowIfError(jet::CompactDatabase(env_, ToLocalName(source), ToLocalName(destination)));
}

}  // namespace platform
