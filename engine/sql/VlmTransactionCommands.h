// VlmTransactionCommands: the statements that begin and end the session's
// transaction, BEGIN [TRANSACTION] (also START TRANSACTION), COMMIT [WORK]
// and ROLLBACK [WORK]. They run the catalog's BeginTransaction and
// EndTransaction, the same calls as the flat interface's transaction
// functions, so a transaction begun by SQL may be ended through the flat
// interface and the other way round.
//
// Errors (raised while executing; the statement then answers -60 with the
// error recorded as the session's last error):
//   183  BEGIN while a transaction runs
//   135  COMMIT or ROLLBACK without a running transaction ("No transaction
//        is running")
//   170  a table still locked at the end (the transaction keeps running)
//   187  the command shares its statement text with other commands: the
//        statement's table locks would still be held when the transaction
//        ends (refused while preparing)
//
// Savepoints are not offered: a table's undo log can only be undone as a
// whole, not back to a position inside it.
//
// Thread-safety: like its statement, used by one thread at a time.
#pragma once

#include <memory>

#include "engine/sql/VlmStatement.h"

// The transaction command for Command, which it takes over; null (Command
// untouched) when Command is no transaction command.
std::unique_ptr<TVlmCommand> VlmCreateTransactionCommand(TVlmStatement &Statement,
                                                         std::unique_ptr<TVlmSqlCommand> &Command);
