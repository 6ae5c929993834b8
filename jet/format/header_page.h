// Decoding of the header page (page 0): the version, and the masked area that
// holds the code page, sort order, database key, password and creation date.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/util/result.h"

namespace jet {

// What the header page (page 0) tells, after its masked area is unmasked.
struct HeaderInfo {
  JetVersion version = JetVersion::kJet4;  // ACE files: kJet4, whose layout they keep
  uint8_t version_byte = 0;
  uint32_t page_size = 0;
  uint16_t code_page = 0;          // default code page of Jet 3 text
  uint16_t sort_order = 0;         // default text collation (0x409 = General)
  uint16_t sort_order_version = 0; // Jet 4
  uint32_t database_key = 0;       // nonzero: pages are encrypted
  double creation_date = 0;        // Jet 4: days since 1899-12-30
  bool has_password = false;
  bool pages_encrypted = false;
  std::vector<uint8_t> unmasked_page;  // page 0 with the masked area decoded

  bool ace() const { return IsAceVersionByte(version_byte); }
};

// Bytes of page 0 needed before the page size is known.
inline constexpr size_t kHeaderProbeSize = 0x100;

// The format the first bytes of a file declare. An ACE file reads with
// Jet 4's layout: `version` is kJet4 and `ace` is set.
struct FileFormat {
  JetVersion version = JetVersion::kJet4;
  bool ace = false;
};

// Decides the format from the first bytes of a file: Jet 3, Jet 4 or ACE
// (.accdb), or a Corruption (not Jet at all) / NotSupported (an ACE version
// byte this engine does not know, or an ACE file under Office's document
// encryption) Status naming `path`.
Result<FileFormat> DetectFormat(std::span<const uint8_t> head, uint64_t file_size, const std::string& path);

// As DetectFormat, for the operations that write a database (compaction and
// repair): the page layout to write with (an ACE file keeps Jet 4's).
Result<JetVersion> DetectVersion(std::span<const uint8_t> head, uint64_t file_size, const std::string& path);

// Decodes the whole page 0 (page_size bytes) of a file of `version`.
Result<HeaderInfo> DecodeHeaderPage(std::span<const uint8_t> page, JetVersion version, const std::string& path);

// The RC4 key of page `page_number` of an encrypted database.
std::array<uint8_t, 4> PageKey(uint32_t database_key, uint32_t page_number);

// The database key (nonzero: every page after page 0 is encrypted), read
// from the first bytes of page 0 as they are stored (masked); `head` holds
// at least kHeaderProbeSize bytes.
uint32_t StoredDatabaseKey(std::span<const uint8_t> head);

// Makes the bytes of page 0's database key, where `bytes` (lying at byte
// `offset` of the file, masked as stored) cover them, say `key`.
void PutStoredDatabaseKey(uint32_t key, uint64_t offset, std::span<uint8_t> bytes);

}  // namespace jet
