// vlmtool entry: dispatches to the registered subcommands.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VlmToolCommands.h"
#include "engine/foundation/VlmCommon.h"

// Function-local static registry, built on first call, so callers during static initialization
// still get a constructed vector.
std::vector<TVlmToolCommand> &VlmToolCommands() {
  static std::vector<TVlmToolCommand> commands;
  return commands;
}

namespace {

void PrintHelp(std::FILE *Out) {
  std::fprintf(Out, "Usage: vlmtool SUBCOMMAND [ARGS...]\n\nSubcommands:\n");
  // Sorting a copy by name keeps the shared registry in its original order.
  auto commands = VlmToolCommands();
  std::sort(commands.begin(), commands.end(), [](const TVlmToolCommand &A, const TVlmToolCommand &B) {
    return std::strcmp(A.Name, B.Name) < 0;
  });
  for (const auto &c : commands)
    std::fprintf(Out, "  %-50s %s\n", c.Usage, c.Summary);
  std::fprintf(Out, "\n  vlmtool --help                                     this list\n");
}

} // namespace

int main(int argc, char **argv) {
  // A missing subcommand prints help to stderr and exits 2, while an explicit --help or -h prints
  // to stdout and exits 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Linear search by exact name; if two commands share a name, the first one in the registry runs.
  for (const auto &c : VlmToolCommands()) {
    if (std::strcmp(c.Name, argv[1]) != 0)
      continue;
    // A std::exception thrown by a subcommand is reported with the subcommand's name and turns
    // into exit code 1.
    try {
      return c.Run(args);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "vlmtool %s: %s\n", c.Name, e.what());
      return 1;
    }
  }
  // An unknown name exits 2, the same as a missing subcommand.
  std::fprintf(stderr, "vlmtool: unknown subcommand \"%s\"\n\n", argv[1]);
  PrintHelp(stderr);
  return 2;
}
