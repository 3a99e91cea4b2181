// VlmDataSet: the dataset layer's exception classes and the helpers that turn
// a failed flat-interface result into the exception an application sees.
//
// The dataset layer holds only a session handle and a result code; the
// detail of a failure is asked from the session's last error. Messages are
// UTF-8. The helpers are stateless and may be called from any thread that
// may use the session.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/VlmCommon.h"

// The dataset framework's database error.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// A failed engine call: VlmError is the flat result, Reason the negated
// engine code recorded by the session (0 when none was recorded).
class EVelmoraError : public EDatabaseError {
public:
  EVelmoraError(std::string AMessage, int16_t AVlmError, int16_t AReason)
      : EDatabaseError(std::move(AMessage)), FVlmError(AVlmError), FReason(AReason) {}
  int16_t VlmError() const noexcept { return FVlmError; }
  int16_t Reason() const noexcept { return FReason; }

private:
  int16_t FVlmError;
  int16_t FReason;
};

// A filter, search condition or calculated expression failed.
class EVelmoraExpressionError : public EVelmoraError {
public:
  EVelmoraExpressionError(std::string AMessage, int16_t AVlmError, int16_t AReason, std::string AExpression,
                          std::string AErrorLine, std::string AErrorReason)
      : EVelmoraError(std::move(AMessage), AVlmError, AReason), FExpression(std::move(AExpression)),
        FErrorLine(std::move(AErrorLine)), FErrorReason(std::move(AErrorReason)) {}
  const std::string &Expression() const noexcept { return FExpression; }
  const std::string &ErrorLine() const noexcept { return FErrorLine; }
  const std::string &ErrorReason() const noexcept { return FErrorReason; }

private:
  std::string FExpression, FErrorLine, FErrorReason;
};

// An SQL statement failed to prepare or execute; row and column are 1-based.
class EVelsqlError : public EDatabaseError {
public:
  EVelsqlError(std::string AMessage, int16_t AVlmError, int16_t AReason, int32_t ARow, int32_t ACol)
      : EDatabaseError(std::move(AMessage)), FVlmError(AVlmError), FReason(AReason), FErrorRow(ARow),
        FErrorCol(ACol) {}
  int16_t VlmError() const noexcept { return FVlmError; }
  int16_t Reason() const noexcept { return FReason; }
  int32_t ErrorRow() const noexcept { return FErrorRow; }
  int32_t ErrorCol() const noexcept { return FErrorCol; }

private:
  int16_t FVlmError, FReason;
  int32_t FErrorRow, FErrorCol;
};

// A statement that returns no result set was opened as a query.
class ENoResultSet : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

// Nothing when Result >= 0; otherwise RaiseVlmError with Context formatted
// with Args.
void CheckVlmResult(int Result, int16_t SessHdl, const std::string &Context, const TVlmArgs &Args = {});

// Raises EDatabaseError or EVelmoraError for a failed Result (see the .cpp).
[[noreturn]] void RaiseVlmError(int16_t SessHdl, const std::string &Context, int16_t Result);
[[noreturn]] void RaiseVlmExpressionError(int16_t SessHdl, const std::string &Expression, int16_t Result);
[[noreturn]] void RaiseVlmSqlError(int16_t SessHdl, int16_t StmtHdl, const std::string &SqlText);

// The part of SqlText from the start of 1-based Row up to and including
// 1-based Col (in characters), with CR, LF and CR LF each one line break.
// Row and Col are clamped to the text.
std::string VlmSqlErrorExcerpt(const std::string &SqlText, int32_t Row, int32_t Col);
