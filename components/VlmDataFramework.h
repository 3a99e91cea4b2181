// VlmDataFramework: the dataset framework the engine's dataset components
// build on (Qt has none): an abstract dataset holding a window of record
// buffers for the data-aware controls, its state and events, data sources
// and data links, field objects that read values out of the active buffer,
// a byte stream, and the parameter list and parser of SQL texts.
//
// The window. A dataset keeps BufferCount record buffers (the largest
// BufferCount of the data links attached through its data sources, at least
// 1) plus one spare. Buffers 0 .. WindowCount()-1 hold consecutive records
// of the walk; ActiveRecord() is the one fields read. Moving inside the
// window needs no fetch; moving past its edge fetches one record and
// shifts the window (a scroll). A dataset over any number of rows holds
// only these buffers.
//
// Events (TDataEvent) go from the dataset to every data source, which
// passes them to its links and raises OnDataChange: deDataSetChange after
// Open, First, Last, Refresh and every resync (also when there are no rows),
// deDataSetScroll after MoveBy, deUpdateState when the dataset opens or
// closes (links see ActiveChanged).
//
// Texts: std::string is UTF-8, std::u16string UTF-16. Numbers and dates are
// formatted without the process locale ("." decimal point).
//
// Thread-safety: a dataset, its sources, links and fields are used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/storage/lxClasses.h"

class TDataSet;
class TDataSource;
class TField;

// The framework's database error; the engine's dataset errors derive from
// it.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateState
};
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };

// The framework's field types.
enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftTypedBinary,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftGuid,
  ftFixedWideChar,
  ftWideMemo,
  ftByte
};

// A date and time: days since 30 December 1899, the time of day as the
// fraction.
struct TDateTime {
  double Value = 0;
};
// Whole days and milliseconds of the day of a TDateTime (rounded to the
// millisecond) and back.
void VlmDecodeDateTime(TDateTime D, int32_t &Days, int32_t &Milliseconds);
TDateTime VlmEncodeDateTime(int32_t Days, int32_t Milliseconds);
// Days since 30 December 1899 of a calendar date (proleptic Gregorian).
int32_t VlmDaysOfDate(int Year, int Month, int Day);
void VlmDateOfDays(int32_t Days, int &Year, int &Month, int &Day);

// Locale-free texts: "yyyy-mm-dd", "hh:nn:ss.zzz", both joined by a blank;
// numbers with "." and at most 15 significant digits, no exponent, no
// trailing zeros.
std::string VlmDateText(TDateTime D);
std::string VlmTimeText(TDateTime D);
std::string VlmDateTimeText(TDateTime D);
std::string VlmFloatText(double V);

// A value of a parameter or field: null, a truth value, an integer, a
// double, a UTF-8 text or a date and time.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string, TDateTime>;

// ============================================================ streams
// Streams are the engine's (TStream, TLxMemoryStream in lxClasses).

// The rest of Stream from its position.
std::string VlmReadAll(TStream &Stream);

// ============================================================ fields

// The value of a field as a dataset hands it out.
struct TFieldValue {
  int64_t Int = 0;     // integers, booleans
  double Float = 0;    // floats, dates (TDateTime)
  std::string Bytes;   // 8-bit texts (UTF-8 after decoding), GUID text
  std::u16string Wide; // wide texts
};

// A field object: one column of a dataset, read from the dataset's active
// buffer. Reading a field of a closed dataset or one without records gives
// null. Conversions that do not apply raise EDatabaseError.
class TField {
public:
  TField(TDataSet &ADataSet, std::string AFieldName, TFieldType ADataType, int32_t ASize, int AFieldNo);
  virtual ~TField() = default;
  TField(const TField &) = delete;
  TField &operator=(const TField &) = delete;

  TDataSet &DataSet() const { return *FDataSet; }
  const std::string &FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  int FieldNo() const { return FFieldNo; }
  bool ReadOnly = false;
  bool Required = false;
  bool Calculated = false;

  virtual bool IsNull() const;
  virtual bool IsBlob() const { return false; }
  // Texts: UTF-8 and UTF-16. Null reads as "".
  virtual std::string AsString() const;
  virtual std::u16string AsWideString() const;
  // Numbers: null reads as 0; a text that is no number raises.
  virtual int32_t AsInteger() const;
  virtual int64_t AsLargeInt() const;
  virtual double AsFloat() const;
  virtual bool AsBoolean() const;
  virtual TDateTime AsDateTime() const;
  virtual TVariant AsVariant() const;
  // The text a control shows (the same as AsString here).
  std::string DisplayText() const { return AsString(); }

protected:
  // The value in the active buffer; false for null.
  bool GetValue(TFieldValue &Value) const;
  [[noreturn]] void ConversionError(const char *Target) const;

private:
  TDataSet *FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  int32_t FSize;
  int FFieldNo;
};

// 8-bit texts (decoded by the dataset; AsString is the UTF-8 form).
class TStringField : public TField {
public:
  using TField::TField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  int32_t AsInteger() const override { return static_cast<int32_t>(AsLargeInt()); }
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  bool AsBoolean() const override;
  TVariant AsVariant() const override;
};

