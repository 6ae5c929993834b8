#include "jet/read/dump.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "jet/format/text_codec.h"
#include "jet/read/complex_values.h"
#include "jet/read/dump_long_value.h"
#include "jet/read/value_format.h"

namespace jet {

void AppendJsonString(std::string_view s, std::string& out) {
  out.push_back('"');
  AppendJsonEscaped(s, out);
  out.push_back('"');
}

void AppendJsonEscaped(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Runs of characters that need no escape go over in one piece (a dump is
  // mostly such runs; appending byte by byte was the larger part of its cost).
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();
  // Eight bytes at a time: a word with no control character, quote or
  // backslash in it is skipped whole (the usual bit tricks for "has a byte
  // below n" and "has a zero byte").
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto needs_escape = [](uint64_t w) {
    uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
    return (((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
  };
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

namespace {

// JSON has no infinities or NaN; those (which Access cannot store, but a
// damaged file can hold) are written as strings.
void AppendNumber(double d, const std::string& text, std::string& out) {
  if (std::isfinite(d))
    out += text;
  else
    AppendJsonString(text, out);
}

struct ValueWriter {
  std::string& out;
  void operator()(std::monostate) { out += "null"; }
  void operator()(bool b) { out += b ? "true" : "false"; }
  void operator()(int64_t i) { out += std::to_string(i); }
  void operator()(const Currency& c) { AppendJsonString(FormatCurrency(c), out); }
  void operator()(float f) { AppendNumber(f, FormatSingle(f), out); }
  void operator()(double d) { AppendNumber(d, FormatDouble(d), out); }
  void operator()(const DateTime& d) { AppendJsonString(FormatDateTime(d), out); }
  void operator()(const Bytes& b) {
    // Base64 needs no escapes.
    out += "{\"base64\": \"";
    out += Base64(b.data);
    out += "\"}";
  }
  void operator()(const std::u16string& s) {
    std::string utf8;
    AppendUtf8(s, utf8);
    AppendJsonString(utf8, out);
  }
  void operator()(const Guid& g) { AppendJsonString(FormatGuid(g), out); }
  void operator()(const Decimal& d) { AppendJsonString(FormatDecimal(d), out); }
};

}  // namespace

void AppendJsonValue(const Value& value, std::string& out) { std::visit(ValueWriter{out}, value); }

Status DumpTables(Database& db, const std::vector<std::string>& tables, std::ostream& out) {
  return DumpTables(db, tables, out, kLongValuesReadWholeUpTo);
}

Status DumpTables(Database& db, const std::vector<std::string>& tables, std::ostream& out,
                  uint64_t long_values_whole_up_to) {
  std::vector<TableDef> defs;
  if (tables.empty()) {
    // "Every table" is only known when the catalog read whole.
    JET_RETURN_IF_ERROR(db.CatalogStatus());
    for (const auto& e : db.Tables()) {
      JET_ASSIGN_OR_RETURN(TableDef def, db.ReadTableDef(e.table_page()));
      def.name = e.name;
      defs.push_back(std::move(def));
    }
  } else {
    for (const auto& name : tables) {
      auto def = db.ReadTableDef(name);
      // A table not found in a damaged catalog may be one of its lost rows.
      if (def.status().IsNotFound() && !db.CatalogStatus().ok())
        return db.CatalogStatus().WithContext("no table named \"" + name + "\"");
      if (!def.ok()) return def.status();
      defs.push_back(std::move(def).value());
    }
  }
  std::string line;
  for (const auto& def : defs) {
    std::string head = "{\"table\": ";
    AppendJsonString(def.name, head);
    head += ", \"values\": {";
    std::vector<std::string> keys;
    for (const auto& c : def.columns) {
      std::string k;
      AppendJsonString(c.name, k);
      k += ": ";
      keys.push_back(std::move(k));
    }
    // A complex column's value is the list of its flat table's rows.
    JET_ASSIGN_OR_RETURN(ComplexValues complex, ComplexValues::Load(db, def));
    RowCursorOptions options;
    options.keep_long_values_up_to = long_values_whole_up_to;
    JET_ASSIGN_OR_RETURN(auto cursor, db.OpenRows(def, options));
    while (true) {
      JET_ASSIGN_OR_RETURN(bool more, cursor->Next());
      if (!more) break;
      line = head;
      const RowData& row = cursor->row();
      const auto& values = row.values;
      auto unread = row.unread_long_values.begin();
      for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ", ";
        line += keys[i];
        if (unread != row.unread_long_values.end() && unread->column == i) {
          // Checked whole by the cursor; written as its pages are read again.
          const auto cell = std::span<const uint8_t>(row.bytes).subspan(unread->offset, unread->length);
          JET_RETURN_IF_ERROR(AppendLongValueJson(db, def, def.columns[i], cell, line, out));
          ++unread;
          continue;
        }
        if (complex.empty() || def.columns[i].type() != ColumnType::kComplex)
          AppendJsonValue(values[i], line);
        else
          JET_RETURN_IF_ERROR(complex.Append(db, i, values[i], line));
      }
      line += "}}\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      // Nothing more would arrive where writing failed: stop reading.
      if (!out) return Status::IOError("writing the dump failed");
    }
  }
  out.flush();
  return out ? Status::OK() : Status::IOError("writing the dump failed");
}

}  // namespace jet
