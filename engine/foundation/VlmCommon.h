// VlmCommon: the engine's exception classes, the negative 16-bit result
// convention and the raising helpers every layer uses.
//
// Three numbering spaces live side by side and are never mixed:
//  1. engine error codes 1..191 (TVlmEngineCode), which index the message
//     catalog (VlmMessages.h); 9999 is a signal, not an error;
//  2. negative 16-bit results of internal routines: the negated engine code,
//     returned after the error was recorded in the session's services;
//  3. result codes of the flat handle interface (TVlmFlatResult,
//     VlmMessages.h).
//
// Exceptions carry UTF-8 messages. All classes here are immutable after
// construction and may be thrown across threads.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/foundation/VlmFormat.h"
#include "engine/foundation/VlmMessages.h"

class TVlmDataType;

// A result of an internal routine: >= 0 success, < 0 the negated engine code.
using TVlmResult = int16_t;

// The signal code: the error is already recorded, unwind the stack.
constexpr int16_t kVlmSignalCode = 9999;

// True when a 16-bit result reports failure.
constexpr bool VlmFailed(int Result) { return static_cast<int16_t>(Result) < 0; }

// The base of every exception of the engine and its platform layer.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string &Message() const noexcept { return FMessage; }
  const char *what() const noexcept override { return FMessage.c_str(); }

protected:
  std::string FMessage;
};

// A message text could not be formatted with its arguments.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A numbered engine error. Its message is the catalog entry formatted with
// the arguments; when that fails, the unformatted entry.
class EVlmEngine : public Exception {
public:
  EVlmEngine(int16_t ACode, const TVlmArgs &Args);
  EVlmEngine(int16_t ACode, const std::string &ADescription);
  EVlmEngine(int16_t ACode, const char *ADescription);
  // Code with a ready message, taken unchanged.
  static EVlmEngine CreateMsg(int16_t ACode, std::string AMessage);

  int16_t Code() const noexcept { return FCode; }

protected:
  struct TReadyMessage {};
  EVlmEngine(TReadyMessage, int16_t ACode, std::string AMessage)
      : Exception(std::move(AMessage)), FCode(ACode) {}

private:
  int16_t FCode;
};

// The text of an EVlmEngine for ACode with Args (the fallback rules above).
std::string VlmEngineMessage(int16_t ACode, const TVlmArgs &Args);

// An error of the expression or procedural-language compilers, with the place
// where it was found.
class EVlmCompilerError : public EVlmEngine {
public:
  EVlmCompilerError(int16_t ACode, std::string AUnitName, std::string ALine, int32_t ALineNo, int32_t ACharNo,
                    const TVlmArgs &Args)
      : EVlmEngine(ACode, Args), FErrorUnitName(std::move(AUnitName)), FErrorLine(std::move(ALine)),
        FErrorLineNo(ALineNo), FErrorCharNo(ACharNo) {}
  const std::string &ErrorUnitName() const noexcept { return FErrorUnitName; }
  const std::string &ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorLineNo() const noexcept { return FErrorLineNo; }
  int32_t ErrorCharNo() const noexcept { return FErrorCharNo; }

protected:
  // Code with a ready message that is no catalog text.
  EVlmCompilerError(TReadyMessage, int16_t ACode, std::string AMessage, std::string AUnitName,
                    std::string ALine, int32_t ALineNo, int32_t ACharNo)
      : EVlmEngine(TReadyMessage{}, ACode, std::move(AMessage)), FErrorUnitName(std::move(AUnitName)),
        FErrorLine(std::move(ALine)), FErrorLineNo(ALineNo), FErrorCharNo(ACharNo) {}

private:
  std::string FErrorUnitName;
  std::string FErrorLine;
  int32_t FErrorLineNo;
  int32_t FErrorCharNo;
};

// SQL statement execution failed.
class ESqlCommand : public EVlmEngine {
public:
  using EVlmEngine::EVlmEngine;
};

// The SQL parser found an error.
class ESqlParser : public EVlmCompilerError {
public:
  ESqlParser(int16_t ACode, std::string AUnitName, std::string ALine, int32_t ALineNo, int32_t ACharNo,
             const TVlmArgs &Args, std::string ADesc = {})
      : EVlmCompilerError(ACode, std::move(AUnitName), std::move(ALine), ALineNo, ACharNo, Args),
        FDesc(std::move(ADesc)) {}
  // A parser error whose message is fixed text rather than a catalog entry.
  static ESqlParser CreateMsg(int16_t ACode, std::string AMessage, std::string AUnitName, std::string ALine,
                              int32_t ALineNo, int32_t ACharNo) {
    return ESqlParser(TReadyMessage{}, ACode, std::move(AMessage), std::move(AUnitName), std::move(ALine),
                      ALineNo, ACharNo);
  }
  const std::string &Desc() const noexcept { return FDesc; }

private:
  ESqlParser(TReadyMessage, int16_t ACode, std::string AMessage, std::string AUnitName, std::string ALine,
             int32_t ALineNo, int32_t ACharNo)
      : EVlmCompilerError(TReadyMessage{}, ACode, AMessage, std::move(AUnitName), std::move(ALine), ALineNo,
                          ACharNo),
        FDesc(std::move(AMessage)) {}

