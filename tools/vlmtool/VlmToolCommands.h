// VlmToolCommands: the subcommand table of vlmtool.
//
// A subcommand group is one .cpp file that defines a static
// TVlmToolRegistration per subcommand; main() finds it by name. Run
// functions return the process exit status (0 success, 1 failure, 2 usage or
// unknown input) and write their own messages.
#pragma once

#include <string>
#include <vector>

struct TVlmToolCommand {
  const char *Name;    // "collate"
  const char *Usage;   // "collate NAME [--like PATTERN] [--escape C]"
  const char *Summary; // one line for --help
  int (*Run)(const std::vector<std::string> &Args);
};

// All registered subcommands, in registration order.
std::vector<TVlmToolCommand> &VlmToolCommands();

struct TVlmToolRegistration {
  explicit TVlmToolRegistration(const TVlmToolCommand &Command) { VlmToolCommands().push_back(Command); }
};
