// VlmServices: the session services object TVlmServices (last error, error
// log, defaults) and the choice of syntax of stored calculations. The texts
// of the errors it records come from VlmMessages.
//
// A TVlmServices object belongs to one session and is not locked; sessions
// never share a last error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmMessages.h"

class TLxFileSystem;
class TVlmDataType;
struct TVlmDataValue;
class TVlmStack;
class TVlmSorter;
class TVlmRelation;

enum TVlmIsolationLevel : uint8_t { tilNone, tilDirtyRead, tilReadCommited, tilRepeatableRead };
enum TVlmDatabaseType : uint8_t { dbtDbDirectory, dbtSingleFile };
// How far a commit's work is made durable before it is acknowledged.
enum TVlmSyncMode : uint8_t {
  tsmFull,   // on the disk (synced in order): survives a power loss; the default
  tsmNormal, // handed to the operating system: survives the death of the process, not a power loss
};
enum TVlmExpressionSyntax : uint8_t { tesVelscript, tesVelsql };
enum TVlmEncryptionMethod : uint8_t {
  temDefault,
  temNone,
  temProtection,
  temClassic,
  temFastEncrypt,
  temBlowfish,
  temRijndael
};
// Options of finding an index for a sort order, a set of bits.
enum TVlmIndexFindOption : uint8_t {
  tifoCreate = 1,
  tifoExact = 2,
  tifoNoOpen = 4,
  tifoNoReverse = 8,
  tifoIncludeSpecial = 16
};

// A compiled calculation or condition, as far as the services need to know
// it: its syntax and its source text.
class IVlmExpressionSource {
public:
  virtual ~IVlmExpressionSource() = default;
  virtual TVlmExpressionSyntax Syntax() const = 0;
  virtual std::string Source() const = 0;
};

// A stored calculation (a calculated column's formula or default, a
// calculated index key) compiled and prepared against the records of one
// relation. It is bound to that relation and holds value caches: one
// computation at a time, on the relation's thread.
class IVlmRecordCalculation {
public:
  virtual ~IVlmRecordCalculation() = default;
  // The type the expression computes.
  virtual const TVlmDataType *ResultType() const = 0;
  // Computes the calculation over the record buffer Record (borrowed for
  // the call) and converts the result to Type into Value (released first).
  // True when there is a value; false for NULL (Value is then Type's NULL).
  // Raises EVlmEngine (44 when the result cannot become Type, 43, 161...).
  virtual bool Calculate(const uint8_t *Record, const TVlmDataType *Type, TVlmDataValue &Value) = 0;
};

// Chooses the syntax of a stored calculation or condition source: tables of
// level 4 or lower always use Velscript; from level 5 a source starting with
// "@" is Velscript without the "@", anything else (also an empty condition)
// is Velsql. Body receives the source to compile.
TVlmExpressionSyntax VlmChooseExpressionSyntax(const std::string &Source, int TableLevel, std::string &Body);

// The inverse: the text stored in a table header for an expression object.
std::string VlmExpressionDef(const IVlmExpressionSource &Expr, int TableLevel);

// A recorded error as a whole (code, message and place), for keeping it
// across a cleanup (TVlmKeepLastError in VlmGuard).
struct TVlmErrorState {
  int16_t Code = 0;
  std::string Msg, UnitName, Line;
  uint16_t LineNo = 0, Pos = 0;
};

// The services object of one session: last error, error log and defaults.
// Not thread-safe: it is used by its session's thread only.
class TVlmServices {
public:
  using TFactory =
      std::function<std::unique_ptr<IVlmExpressionSource>(const std::string &, TVlmExpressionSyntax)>;

  explicit TVlmServices(int16_t ASessionHdl = 0);
  ~TVlmServices();
  TVlmServices(const TVlmServices &) = delete;
  TVlmServices &operator=(const TVlmServices &) = delete;

  // --- errors. Each returns -LastErrorCode as a 16-bit value. ---
  // Records catalog entry Code formatted with Args; when formatting fails,
  // "Invalid error message: " + the unformatted entry.
  int16_t SetLastError(int16_t Code, const TVlmArgs &Args);
  int16_t SetLastError(int16_t Code, const std::string &Description);
  int16_t SetLastError(int16_t Code, const char *Description);
  // Records an exception: compiler errors with their position.
  int16_t SetLastError(const EVlmEngine &Exc);
  int16_t SetLastCompilerError(const EVlmCompilerError &Exc);
  int16_t SetLastErrorPos(int16_t Code, const std::string &Description, int Position,
                          const std::string &Expression, bool Overwrite = false);
  int16_t SetLastErrorMsgPos(int16_t Code, const std::string &Msg, int Position,
                             const std::string &Expression);
  void ClearLastError();
  // The recorded error as a whole, and putting it back (nothing is logged).
  TVlmErrorState SaveLastError() const;
  void RestoreLastError(const TVlmErrorState &State);
  // A new exception for the recorded error, or null when none is recorded.
  // The caller owns it (and usually throws it).
  std::unique_ptr<EVlmEngine> CreateLastErrorExc() const;

  int16_t LastErrorCode() const { return FLastErrorCode; }
  const std::string &LastErrorMsg() const { return FLastErrorMsg; }
  const std::string &LastErrorUnitName() const { return FLastErrorUnitName; }
  const std::string &LastErrorLine() const { return FLastErrorLine; }
  uint16_t LastErrorLineNo() const { return FLastErrorLineNo; }
  uint16_t LastErrorPos() const { return FLastErrorPos; }

