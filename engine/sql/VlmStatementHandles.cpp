/*
 * Keeps a fixed table of kVlmMaxStatements slots, each owning one TVlmStatement and the session
 * handle it was made for, and exposes the flat statement functions over that table. A handle is
 * the slot index plus one. SlotOf maps a handle back to its slot under gStatementsLock, and
 * WithStatement runs each operation inside VlmFlatGuard so that an engine exception becomes a
 * negative code recorded on the statement's services. RegisterHooks runs once, from the first
 * VlmSessCreateStatement; it makes session close delete that session's statements and lets the
 * flat interface read a statement's last error position.
 */
#include "engine/sql/VlmStatementHandles.h"

#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatement.h"

namespace {

// Pairs a statement with the session handle it was created for, so DeleteSessionStatements can
// find every statement of a closing session.
struct TStatementSlot {
  int16_t SessHdl = 0;
  std::unique_ptr<TVlmStatement> Statement;
};

std::mutex gStatementsLock;
// Sized to kVlmMaxStatements up front. An empty unique_ptr marks a free slot, and index i holds
// the statement of handle i+1.
std::vector<std::unique_ptr<TStatementSlot>> gStatements(static_cast<size_t>(kVlmMaxStatements));

// The slot of a handle, or null. The slot stays while its session's thread
// uses it (a statement is used by one thread at a time).
TStatementSlot *SlotOf(int16_t StmtHdl) {
  // The range check runs before locking, so 0, negative handles and handles over 255 never index
  // the vector.
  if (StmtHdl < 1 || StmtHdl > kVlmMaxStatements)
    return nullptr;
  std::lock_guard<std::mutex> lock(gStatementsLock);
  return gStatements[static_cast<size_t>(StmtHdl - 1)].get();
}

void DeleteSessionStatements(int16_t SessHdl) {
  // Slots are moved into this local list while the lock is held and destroyed afterwards, so
  // statement destructors run without gStatementsLock held.
  std::vector<std::unique_ptr<TStatementSlot>> gone;
  {
    std::lock_guard<std::mutex> lock(gStatementsLock);
    for (auto &s : gStatements)
      if (s && s->SessHdl == SessHdl)
        gone.push_back(std::move(s));
  }
  for (auto &s : gone) {
    try {
      // Each statement is reset separately, so an exception from one does not stop the others from
      // being destroyed.
      s->Statement.reset();
    } catch (...) {
      // the database is closing: what is left goes with it
    }
  }
}

void RegisterHooks() {
  static std::once_flag once;
  // call_once registers the hooks once per process, however many sessions create statements.
  std::call_once(once, [] {
    VlmAddSessionCloseHook(DeleteSessionStatements);
    // Answers the row and column of the last SQL error for a handle. For a handle of no statement
    // it returns the invalid-statement code and leaves Row and Col untouched.
    VlmSetStmtErrorPosProvider([](int16_t StmtHdl, int32_t &Row, int32_t &Col) -> int16_t {
      TStatementSlot *s = SlotOf(StmtHdl);
      if (!s)
        return vrcInvalidStatementHandle;
      Row = s->Statement->LastErrorRow();
      Col = s->Statement->LastErrorCol();
      return vrcOk;
    });
  });
}

// Runs Body on the statement of StmtHdl: -104 for a handle of no
// statement; an engine exception is recorded and gives its negated code, any
// other records engine error 123 and gives -102.
template <class F> int32_t WithStatement(int16_t StmtHdl, F Body) {
  TStatementSlot *s = SlotOf(StmtHdl);
  if (!s)
    return vrcInvalidStatementHandle;
  int32_t result = 0; // a row count may exceed the flat guard's 16 bits
  // VlmFlatGuard turns an exception from Body into a negative code. On success the lambda returns
  // 0 and the real value travels through result, so an Execute of 70000 rows comes back as 70000
  // because r is 0.
  const int16_t r = VlmFlatGuard(
      s->Statement->Services(),
      [&]() -> int16_t {
        result = Body(*s->Statement);
        return 0;
      },
      tfpEngineCode);
  return r < 0 ? r : result;
}

} // namespace

// RegisterHooks comes first, so the close hook exists before any statement can belong to a
// session.
int16_t VlmSessCreateStatement(int16_t SessHdl) {
  RegisterHooks();
  TVlmLocalSession *session = TSessionList::Instance().FindLocal(SessHdl);
  if (!session || !session->GetIsOpen())
    return vrcInvalidSessionHandle;
  // The statement is built before the lock is taken; if no slot is free it is destroyed when slot
  // goes out of scope.
  auto slot = std::make_unique<TStatementSlot>();
  slot->SessHdl = SessHdl;
  slot->Statement = std::make_unique<TVlmStatement>(session->Catalog());
  std::lock_guard<std::mutex> lock(gStatementsLock);
  // The linear scan takes the lowest free slot, so a deleted handle's number is reused by the next
  // creation.
  for (size_t i = 0; i < gStatements.size(); ++i)
    if (!gStatements[i]) {
      gStatements[i] = std::move(slot);
      return static_cast<int16_t>(i + 1);
    }
  // With every slot taken, the error goes through the session's SetLastError, and the code it
  // returns is passed back in place of a handle.
  return static_cast<int16_t>(
      session->Services().SetLastError(vecNotSupported, TVlmArgs{std::string("More than 255 statements")}));
}

