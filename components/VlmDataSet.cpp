/*
 * Turns the engine's error results into exceptions and implements a dataset over an engine table
 * handle. Opening finds or creates a database component, creates the table handle, reads the
 * column specifications into FFieldDefsVlm and builds field objects from them. Each record buffer
 * holds the engine's raw record bytes followed by a trailer: a blob-cache slot, a relations slot
 * and record info (sequence number, status byte, record number and deleted mark). GetRecord fills
 * buffers by moving the engine cursor, and GetFieldValue decodes column bytes in place. Memo and
 * blob data are fetched only when a TVlmBlobStream is opened, and are cached per buffer in
 * FBlobInfoList.
 */
#include "components/VlmDataSet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "components/VlmDatabase.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmTableHandles.h"
#include "platform/IcuText.h"

namespace {

// Results for which the session's last error is not consulted.
bool IsPlainResult(int16_t Result) {
  // For these results RaiseVlmError throws a plain EDatabaseError; for any other result it also
  // reads the session's reason and detail.
  switch (Result) {
  case vrcInvalidTableHandle:
  case vrcInternalError:
  case vrcInvalidStatementHandle:
  case vrcInvalidSessionHandle:
  case vrcServerTimeout:
  case vrcNotSupportedRemote:
  case vrcCommunicationError:
  case vrcUnclassifiedError:
    return true;
  default:
    return false;
  }
}

// Number of bytes of the first Chars UTF-8 characters of S.
size_t Utf8Prefix(const std::string &S, size_t From, int64_t Chars) {
  // Advances past one lead byte, then past continuation bytes of the form 10xxxxxx. For "aé" from
  // 0 with Chars 2, the result is 3. It stops at the string's end when fewer characters remain,
  // and returns 0 when Chars is 0 or negative.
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

// Only negative results are errors, so counts and sizes can pass through here. Context is a format
// filled from Args; if formatting fails, the unformatted text is used as it stands.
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
  // Plain results throw at once, without calling VlmSessGetLastError.
  if (IsPlainResult(Result))
    throw EDatabaseError(Context + ": " + text);
  int16_t reason = 0;
  std::string detail;
  // A failed query counts as no reason, so the message falls back to the result text.
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  std::string msg;
  // There are three message shapes. With a reason and a result other than vrcEngineError, the
  // message has context, result text and detail. With vrcEngineError and a reason, it has the
  // detail alone. With no reason, it has the result text alone.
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
  // Keeps the error line up to and including the character at the zero-based position, capped at
  // 255 characters. A pos of 9 keeps 10 characters, and a negative pos keeps none.
  int64_t keep = std::clamp<int64_t>(int64_t{pos} + 1, 0, 255);
  std::string cut = line.substr(0, Utf8Prefix(line, 0, keep));
  int16_t reason = 0;
  std::string detail;
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  // The message has the result text, the expression, a marker line, the cut line and the detail,
  // each on its own CR LF line.
  std::string msg = text + "\r\n" + Expression + "\r\nHinter\r\n" + cut + "\r\n" + detail;
  throw EVelmoraExpressionError(msg, Result, reason, Expression, cut, detail);
}

std::string VlmSqlErrorExcerpt(const std::string &SqlText, int32_t Row, int32_t Col) {
  // Row is 1-based. The loop skips Row-1 line breaks and counts a CR LF pair as one break, so rows
  // 0 and 1 both give the first line.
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
  // Takes Col characters of that row, clipped at the row's end. For "SELECT a\r\nFROM b" with Row
  // 2 and Col 4, the result is "FROM". A Col of 0 or less gives an empty string.
  size_t len = Utf8Prefix(SqlText, start, std::max<int64_t>(Col, 0));
  return SqlText.substr(start, std::min(len, end - start));
}

void RaiseVlmSqlError(int16_t SessHdl, int16_t StmtHdl, const std::string &SqlText) {
  int16_t reason = 0;
  std::string detail;
  if (VlmSessGetLastError(SessHdl, reason, detail) != vrcOk)
    reason = 0;
  int32_t row = 0, col = 0;
  // Without a position both values are 0, which gives an empty excerpt.
  if (VlmStmtGetErrorPos(StmtHdl, row, col) != vrcOk)
    row = col = 0;
  // The result text of vrcSqlError serves as a format that takes the row and the column.
  std::string head = VlmFormat(VlmResultText(vrcSqlError), {row, col});
  std::string msg = head + ": \r\n" + VlmSqlErrorExcerpt(SqlText, row, col) + "\r\n" + detail + ".";
  throw EVelsqlError(msg, vrcSqlError, reason, row, col);
}

// ============================================================ the dataset

namespace {

using namespace VlmDataSet;

// Status byte values for FRecInfoOfs + 4, and option bits of a column spec's Options.
constexpr uint8_t kBfCurrent = 0, kBfBOF = 1, kBfEOF = 2, kBfInserted = 3;
constexpr uint16_t kOptCalculated = 0x01, kOptNullByte = 0x08, kOptNullable = 0x20, kOptRequired = 0x40;
// The code page of 8-bit texts, memos and linked blob names.
constexpr uint16_t kAnsiCodePage = 1250;

// Guards gAutoDatabases. Datasets add to it in OpenDatabase and remove from it in ReleaseDatabase.
std::mutex gAutoDatabasesLock;
// Database components a dataset created for a DatabaseName that named none.
std::vector<std::unique_ptr<TVlmDatabase>> gAutoDatabases;

// Copies bytes instead of dereferencing, because record bytes need not be aligned for T. The value
// is read in the machine's byte order.
template <class T> T Load(const uint8_t *P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// Returns the raw bytes unchanged when the code page decode fails.
std::string DecodeAnsi(std::string_view Bytes) {
  std::u16string w;
  if (!IcuDecode(kAnsiCodePage, Bytes, w))
    return std::string(Bytes);
  return IcuUtf16ToUtf8(w);
}

[[noreturn]] void ReadingDataError(const std::string &Field, const char *Why) {
  throw EDatabaseError("Reading Data: " + Field + ": " + Why);
}

// Writes the first three groups with their bytes reversed, as little-endian numbers, and the last
// two groups in stored order. That gives 32 hex digits, 4 dashes and 2 braces, 38 characters in
// all, which is the Size ReadFieldDefs gives GUID columns.
std::string GuidText(const uint8_t *P) {
  static const char *hex = "0123456789ABCDEF";
  // Data1 (LE 32), Data2 (LE 16), Data3 (LE 16), Data4 (8 bytes)
  const int order[16] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11};
  std::string out = "{";
  for (int o : order) {
    if (o < 0) {
      out += '-';
      continue;
    }
    out += hex[P[o] >> 4];
    out += hex[P[o] & 15];
  }
  // Bytes 12 to 15 finish the last group, with no dash before them.
  for (int i = 12; i < 16; ++i) {
    out += hex[P[i] >> 4];
    out += hex[P[i] & 15];
  }
  return out + "}";
}

// The n-th (from 1) item of a comma-separated list; items may be quoted.
std::string ListItem(const std::string &List, int64_t N) {
  // The loop appends a comma at the end, so the last item returns like the others. Quotes toggle
  // the quoted state and are dropped: for a,"b,c",d with N 2 the result is b,c. An N below 1, an N
  // past the last item and an empty item all give an empty string.
  int64_t k = 1;
  std::string item;
  bool quoted = false;
  for (size_t i = 0; i <= List.size(); ++i) {
    const char c = i < List.size() ? List[i] : ',';
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      if (k == N)
        return item;
      ++k;
      item.clear();
    } else {
      item += c;
    }
  }
  return {};
}

} // namespace