class TWideStringField : public TStringField {
public:
  using TStringField::TStringField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
};

// Integers of every width, auto-increment values and bytes.
class TIntegerField : public TField {
public:
  using TField::TField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  int32_t AsInteger() const override { return static_cast<int32_t>(AsLargeInt()); }
  int64_t AsLargeInt() const override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  TVariant AsVariant() const override;
};

class TLargeintField : public TIntegerField {
public:
  using TIntegerField::TIntegerField;
};

class TFloatField : public TField {
public:
  using TField::TField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  int32_t AsInteger() const override { return static_cast<int32_t>(AsLargeInt()); }
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  TVariant AsVariant() const override;
};

class TBooleanField : public TField {
public:
  using TField::TField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  bool AsBoolean() const override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  int64_t AsLargeInt() const override { return AsInteger(); }
  TVariant AsVariant() const override;
};

// ftDate, ftTime and ftDateTime.
class TDateTimeField : public TField {
public:
  using TField::TField;
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  TDateTime AsDateTime() const override;
  double AsFloat() const override { return AsDateTime().Value; }
  TVariant AsVariant() const override;
};

// Memo, wide memo and blob columns: the value comes through a blob stream
// of the dataset. A memo's AsString is its text (8-bit memos decoded by
// the dataset's code page, wide memos from UTF-16); a blob's AsString is
// its bytes unchanged.
class TBlobField : public TField {
public:
  using TField::TField;
  bool IsNull() const override;
  bool IsBlob() const override { return true; }
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  TVariant AsVariant() const override;
  // The payload bytes.
  std::string AsBytes() const;
  void SaveToStream(TStream &Stream) const;
  // Anything that loads itself from a stream (an image, for one).
  void SaveTo(const std::function<void(TStream &)> &Loader) const;
};

// ============================================================ data sources

class TDataLink;

// Connects data links (controls) to one dataset and raises the events an
// application handles. Field is null for events about whole records.
class TDataSource {
public:
  explicit TDataSource(TDataSet *ADataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource &) = delete;
  TDataSource &operator=(const TDataSource &) = delete;

  TDataSet *DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet *Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TDataSetState State() const;

  std::function<void(TDataSource &Sender, TField *Field)> OnDataChange;
  std::function<void(TDataSource &Sender)> OnStateChange;

  // From the dataset: passes Event to the links, then raises the events.
  void DataEvent(TDataEvent Event, int64_t Info);
  const std::vector<TDataLink *> &Links() const { return FLinks; }

private:
  friend class TDataLink;
  void AddLink(TDataLink *Link);
  void RemoveLink(TDataLink *Link);

  TDataSet *FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink *> FLinks;
};

// A control's view of a dataset through a data source: BufferCount rows of
// the window starting at its first record. Override the virtual
// notifications.
class TDataLink {
public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink &) = delete;
  TDataLink &operator=(const TDataLink &) = delete;

  TDataSource *DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource *Value);
  TDataSet *DataSet() const;
  bool Active() const { return FActive; }
  int BufferCount() const { return FBufferCount; }
  // Asks the dataset for at least Value buffers (at least 1).
  void SetBufferCount(int Value);
  // The window rows this link shows: at most BufferCount.
  int RecordCount() const;
  // The active record relative to the link's first row; setting it makes
  // another row of the window the dataset's active record (for reading
  // its fields; set it back afterwards).
  int ActiveRecord() const;
  void SetActiveRecord(int Value);
  // The dataset's window index of the link's first row.
  int FirstRecord() const { return FFirstRecord; }

  void DataEvent(TDataEvent Event, int64_t Info);

protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() {}
  // Distance: how many rows the link's view moved (positive: down).
  virtual void DataSetScrolled(int Distance) { (void)Distance; }
  virtual void RecordChanged(TField *Field) { (void)Field; }
  virtual void LayoutChanged() {}

private:
  friend class TDataSet;
  void UpdateRange();
  void SetActive(bool Value);

  TDataSource *FDataSource = nullptr;
  bool FActive = false;
  int FBufferCount = 1;
  int FFirstRecord = 0;
};

// ============================================================ datasets

using TDataSetNotifyEvent = std::function<void(TDataSet &Sender)>;

