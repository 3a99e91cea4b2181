// VlmTableFileSet: a table's file set and its record buffers.
#include "engine/tables/VlmTableFileSet.h"

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmHeapDataFile.h"

// ------------------------------------------------------------ record

TVlmRecord::TVlmRecord(const TVlmColumnDefs &AColumns)
    : FColumns(&AColumns), FBytes(AColumns.GetRecordSize(), 0) {}

// Memo, WideMemo and Blob columns count as NULL when their block reference is 0. Relation columns
// never do. Any other column is judged by its data type, through a value that refers to the
// field's bytes in place.
bool TVlmRecord::IsNull(int Col) const {
  const TVlmColumnDef &c = Column(Col);
  switch (c.ColumnType()) {
  case ctMemo:
  case ctWideMemo:
  case ctBlob:
    return GetBlockRef(Col) == 0;
  case ctRelation:
    return false;
  default: {
    TVlmValueHolder v;
    c.DataType->SetReference(*v, Field(Col));
    return c.DataType->IsNull(*v);
  }
  }
}

// The nullability check comes first, so a column that cannot be NULL raises before any byte
// changes. Relation columns are then left as they are.
void TVlmRecord::SetNull(int Col) {
  const TVlmColumnDef &c = Column(Col);
  if (!c.DataType->Nullable())
    RaiseEngineError(vecNullNotAllowed, TVlmArgs{c.Name});
  if (c.ColumnType() == ctRelation)
    return;
  // Zeroing the column's Size bytes makes a Memo, WideMemo or Blob field read as block 0, which is
  // empty. Only the record's bytes change; the memo and blob files are not touched.
  std::memset(Field(Col), 0, c.Size);
}

void TVlmRecord::GetValue(int Col, TVlmDataValue &Value) const {
  Column(Col).DataType->ReadField(Field(Col), Value);
}

void TVlmRecord::SetValue(int Col, const TVlmDataValue &Value) {
  Column(Col).DataType->WriteField(Value, Field(Col));
}

// The field is read into a value holder, and the column's data type then turns that value into
// 8-bit text. SetAnsiString runs the same path in reverse.
std::string TVlmRecord::GetAnsiString(int Col) const {
  TVlmValueHolder v;
  GetValue(Col, *v);
  return Column(Col).DataType->GetAnsiString(*v);
}

void TVlmRecord::SetAnsiString(int Col, std::string_view Text) {
  TVlmValueHolder v;
  Column(Col).DataType->SetAnsiString(*v, Text);
  SetValue(Col, *v);
}

std::string TVlmRecord::GetText(int Col) const {
  TVlmValueHolder v;
  GetValue(Col, *v);
  return Column(Col).DataType->ConvertToString(*v);
}

// The block reference is a 32-bit integer stored at the column's Position in the buffer.
int32_t TVlmRecord::GetBlockRef(int Col) const { return VlmLoad<int32_t>(Field(Col)); }
void TVlmRecord::SetBlockRef(int Col, int32_t Block) { VlmStore<int32_t>(Field(Col), Block); }

// ------------------------------------------------------------ file set

TVlmTableFileSet::TVlmTableFileSet(TVlmServices &AServices, TVlmPageManager &APageManager,
                                   TLxFileSystem &AFileSystem, std::string ADirectory, std::string ATableName,
                                   int32_t AClientHdl)
    : FServices(&AServices), FPageManager(&APageManager), FFileSystem(&AFileSystem),
      FDirectory(std::move(ADirectory)), FTableName(std::move(ATableName)), FClientHdl(AClientHdl) {}

// The files are released without calling Flush; only Close flushes first.
TVlmTableFileSet::~TVlmTableFileSet() { DiscardFiles(); }

// With an empty directory the name is the bare table name plus the extension, e.g. "Tobrask" +
// ".vlmt" gives "Tobrask.vlmt". Otherwise the file system joins the directory and that name.
std::string TVlmTableFileSet::FileName(const char *Extension) const {
  std::string name = FTableName + Extension;
  return FDirectory.empty() ? name : FFileSystem->JoinPath(FDirectory, name);
}

// Every file of the set gets its own storage on the same page manager and client handle.
std::unique_ptr<TVlmClientStorage> TVlmTableFileSet::MakeStorage(const char *Extension) const {
  auto s = std::make_unique<TVlmClientStorage>(*FPageManager, *FFileSystem, FClientHdl);
  s->SetName(FileName(Extension));
  return s;
}

void TVlmTableFileSet::DiscardFiles() {
  FBlob.reset();
  FMemo.reset();
  FData.reset();
}

