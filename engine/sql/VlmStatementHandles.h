// VlmStatementHandles: the process-wide statement list and the flat statement
// functions through which clients (the query component, the vlmsql shell) run
// SQL text.
//
// A statement handle 1..255 names a statement of a local session by its slot
// in the process-wide list plus one; every function first checks the handle
// and answers -104 for one that names no statement. Failures record the
// engine error as the session's last error (VlmSessGetLastError); the
// position of an SQL error is read with VlmStmtGetErrorPos
// (VlmFlatInterface.h).
//
// A client calls them in this order: VlmSessCreateStatement,
// VlmStmtSetSqlText, VlmStmtPrepare, (VlmStmtClearParams, VlmStmtSetParam),
// VlmStmtExecute, VlmStmtCreateResultTableHdl, and then VlmStmtUnprepare and
// VlmStmtDelete while the result's table handle stays open: the result
// relation lives until that handle is deleted (VlmTableDelete).
//
// Thread-safety: the statement list is guarded by its own mutex; a statement
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/session/VlmFlatInterface.h"

constexpr int16_t kVlmMaxStatements = 255;

// A new statement over the session's catalog: its handle 1..255 (the lowest
// free slot); -105 for an unknown session; a negative code when every slot
// is taken.
int16_t VlmSessCreateStatement(int16_t SessHdl);
// Parses Text into the statement's commands: 0, -59 for an SQL error (its
// position through VlmStmtGetErrorPos), or another negative code.
int16_t VlmStmtSetSqlText(int16_t StmtHdl, const std::u16string &Text);
// Declares parameter Name of column type TypeCode and Size: 0 or the
// recorded error's negative code.
int16_t VlmStmtAddParam(int16_t StmtHdl, const std::string &Name, int16_t TypeCode, int32_t Size);
int16_t VlmStmtClearParams(int16_t StmtHdl);
// Sets parameter Name from its text form; Size -1 sets NULL.
int16_t VlmStmtSetParam(int16_t StmtHdl, const std::string &Name, const std::u16string &Value, int32_t Size);
// CursorType 0 static, 1 key set, 2 live result, any other number leaves the
// statement's choice. 0 on success, -64 when the statement could not be
// prepared (the engine error stays the session's last error), -102 for an
// unexpected exception.
int16_t VlmStmtPrepare(int16_t StmtHdl, int16_t CursorType);
// Runs the prepared statement: the number of rows of the result or of rows
// written (32-bit, never wrapped), or a negative code.
int32_t VlmStmtExecute(int16_t StmtHdl);
// A table handle named "ResultTable" on the result relation, switched to the
// result's index when it has one; 0 when the statement has no result
// relation; a negative code when the handle cannot be made.
int16_t VlmStmtCreateResultTableHdl(int16_t StmtHdl);
int16_t VlmStmtUnprepare(int16_t StmtHdl);
// Frees the statement and empties its slot: 0 / -104.
int16_t VlmStmtDelete(int16_t StmtHdl);

class TVlmStatement;
// The statement behind a handle (for tests and tools), or null.
TVlmStatement *VlmStatementOf(int16_t StmtHdl);