  std::string FDesc;
};

// The SQL parser met a token it did not expect.
class EVlmSqlUnexpectedToken : public ESqlParser {
public:
  EVlmSqlUnexpectedToken(int16_t ACode, std::string AUnitName, std::string ALine, int32_t ALineNo,
                         int32_t ACharNo, const TVlmArgs &Args, std::string ATokenFound)
      : ESqlParser(ACode, std::move(AUnitName), std::move(ALine), ALineNo, ACharNo, Args),
        FTokenFound(std::move(ATokenFound)) {}
  const std::string &TokenFound() const noexcept { return FTokenFound; }

private:
  std::string FTokenFound;
};

// Errors of the procedural-language compiler.
class EVscSyntaxError : public EVlmCompilerError {
public:
  using EVlmCompilerError::EVlmCompilerError;
};
class EVscUnexpectedToken : public EVlmCompilerError {
public:
  using EVlmCompilerError::EVlmCompilerError;
};
class EVscMemberExpected : public EVlmCompilerError {
public:
  EVscMemberExpected(int16_t ACode, std::string AUnitName, std::string ALine, int32_t ALineNo,
                     int32_t ACharNo, const TVlmArgs &Args, bool AIsStatic, int16_t AClassId,
                     const TVlmDataType *AExpectedDataType)
      : EVlmCompilerError(ACode, std::move(AUnitName), std::move(ALine), ALineNo, ACharNo, Args),
        FIsStatic(AIsStatic), FClassId(AClassId), FExpectedDataType(AExpectedDataType) {}
  bool IsStatic() const noexcept { return FIsStatic; }
  int16_t ClassId() const noexcept { return FClassId; }
  // Interned data types live for the whole process; not owned.
  const TVlmDataType *ExpectedDataType() const noexcept { return FExpectedDataType; }

private:
  bool FIsStatic;
  int16_t FClassId;
  const TVlmDataType *FExpectedDataType;
};

// An internal precondition did not hold (a programming error surfaced).
class ELxPreconditionFailed : public Exception {
public:
  using Exception::Exception;
};

// Page manager errors.
class EVlmPageManager : public Exception {
public:
  using Exception::Exception;
};
class EVlmPMStorageNotFound : public EVlmPageManager {
public:
  using EVlmPageManager::EVlmPageManager;
};
class EVlmPMStorageAccessDenied : public EVlmPageManager {
public:
  using EVlmPageManager::EVlmPageManager;
};

// Single-file container errors; Code is a 16-bit detail code.
class ELxCompoundFileError : public Exception {
public:
  ELxCompoundFileError(std::string AMessage, int16_t ACode = 0)
      : Exception(std::move(AMessage)), FCode(ACode) {}
  int16_t Code() const noexcept { return FCode; }

private:
  int16_t FCode;
};

// Stream errors of the platform layer and the file systems built on it.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class ELxFileNotFoundError : public EFOpenError {
public:
  using EFOpenError::EFOpenError;
};
class ELxFileAlreadyExistsError : public EFCreateError {
public:
  using EFCreateError::EFCreateError;
};

// An input/output failure of a file system (a directory that cannot be
// made, a file that cannot be cut, a container that is not open). ErrorCode
// is the file system's last-error code at the time, 0 when none applies.
class EInOutError : public Exception {
public:
  explicit EInOutError(std::string AMessage, int32_t AErrorCode = 0)
      : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  int32_t FErrorCode;
};

// Raises EVlmEngine(Code, Description).
[[noreturn]] void RaiseEngineError(int16_t Code, const std::string &Description = {});
[[noreturn]] void RaiseEngineError(int16_t Code, const TVlmArgs &Args);

// Returns Result when it is >= 0, else raises EVlmEngine with code -Result
// formatted with Args.
int CheckEngineResult(int Result, const TVlmArgs &Args = {});

// Returns Result when it is >= 0, else raises the signal 9999: the callee has
// recorded the error already.
int CheckInternalResult(int Result);

// Raises ELxPreconditionFailed(Message) when Condition is false.
void Require(bool Condition, const std::string &Message);