// Memo columns need the memo file. Blob and WideMemo columns share the blob file.
static bool NeedsMemoFile(const TVlmColumnDefs &C) { return C.FindFirst(ctMemo) >= 0; }
static bool NeedsBlobFile(const TVlmColumnDefs &C) {
  return C.FindFirst(ctBlob) >= 0 || C.FindFirst(ctWideMemo) >= 0;
}

// Any files already held are dropped first. The definitions are then copied member by member, with
// the columns copied through Assign.
TVlmResult TVlmTableFileSet::Create(const TVlmTableDefs &Defs, const TVlmTableFileOptions &Options) {
  DiscardFiles();
  FDefs.Capacity = Defs.Capacity;
  FDefs.CollationName = Defs.CollationName;
  FDefs.Types = Defs.Types;
  FDefs.ColumnDefs.Assign(Defs.ColumnDefs);
  FDefs.CheckDefs = Defs.CheckDefs;
  FDefs.KeyDefs = Defs.KeyDefs;
  FDefs.ForeignKeyDefs = Defs.ForeignKeyDefs;

  auto data = std::make_unique<TVlmHeapDataFile>(*FServices, MakeStorage(".vlmt"));
  if (!Options.Signature.empty())
    data->SetSignature(Options.Signature);
  // If the data file fails here, the call returns at once: FData stays empty and nothing is
  // deleted.
  if (TVlmResult r = data->NewFile(Options.Level, &Options.Cryptor, FDefs); VlmFailed(r))
    return r;
  FData = std::move(data);
  // r starts at 0, so the blob step still runs when no memo file is needed.
  TVlmResult r = 0;
  if (NeedsMemoFile(FDefs.ColumnDefs)) {
    FMemo = std::make_unique<TVlmMemoFile>(*FServices, MakeStorage(".vlmm"), FTableName);
    FMemo->SetVersion(Options.Level);
    r = FMemo->NewFile();
  }
  if (!VlmFailed(r) && NeedsBlobFile(FDefs.ColumnDefs)) {
    // The block size must lie between 16 and the blob file's maximum. For example, 8 records
    // vecRangeExceeded, and no blob file is made.
    if (Options.BlobBlockSize < 16 || Options.BlobBlockSize > TVlmBlockedBinaryFile::kMaxBlockSize)
      r = FServices->SetLastError(vecRangeExceeded, TVlmArgs{VlmIntToStr(Options.BlobBlockSize)});
    else {
      FBlob =
          std::make_unique<TVlmBlobFile>(*FServices, MakeStorage(".vlmb"), FTableName, Options.BlobBlockSize);
      FBlob->SetVersion(Options.Level);
      r = FBlob->NewFile();
    }
  }
  // After a failed memo or blob step, all three names are deleted, including files never made. The
  // results of the deletes are ignored.
  if (VlmFailed(r)) {
    DiscardFiles();
    for (const char *ext : {".vlmt", ".vlmm", ".vlmb"})
      (void)FFileSystem->DeleteFile(FileName(ext));
  }
  return r;
}

TVlmResult TVlmTableFileSet::Open(bool ReadOnly, const TVlmTableCryptor *Cryptor) {
  DiscardFiles();
  auto data = TVlmDataFile::OpenFile(*FServices, MakeStorage(".vlmt"), ReadOnly, false);
  if (!data)
    return static_cast<TVlmResult>(-FServices->LastErrorCode());
  // The columns checked below are those in FDefs after the data file's Open has run with it.
  if (TVlmResult r = data->Open(ReadOnly, false, Cryptor, FDefs); VlmFailed(r))
    return r;
  // The memo and blob files take the data file's version, not a stored one of their own.
  const int16_t level = data->Version();
  if (NeedsMemoFile(FDefs.ColumnDefs)) {
    auto memo = std::make_unique<TVlmMemoFile>(*FServices, MakeStorage(".vlmm"), FTableName);
    memo->SetVersion(level);
    if (VlmFailed(memo->Open(ReadOnly, false)))
      return FServices->SetLastError(vecCannotOpenMemoFile, TVlmArgs{FileName(".vlmm")});
    FMemo = std::move(memo);
  }
  if (NeedsBlobFile(FDefs.ColumnDefs)) {
    auto blob = std::make_unique<TVlmBlobFile>(*FServices, MakeStorage(".vlmb"), FTableName);
    blob->SetVersion(level);
    if (VlmFailed(blob->Open(ReadOnly, false))) {
      // The memo file is released as well, so a failed Open leaves no file of the set held.
      FMemo.reset();
      return FServices->SetLastError(vecCannotOpenFile, TVlmArgs{FileName(".vlmb")});
    }
    FBlob = std::move(blob);
  }
  // FData is set last, so IsOpen turns true only once every needed file has opened.
  FData = std::move(data);
  return 0;
}

