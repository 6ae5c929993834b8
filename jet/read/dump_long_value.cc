/*
 * Streams one Memo or OLE value into the current dump line as ReadLongValuePieces delivers its
 * pages, and writes the line out whenever it reaches kWriteAt bytes. Columns other than Memo go
 * through a Base64Stream into {"base64": ...}. Memo text is decoded piece by piece into UTF-16
 * code units, then converted to UTF-8 and JSON-escaped between quotes.
 */
#include "jet/read/dump_long_value.h"

#include "jet/format/text_codec.h"
#include "jet/format/text_pieces.h"
#include "jet/read/dump.h"
#include "jet/read/value_format.h"

namespace jet {
namespace {

constexpr size_t kWriteAt = 64u << 10;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

Status AppendLongValueJson(Database& db, const TableDef& def, const ColumnDef& column, std::span<const uint8_t> cell,
                           std::string& line, std::ostream& out) {
  bool write_failed = false;
  auto write_if_long = [&] {
    // After one failed write nothing more is written. The piece callbacks drop their pieces, and
    // the function returns IOError once reading ends.
    if (line.size() < kWriteAt || write_failed) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    line.clear();
    write_failed = !out;
  };
  const std::string where = db.path() + ": table \"" + def.name + "\": column \"" + column.name + "\"";
  if (column.type() != ColumnType::kMemo) {
    Base64Stream base64;
    line += "{\"base64\": \"";
    JET_RETURN_IF_ERROR(db.ReadLongValuePieces(def, column, cell, [&](std::span<const uint8_t> piece) {
      if (write_failed) return;
      base64.Add(piece, line);
      write_if_long();
    }));
    if (write_failed) return Status::IOError("writing the dump failed");
    base64.Finish(line);
    line += "\"}";
    return Status::OK();
  }
  // A column code page of 0 falls back to the database's text code page.
  TextPieceDecoder text(db.version(), column.code_page ? column.code_page : db.text_code_page());
  std::u16string units;
  std::string utf8;
  Status failed;
  // UTF-8 of the code units decoded so far; a high surrogate at the end
  // waits for the low one that may follow in the next piece.
  auto append = [&](bool last) {
    size_t n = units.size();
    // A trailing high surrogate is held back so a pair split across pieces is converted whole. For
    // example, units ending in D83D wait for the DE00 at the start of the next piece; the last
    // call converts whatever remains.
    if (!last && n > 0 && IsHighSurrogate(units[n - 1])) --n;
    utf8.clear();
    AppendUtf8(std::u16string_view(units).substr(0, n), utf8);
    units.erase(0, n);
    AppendJsonEscaped(utf8, line);
  };
  line.push_back('"');
  JET_RETURN_IF_ERROR(db.ReadLongValuePieces(def, column, cell, [&](std::span<const uint8_t> piece) {
    if (write_failed || !failed.ok()) return;
    failed = text.Add(piece, units);
    append(false);
    write_if_long();
  }));
  if (write_failed) return Status::IOError("writing the dump failed");
  // A decode error is reported only after ReadLongValuePieces finishes, because the callback can
  // only record it and ignore later pieces.
  JET_RETURN_IF_ERROR(failed.WithContext(where));
  JET_RETURN_IF_ERROR(text.Finish().WithContext(where));
  append(true);
  line.push_back('"');
  return Status::OK();
}

}  // namespace jet
