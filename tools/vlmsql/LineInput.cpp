/*
 * Supplies the shell's input lines from either a stream or an interactive terminal. The terminal
 * source sets up editline when it is built, loads up to kHistoryLines history entries from a file
 * under HOME, and saves them when it is destroyed. Its prompt depends on whether a statement is
 * continuing and on the flag set by SetInTransaction.
 */
#include "LineInput.h"

#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>

namespace {

constexpr int kHistoryLines = 1000;

class TTerminalLineSource : public TLineSource {
public:
  TTerminalLineSource() {
    rl_readline_name = "vlmsql";
    // Tab inserts itself: there is nothing to complete file names for.
    rl_bind_key('\t', rl_insert);
    // Without HOME, no history is read or saved.
    if (const char *home = std::getenv("HOME"); home && *home)
      FHistoryFile = std::string(home) + "/.vlmsql_history";
    stifle_history(kHistoryLines);
    if (!FHistoryFile.empty())
      (void)read_history(FHistoryFile.c_str());
  }
  ~TTerminalLineSource() override {
    // The file is cut back to kHistoryLines only if writing it succeeded.
    if (!FHistoryFile.empty() && write_history(FHistoryFile.c_str()) == 0)
      (void)history_truncate_file(FHistoryFile.c_str(), kHistoryLines);
  }
  TTerminalLineSource(const TTerminalLineSource &) = delete;
  TTerminalLineSource &operator=(const TTerminalLineSource &) = delete;

  bool ReadLine(std::string &Line, bool Continuation) override {
    std::fflush(stdout);
    char *text = readline(Continuation ? "   ...> " : FInTransaction ? "vlmsql*> " : "vlmsql> ");
    if (!text) {
      std::fputc('\n', stdout);
      return false;
    }
    Line = text;
    std::free(text);
    if (Line.find_first_not_of(" \t") != std::string::npos)
      add_history(Line.c_str());
    return true;
  }

  void SetInTransaction(bool Value) override { FInTransaction = Value; }

private:
  std::string FHistoryFile;
  bool FInTransaction = false;
};

} // namespace

bool TStreamLineSource::ReadLine(std::string &Line, bool) {
  if (!std::getline(FIn, Line))
    return false;
  // Drops a trailing CR so that CR LF input reads like LF.
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  return true;
}

std::unique_ptr<TLineSource> VlmMakeTerminalLineSource() { return std::make_unique<TTerminalLineSource>(); }