  // --- the error log ---
  // Opens, closes or re-levels the log; 0, or the recorded error 3 when the
  // log file cannot be created (logging stays off then).
  int16_t SetLogLevel(int Value);
  int16_t LogLevel() const { return FLogLevel; }
  void LogMessage(int Level, const std::string &SubSystem, const std::string &MsgText);
  // The file name of log slot N (1..5).
  std::string LogFileName(int Slot) const;

  // --- defaults and environment ---
  void SetPrivateDir(const std::string &Value);
  const std::string &PrivateDir() const { return FPrivateDir; }
  std::string MaximumStringL(int Len) const;
  std::u16string MaximumStringW(int Len, bool Unicode = true) const;
  uint8_t AutoCreateIndexesOption() const { return AutoCreateIndexes ? tifoCreate : 0; }

  // File systems. The data file system is borrowed: the page manager owns
  // and releases it. The lock file system is owned and freed here.
  void SetDataFileSystem(TLxFileSystem *Value) { FDataFileSystem = Value; }
  template <class FS> void SetLockFileSystem(std::unique_ptr<FS> Value) {
    FLockFileSystem = {Value.release(), [](TLxFileSystem *p) { delete static_cast<FS *>(p); }};
  }
  void SetOSFileSystem(TLxFileSystem *Value) { FOSFileSystem = Value; }
  TLxFileSystem *DataFileSystem() const { return FDataFileSystem; }
  TLxFileSystem *LockFileSystem() const { return FLockFileSystem.get(); }
  TLxFileSystem *OSFileSystem() const { return FOSFileSystem; }
  // The OS file system for a non-empty directory, else the data file system.
  TLxFileSystem *DetermineFileSystem(const std::string &Directory) const;

  void SetDatabaseType(TVlmDatabaseType Value) { DatabaseType = Value; }
  void SetIsolationLevel(TVlmIsolationLevel Value) { IsolationLevel = Value; }

  // Relation lookups, forwarded to the session's callbacks (-1 when unset).
  int FindRltnIdx(const std::string &TableName) const;
  int CalcRltnHdl(int RltnIdx) const;

  // Builds a calculation or condition through the session's factories.
  std::unique_ptr<IVlmExpressionSource> CreateCalculation(const std::string &Source, int TableLevel) const;
  std::unique_ptr<IVlmExpressionSource> CreateCondition(const std::string &Source, int TableLevel) const;
  // Compiles a stored calculation source of a table of TableLevel and
  // prepares it against Relation (through OnPrepareRecordCalculation).
  // Raises EVlmEngine 187 for a source of the procedural language or when
  // no SQL layer is installed, and the errors of compiling (25, 50, 44...).
  std::unique_ptr<IVlmRecordCalculation> PrepareRecordCalculation(const std::string &Source, int TableLevel,
                                                                  TVlmRelation &Relation) const;

  int16_t SessionHdl;
  bool CaseSensitive = false;
  char DecimalChar = ',';
  bool AutoCreateIndexes = true;
  uint32_t StationId = 0;
  std::string StationName, GetCD, NetDrv;
  TVlmIsolationLevel IsolationLevel = tilNone;
  TVlmSyncMode SyncMode = tsmFull;
  TVlmDatabaseType DatabaseType = dbtDbDirectory;
  bool DoRead = true;
  int32_t LockingTimeout = 0;
  int32_t DefBlobBlockSize = 512;
  int32_t DefIndPageSize = 4096;
  // Set by the expression and sort layers; owned here once set.
  std::unique_ptr<TVlmStack, void (*)(TVlmStack *)> Stack{nullptr, nullptr};
  std::unique_ptr<TVlmSorter, void (*)(TVlmSorter *)> Sorter{nullptr, nullptr};

  std::function<int(const std::string &)> OnFindRltnIdx;
  std::function<int(int)> OnCalcRltnHdl;
  TFactory OnCreateCalculation;
  TFactory OnCreateCondition;
  // Computes a condition made by OnCreateCondition (a check constraint of a
  // stored table) for the record buffer Record of Relation: 1 true, 0
  // false, -1 unknown; raises EVlmEngine when it cannot be computed. Set by
  // whoever installs the factories; while null, stored tables refuse to
  // change records of tables with check constraints (187).
  std::function<int(IVlmExpressionSource &Condition, TVlmRelation &Relation, const uint8_t *Record)>
      OnEvaluateCondition;
  // Compiles an SQL calculation body and prepares it for the records of
  // Relation (column names resolve to Relation's columns). Raises
  // EVlmEngine. Set by whoever installs the factories.
  std::function<std::unique_ptr<IVlmRecordCalculation>(const std::string &Body, TVlmRelation &Relation)>
      OnPrepareRecordCalculation;
  std::function<bool(const std::string &TableName, std::string &Password)> PasswordCallback;

private:
  int16_t Record(int16_t Code, const std::string &Text);
  void OpenLog(int Value);
  void CloseLog();

  int16_t FLastErrorCode = 0;
  std::string FLastErrorMsg;
  std::string FLastErrorUnitName;
  std::string FLastErrorLine;
  uint16_t FLastErrorLineNo = 0;
  uint16_t FLastErrorPos = 0;
  int16_t FLogLevel = 0;
  std::FILE *FLogFile = nullptr;
  std::string FPrivateDir;
  TLxFileSystem *FDataFileSystem = nullptr;
  std::unique_ptr<TLxFileSystem, void (*)(TLxFileSystem *)> FLockFileSystem{nullptr, nullptr};
  TLxFileSystem *FOSFileSystem = nullptr;
};
