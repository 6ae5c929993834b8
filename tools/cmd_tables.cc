// mdbmaint tables [--columns] [--code-page N] FILE: one table name per line,
// in catalog order; with --columns each table's columns below it, with
// their types.
#include <cstdio>

#include "jet/format/opaque_column.h"
#include "jet/read/database.h"
#include "tools/code_page_option.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/usage.h"

namespace mdbmaint {
namespace {

// "Long (type 4)"; a type the engine does not know by its number alone.
std::string TypeText(const jet::ColumnDef& c) {
  const std::string code = "type " + std::to_string(c.type_code);
  const std::string name = jet::ColumnTypeName(c.type_code);
  if (!jet::IsKnownColumnType(c.type_code) || name == "unknown type")
    return code + ", read as the bytes stored";
  return name + " (" + code + ")";
}

}  // namespace

int RunTables(const std::vector<std::string>& all_args) {
  std::vector<std::string> args = all_args;
  jet::OpenOptions options;
  bool columns = false;
  while (!args.empty() && (args[0] == "--code-page" || args[0] == "--columns")) {
    if (args[0] == "--columns") {
      columns = true;
      args.erase(args.begin());
      continue;
    }
    if (args.size() < 2) return WrongCall("tables", "--code-page needs a number");
    if (const std::string wrong = ParseCodePage(args[1], options.code_page); !wrong.empty())
      return WrongCall("tables", wrong);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1) return WrongCall("tables", args.empty() ? "tables needs a FILE" : "tables takes one FILE");
  auto db = jet::Database::Open(jet::Env::Default(), args[0], options);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return ExitStatusOfOpening(db.status(), args[0]);
  }
  // A damaged catalog would list some tables and silently leave out others.
  const jet::Status catalog = (*db)->CatalogStatus();
  if (!catalog.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", catalog.ToString().c_str());
    return kExitDefects;
  }
  for (const auto& t : (*db)->Tables()) {
    std::printf("%s\n", t.name.c_str());
    if (!columns) continue;
    auto def = (*db)->ReadTableDef(t.table_page());
    if (!def.ok()) {
      const jet::Status s = def.status().WithContext("table \"" + t.name + "\"");
      std::fflush(stdout);
      std::fprintf(stderr, "mdbmaint: %s\n", s.ToString().c_str());
      return ExitStatusOf(s, Stage::kWorking);
    }
    for (const auto& c : def->columns) std::printf("  %s: %s\n", c.name.c_str(), TypeText(c).c_str());
  }
  if (const std::string failure = StandardOutputFailure(); !failure.empty())
    return OutputNotWritten("mdbmaint tables", "the tables of " + args[0], failure);
  return kExitOk;
}

}  // namespace mdbmaint
