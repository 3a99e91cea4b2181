#include "engine/session/VlmFlatInterface.h"

#include <array>
#include <mutex>

namespace {

std::mutex gSessionsLock;
std::array<TVlmServices *, kVlmMaxSessions + 1> gSessions{}; // guarded by gSessionsLock
std::mutex gProviderLock;
TVlmStmtErrorPosProvider gStmtErrorPos; // guarded by gProviderLock

bool ValidHandle(int16_t SessHdl) { return SessHdl >= 1 && SessHdl <= kVlmMaxSessions; }

} // namespace

void VlmRegisterSession(int16_t SessHdl, TVlmServices *Services) {
  Require(ValidHandle(SessHdl), "session handle out of range");
  std::lock_guard<std::mutex> lock(gSessionsLock);
  gSessions[static_cast<size_t>(SessHdl)] = Services;
}

void VlmUnregisterSession(int16_t SessHdl) {
  if (!ValidHandle(SessHdl))
    return;
  std::lock_guard<std::mutex> lock(gSessionsLock);
  gSessions[static_cast<size_t>(SessHdl)] = nullptr;
}

TVlmServices *VlmFindSession(int16_t SessHdl) {
  if (!ValidHandle(SessHdl))
    return nullptr;
  std::lock_guard<std::mutex> lock(gSessionsLock);
  return gSessions[static_cast<size_t>(SessHdl)];
}

int16_t VlmSessGetLastError(int16_t SessHdl, int16_t &Reason, std::string &Message) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  Reason = static_cast<int16_t>(-s->LastErrorCode());
  Message = s->LastErrorMsg();
  return vrcOk;
}

int16_t VlmSessGetLastErrorPos(int16_t SessHdl, std::string &Line, int32_t &Pos) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  Line = s->LastErrorLine();
  Pos = s->LastErrorPos();
  return vrcOk;
}

void VlmSetStmtErrorPosProvider(TVlmStmtErrorPosProvider Provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gStmtErrorPos = std::move(Provider);
}

int16_t VlmStmtGetErrorPos(int16_t StmtHdl, int32_t &Row, int32_t &Col) {
  TVlmStmtErrorPosProvider provider;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    provider = gStmtErrorPos;
  }
  if (!provider)
    return vrcInvalidStatementHandle;
  return provider(StmtHdl, Row, Col);
}

int16_t VlmFlatGuard(int16_t SessHdl, const std::function<int16_t(TVlmServices &)> &Body) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  try {
    return Body(*s);
  } catch (const EVlmEngine &e) {
    s->SetLastError(e);
    return vrcEngineError;
  } catch (const std::exception &e) {
    s->SetLastError(vecException, e.what());
    return vrcInternalError;
  } catch (...) {
    s->SetLastError(vecException, "unknown exception");
    return vrcInternalError;
  }
}
