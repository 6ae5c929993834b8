// The generator writes table definitions with the engine's definition writer.
#pragma once

#include "jet/write/table_def_writer.h"

namespace bench {

using jet::writer::BuildTableDefPage;
using jet::writer::DefinitionTemplate;
using jet::writer::DescribeTable;
using jet::writer::NewColumn;
using jet::writer::NewColumnMaps;
using jet::writer::NewIndex;
using jet::writer::NewTable;
using jet::writer::TemplateFrom;

}  // namespace bench
