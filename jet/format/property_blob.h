// The properties Access keeps for a table and its columns in the catalog
// (MSysObjects.LvProp): "MR2\0", then chunks: one of property names, then
// one per object (the table, each column) with that object's properties.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/util/result.h"

namespace jet {

struct Property {
  std::string name;             // UTF-8
  uint8_t data_type = 0;        // a column type code: how the value is stored
  std::vector<uint8_t> value;   // as stored
};

struct PropertyObject {
  std::string name;  // the column's name (UTF-8); the table's chunk has an empty one
  std::vector<Property> properties;
};

// Every object's properties; Corruption where a length leads outside the
// blob or a property names a name the blob does not have.
Result<std::vector<PropertyObject>> ParsePropertyBlob(std::span<const uint8_t> blob);

// The one-byte property `name` of column `column`, or -1 where it has none.
int ColumnByteProperty(const std::vector<PropertyObject>& objects, const std::string& column, const std::string& name);

}  // namespace jet
