#include "components/VlmDataSet.h"

#include <algorithm>

#include "engine/session/VlmFlatInterface.h"

namespace {

// Results for which the session's last error is not consulted.
bool IsPlainResult(int16_t Result) {
  switch (Result) {
  case -101: case -102: case -104: case -105: case -106: case -107: case -108: case -203:
    return true;
  default:
    return false;
  }
}

// Number of bytes of the first Chars UTF-8 characters of S.
size_t Utf8Prefix(const std::string &S, size_t From, int64_t Chars) {
  size_t i = From;
  while (i < S.size() && Chars > 0) {
    ++i;
    while (i < S.size() && (static_cast<unsigned char>(S[i]) & 0xC0) == 0x80)
      ++i;
    --Chars;
  }
  return i - From;
}

} // namespace

void CheckVlmResult(int Result, int16_t SessHdl, const std::string &Context, const TVlmArgs &Args) {
  if (Result >= 0)
    return;
  std::string context;
  if (!VlmTryFormat(Context, Args, context))
    context = Context;
  RaiseVlmError(SessHdl, context, static_cast<int16_t>(Result));
}

void RaiseVlmError(int16_t SessHdl, const std::string &Context, int16_t Result) {
  std::string text = VlmResultText(Result);
  if (IsPlainResult(Result))
    throw EDatabaseError(Context + ": " + text);
  int16_t reason = 0;
  std::string detail;
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  std::string msg;
  if (reason != 0 && Result != vrcEngineError)
    msg = Context + ": " + text + ". " + detail;
  else if (reason != 0)
    msg = Context + ": " + detail;
  else
    msg = Context + ": " + text;
  throw EVelmoraError(msg, Result, reason);
}

void RaiseVlmExpressionError(int16_t SessHdl, const std::string &Expression, int16_t Result) {
  std::string text = VlmResultText(Result);
  std::string line;
  int32_t pos = 0;
  if (VlmSessGetLastErrorPos(SessHdl, line, pos) != vrcOk) {
    line.clear();
    pos = 0;
  }
  int64_t keep = std::clamp<int64_t>(int64_t{pos} + 1, 0, 255);
  std::string cut = line.substr(0, Utf8Prefix(line, 0, keep));
  int16_t reason = 0;
  std::string detail;
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  std::string msg = text + "\r\n" + Expression + "\r\nHinter\r\n" + cut + "\r\n" + detail;
  throw EVelmoraExpressionError(msg, Result, reason, Expression, cut, detail);
}

std::string VlmSqlErrorExcerpt(const std::string &SqlText, int32_t Row, int32_t Col) {
  size_t start = 0;
  for (int32_t r = 1; r < Row; ++r) {
    size_t br = SqlText.find_first_of("\r\n", start);
    if (br == std::string::npos)
      break; // row beyond the text: stay on the last row
    start = br + 1;
    if (SqlText[br] == '\r' && start < SqlText.size() && SqlText[start] == '\n')
      ++start;
  }
  size_t end = SqlText.find_first_of("\r\n", start);
  if (end == std::string::npos)
    end = SqlText.size();
  size_t len = Utf8Prefix(SqlText, start, std::max<int64_t>(Col, 0));
  return SqlText.substr(start, std::min(len, end - start));
}

void RaiseVlmSqlError(int16_t SessHdl, int16_t StmtHdl, const std::string &SqlText) {
  int16_t reason = 0;
  std::string detail;
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  int32_t row = 0, col = 0;
  if (VlmStmtGetErrorPos(StmtHdl, row, col) != vrcOk)
    row = col = 0;
  std::string head = VlmFormat(VlmResultText(vrcSqlError), {row, col});
  std::string msg = head + ": \r\n" + VlmSqlErrorExcerpt(SqlText, row, col) + "\r\n" + detail + ".";
  throw EVelsqlError(msg, vrcSqlError, reason, row, col);
}