// The abstract dataset. A descendant supplies the cursor operations
// (InternalOpen .. InternalRefresh, GetRecord, GetFieldValue) and a record
// buffer size; the window, state, events and navigation are here.
class TDataSet {
public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet &) = delete;
  TDataSet &operator=(const TDataSet &) = delete;

  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }

  // Navigation. Open, First, Last and MoveBy leave Bof/Eof as the framework
  // defines them: Bof after First or after trying to move before the first
  // record, Eof likewise at the end; both when there are no records.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // The number of records actually moved (negative backwards).
  int MoveBy(int Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return Active() && FBOF && FEOF; }
  // Re-reads the window around the current record (Mode: TResyncMode bits).
  void Resync(int Mode);
  // Takes over changes and re-reads the window.
  void Refresh();

  // Records of the walk (-1 unknown), the position (1-based; 0 unknown).
  virtual int32_t RecordCount() { return -1; }
  virtual int32_t RecNo() { return 0; }
  virtual void SetRecNo(int32_t Value) { (void)Value; }

  // Bookmarks of the active record; empty when there is none.
  using TBookmark = std::vector<uint8_t>;
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark &Bookmark);
  virtual bool BookmarkValid(const TBookmark &Bookmark) { return !Bookmark.empty(); }
  virtual int CompareBookmarks(const TBookmark &A, const TBookmark &B);

  // Fields, created at open (in column order); FieldByName raises
  // EDatabaseError "Field '%s' not found" for an unknown name.
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField &Fields(int Index) const { return *FFields.at(static_cast<size_t>(Index)); }
  TField *FindField(const std::string &FieldName) const;
  TField &FieldByName(const std::string &FieldName) const;

  // The window.
  int BufferCount() const { return FBufferCount; }
  int WindowCount() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  // The record bytes of the active buffer; null without records.
  uint8_t *ActiveBuffer() const;
  uint8_t *Buffer(int Index) const { return FBuffers.at(static_cast<size_t>(Index)).get(); }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeScroll, AfterScroll;

  // ------------------------------------------------ for fields
  // The value of Field in the active buffer; false for null.
  virtual bool GetFieldValue(const TField &Field, TFieldValue &Value) = 0;
  // A stream over a blob field's value in the active buffer.
  virtual std::unique_ptr<TStream> CreateBlobStream(const TField &Field, bool ForWriting) = 0;

  // ------------------------------------------------ for data sources
  void AddDataSource(TDataSource *Source);
  void RemoveDataSource(TDataSource *Source);
  void UpdateBufferCount();
  void DataEvent(TDataEvent Event, int64_t Info);

protected:
  // Cursor operations of a descendant.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Fetches the next / prior / current record into Buffer; raises when
  // DoCheck and the outcome is grError.
  virtual TGetResult GetRecord(uint8_t *Buffer, TGetMode Mode, bool DoCheck) = 0;
  // Positions the cursor on the record of window buffer Index.
  virtual void InternalSetToRecord(int Index) = 0;
  virtual void InternalGotoBookmark(const TBookmark &Bookmark) = 0;
  virtual TBookmark GetBookmarkData(const uint8_t *Buffer) = 0;
  virtual void InternalRefresh() {}
  // Buffers: their size, and what happens when one is allocated, freed or
  // cleared.
  virtual size_t RecordBufferSize() const = 0;
  virtual void InitRecordBuffer(uint8_t *Buffer) { (void)Buffer; }
  virtual void FreeRecordBuffer(uint8_t *Buffer) { (void)Buffer; }
  virtual void ClearRecordBuffer(uint8_t *Buffer) { (void)Buffer; }
  // Field objects for the columns (called by Open after InternalOpen).
  void AddField(std::unique_ptr<TField> Field) { FFields.push_back(std::move(Field)); }
  void DestroyFields() { FFields.clear(); }
  // The window index the cursor stands on (-1 unknown).
  int CurrentRecord() const { return FCurrentRecord; }
  void CursorPosChanged() { FCurrentRecord = -1; }
  void SetCurrentRecord(int Index);
  void ClearBuffers();
  void CheckActive() const;

private:
  friend class TDataLink;
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void MoveBuffer(int From, int To);
  void SetBufferCount(int Value);
  void AllocateBuffers(int Count);
  void FreeBuffers();
  void SetState(TDataSetState Value);

  TDataSetState FState = dsInactive;
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<TDataSource *> FDataSources;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers; // FBufferCount + 1 (a spare)
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  bool FBOF = true;
  bool FEOF = true;
};

// ============================================================ parameters

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A parameter of an SQL text (":name").
class TParam {
public:
  explicit TParam(std::string AName) : Name(std::move(AName)) {}
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptInput;
  int32_t Size = 0;
  TVariant Value;
  bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }
  void Clear() { Value = std::monostate{}; }
  // Setting a value also sets DataType when it is unknown.
  void SetAsString(const std::string &V);
  void SetAsInteger(int64_t V);
  void SetAsFloat(double V);
  void SetAsBoolean(bool V);
  void SetAsDateTime(TDateTime V, TFieldType AType = ftDateTime);
};

class TParams {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam &Items(int Index) { return *FItems.at(static_cast<size_t>(Index)); }
  const TParam &Items(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  // The parameter named Name (case ignored), or null.
  TParam *FindParam(const std::string &Name) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam &ParamByName(const std::string &Name) const;
  TParam &Add(const std::string &Name);
  void Clear() { FItems.clear(); }
  // Values of same-named parameters of Source are copied over.
  void AssignValues(const TParams &Source);

private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// Finds the parameters of an SQL text: a colon followed by a name, outside
// string literals ('...', "...", with doubled quotes inside), quoted names
// ([...]) and comments (-- to the end of the line, /* */). "::" is a colon
// and starts no parameter. With Params each name is added once, in order of
// appearance. Answers the text with each "::" made a single colon.
std::string VlmParseSQL(const std::string &SQL, TParams *Params);