// Codes not listed here come back as dtDate.
VlmDataSet::TVlmDataType VlmDataTypeOfColumn(int ColumnType) {
  switch (ColumnType) {
  case 1:
    return dtString;
  case 2:
    return dtSmallInt;
  case 3:
    return dtFloat;
  case 4:
    return dtByte;
  case 5:
    return dtBoolean;
  case 6:
    return dtDate;
  case 7:
    return dtMemo;
  case 8:
    return dtEnum;
  case 9:
    return dtAutoInc;
  case 10:
    return dtLink;
  case 11:
    return dtBlob;
  case 12:
    return dtRelation;
  case 13:
    return dtTime;
  case 16:
    return dtInteger;
  case 17:
    return dtDateTime;
  case 18:
    return dtWideString;
  case 19:
    return dtWideMemo;
  case 20:
    return dtLargeInt;
  case 21:
    return dtGuid;
  default:
    return dtDate;
  }
}

TFieldType VlmFieldTypeOf(VlmDataSet::TVlmDataType DataType) {
  // The table is indexed by the TVlmDataType value, so its order must follow the enum's values.
  // Any value above dtGuid gives ftUnknown.
  static const TFieldType map[] = {ftUnknown,  ftString,     ftInteger,  ftSmallint, ftFloat,
                                   ftByte,     ftBoolean,    ftDate,     ftMemo,     ftWideString,
                                   ftAutoInc,  ftWideString, ftBlob,     ftTime,     ftWideString,
                                   ftDateTime, ftWideString, ftWideMemo, ftLargeint, ftGuid};
  return DataType <= dtGuid ? map[DataType] : ftUnknown;
}

VlmDataSet::TVlmDataType VlmDataTypeOfFieldType(TFieldType FieldType) {
  // Several field types collapse into one engine type, so converting to a field type and back need
  // not return the start value.
  switch (FieldType) {
  case ftString:
  case ftFixedChar:
    return dtString;
  case ftSmallint:
    return dtSmallInt;
  case ftInteger:
  case ftWord:
    return dtInteger;
  case ftBoolean:
    return dtBoolean;
  case ftFloat:
  case ftCurrency:
  case ftBCD:
    return dtFloat;
  case ftDate:
    return dtDate;
  case ftTime:
    return dtTime;
  case ftDateTime:
    return dtDateTime;
  case ftBytes:
  case ftVarBytes:
  case ftBlob:
  case ftGraphic:
  case ftTypedBinary:
    return dtBlob;
  case ftAutoInc:
    return dtAutoInc;
  case ftMemo:
  case ftFmtMemo:
    return dtMemo;
  case ftWideString:
  case ftFixedWideChar:
    return dtWideString;
  case ftWideMemo:
    return dtWideMemo;
  case ftLargeint:
    return dtLargeInt;
  case ftGuid:
    return dtGuid;
  case ftByte:
    return dtByte;
  default:
    return dtUnknown;
  }
}

// Searches linearly by the column number the engine gave. It returns nullptr when no definition
// has that number.
const TVlmFieldDef *TVlmFieldDefs::ByFieldNo(int FieldNo) const {
  for (const TVlmFieldDef &d : FItems)
    if (d.FInitialFieldNo == FieldNo)
      return &d;
  return nullptr;
}

std::u16string VlmBoundedText(const char16_t *Field, size_t N) {
  // The array may lack a terminator, so the scan stops at the first zero or after N units.
  size_t n = 0;
  while (n < N && Field[n] != u'\0')
    ++n;
  return std::u16string(Field, n);
}

TVlmDataSet::TVlmDataSet() = default;

// A destructor must not throw, so any close failure is dropped.
TVlmDataSet::~TVlmDataSet() {
  try {
    Close();
  } catch (...) {
    // a destructor reports nothing; the handle is gone with the session
  }
}

void TVlmDataSet::SetDatabaseName(const std::string &Value) {
  // The database can change only while the dataset is closed.
  if (Active())
    throw EDatabaseError("Cannot perform this operation on an open dataset");
  FDatabaseName = Value;
}

// Returns 0 when no database is attached. Error helpers then query session 0.
int16_t TVlmDataSet::SessionHdl() const { return FDatabase ? FDatabase->Handle() : int16_t{0}; }

void TVlmDataSet::OpenDatabase() {
  // If no database component has this name, one is created with the name also as its location, and
  // gAutoDatabases owns it.
  if (!FDatabase) {
    FDatabase = TVlmDatabase::FindDatabase(FDatabaseName);
    if (!FDatabase) {
      auto db = std::make_unique<TVlmDatabase>();
      db->SetDatabaseName(FDatabaseName);
      db->SetLocation(FDatabaseName);
      FDatabase = db.get();
      std::lock_guard<std::mutex> lock(gAutoDatabasesLock);
      gAutoDatabases.push_back(std::move(db));
    }
  }
  // Connects on every open, whether the database was found or created.
  FDatabase->SetConnected(true);
}

