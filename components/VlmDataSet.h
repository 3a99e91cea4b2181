// VlmDataSet: the dataset layer's exception classes and the helpers that turn
// a failed flat-interface result into the exception an application sees;
// the engine dataset (TVlmDataSet) over a table handle, its field
// definitions, field classes and blob stream.
//
// The dataset layer holds only a session handle and a result code; the
// detail of a failure is asked from the session's last error. Messages are
// UTF-8. The helpers are stateless and may be called from any thread that
// may use the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/VlmConnection.h"
#include "components/VlmDataFramework.h"
#include "engine/foundation/VlmCommon.h"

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

// ============================================================ the dataset
//
// TVlmDataSet adapts one engine table handle to the dataset framework:
// records are fetched into the framework's buffers through the flat
// table-handle functions, fixed-size values are decoded from the record
// bytes, memo and blob values are fetched on first access per buffer into
// a cache kept with the buffer, and served through TVlmBlobStream.
//
// Record buffer layout (FRecBufSize bytes):
//   0                 FRecordSize   the engine record as the handle gives it
//   FBlobCacheOfs     4             index of the buffer's blob cache slot, -1 none
//   FRelationsOfs     4             index of the buffer's linked-rows slot, -1 none
//   FRecInfoOfs       16            +0 int32 sequence number (0 unknown, -1 none),
//                                   +4 bookmark flag, +5 int32 record number,
//                                   +9 deleted flag
// A bookmark is the 4-byte record number.

class TVlmDatabase;

// The dataset layer's column types. They live in their own namespace: the
// engine's data type classes bear the same name.
namespace VlmDataSet {
enum TVlmDataType : uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid
};
} // namespace VlmDataSet

// Column type code -> dataset type (codes without a row give dtDate);
// dataset type -> framework field type; framework field type -> dataset
// type (others dtUnknown).
VlmDataSet::TVlmDataType VlmDataTypeOfColumn(int ColumnType);
TFieldType VlmFieldTypeOf(VlmDataSet::TVlmDataType DataType);
VlmDataSet::TVlmDataType VlmDataTypeOfFieldType(TFieldType FieldType);

enum TOutOfTableState : uint8_t { ootNone, ootBOT, ootEOT };
enum TVlmBlobFormat : uint8_t { tbfUnknown, tbfBMP, tbfPCX, tbfWAV, tbfWMF, tbfGIF, tbfJPG, tbfPNG };

// One column as the engine describes it.
struct TVlmFieldDef {
  std::string Name;
  VlmDataSet::TVlmDataType DataTypeVlm = VlmDataSet::dtUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Calculated = false;
  bool IsSpecial = false;
  std::string CalcExpression;
  std::string Specification;
  int16_t FInitialFieldNo = 0;
  int16_t FBufPosition = 0;
  int16_t FBufSize = 0;
  uint16_t FOptions = 0;
  int16_t FColumnType = 0;
  int32_t FFieldDefId = 0;
};

class TVlmFieldDefs {
public:
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TVlmFieldDef &Add() { return FItems.emplace_back(); }
  const TVlmFieldDef &Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // The definition of column FieldNo, or null.
  const TVlmFieldDef *ByFieldNo(int FieldNo) const;

private:
  std::vector<TVlmFieldDef> FItems;
};

// A text of at most N UTF-16 units from a zero-terminated field that may
// also be full (no terminator): never reads past the field.
std::u16string VlmBoundedText(const char16_t *Field, size_t N);

class TVlmDataSet : public TDataSet, public IVlmConnectionClient {
public:
  TVlmDataSet();
  ~TVlmDataSet() override;

  const std::string &DatabaseName() const { return FDatabaseName; }
  // Refused while open: "Cannot perform this operation on an open dataset".
  void SetDatabaseName(const std::string &Value);
  TVlmDatabase *Database() const { return FDatabase; }
  int16_t TableHdl() const { return FTableHdl; }
  int32_t TableLevel() const { return FTableLevel; }
  bool CanModify() const { return FCanModify; }
  const TVlmFieldDefs &FieldDefsVlm() const { return FFieldDefsVlm; }
  TOutOfTableState OutOfTableState() const { return FOutOfTableState; }

  // The engine-side filter: an SQL condition over the columns. While
  // Filtered, only matching records are walked (context "Setting filter").
  const std::string &Filter() const { return FFilterText; }
  void SetFilter(const std::string &Value);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool Value);

  int32_t RecordCount() override;
  int32_t RecNo() override;
  void SetRecNo(int32_t Value) override;
  bool BookmarkValid(const TBookmark &Bookmark) override;
  int CompareBookmarks(const TBookmark &A, const TBookmark &B) override;

  bool GetFieldValue(const TField &Field, TFieldValue &Value) override;
  std::unique_ptr<TStream> CreateBlobStream(const TField &Field, bool ForWriting) override;
  void CloseForConnection() override { Close(); }

  // Engine fetches of memo and blob data since open (for tests of the
  // cache).
  int64_t BlobFetchCount() const { return FBlobFetches; }

