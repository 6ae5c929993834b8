/*
 * Splits a property blob into one PropertyObject per object chunk and looks up one-byte properties
 * in the result. After the four-byte magic the blob is read chunk by chunk, each chunk's header
 * length moving the cursor forward. A names chunk appends to one list of names shared by the whole
 * blob, and each property in a later object chunk refers to that list by position, so names must
 * come before the properties that use them. Every length is checked against the bytes left before
 * anything is read.
 */
#include "jet/format/property_blob.h"

#include <cstring>

#include "jet/format/text_codec.h"
#include "jet/util/bytes.h"

namespace jet {
namespace {

constexpr char kMagic[] = "MR2";
// Four bytes, so the memcmp also checks the zero that ends the three letters of kMagic.
constexpr size_t kMagicSize = 4;
constexpr size_t kChunkHeader = 6;  // length (32 bits, header included), type (16 bits)
constexpr uint16_t kChunkNames = 0x80;
// An object chunk: after its header, a block: its own length (32 bits), the
// object's name (16-bit length in bytes, UTF-16); then
// the properties: length (16 bits, all of the record), a flag byte, the data
// type, the name's number (16 bits), the value's length (16 bits), the value.
constexpr size_t kObjectNameLengthAt = 4;
// Within a property record, the code reads the data type at byte 3, the name's number at byte 4,
// the value's length at byte 6 and the value from byte 8; the flag byte at 2 is not read.
constexpr size_t kPropertyHeader = 8;

// Each pair of bytes is read with U16 as one UTF-16 unit, so an odd last byte is dropped, and the
// result is converted to UTF-8.
std::string Utf16Le(std::span<const uint8_t> b) {
  std::u16string s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(U16(b, 2 * i));
  return Utf16ToUtf8(s);
}

Status Bad(const std::string& what) { return Status::Corruption("the properties (LvProp): " + what); }

}  // namespace

Result<std::vector<PropertyObject>> ParsePropertyBlob(std::span<const uint8_t> blob) {
  std::vector<PropertyObject> objects;
  if (blob.size() < kMagicSize || std::memcmp(blob.data(), kMagic, kMagicSize) != 0)
    return Bad("no \"MR2\" at the start");
  std::vector<std::string> names;
  size_t pos = kMagicSize;
  while (pos < blob.size()) {
    if (blob.size() - pos < kChunkHeader) return Bad("a chunk is cut off at byte " + std::to_string(pos));
    const uint32_t length = U32(blob, pos);
    const uint16_t type = U16(blob, pos + 4);
    // A length below the header size would leave pos where it is (0 loops forever) and make the
    // subspan length wrap; the check against blob.size() - pos avoids computing pos + length.
    if (length < kChunkHeader || length > blob.size() - pos)
      return Bad("the chunk at byte " + std::to_string(pos) + " claims " + std::to_string(length) + " bytes");
    std::span<const uint8_t> chunk = blob.subspan(pos + kChunkHeader, length - kChunkHeader);
    // The cursor moves before the chunk is handled, so the names branch can simply continue.
    pos += length;
    // Names chunk entries are a 16-bit byte count, then that many bytes of UTF-16. A second names
    // chunk appends, so its names take positions after the first chunk's.
    if (type == kChunkNames) {
      for (size_t p = 0; p < chunk.size();) {
        if (chunk.size() - p < 2) return Bad("a property name is cut off");
        const size_t n = U16(chunk, p);
        if (n > chunk.size() - p - 2) return Bad("a property name runs past its chunk");
        names.push_back(Utf16Le(chunk.subspan(p + 2, n)));
        p += 2 + n;
      }
      continue;
    }
    if (chunk.size() < kObjectNameLengthAt + 2) return Bad("an object chunk is too short for its name");
    const uint32_t block = U32(chunk, 0);
    const size_t name_length = U16(chunk, kObjectNameLengthAt);
    // The properties start at byte `block` of the chunk body, so the object's name must end inside
    // it: a 14-byte name needs block of at least 4 + 2 + 14 = 20.
    if (block > chunk.size() || kObjectNameLengthAt + 2 + name_length > block)
      return Bad("an object's name runs past its block");
    PropertyObject object;
    object.name = Utf16Le(chunk.subspan(kObjectNameLengthAt + 2, name_length));
    for (size_t p = block; p < chunk.size();) {
      if (chunk.size() - p < kPropertyHeader) return Bad("a property of \"" + object.name + "\" is cut off");
      const size_t record = U16(chunk, p);
      const size_t name_index = U16(chunk, p + 4);
      const size_t value_length = U16(chunk, p + 6);
      // A record shorter than its header would stop p from advancing; the value must fit in what
      // follows the header: record 12 allows a value of up to 4 bytes.
      if (record < kPropertyHeader || record > chunk.size() - p || value_length > record - kPropertyHeader)
        return Bad("a property of \"" + object.name + "\" runs past its chunk");
      // Only names from chunks already read count, which is why a names chunk has to come first.
      if (name_index >= names.size())
        return Bad("a property of \"" + object.name + "\" names name " + std::to_string(name_index) + " of " +
                   std::to_string(names.size()));
      Property prop;
      prop.name = names[name_index];
      prop.data_type = chunk[p + 3];
      auto value = chunk.subspan(p + kPropertyHeader, value_length);
      prop.value.assign(value.begin(), value.end());
      object.properties.push_back(std::move(prop));
      // Advancing by the record length skips any bytes a record holds past its value.
      p += record;
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

// Properties of the right name but not exactly one byte are passed over, and the search goes on
// through later objects of the same name; the result is 0-255 or -1.
int ColumnByteProperty(const std::vector<PropertyObject>& objects, const std::string& column, const std::string& name) {
  for (const auto& o : objects) {
    if (o.name != column) continue;
    for (const auto& p : o.properties)
      if (p.name == name && p.value.size() == 1) return p.value[0];
  }
  return -1;
}

}  // namespace jet