int16_t VlmStmtSetSqlText(int16_t StmtHdl, const std::u16string &Text) {
  return static_cast<int16_t>(
      WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t { return S.SetText(Text); }));
}

int16_t VlmStmtAddParam(int16_t StmtHdl, const std::string &Name, int16_t TypeCode, int32_t Size) {
  // a failed declaration reports its recorded error
  return static_cast<int16_t>(WithStatement(
      StmtHdl, [&](TVlmStatement &S) -> int32_t { return S.AddParameter(Name, TypeCode, Size); }));
}

int16_t VlmStmtClearParams(int16_t StmtHdl) {
  return static_cast<int16_t>(WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t {
    S.ClearParams();
    return 0;
  }));
}

int16_t VlmStmtSetParam(int16_t StmtHdl, const std::string &Name, const std::u16string &Value, int32_t Size) {
  return static_cast<int16_t>(WithStatement(
      StmtHdl, [&](TVlmStatement &S) -> int32_t { return S.SetParamValue(Name, Value, Size); }));
}

int16_t VlmStmtPrepare(int16_t StmtHdl, int16_t CursorType) {
  const int32_t r = WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t {
    switch (CursorType) {
    case 0:
      S.RequestedCursorType = tctStatic;
      break;
    case 1:
      S.RequestedCursorType = tctKeySet;
      break;
    case 2:
      S.RequestedCursorType = tctLiveResult;
      break;
    default:
      break;
    }
    // A negative Prepare result that throws nothing is mapped to vrcCannotPrepareSql inside the
    // body.
    return S.Prepare() < 0 ? vrcCannotPrepareSql : 0;
  });
  // Invalid handle, internal error, success and vrcCannotPrepareSql pass through unchanged. Any
  // other negative code from the guard, such as an engine error thrown inside Prepare, is reported
  // as vrcCannotPrepareSql, while the engine error stays recorded.
  if (r == vrcInvalidStatementHandle || r == vrcInternalError || r >= 0 || r == vrcCannotPrepareSql)
    return static_cast<int16_t>(r);
  return vrcCannotPrepareSql;
}

int32_t VlmStmtExecute(int16_t StmtHdl) {
  return WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t { return S.Execute(); });
}

int16_t VlmStmtCreateResultTableHdl(int16_t StmtHdl) {
  return static_cast<int16_t>(WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t {
    const int index = S.ResultRltnIdx();
    // An index below 1 means the statement has no result relation, and the answer is 0 rather than
    // a handle.
    if (index < 1)
      return 0;
    const int16_t handle = VlmTableCreate(S.Catalog().CalcRltnHdl(index), "ResultTable");
    if (handle < 0)
      return handle;
    const uint8_t indexNo = S.ResultIndexNo();
    // Only an index number below 128 is switched to; other values leave the new table in its
    // default access.
    if (indexNo < 128) {
      // a result browsed unsorted would be wrong: a failed switch fails
      TVlmAccessor *a = VlmTableAccessor(handle);
      try {
        if (!a)
          throw EVlmEngine(vecIndexCorrupt, TVlmArgs{std::to_string(indexNo)});
        a->SetAccess(indexNo, false);
      } catch (...) {
        (void)VlmTableDelete(handle);
        throw;
      }
    }
    return handle;
  }));
}

int16_t VlmStmtUnprepare(int16_t StmtHdl) {
  return static_cast<int16_t>(WithStatement(StmtHdl, [&](TVlmStatement &S) -> int32_t {
    S.Unprepare();
    return 0;
  }));
}

int16_t VlmStmtDelete(int16_t StmtHdl) {
  std::unique_ptr<TStatementSlot> gone;
  {
    std::lock_guard<std::mutex> lock(gStatementsLock);
    if (StmtHdl < 1 || StmtHdl > kVlmMaxStatements || !gStatements[static_cast<size_t>(StmtHdl - 1)])
      return vrcInvalidStatementHandle;
    // The slot is emptied under the lock, so the handle can be reused before the statement is
    // destroyed.
    gone = std::move(gStatements[static_cast<size_t>(StmtHdl - 1)]);
  }
  // Services() is read from the statement before the lambda resets it. A throwing destructor comes
  // back as a negative code instead of escaping.
  return VlmFlatGuard(
      gone->Statement->Services(),
      [&]() -> int16_t {
        gone->Statement.reset();
        return 0;
      },
      tfpEngineCode);
}

// Access for tests and tools to the statement behind a handle.
TVlmStatement *VlmStatementOf(int16_t StmtHdl) {
  TStatementSlot *s = SlotOf(StmtHdl);
  return s ? s->Statement.get() : nullptr;
}
