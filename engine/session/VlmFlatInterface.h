// VlmFlatInterface: the session-handle table of the flat handle interface and
// the flat functions that report a session's last error.
//
// Session handles are 1..100. A session registers its services object under
// its handle while it lives. Every flat function runs its body through
// VlmFlatGuard, which turns exceptions into the interface's result codes.
// The handle table is guarded by its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/VlmServices.h"

constexpr int16_t kVlmMaxSessions = 100;

// Result codes of the flat interface that the engine itself produces.
enum : int16_t {
  vrcOk = 0,
  vrcEngineError = -100,
  vrcInvalidTableHandle = -101,
  vrcInternalError = -102,
  vrcInvalidStatementHandle = -104,
  vrcInvalidSessionHandle = -105,
  vrcInvalidRelationHandle = -17,
  vrcSqlError = -59,
};

// Registers / removes the services object of session SessHdl (1..100).
void VlmRegisterSession(int16_t SessHdl, TVlmServices *Services);
void VlmUnregisterSession(int16_t SessHdl);
// The services of an open session, or null.
TVlmServices *VlmFindSession(int16_t SessHdl);

// (Reason, Message) := (-LastErrorCode, LastErrorMsg) of the session.
// 0, or -105 for a handle that names no open session.
int16_t VlmSessGetLastError(int16_t SessHdl, int16_t &Reason, std::string &Message);
// (Line, Pos) := the recorded error line and position. 0 or -105.
int16_t VlmSessGetLastErrorPos(int16_t SessHdl, std::string &Line, int32_t &Pos);

// The 1-based (row, column) of the last error of a statement. The statement
// layer installs the provider; without one, or for an unknown handle, -104.
using TVlmStmtErrorPosProvider = std::function<int16_t(int16_t StmtHdl, int32_t &Row, int32_t &Col)>;
void VlmSetStmtErrorPosProvider(TVlmStmtErrorPosProvider Provider);
int16_t VlmStmtGetErrorPos(int16_t StmtHdl, int32_t &Row, int32_t &Col);

// Runs Body for session SessHdl and converts what it throws: an EVlmEngine is
// recorded with SetLastError and gives -100; any other exception records
// code 123 with its message and gives -102. An unknown session gives -105.
int16_t VlmFlatGuard(int16_t SessHdl, const std::function<int16_t(TVlmServices &)> &Body);