void TVlmDataSet::ReleaseDatabase() {
  // FDatabase is cleared first, so SessionHdl gives 0 from here on.
  TVlmDatabase *db = FDatabase;
  FDatabase = nullptr;
  if (!db)
    return;
  db->UnregisterClient(this);
  // Other datasets still use this database, so it stays.
  if (db->DataSetCount() > 0)
    return;
  // gone takes ownership out of the list and destroys the database after the lock is released. A
  // database that is not in gAutoDatabases is not destroyed here.
  std::unique_ptr<TVlmDatabase> gone;
  {
    std::lock_guard<std::mutex> lock(gAutoDatabasesLock);
    for (auto it = gAutoDatabases.begin(); it != gAutoDatabases.end(); ++it)
      if (it->get() == db) {
        gone = std::move(*it);
        gAutoDatabases.erase(it);
        break;
      }
  }
  // an automatic database ends with its last dataset
}

void TVlmDataSet::ReadFieldDefs() {
  // Needs FTableHdl and FRecordSize already set, because the bounds check at the end compares each
  // column with FRecordSize.
  FFieldDefsVlm.Clear();
  const int16_t count = VlmTableGetNumFields(FTableHdl);
  CheckVlmResult(count, SessionHdl(), "Reading field definitions");
  auto spec = std::make_unique<TVlmFieldSpec>();
  // Columns are numbered from 1. FInitialFieldNo keeps that number, and fields and ByFieldNo find
  // their definition through it.
  for (int16_t no = 1; no <= count; ++no) {
    CheckVlmResult(VlmTableGetFieldSpec(FTableHdl, no, *spec), SessionHdl(), "Reading field definitions");
    TVlmFieldDef &d = FFieldDefsVlm.Add();
    d.Name = IcuUtf16ToUtf8(VlmBoundedText(spec->Name, std::size(spec->Name)));
    d.FColumnType = spec->FldType;
    d.DataTypeVlm = VlmDataTypeOfColumn(spec->FldType);
    d.FInitialFieldNo = no;
    d.FOptions = spec->Options;
    d.Calculated = (spec->Options & kOptCalculated) != 0;
    d.ReadOnly = d.Calculated;
    // Auto-increment columns are required when the Required bit is set. Every other column is
    // required when the Nullable bit is clear.
    d.Required = d.DataTypeVlm == dtAutoInc ? (spec->Options & kOptRequired) != 0
                                            : (spec->Options & kOptNullable) == 0;
    d.FBufPosition = spec->InternalPosition;
    d.FBufSize = spec->InternalSize;
    const std::string select =
        IcuUtf16ToUtf8(VlmBoundedText(spec->SelectOrLink, std::size(spec->SelectOrLink)));
    switch (d.DataTypeVlm) {
    case dtString:
    case dtWideString:
      // For text columns Size is the character limit. GetFieldValue uses it to choose the width of
      // the length prefix.
      d.Size = spec->Param;
      d.Specification = select;
      break;
    case dtFloat:
    case dtTime:
      d.Precision = spec->Param;
      break;
    case dtEnum:
      d.Specification = select;
      // Enum texts are shown as at most 40 UTF-16 units, matching the cut in GetFieldValue.
      d.Size = 40;
      break;
    case dtAutoInc: {
      // Joins the list items with semicolons: a,"b,c" becomes a;b,c. Joining stops at the first
      // empty item.
      std::string joined;
      for (int64_t k = 1;; ++k) {
        const std::string item = ListItem(select, k);
        if (item.empty())
          break;
        joined += (joined.empty() ? "" : ";") + item;
      }
      d.Specification = joined;
      d.ReadOnly = true;
      break;
    }
    case dtLink:
      d.Size = 255;
      d.Specification = select;
      break;
    case dtRelation:
      d.Size = 8192;
      d.Specification = select;
      break;
    case dtGuid:
      d.Size = 38;
      break;
    default:
      break;
    }
    d.CalcExpression = IcuUtf16ToUtf8(VlmBoundedText(spec->RangeOrFormula, std::size(spec->RangeOrFormula)));
    // Keeps every column inside the record bytes so GetFieldValue never reads past them. With
    // FRecordSize 100, a column at 96 with size 8 ends at 104 and throws.
    if (d.FBufSize < 0 || d.FBufPosition < 0 || d.FBufPosition + d.FBufSize > FRecordSize)
      throw EDatabaseError("Reading field definitions: column " + d.Name + " lies outside the record");
  }
}

void TVlmDataSet::CreateFields() {
  // Fields are rebuilt from FFieldDefsVlm, and their FieldNo is the engine column number.
  DestroyFields();
  for (int i = 0; i < FFieldDefsVlm.Count(); ++i) {
    const TVlmFieldDef &d = FFieldDefsVlm.Items(i);
    const TFieldType type = VlmFieldTypeOf(d.DataTypeVlm);
    std::unique_ptr<TField> f;
    switch (type) {
    case ftUnknown:
      // Types with no field class get no field, so the dataset shows fewer fields than the table
      // has columns.
      continue;
    case ftString:
    // GUID columns become text fields holding the 38-character form from GuidText.
    case ftGuid:
      f = std::make_unique<TVlmStringField>(*this, d.Name, type, d.Size, d.FInitialFieldNo);
      break;
    case ftWideString:
      f = std::make_unique<TVlmWideStringField>(*this, d.Name, type, d.Size, d.FInitialFieldNo);
      break;
    case ftLargeint:
      f = std::make_unique<TVlmLargeIntField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    case ftBlob:
      f = std::make_unique<TVlmBlobField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    case ftMemo:
    case ftWideMemo:
      f = std::make_unique<TBlobField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    case ftFloat:
      f = std::make_unique<TFloatField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    case ftBoolean:
      f = std::make_unique<TBooleanField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      f = std::make_unique<TDateTimeField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    // ftInteger, ftSmallint, ftByte and ftAutoInc all arrive here.
    default:
      f = std::make_unique<TIntegerField>(*this, d.Name, type, 0, d.FInitialFieldNo);
      break;
    }
    // FCanModify is set in InternalOpen before CreateFields runs. If the table can't be modified,
    // every field is read-only.
    f->ReadOnly = d.ReadOnly || !FCanModify;
    f->Required = d.Required;
    f->Calculated = d.Calculated;
    AddField(std::move(f));
  }
}