// A set that is not open flushes nothing and succeeds. Otherwise the files are flushed in the
// order data, memo, blob, stopping at the first failure.
TVlmResult TVlmTableFileSet::Flush() {
  if (!FData)
    return 0;
  if (TVlmResult r = FData->Flush(); VlmFailed(r))
    return r;
  if (FMemo)
    if (TVlmResult r = FMemo->Flush(); VlmFailed(r))
      return r;
  if (FBlob)
    if (TVlmResult r = FBlob->Flush(); VlmFailed(r))
      return r;
  return 0;
}

// The files are discarded even when the flush fails, and the flush's result is returned.
TVlmResult TVlmTableFileSet::Close() {
  TVlmResult r = Flush();
  DiscardFiles();
  return r;
}

// These three calls need an open set (IsOpen).
TVlmResult TVlmTableFileSet::ReadRecord(int32_t RecNo, TVlmRecord &Record) {
  return FData->ReadRecord(RecNo, Record.Data());
}

int32_t TVlmTableFileSet::AppendRecord(const TVlmRecord &Record) {
  return FData->InsertRecord(Record.Data());
}

TVlmResult TVlmTableFileSet::WriteRecord(int32_t RecNo, const TVlmRecord &Record) {
  return FData->WriteRecord(RecNo, Record.Data());
}

// An out-of-range Col, or a type other than Type1 and Type2, records vecTypeMismatch. Type2
// defaults to ctNull, so most callers check a single type.
TVlmResult TVlmTableFileSet::RequireColumn(int Col, int16_t Type1, int16_t Type2) {
  if (Col < 0 || Col >= FDefs.ColumnDefs.GetCount())
    return FServices->SetLastError(vecTypeMismatch, "");
  int16_t t = FDefs.ColumnDefs[Col].ColumnType();
  if (t != Type1 && t != Type2)
    return FServices->SetLastError(vecTypeMismatch, "");
  return 0;
}

template <class F>
TVlmResult TVlmTableFileSet::StoreValue(TVlmRecord &Record, int Col, int16_t Type, F Write) {
  if (TVlmResult r = RequireColumn(Col, Type); VlmFailed(r))
    return r;
  const int32_t b = Write(Record.GetBlockRef(Col));
  if (b < 0)
    return static_cast<TVlmResult>(b);
  Record.SetBlockRef(Col, b);
  return 0;
}

TVlmResult TVlmTableFileSet::SetMemo(TVlmRecord &Record, int Col, const std::string &Text) {
  // FMemo exists only if Create or Open found a Memo column.
  return StoreValue(Record, Col, ctMemo, [&](int32_t Old) { return FMemo->WriteString(Old, Text); });
}

TVlmResult TVlmTableFileSet::GetMemo(const TVlmRecord &Record, int Col, std::string &Text) {
  if (TVlmResult r = RequireColumn(Col, ctMemo); VlmFailed(r))
    return r;
  return FMemo->ReadString(Record.GetBlockRef(Col), Text);
}

TVlmResult TVlmTableFileSet::SetBlob(TVlmRecord &Record, int Col, const std::string &Bytes) {
  return StoreValue(Record, Col, ctBlob, [&](int32_t Old) { return FBlob->WriteString(Old, Bytes); });
}

TVlmResult TVlmTableFileSet::GetBlob(const TVlmRecord &Record, int Col, std::string &Bytes) {
  // Blob and WideMemo columns are both read here as raw bytes, but SetBlob accepts Blob columns
  // only.
  if (TVlmResult r = RequireColumn(Col, ctBlob, ctWideMemo); VlmFailed(r))
    return r;
  return FBlob->ReadString(Record.GetBlockRef(Col), Bytes);
}

TVlmResult TVlmTableFileSet::SetWideMemo(TVlmRecord &Record, int Col, const std::u16string &Text) {
  // WideMemo values are stored in the blob file, not the memo file.
  return StoreValue(Record, Col, ctWideMemo, [&](int32_t Old) { return FBlob->WriteWideString(Old, Text); });
}

TVlmResult TVlmTableFileSet::GetWideMemo(const TVlmRecord &Record, int Col, std::u16string &Text) {
  if (TVlmResult r = RequireColumn(Col, ctWideMemo); VlmFailed(r))
    return r;
  return FBlob->ReadWideString(Record.GetBlockRef(Col), Text);
}
