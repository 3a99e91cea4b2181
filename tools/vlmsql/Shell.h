// Shell: the vlmsql program — its options, the database it opens, the
// statements and shell commands it runs, and how it reports failures.
//
//   vlmsql [OPTIONS] DATABASE [SQL]
//
// DATABASE is a single-file database (".vlmd") or a directory database; a
// relative path is taken from the current directory. A directory must hold
// tables or its control file, and a file must be a container or a control
// file: the shell does not let the engine make a database of a directory
// that a mistyped path names (-create makes one of an empty directory). With SQL (statements
// or one shell command) the shell runs it and ends; without, it reads
// statements separated by ";" and shell commands (lines starting with ".")
// from standard input, with a prompt, line editing and a history when
// standard input is a terminal.
//
// A statement runs through the flat statement functions: create, set the
// text, prepare (a static result), execute, take the result's table handle,
// unprepare and delete; the rows are then printed from the table handle
// (ResultPrinter.h) and the handle deleted. A statement without a result
// (a write or definition command) prints nothing; with ".changes on" it
// prints "changes: N", N the count the execution reported.
//
// Failures go to standard error, one line each:
//   Error N: TEXT                 N the engine error code (1..191) and its
//                                 message, as the session recorded it
//   Error R: TEXT                 R a negative result code of the flat
//                                 interface and its text, when no engine
//                                 error was recorded
//   ... (row R, column C)         appended for an error in the SQL text: the
//                                 position in the input (the SQL argument,
//                                 standard input, a .read file, whose name
//                                 is added) or, at the terminal, in the
//                                 statement
//   Error: TEXT                   a failure of the shell itself (options,
//                                 files, unknown commands)
// Exit status: 0; 1 when a statement or command failed (with -bail the
// shell stops at the first, except at the terminal); 2 for a usage error.
// At the terminal Ctrl-C stops the output of a result and drops the rest of
// the line's statements.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "StatementSplitter.h"

struct TShellTerminal {
  bool Input = false;  // standard input is a terminal: prompt and edit
  bool Output = false; // standard output is a terminal: table mode
  bool Error = false;  // standard error is a terminal: .import shows its progress
};

// Runs vlmsql with Args (without the program name), reading from In
// unless Terminal.Input. The exit status.
int VlmShellMain(const std::vector<std::string> &Args, std::istream &In, std::ostream &Out, std::ostream &Err,
                 const TShellTerminal &Terminal = {});

// The text appended to an SQL error at (Row, Col) of Statement: " (row R,
// column C)", in the input's lines and columns when Positional (the
// statement's first line may start inside an input line), else in the
// statement's; " in FILE" is added for a file's statement.
std::string VlmSqlErrorPlace(const TSqlStatementText &Statement, int32_t Row, int32_t Col, bool Positional,
                             const std::string &FileName);

// For tests: one run with Input as standard input (no terminal).
struct TShellRunResult {
  std::string Out;
  std::string Err;
  int Status = 0;
};
TShellRunResult VlmShellRun(const std::vector<std::string> &Args, const std::string &Input = {});
