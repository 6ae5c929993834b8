// mdbmaint compact [--decrypt | --encrypt] SOURCE DESTINATION: writes a
// compacted, verified copy.
// mdbmaint compact [--decrypt | --encrypt] --in-place FILE: a verified copy
// beside FILE takes its place, as repair does.
// An encrypted database's copy stays encrypted with its database key;
// --decrypt writes it in the clear, --encrypt encrypts it with a fresh key
// (an encrypted source too: it is given a new key).
#include <cstdio>
#include <optional>

#include "jet/engine.h"
#include "tools/commands.h"
#include "tools/terminal_progress.h"
#include "tools/usage.h"

namespace mdbmaint {
namespace {

int CompactInPlace(const std::string& file, jet::CopyEncryption encryption) {
  auto progress = TerminalProgress::OnStandardError();
  bool replaced = false;
  jet::Status s = jet::CompactDatabaseInPlace(jet::Env::Default(), file, &replaced, ProgressOf(progress), encryption);
  ClearProgress(progress);
  if (s.ok()) return kExitOk;
  std::fprintf(stderr, "mdbmaint compact: %s\n%s\n", s.ToString().c_str(),
               replaced ? "The database was compacted: its compacted, verified copy took its place."
                        : "The file was not changed.");
  return ExitStatusOf(s, Stage::kWorking);
}

}  // namespace

int RunCompact(const std::vector<std::string>& all) {
  std::optional<jet::CopyEncryption> encryption;
  bool in_place = false;
  std::vector<std::string> args;
  bool options_end = false;
  for (const std::string& a : all) {
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && (a == "--decrypt" || a == "--encrypt")) {
      const auto asked = a == "--decrypt" ? jet::CopyEncryption::kDecrypt : jet::CopyEncryption::kEncrypt;
      if (encryption && *encryption != asked)
        return WrongCall("compact", "compact takes --decrypt or --encrypt, not both");
      encryption = asked;
    } else if (!options_end && a == "--in-place") {
      in_place = true;
    } else if (!options_end && a.size() > 2 && a.rfind("--", 0) == 0) {
      return WrongCall("compact", "unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  const jet::CopyEncryption how = encryption.value_or(jet::CopyEncryption::kKeep);
  if (in_place) {
    if (args.size() != 1) return WrongCall("compact", "compact --in-place takes one FILE");
    return CompactInPlace(args[0], how);
  }
  if (args.size() != 2) return WrongCall("compact", "compact takes SOURCE and DESTINATION, or --in-place and FILE");
  auto progress = TerminalProgress::OnStandardError();
  jet::Status s = jet::CompactDatabase(jet::Env::Default(), args[0], args[1], ProgressOf(progress), how);
  ClearProgress(progress);
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint compact: %s\n", s.ToString().c_str());
    return ExitStatusOf(s, Stage::kWorking);
  }
  return kExitOk;
}

}  // namespace mdbmaint
