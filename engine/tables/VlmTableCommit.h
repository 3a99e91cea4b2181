// VlmTableCommit: the commit of one transaction over several tables, all or
// nothing also when the process dies in the middle. Each table's redo log
// undoes its part (VlmLocks.h); the commit writes every table's files, then
// one transaction record naming every log (VlmTransactionRecord.h), then
// erases the logs and the record. A crash before the record is durable
// leaves every log to be undone; after it, every log left is recognised as
// committed and erased instead (TVlmBaseTable::RecoverFromRedoLog).
//
// Bytes it owns on disk: none of its own (the record's layout is in
// VlmTransactionRecord.h).
//
// Thread-safety: runs on the session's thread; the caller holds the write
// lock of every table with a log (a transaction keeps them to its end).
#pragma once

#include <vector>

#include "engine/tables/VlmBaseTable.h"

// Commits the modifications of Tables (those without a redo log have none).
// 0; or the first failure, after which no table keeps the transaction: a
// failure before the commit point (a file or the record cannot be written)
// rolls every table back; one after it (a log that cannot be erased) keeps
// the record, so that the next session finishes the commit. The tables'
// services hold the failure's error.
[[nodiscard]] TVlmResult VlmCommitTables(const std::vector<TVlmBaseTable *> &Tables);
