// vlmsql entry: runs the shell on the process's standard streams.
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Shell.h"
#include "engine/session/VlmFlatInterface.h"

int main(int argc, char **argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  TShellTerminal terminal;
  // isatty gives 1 only for a terminal; each stream is tested on its own.
  terminal.Input = isatty(STDIN_FILENO) == 1;
  terminal.Output = isatty(STDOUT_FILENO) == 1;
  terminal.Error = isatty(STDERR_FILENO) == 1;
  const int status = VlmShellMain(args, std::cin, std::cout, std::cerr, terminal);
  // Output is flushed before the engine shuts down. The shutdown's result is ignored, so the exit
  // status is the shell's.
  std::cout.flush();
  (void)VlmShutdownEngine();
  return status;
}
