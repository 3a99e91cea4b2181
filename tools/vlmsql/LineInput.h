// LineInput: where the shell reads its lines from — a stream (a file, a
// pipe, the SQL argument) or the terminal, with line editing and a history
// kept in "~/.vlmsql_history" (the system's editline library).
#pragma once

#include <istream>
#include <memory>
#include <string>

class TLineSource {
public:
  virtual ~TLineSource() = default;
  // The next line without its line end; false at the end of the input.
  // Continuation: a statement is pending (the prompt says so).
  virtual bool ReadLine(std::string &Line, bool Continuation) = 0;
  // Whether a transaction is open (the terminal's prompt says so).
  virtual void SetInTransaction(bool Value) { (void)Value; }
};

class TStreamLineSource : public TLineSource {
public:
  explicit TStreamLineSource(std::istream &In) : FIn(In) {}
  bool ReadLine(std::string &Line, bool Continuation) override;

private:
  std::istream &FIn;
};

// The terminal: prompts "vlmsql> " and "   ...> " ("vlmsql*> " while a
// transaction is open), one history for every run. One at a time per process.
std::unique_ptr<TLineSource> VlmMakeTerminalLineSource();