protected:
  // The table handle to browse; raises on failure. Called at open after
  // the database is found and connected.
  virtual int16_t CreateHandle() = 0;
  // Finds (or creates) the database component and connects it.
  void OpenDatabase();
  int16_t SessionHdl() const;

  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(uint8_t *Buffer, TGetMode Mode, bool DoCheck) override;
  void InternalSetToRecord(int Index) override;
  void InternalGotoBookmark(const TBookmark &Bookmark) override;
  TBookmark GetBookmarkData(const uint8_t *Buffer) override;
  void InternalRefresh() override;
  size_t RecordBufferSize() const override { return FRecBufSize; }
  void InitRecordBuffer(uint8_t *Buffer) override;
  void FreeRecordBuffer(uint8_t *Buffer) override;
  void ClearRecordBuffer(uint8_t *Buffer) override;

  int16_t FTableHdl = 0;
  TOutOfTableState FOutOfTableState = ootNone;

private:
  friend class TVlmBlobStream;
  struct TBlobEntry {
    std::string Bytes;
    bool Fetched = false;
    bool Modified = false;
  };
  using TBlobSlot = std::vector<std::pair<int, TBlobEntry>>; // by the field's buffer position

  void ReadFieldDefs();
  void CreateFields();
  void ReleaseDatabase();
  int32_t BufRecNo(const uint8_t *Buffer) const;
  int32_t BufSeqNo(const uint8_t *Buffer) const;
  void SetBufSeqNo(uint8_t *Buffer, int32_t Value);
  void DropBlobCache(uint8_t *Buffer);
  // The cached bytes of a memo or blob field of Buffer, fetched first.
  const std::string &BlobBytes(uint8_t *Buffer, const TVlmFieldDef &Def);
  std::string FetchBlob(const uint8_t *Buffer, const TVlmFieldDef &Def);
  void ReadLinkedFile(std::string &Bytes);
  std::string DatabaseDirectory() const;
  void SendFilter();
  void RecordDeleted(int32_t DeletedRecNo, int32_t MovedRecNo);

  std::string FDatabaseName;
  TVlmDatabase *FDatabase = nullptr;
  uint16_t FRecordSize = 0;
  uint16_t FBlobCacheOfs = 0, FRelationsOfs = 0, FRecInfoOfs = 0;
  size_t FRecBufSize = 0;
  bool FCacheBlobs = true;
  std::vector<std::optional<TBlobSlot>> FBlobInfoList;
  TVlmFieldDefs FFieldDefsVlm;
  bool FCanModify = false;
  int32_t FTableLevel = 0;
  bool FSequenced = false;
  std::string FFilterText;
  bool FFiltered = false;
  int64_t FBlobFetches = 0;
};

// A stream over a memo or blob value of the dataset's active buffer. A
// blob's stored form starts with a 16-bit header h (2 x format for an
// embedded blob, 2 x format - 1 for a linked one); the stream serves the
// payload behind it (an embedded blob from byte 2, a linked one from byte
// 4 + its name length). Memos have no header. Positions are clamped to the
// payload.
class TVlmBlobStream : public TStream {
public:
  // Raises EDatabaseError "Dataset not in edit or insert mode" for a
  // writing stream while browsing; "Reading blob" when a linked blob's
  // name length does not fit the stored bytes.
  TVlmBlobStream(TVlmDataSet &ADataSet, const TField &AField, bool ForWriting);
  [[nodiscard]] int32_t Read(void *Buffer, int32_t Count) override;
  // Not on the read path: raises EDatabaseError "Field '%s' cannot be
  // modified".
  [[nodiscard]] int32_t Write(const void *Buffer, int32_t Count) override;
  // The position relative to the payload's start.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The payload's length; SetSize does nothing.
  int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()) - FStartPos; }
  void SetSize(int64_t) override {}
  TVlmBlobFormat Format() const { return FFormat; }
  bool Embedded() const { return FEmbedded; }

private:
  TVlmDataSet *FDataSet;
  const TField *FField;
  std::string FBytes; // the cached value
  int64_t FStartPos = 0;
  int64_t FPosition = 0;
  TVlmBlobFormat FFormat = tbfUnknown;
  bool FEmbedded = true;
};

// The engine's field classes for four framework types.
class TVlmStringField : public TStringField {
public:
  using TStringField::TStringField;
};
class TVlmWideStringField : public TWideStringField {
public:
  using TWideStringField::TWideStringField;
};
class TVlmLargeIntField : public TLargeintField {
public:
  using TLargeintField::TLargeintField;
};
// On a wide memo column AsString reads the value as UTF-16 (an odd last
// byte gives a character whose high byte is 0); otherwise a blob field.
class TVlmBlobField : public TBlobField {
public:
  using TBlobField::TBlobField;
};
