// mdbmaint check [--threads N] [--json] [--code-page N] FILE: walks the whole file and lists
// every defect, one per line on standard output; what could not be verified
// (notes) and a summary go to standard error. --json writes every defect and
// note as a JSON object and then a summary object, one per line, all on
// standard output. --threads limits the threads that read rows (default: one
// per processor core). --code-page reads Jet 3 text in the code page given.
#include <cstdio>
#include <cstdlib>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "tools/code_page_option.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/terminal_progress.h"
#include "tools/usage.h"

namespace mdbmaint {
namespace {

struct CheckCall {
  jet::CheckOptions options;
  jet::OpenOptions open;
  bool json = false;
  std::string file;
};

// Empty when the call is right, else what is wrong with it.
std::string ParseCall(const std::vector<std::string>& args, CheckCall& call) {
  size_t i = 0;
  for (; i + 1 < args.size(); ++i) {
    if (args[i] == "--json") {
      call.json = true;
    } else if (args[i] == "--threads") {
      const std::string& n_text = args[++i];
      char* end = nullptr;
      const unsigned long n = std::strtoul(n_text.c_str(), &end, 10);
      if (end == n_text.c_str() || *end != '\0' || n < 1 || n > 64) return "--threads takes a number from 1 to 64";
      call.options.threads = static_cast<unsigned>(n);
    } else if (args[i] == "--code-page") {
      if (const std::string wrong = ParseCodePage(args[++i], call.open.code_page); !wrong.empty()) return wrong;
    } else {
      break;
    }
  }
  if (i >= args.size()) return "check needs a FILE";
  if (i + 1 != args.size()) return "check takes one FILE";
  call.file = args[i];
  return "";
}

// {"type": "defect", "kind": "index", "page": 12, "table": "Orders",
//  "index": "PrimaryKey", "object": "table \"Orders\", index ...", "message": ...}
// The names appear where the finding names them.
std::string FindingJson(const char* type, const jet::Finding& f) {
  std::string out = "{\"type\": \"";
  out += type;
  out += "\", \"kind\": ";
  jet::AppendJsonString(jet::DefectKindName(f.kind), out);
  out += ", \"page\": " + std::to_string(f.page);
  const std::pair<const char*, const std::string*> names[] = {{"table", &f.table}, {"index", &f.index}, {"column", &f.column}};
  for (const auto& [key, value] : names) {
    if (value->empty()) continue;
    out += ", \"" + std::string(key) + "\": ";
    jet::AppendJsonString(*value, out);
  }
  out += ", \"object\": ";
  jet::AppendJsonString(f.object, out);
  out += ", \"message\": ";
  jet::AppendJsonString(f.message, out);
  out += "}\n";
  return out;
}

std::string SummaryJson(const std::string& file, const jet::CheckReport& r) {
  std::string out = "{\"type\": \"summary\", \"file\": ";
  jet::AppendJsonString(file, out);
  out += ", \"tables\": " + std::to_string(r.tables) + ", \"rows\": " + std::to_string(r.rows) +
         ", \"defects\": " + std::to_string(r.defects.size()) + ", \"notes\": " + std::to_string(r.notes.size()) +
         ", \"sound\": " + (r.sound() ? "true" : "false") + "}\n";
  return out;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  CheckCall call;
  if (const std::string wrong = ParseCall(args, call); !wrong.empty()) return WrongCall("check", wrong);
  auto db = jet::Database::Open(jet::Env::Default(), call.file, call.open);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return ExitStatusOfOpening(db.status(), call.file);
  }
  auto progress = TerminalProgress::OnStandardError();
  call.options.progress = ProgressOf(progress);
  auto report = jet::CheckDatabase(**db, call.options);
  ClearProgress(progress);
  if (!report.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", report.status().ToString().c_str());
    return ExitStatusOf(report.status(), Stage::kWorking);
  }
  if (call.json) {
    for (const auto& d : report->defects) std::fputs(FindingJson("defect", d).c_str(), stdout);
    for (const auto& n : report->notes) std::fputs(FindingJson("note", n).c_str(), stdout);
    std::fputs(SummaryJson(call.file, *report).c_str(), stdout);
  } else {
    for (const auto& note : report->notes) std::fprintf(stderr, "note: %s\n", jet::FormatNote(note).c_str());
    for (const auto& d : report->defects) std::printf("%s\n", jet::FormatDefect(d).c_str());
    std::fprintf(stderr, "%s: %u tables, %llu rows, %zu defects\n", call.file.c_str(), report->tables,
                 static_cast<unsigned long long>(report->rows), report->defects.size());
  }
  // A report nobody could read must not pass for "sound" or "defects".
  if (const std::string failure = StandardOutputFailure(); !failure.empty())
    return OutputNotWritten("mdbmaint check", "the report of " + call.file, failure);
  return report->sound() ? kExitOk : kExitDefects;
}

}  // namespace mdbmaint
