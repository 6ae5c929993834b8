// The generator writes rows with the engine's row writer.
#pragma once

#include "jet/write/row_encoder.h"

namespace bench {

using jet::writer::EncodeRow;
using jet::writer::EncodeText;
using jet::writer::LongValueStore;

}  // namespace bench