void TVlmDataSet::InternalOpen() {
  OpenDatabase();
  try {
    FTableHdl = CreateHandle();
    FCanModify = VlmTableCanModify(FTableHdl) > 0;
    FSequenced = VlmTableIsSequenced(FTableHdl) > 0;
    // The lambda captures this and passes each reported deletion to RecordDeleted, which renumbers
    // the window's buffers.
    CheckVlmResult(
        VlmTableSetChangeCallback(FTableHdl, [this](int16_t, int16_t, int32_t Deleted,
                                                    int32_t Moved) { RecordDeleted(Deleted, Moved); }),
        SessionHdl(), "Opening dataset");
    FDatabase->RegisterClient(this);
    // Stored as FTableLevel. GetFieldValue uses it to tell whether a column's null byte comes
    // first or last.
    const int16_t level = VlmTableGetRltnVersion(FTableHdl);
    CheckVlmResult(level, SessionHdl(), "Opening dataset");
    FTableLevel = level;
    const int32_t size = VlmTableGetRecSize(FTableHdl);
    CheckVlmResult(size, SessionHdl(), "Opening dataset");
    // Keeps the trailer offsets within uint16_t. The largest allowed size, 65503, puts FRecInfoOfs
    // at 65511 and makes the buffer 65527 bytes.
    if (size > 65535 - 32)
      throw EDatabaseError("Opening dataset: the record is too large");
    FRecordSize = static_cast<uint16_t>(size);
    ReadFieldDefs();
    CreateFields();
    // The trailer follows the record. With FRecordSize 100, the blob slot sits at 100, the
    // relations slot at 104 and the record info at 108, and the buffer is 124 bytes.
    FBlobCacheOfs = FRecordSize;
    FRelationsOfs = static_cast<uint16_t>(FBlobCacheOfs + 4);
    FRecInfoOfs = static_cast<uint16_t>(FRelationsOfs + 4);
    FRecBufSize = static_cast<size_t>(FRecInfoOfs) + 16;
    // Starts with 100 free blob-cache slots; BlobBytes adds more in blocks of 100.
    FBlobInfoList.assign(100, std::nullopt);
    // A filter set while the dataset was closed is sent now.
    if (FFiltered && !FFilterText.empty())
      SendFilter();
    FOutOfTableState = ootBOT;
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TVlmDataSet::InternalClose() {
  FBlobInfoList.clear();
  // The handle is zeroed before it is deleted, so a repeated close skips it. The delete result is
  // ignored.
  const int16_t h = FTableHdl;
  FTableHdl = 0;
  if (h > 0)
    (void)VlmTableDelete(h);
  FFieldDefsVlm.Clear();
  // The database is released after the table handle that belongs to its session.
  ReleaseDatabase();
}

void TVlmDataSet::SendFilter() {
  // Sets the filter text, then activates it. Both steps throw on a negative result.
  CheckVlmResult(VlmTableSetSQLFilter(FTableHdl, FFilterText, 1, true), SessionHdl(), "Setting filter");
  CheckVlmResult(VlmTableActivateFilter(FTableHdl, true), SessionHdl(), "Setting filter");
}

void TVlmDataSet::SetFilter(const std::string &Value) {
  if (Value == FFilterText)
    return;
  FFilterText = Value;
  // While the dataset is closed or unfiltered the text is only stored; InternalOpen or SetFiltered
  // sends it later.
  if (Active() && FFiltered) {
    CheckVlmResult(VlmTableActivateFilter(FTableHdl, false), SessionHdl(), "Setting filter");
    if (!FFilterText.empty())
      SendFilter();
    else
      CheckVlmResult(VlmTableSetSQLFilter(FTableHdl, "", 1, true), SessionHdl(), "Setting filter");
    // Moves to the first row that the new filter lets through.
    First();
  }
}

void TVlmDataSet::SetFiltered(bool Value) {
  if (Value == FFiltered)
    return;
  FFiltered = Value;
  if (!Active())
    return;
  // Turning the filter on with empty text sends nothing. Turning it off only deactivates it.
  if (Value && !FFilterText.empty())
    SendFilter();
  else if (!Value)
    CheckVlmResult(VlmTableActivateFilter(FTableHdl, false), SessionHdl(), "Setting filter");
  First();
}

// ------------------------------------------------------------ buffers

int32_t TVlmDataSet::BufRecNo(const uint8_t *Buffer) const { return Load<int32_t>(Buffer + FRecInfoOfs + 5); }
// Record info layout: sequence number at +0, status byte at +4, record number at +5, deleted mark
// at +9. A sequence number of 0 means not yet computed.
int32_t TVlmDataSet::BufSeqNo(const uint8_t *Buffer) const { return Load<int32_t>(Buffer + FRecInfoOfs); }
void TVlmDataSet::SetBufSeqNo(uint8_t *Buffer, int32_t Value) {
  std::memcpy(Buffer + FRecInfoOfs, &Value, 4);
}

// Sets -1 in the blob-cache slot, the relations slot, the sequence number and the record number. A
// -1 blob slot means no cache entry.
void TVlmDataSet::InitRecordBuffer(uint8_t *Buffer) {
  const int32_t none = -1;
  std::memcpy(Buffer + FBlobCacheOfs, &none, 4);
  std::memcpy(Buffer + FRelationsOfs, &none, 4);
  std::memcpy(Buffer + FRecInfoOfs, &none, 4);
  std::memcpy(Buffer + FRecInfoOfs + 5, &none, 4);
}

void TVlmDataSet::DropBlobCache(uint8_t *Buffer) {
  // Frees this buffer's cache slot and ignores -1 or out-of-range values. A refilled or freed
  // buffer therefore keeps no other record's blob bytes.
  const int32_t slot = Load<int32_t>(Buffer + FBlobCacheOfs);
  if (slot >= 0 && slot < static_cast<int32_t>(FBlobInfoList.size()))
    FBlobInfoList[static_cast<size_t>(slot)].reset();
  const int32_t none = -1;
  std::memcpy(Buffer + FBlobCacheOfs, &none, 4);
}

void TVlmDataSet::FreeRecordBuffer(uint8_t *Buffer) { DropBlobCache(Buffer); }

void TVlmDataSet::ClearRecordBuffer(uint8_t *Buffer) {
  DropBlobCache(Buffer);
  // Only the record's own bytes are zeroed. The trailer's int32 slots are reset to -1 by
  // InitRecordBuffer.
  std::memset(Buffer, 0, FRecordSize);
  InitRecordBuffer(Buffer);
}

TGetResult TVlmDataSet::GetRecord(uint8_t *Buffer, TGetMode Mode, bool DoCheck) {
  int16_t r = 0;
  TGetResult result = grOK;
  switch (Mode) {
  case gmCurrent:
    // A move by 0 checks the current position. With no current record, the out-of-table state
    // chooses between BOF and EOF.
    r = VlmTableMoveBy(FTableHdl, 0);
    if (r == vrcRecordDoesNotExist)
      result = FOutOfTableState == ootBOT ? grBOF : grEOF;
    break;
  case gmNext:
    // Next from before the first record means the first record. Prior from after the last record
    // means the last record.
    r = FOutOfTableState == ootBOT ? VlmTableFirst(FTableHdl) : VlmTableMoveBy(FTableHdl, 1);
    if (r == vrcRecordDoesNotExist)
      result = grEOF;
    break;
  case gmPrior:
    r = FOutOfTableState == ootEOT ? VlmTableLast(FTableHdl) : VlmTableMoveBy(FTableHdl, -1);
    if (r == vrcRecordDoesNotExist)
      result = grBOF;
    break;
  }
  // Any other negative result is an error, and it is raised only when DoCheck is set.
  if (r < 0 && r != vrcRecordDoesNotExist)
    result = grError;
  if (result == grOK) {
    // The cursor now stands on a record, so the out-of-table state is cleared before the fetch.
    FOutOfTableState = ootNone;
    DropBlobCache(Buffer);
    CheckVlmResult(VlmTableGetRecord(FTableHdl, Buffer, FRecordSize), SessionHdl(), "Fetching records");
    const int32_t recNo = VlmTableGetRecNo(FTableHdl);
    // A sequence number of 0 marks the buffer as not yet numbered, and RecNo fills it on demand. A
    // record number of 0 makes the status inserted.
    const int32_t seq = 0;
    std::memcpy(Buffer + FRecInfoOfs, &seq, 4);
    Buffer[FRecInfoOfs + 4] = recNo != 0 ? kBfCurrent : kBfInserted;
    std::memcpy(Buffer + FRecInfoOfs + 5, &recNo, 4);
    Buffer[FRecInfoOfs + 9] = 0;
    return grOK;
  }
  ClearRecordBuffer(Buffer);
  if (result == grError && DoCheck)
    RaiseVlmError(SessionHdl(), "Fetching record", r);
  return result;
}

// InternalFirst and InternalLast only mark the position. The next GetRecord with gmNext or gmPrior
// makes the engine move.
void TVlmDataSet::InternalFirst() { FOutOfTableState = ootBOT; }

void TVlmDataSet::InternalLast() { FOutOfTableState = ootEOT; }

void TVlmDataSet::InternalSetToRecord(int Index) {
  const uint8_t *buffer = Buffer(Index);
  const int32_t target = BufRecNo(buffer);
  // The engine already stands on the target record, so nothing moves.
  if (VlmTableGetRecNo(FTableHdl) == target && target > 0) {
    FOutOfTableState = ootNone;
    return;
  }
  // a step from the record the cursor stands on keeps the walk's sequence
  // numbers known; an absolute jump does not
  const int current = CurrentRecord();
  if (current >= 0 && current < WindowCount() && current != Index &&
      VlmTableGetRecNo(FTableHdl) == BufRecNo(Buffer(current)) &&
      VlmTableMoveBy(FTableHdl, Index - current) == 0 && VlmTableGetRecNo(FTableHdl) == target) {
    FOutOfTableState = ootNone;
    return;
  }
  // Falls back to an absolute jump. A result of 0 or less leaves the dataset after its last
  // record.
  const int32_t r = VlmTableSetRecNo(FTableHdl, target);
  FOutOfTableState = r > 0 ? ootNone : ootEOT;
}

TDataSet::TBookmark TVlmDataSet::GetBookmarkData(const uint8_t *Buffer) {
  // A bookmark is the 4-byte record number from the buffer's record info.
  TBookmark b(4);
  std::memcpy(b.data(), Buffer + FRecInfoOfs + 5, 4);
  return b;
}

void TVlmDataSet::InternalGotoBookmark(const TBookmark &Bookmark) {
  // Bookmarks of another size come from elsewhere and are refused before any engine call.
  if (Bookmark.size() != 4)
    throw EDatabaseError("Going to bookmark: not a bookmark of this dataset");
  const int32_t r = VlmTableSetRecNo(FTableHdl, Load<int32_t>(Bookmark.data()));
  CheckVlmResult(r, SessionHdl(), "Going to bookmark");
  FOutOfTableState = ootNone;
  CursorPosChanged();
}

bool TVlmDataSet::BookmarkValid(const TBookmark &Bookmark) {
  // Checks only the size, the open state and a record number of 1 or more. The engine is not asked
  // whether the record still exists.
  if (Bookmark.size() != 4 || !Active())
    return false;
  const int32_t recNo = Load<int32_t>(Bookmark.data());
  return recNo >= 1;
}

int TVlmDataSet::CompareBookmarks(const TBookmark &A, const TBookmark &B) {
  // Bookmarks of another size go to the base class. The engine answers -1, 0 or 1, and smaller
  // values are errors.
  if (A.size() != 4 || B.size() != 4)
    return TDataSet::CompareBookmarks(A, B);
  const int16_t r = VlmTableCompareBookmarks(FTableHdl, Load<int32_t>(A.data()), Load<int32_t>(B.data()));
  if (r < -1)
    RaiseVlmError(SessionHdl(), "Comparing bookmarks", r);
  return r;
}

void TVlmDataSet::InternalRefresh() {
  const int16_t r = VlmTableRefresh(FTableHdl, true);
  CheckVlmResult(r, SessionHdl(), "Refreshing dataset");
  // FSequenced is read again after the refresh, because RecNo and SetRecNo branch on it.
  FSequenced = VlmTableIsSequenced(FTableHdl) > 0;
}

int32_t TVlmDataSet::RecordCount() {
  CheckActive();
  // Passes the engine's row count through without an error check.
  return VlmTableGetRowCount(FTableHdl);
}

int32_t TVlmDataSet::RecNo() {
  CheckActive();
  uint8_t *active = ActiveBuffer();
  if (!active)
    return 0;
  // Numbers the whole window at once. With the active buffer at 2 and engine sequence number 10,
  // buffers 0 to 3 get 8, 9, 10 and 11. Without sequence numbers, each buffer uses its record
  // number.
  if (BufSeqNo(active) == 0) {
    int32_t seq = -1;
    if (FSequenced) {
      // Moves the engine cursor to the active buffer's record so the sequence number belongs to
      // it.
      SetCurrentRecord(ActiveRecord());
      seq = VlmTableGetSeqNo(FTableHdl);
    }
    for (int i = 0; i < WindowCount(); ++i) {
      uint8_t *b = Buffer(i);
      SetBufSeqNo(b, seq > 0 ? seq + (i - ActiveRecord()) : BufRecNo(b));
    }
  }
  const int32_t seq = BufSeqNo(active);
  // Stored numbers of 0 or less, such as the -1 of a cleared buffer, give 0.
  return seq > 0 ? seq : 0;
}

void TVlmDataSet::SetRecNo(int32_t Value) {
  CheckActive();
  // With sequence numbers, Value is a position, and the engine reports the position it reached; a
  // different number means no such row. Otherwise Value is a record number.
  if (FSequenced) {
    const int32_t r = VlmTableSetSeqNo(FTableHdl, Value);
    if (r < 0)
      RaiseVlmError(SessionHdl(), VlmFormat("Setting to record number %d", {Value}), static_cast<int16_t>(r));
    if (r != Value)
      throw EDatabaseError(VlmFormat("Record %d not found", {Value}));
  } else {
    CheckVlmResult(VlmTableSetRecNo(FTableHdl, Value), SessionHdl(), "Setting to record number %d", {Value});
  }
  FOutOfTableState = ootNone;
  CursorPosChanged();
  // Resync refills the window around the new record.
  Resync(rmCenter);
}

void TVlmDataSet::RecordDeleted(int32_t DeletedRecNo, int32_t MovedRecNo) {
  // Runs from the engine's change callback. Buffers of the deleted record get the deleted mark at
  // +9. A record moved into the deleted one's number takes that number, and also takes it as its
  // sequence number when the table has none.
  for (int i = 0; i < WindowCount(); ++i) {
    uint8_t *b = Buffer(i);
    const int32_t rec = BufRecNo(b);
    if (rec == DeletedRecNo) {
      b[FRecInfoOfs + 9] = 1;
    } else if (MovedRecNo > 0 && rec == MovedRecNo) {
      std::memcpy(b + FRecInfoOfs + 5, &DeletedRecNo, 4);
      if (!FSequenced)
        SetBufSeqNo(b, DeletedRecNo);
    }
  }
}

// ------------------------------------------------------------ field values

bool TVlmDataSet::GetFieldValue(const TField &Field, TFieldValue &Value) {
  // Decodes the active buffer's bytes for the field's column. A false result means null or no
  // value.
  uint8_t *buffer = ActiveBuffer();
  const TVlmFieldDef *def = FFieldDefsVlm.ByFieldNo(Field.FieldNo());
  if (!buffer || !def)
    return false;
  const uint8_t *p = buffer + def->FBufPosition;
  int32_t size = def->FBufSize;
  // A null-byte column keeps a flag byte that is zero for null. From level 6 the flag is the first
  // byte, before that the last. Either way the value has one byte less.
  if (def->FOptions & kOptNullByte) {
    if (size < 1)
      ReadingDataError(def->Name, "no room for the null byte");
    if (FTableLevel >= 6) {
      if (p[0] == 0)
        return false;
      ++p;
    } else if (p[size - 1] == 0) {
      return false;
    }
    --size;
  }
  // Throws instead of reading beyond the column when its stored size is too small for its type.
  auto need = [&](int32_t Bytes) {
    if (size < Bytes)
      ReadingDataError(def->Name, "the column is smaller than its value");
  };
  switch (def->DataTypeVlm) {
  case dtString: {
    const int32_t max = std::max(def->Size, 0);
    // The width of the length prefix follows the column's limit. Size 40 uses 1 byte, Size 300
    // uses 2 and Size 70000 uses 4.
    const int32_t prefix = max < 256 ? 1 : (max <= 65535 ? 2 : 4);
    need(prefix);
    uint32_t len = prefix == 1 ? p[0] : prefix == 2 ? Load<uint16_t>(p) : Load<uint32_t>(p);
    // a stored length is bounded by the column and by its bytes
    len = std::min<uint32_t>({len, static_cast<uint32_t>(max), static_cast<uint32_t>(size - prefix)});
    Value.Bytes = DecodeAnsi(std::string_view(reinterpret_cast<const char *>(p + prefix), len));
    return true;
  }
  case dtWideString: {
    const int32_t max = std::max(def->Size, 0);
    const int32_t prefix = max <= 65535 ? 2 : 4;
    need(prefix);
    uint32_t len = prefix == 2 ? Load<uint16_t>(p) : Load<uint32_t>(p);
    // The length counts UTF-16 units and is bounded by the limit and by the bytes left. With 20
    // bytes after the prefix, at most 10 units are read.
    len = std::min<uint32_t>({len, static_cast<uint32_t>(max), static_cast<uint32_t>((size - prefix) / 2)});
    Value.Wide.resize(len);
    if (len > 0)
      std::memcpy(Value.Wide.data(), p + prefix, len * 2);
    return true;
  }
  case dtSmallInt:
    need(2);
    Value.Int = Load<int16_t>(p);
    return true;
  case dtByte:
  case dtEnum:
    need(1);
    if (def->DataTypeVlm == dtEnum) {
      // A stored 0 is an empty enum. Value n picks the n-th item of the column's specification
      // list, cut to 40 units.
      if (p[0] == 0) {
        Value.Wide.clear();
      } else {
        std::u16string w = IcuUtf8ToUtf16(ListItem(def->Specification, p[0]));
        if (w.size() > 40)
          w.resize(40);
        Value.Wide = w;
      }
      return true;
    }
    Value.Int = p[0];
    return true;
  case dtBoolean:
    need(1);
    Value.Int = p[0] != 0;
    return true;
  case dtInteger:
  case dtAutoInc:
    need(4);
    Value.Int = Load<int32_t>(p);
    return true;
  case dtLargeInt:
    need(8);
    Value.Int = Load<int64_t>(p);
    return true;
  case dtFloat:
    need(8);
    Value.Float = Load<double>(p);
    return true;
  case dtDate: {
    need(4);
    const int32_t packed = Load<int32_t>(p);
    // The date is packed as year*512 + month*32 + day, so 2020-03-15 is 1034351. A value of 0 or
    // less is null.
    if (packed <= 0)
      return false;
    const int y = packed / 512, m = packed / 32 % 16, d = packed % 32;
    Value.Float = VlmDaysOfDate(y, m, d);
    return true;
  }
  case dtTime: {
    int32_t ms = 0;
    // Four bytes hold milliseconds. Two bytes hold minutes, so 90 becomes 5400000 ms.
    if (size >= 4) {
      ms = Load<int32_t>(p);
    } else {
      need(2);
      ms = Load<int16_t>(p) * 60000;
    }
    Value.Float = VlmEncodeDateTime(0, ms).Value;
    return true;
  }
  case dtDateTime: {
    need(8);
    const int32_t packed = Load<int32_t>(p), ms = Load<int32_t>(p + 4);
    // The value is null only when both the date and the time are 0 or less. A time with date 0
    // counts as a value. A negative combined value reads as null with Value set to 0.
    if (packed <= 0 && ms <= 0)
      return false;
    const int y = packed / 512, m = packed / 32 % 16, d = packed % 32;
    const TDateTime dt = VlmEncodeDateTime(packed > 0 ? VlmDaysOfDate(y, m, d) : 0, ms);
    if (dt.Value < 0) {
      Value.Float = 0;
      return false;
    }
    Value.Float = dt.Value;
    return true;
  }
  case dtGuid:
    need(16);
    Value.Bytes = GuidText(p);
    return true;
  case dtLink: {
    need(4);
    // An id of 0 or less is null. Otherwise both the id and the text "(id)" are set.
    const int32_t id = Load<int32_t>(p);
    if (id <= 0)
      return false;
    Value.Int = id;
    Value.Wide = u"(" + IcuUtf8ToUtf16(std::to_string(id)) + u")";
    return true;
  }
  case dtMemo:
  case dtBlob:
  case dtWideMemo: {
    // A non-zero 4-byte reference means data exists. CreateBlobStream fetches it.
    need(4);
    // only the reference: the data comes through a blob stream
    return Load<int32_t>(p) != 0;
  }
  default:
    return false;
  }
}

// ------------------------------------------------------------ memo and blob data

std::string TVlmDataSet::DatabaseDirectory() const {
  // Single-file databases keep linked files beside the database file, so its parent directory is
  // used. Other types use the location itself. The result is empty when no database is attached.
  if (!FDatabase)
    return {};
  const std::filesystem::path location(FDatabase->Location());
  return (FDatabase->DatabaseType() == dbtSingleFile ? location.parent_path() : location).string();
}

void TVlmDataSet::ReadLinkedFile(std::string &Bytes) {
  // header (2), name length L (2), L bytes of name
  if (Bytes.size() < 4)
    throw EDatabaseError("Reading blob: the linked blob has no name");
  // The name length sits at +2. A length of 8 needs at least 12 bytes, with the name at bytes 4 to
  // 11.
  const uint16_t len = Load<uint16_t>(reinterpret_cast<const uint8_t *>(Bytes.data()) + 2);
  if (4u + len > Bytes.size())
    throw EDatabaseError("Reading blob: the linked blob's name is longer than its stored bytes");
  namespace fs = std::filesystem;
  const std::string name = DecodeAnsi(std::string_view(Bytes).substr(4, len));
  // weakly_canonical resolves dot segments and the links of existing parts, so the prefix test
  // compares resolved paths.
  const fs::path dir = fs::weakly_canonical(fs::path(DatabaseDirectory()));
  const fs::path file = fs::weakly_canonical(dir / fs::path(name));
  // a linked file lies inside the database's directory
  const auto [dirEnd, fileIt] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  // Every component of dir must begin file. An empty name resolves to dir itself and is refused.
  if (dirEnd != dir.end() || name.empty())
    throw EDatabaseError("Reading blob: the linked blob file \"" + name +
                         "\" lies outside the database directory");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    throw EDatabaseError(VlmFormat("Linked blob file \"%s\" does not exist.", {file.string()}));
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof())
    throw EDatabaseError(VlmFormat("Linked blob file \"%s\" does not exist.", {file.string()}));
  // The file content follows the header and the name, so TVlmBlobStream starts reading at 4 + len.
  Bytes += content;
}

std::string TVlmDataSet::FetchBlob(const uint8_t *Buffer, const TVlmFieldDef &Def) {
  // Counts each engine fetch; cache hits in BlobBytes don't reach here.
  ++FBlobFetches;
  const int16_t sess = SessionHdl();
  const int32_t target = BufRecNo(Buffer);
  const int32_t former = VlmTableGetRecNo(FTableHdl);
  // The engine reads blobs of its current record, so the cursor first moves to the buffer's
  // record.
  if (former != target)
    CheckVlmResult(VlmTableSetRecNo(FTableHdl, target), sess, "Reading blob");
  // TBack moves the cursor back on every exit, thrown exceptions included, so the engine position
  // the dataset relies on is kept.
  struct TBack {
    int16_t Hdl;
    int32_t Former, Target;
    ~TBack() {
      if (Former != Target)
        (void)VlmTableSetRecNo(Hdl, Former);
    }
  } back{FTableHdl, former, target};
  int16_t blobType = 0;
  // Returns the blob's byte count and its type, and a negative count on error. A count of 0 gives
  // an empty string.
  const int32_t size = VlmTableInitGetBlob(FTableHdl, Def.FInitialFieldNo, -1, blobType);
  CheckVlmResult(size, sess, "Reading blob");
  if (size == 0)
    return {};
  const bool isBlob = Def.DataTypeVlm == dtBlob;
  // Blobs get 2 leading bytes holding their type, which TVlmBlobStream decodes. Memos carry no
  // header.
  std::string bytes(static_cast<size_t>(size) + (isBlob ? 2 : 0), '\0');
  if (isBlob) {
    const uint16_t h = static_cast<uint16_t>(blobType);
    std::memcpy(bytes.data(), &h, 2);
  }
  const int32_t got = VlmTablePerformGetBlob(FTableHdl, bytes.data() + (isBlob ? 2 : 0), size);
  // A short read with a non-negative count is reported as vrcTableReadError.
  if (got != size)
    RaiseVlmError(sess, isBlob ? "Reading blob" : "Reading memo",
                  got < 0 ? static_cast<int16_t>(got) : int16_t{vrcTableReadError});
  // When the type's low bit is set, the stored bytes name a file whose content is appended.
  if (isBlob && (static_cast<uint16_t>(blobType) & 1) != 0)
    ReadLinkedFile(bytes);
  return bytes;
}

const std::string &TVlmDataSet::BlobBytes(uint8_t *Buffer, const TVlmFieldDef &Def) {
  int32_t slot = Load<int32_t>(Buffer + FBlobCacheOfs);
  // If the buffer has no valid slot, the first free slot is taken, or the list grows by 100. The
  // slot number is stored in the buffer's trailer.
  if (slot < 0 || slot >= static_cast<int32_t>(FBlobInfoList.size()) ||
      !FBlobInfoList[static_cast<size_t>(slot)]) {
    slot = -1;
    for (size_t i = 0; i < FBlobInfoList.size(); ++i)
      if (!FBlobInfoList[i]) {
        slot = static_cast<int32_t>(i);
        break;
      }
    if (slot < 0) {
      slot = static_cast<int32_t>(FBlobInfoList.size());
      FBlobInfoList.resize(FBlobInfoList.size() + 100);
    }
    FBlobInfoList[static_cast<size_t>(slot)].emplace();
    std::memcpy(Buffer + FBlobCacheOfs, &slot, 4);
  }
  TBlobSlot &entries = *FBlobInfoList[static_cast<size_t>(slot)];
  // Entries are keyed by the column's buffer position. A fetched entry is reused, so reopening a
  // stream on the same buffer makes no engine call.
  for (auto &[pos, entry] : entries)
    if (pos == Def.FBufPosition && entry.Fetched)
      return entry.Bytes;
  std::string bytes = FetchBlob(Buffer, Def);
  entries.emplace_back(Def.FBufPosition, TBlobEntry{std::move(bytes), true, false});
  return entries.back().second.Bytes;
}

std::unique_ptr<TStream> TVlmDataSet::CreateBlobStream(const TField &Field, bool ForWriting) {
  return std::make_unique<TVlmBlobStream>(*this, Field, ForWriting);
}

// ------------------------------------------------------------ blob stream

TVlmBlobStream::TVlmBlobStream(TVlmDataSet &ADataSet, const TField &AField, bool ForWriting)
    : FDataSet(&ADataSet), FField(&AField) {
  // Writing always fails. Outside edit or insert mode the error names the state, otherwise it says
  // the field can't be modified.
  if (ForWriting) {
    if (ADataSet.State() != dsEdit && ADataSet.State() != dsInsert)
      throw EDatabaseError("Dataset not in edit or insert mode");
    throw EDatabaseError("Field '" + AField.FieldName() + "' cannot be modified");
  }
  uint8_t *buffer = ADataSet.ActiveBuffer();
  const TVlmFieldDef *def = ADataSet.FFieldDefsVlm.ByFieldNo(AField.FieldNo());
  if (!buffer || !def)
    return;
  TFieldValue v;
  if (!ADataSet.GetFieldValue(AField, v))
    return; // a null reference: an empty stream, no engine call
  FBytes = ADataSet.BlobBytes(buffer, *def);
  // The header decides the format and where the data starts. h 0 gives format 0, embedded, start
  // 2. h 1 gives format 1, linked, start 4 plus the name length. h 3 gives format 2, linked. The
  // format is capped at tbfPNG.
  if (def->DataTypeVlm == dtBlob && FBytes.size() >= 2) {
    const uint16_t h = Load<uint16_t>(reinterpret_cast<const uint8_t *>(FBytes.data()));
    FFormat = static_cast<TVlmBlobFormat>(std::min<int>((h + 1) / 2, tbfPNG));
    FEmbedded = (h + 1) % 2 == 1;
    if (FEmbedded) {
      FStartPos = 2;
    } else {
      const uint16_t len = FBytes.size() >= 4
                               ? Load<uint16_t>(reinterpret_cast<const uint8_t *>(FBytes.data()) + 2)
                               : uint16_t{0};
      // A linked blob's name must fit in the fetched bytes before the start is set past it.
      if (FBytes.size() < 4 || 4u + len > FBytes.size())
        throw EDatabaseError("Reading blob: the linked blob's name is longer than its stored bytes");
      FStartPos = 4 + len;
    }
  } else if (def->DataTypeVlm == dtBlob) {
    FBytes.clear(); // shorter than its header: empty
  }
  FPosition = FStartPos;
}

int32_t TVlmBlobStream::Read(void *Buffer, int32_t Count) {
  // A null buffer reads nothing. Otherwise Count is clamped to the bytes left, and a negative
  // Count reads 0.
  if (!Buffer)
    return 0;
  const int64_t left = static_cast<int64_t>(FBytes.size()) - FPosition;
  const auto n = static_cast<int32_t>(std::clamp<int64_t>(Count, 0, std::max<int64_t>(left, 0)));
  if (n > 0)
    std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TVlmBlobStream::Write(const void *, int32_t) {
  throw EDatabaseError("Field '" + FField->FieldName() + "' cannot be modified");
}

int64_t TVlmBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t total = static_cast<int64_t>(FBytes.size());
  // Positions are relative to FStartPos, so the header and the linked name stay hidden. With
  // FStartPos 12 and 112 bytes, Seek(-10, soEnd) goes to 102 and returns 90. A position before the
  // start clamps to it and returns 0.
  int64_t pos = Origin == soBeginning ? FStartPos + Offset
                : Origin == soCurrent ? FPosition + Offset
                                      : total + Offset;
  // max keeps the range valid when the bytes are shorter than FStartPos.
  FPosition = std::clamp<int64_t>(pos, FStartPos, std::max(total, FStartPos));
  return FPosition - FStartPos;
}
