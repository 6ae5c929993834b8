// mdbmaint: the command-line front of the Jet engine.
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/usage.h"

int main(int argc, char** argv) {
  using namespace mdbmaint;
  // With no command there is nothing to run: the whole usage goes to standard error, with exit
  // status 2.
  if (argc < 2) return WrongCall("", "no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // These count only as the first argument and print to standard output: exit 0, or 5 when that
  // output fails.
  if (command == "--help" || command == "-h") return PrintToStandardOutput(UsageText());
  if (command == "--version") return PrintToStandardOutput(VersionText());
  const struct {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  } commands[] = {
      {"tables", RunTables}, {"dump", RunDump}, {"check", RunCheck}, {"compact", RunCompact}, {"repair", RunRepair},
  };
  for (const auto& c : commands) {
    if (command != c.name) continue;
    // A command's help counts only when it is the sole argument, and then the whole usage is
    // printed, not just that command's lines.
    if (AsksForHelp(args)) return PrintToStandardOutput(UsageText());
    return c.run(args);
  }
  return WrongCall("", "no command \"" + command + "\"");
}
