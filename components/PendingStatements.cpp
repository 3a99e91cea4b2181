// TEMPORARY: removed when the statement engine lands (and with it the copy
// in tools/vlmsql).
//
// Stand-ins for the flat statement functions (engine/sql/VlmStatementHandles.h)
// so that vlmsql links before the statement engine exists: creating a
// statement records engine error 187 ("This feature is not supported: %s")
// in the session and fails; every other function answers -104, as for a
// handle that names no statement.
#include "engine/sql/VlmStatementHandles.h"

int16_t VlmSessCreateStatement(int16_t SessHdl) {
  return VlmFlatGuard(SessHdl, [](TVlmServices &Services) -> int16_t {
    Services.SetLastError(vecNotSupported, TVlmArgs{std::string("SQL statements")});
    return vrcEngineError;
  });
}

int16_t VlmStmtSetSqlText(int16_t, const std::u16string &) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtAddParam(int16_t, const std::string &, int16_t, int32_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtClearParams(int16_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtSetParam(int16_t, const std::string &, const std::u16string &, int32_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtPrepare(int16_t, int16_t) {
  return vrcInvalidStatementHandle;
}
int32_t VlmStmtExecute(int16_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtCreateResultTableHdl(int16_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtUnprepare(int16_t) {
  return vrcInvalidStatementHandle;
}
int16_t VlmStmtDelete(int16_t) {
  return vrcInvalidStatementHandle;
}
