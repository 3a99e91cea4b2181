// VlmRelation: the abstract row source.
//
// Field values travel upward without copying the record: a reference cell
// points at the field image inside the caller's buffer, and only the final
// copy (or conversion) into the caller's cell moves bytes. Memo, WideMemo
// and Blob fields hold a 4-byte reference only; their values are read and
// written through the memo and blob slots.
#include "engine/tables/VlmRelation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/tables/VlmBookmarks.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmRelationList.h"
#include "platform/IcuText.h"

namespace {

bool IsBlockColumn(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctWideMemo || ColumnType == ctBlob;
}

bool EndsWithNoCase(std::string_view S, std::string_view Suffix) {
  if (S.size() < Suffix.size())
    return false;
  for (size_t i = 0; i < Suffix.size(); ++i) {
    char a = S[S.size() - Suffix.size() + i], b = Suffix[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != b)
      return false;
  }
  return true;
}

std::string_view FilePart(std::string_view Path) {
  size_t slash = Path.find_last_of("/\\");
  return slash == std::string_view::npos ? Path : Path.substr(slash + 1);
}

bool HasExtension(std::string_view Path) { return FilePart(Path).find('.') != std::string_view::npos; }

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b))
      return false;
  }
  return true;
}

// An integer field value narrowed to T; a value that does not fit raises
// engine error 81 instead of being cut.
template <class T> T Narrow(int64_t V, const char *TypeName) {
  if (V < std::numeric_limits<T>::min() || V > std::numeric_limits<T>::max())
    RaiseEngineError(vecRangeExceeded, TVlmArgs{VlmIntToStr(V), TypeName,
                                                VlmIntToStr(std::numeric_limits<T>::min()),
                                                VlmIntToStr(std::numeric_limits<T>::max())});
  return static_cast<T>(V);
}

// "hh:nn:ss.zzz" of 100-ns ticks since midnight.
std::string TimeText(int64_t Ticks) {
  int64_t ms = Ticks / 10000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

std::string FixedText(double V, int Decimals) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed, Decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Owned copy of From (of FromType) in To as ToType, converted when the
// types differ.
void AssignConverted(const TVlmDataValue &From, const TVlmDataType *FromType, TVlmDataValue &To,
                     const TVlmDataType *ToType) {
  if (FromType == ToType)
    FromType->CopyTo(From, To);
  else
    TVlmDataType::Convert(From, To, FromType, ToType, true);
}

// The highest or lowest key value of a level. A null field image sorts
// before every value, so the lowest value of a column with a null byte is
// null (its type's minimum would leave the null keys outside a range).
void KeyBound(const TVlmDataType *Type, bool Maximum, TVlmDataValue &Value) {
  if (Maximum)
    Type->GetMaximum(Value);
  else if (Type->Nullable() && Type->HasNullByte())
    Type->SetNull(Value);
  else
    Type->GetMinimum(Value);
}

// Ends a read lock when the scope is left.
struct TReadLockScope {
  TVlmRelation *Relation;
  ~TReadLockScope() {
    try {
      (void)Relation->EndRead();
    } catch (...) {
      // the operation's own result is what the caller needs
    }
  }
};

uint32_t LocaleOf(const TVlmDataType *Type) {
  return Type->IsStringType() ? static_cast<const TVlmStringType *>(Type)->LocaleId() : kVlmBuiltinLocaleId;
}

} // namespace

std::string VlmStdTableName(std::string_view FileName) {
  std::string_view name = FilePart(FileName);
  if (EndsWithNoCase(name, ".vlmt"))
    name.remove_suffix(5);
  else if (EndsWithNoCase(name, ".dat"))
    name.remove_suffix(4);
  return std::string(name);
}

TVlmRelation::TVlmRelation(TVlmServices &AServices) : FServices(&AServices) {}

TVlmRelation::~TVlmRelation() = default;

void TVlmRelation::Abstract() { throw EAbstractError(); }

TVlmResult TVlmRelation::Fail(int16_t Code, const TVlmArgs &Args) const { return FServices->SetLastError(Code, Args); }

TVlmResult TVlmRelation::NotBuilt(const char *What) const {
  return Fail(vecNotSupported, TVlmArgs{std::string(What) + " (not built yet)"});
}

// ---------------------------------------------------------------- slots

void TVlmRelation::ClearDefinitions() {
  FColumnDefs.Clear();
  FHasMemo = false;
  FHasBlob = false;
  FRecordIdFieldNo = 0;
  FCalculationPurposes = 0;
  FCheckConditions.clear();
  FIndexWorkInfos.clear();
}

std::string TVlmRelation::GetDirectory() const { return {}; }
TLxCryptor *TVlmRelation::GetEncryption() const { return nullptr; }
bool TVlmRelation::Active() const { Abstract(); }
bool TVlmRelation::ReadOnly() const { Abstract(); }
bool TVlmRelation::Exclusive() const { Abstract(); }
std::string TVlmRelation::FullName() const { Abstract(); }
std::string TVlmRelation::Name() const { Abstract(); }
int16_t TVlmRelation::Level() const { Abstract(); }
int32_t TVlmRelation::RecordSize() const { Abstract(); }
int32_t TVlmRelation::RecordCount() const { Abstract(); }
int32_t TVlmRelation::ConstraintCount() const { Abstract(); }
const TVlmCheckDef &TVlmRelation::GetConstraint(int32_t) const { Abstract(); }
int32_t TVlmRelation::IntegrityRuleCount() const { Abstract(); }
const TVlmForeignKeyDef &TVlmRelation::GetIntegrityRule(int32_t) const { Abstract(); }
void TVlmRelation::DefinitionsChanged(int) {}
TVlmResult TVlmRelation::DoOpen(bool) { Abstract(); }

void TVlmRelation::AnalyzeColumns() {
  FCalculationPurposes = 0;
  FRecordIdFieldNo = 0;
  FHasMemo = false;
  FHasBlob = false;
  for (int i = 1; i <= ColumnCount(); ++i) {
    const TVlmColumnDef &c = FColumnDefs[i - 1];
    if (c.FCalculation)
      FCalculationPurposes |= c.FCalculation->FPurposes;
    switch (c.ColumnType()) {
    case ctRecordId:
      if (FRecordIdFieldNo == 0)
        FRecordIdFieldNo = static_cast<int16_t>(i);
      break;
    case ctMemo:
      FHasMemo = true;
      break;
    case ctBlob:
    case ctWideMemo:
      FHasBlob = true;
      break;
    default:
      break;
    }
  }
}

TVlmResult TVlmRelation::DoClose() { return 0; }
void TVlmRelation::InitIndex() { Abstract(); }
int TVlmRelation::FirstIndexNo() const { return 0; }
int TVlmRelation::LastIndexNo() const { return FLastIndexNo; }
int TVlmRelation::IndexCount() const { return LastIndexNo() - FirstIndexNo() + 1; }
TVlmIndexFile *TVlmRelation::GetIndexFile(int) { Abstract(); }
TVlmResult TVlmRelation::BeginRead(bool) { Abstract(); }
TVlmResult TVlmRelation::BeginUpgrade(bool) { Abstract(); }
TVlmResult TVlmRelation::BeginWrite(bool) { Abstract(); }
TVlmResult TVlmRelation::BeginExclusive() { Abstract(); }
TVlmResult TVlmRelation::NewIndex(const std::string &, std::shared_ptr<TVlmSortDef>, int32_t,
                                  const TVlmProgressFunction &) {
  Abstract();
}
TVlmResult TVlmRelation::RemoveInd(int) { Abstract(); }

std::string TVlmRelation::CalcIndexFileName(const std::string &IndexName) const {
  std::string index = IndexName;
  if (EndsWithNoCase(index, ".vlmi"))
    index.resize(index.size() - 5);
  else if (EndsWithNoCase(index, ".ind"))
    index.resize(index.size() - 4);
  std::string dir = GetDirectory();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir += '/';
  int16_t level = Level();
  if (level >= 4)
    return dir + Name() + "!" + index + (level >= 6 ? ".vlmi" : ".ind");
  if (HasExtension(index))
    return dir + index;
  return dir + index + (Name().starts_with("~") ? ".$$i" : ".ind");
}

void TVlmRelation::IndexAdded() {}

TLxFileSystem *TVlmRelation::GetIndexFileSystem(TVlmIndexKind) const {
  return FServices->DetermineFileSystem(GetDirectory());
}

int32_t TVlmRelation::GetBlobLength(int, int32_t) { Abstract(); }
int32_t TVlmRelation::GetMemoLength(int, int32_t) { Abstract(); }
TVlmResult TVlmRelation::ReadMemoString(int, int32_t, int32_t, bool, std::string &) { Abstract(); }
int16_t TVlmRelation::GetBlobType(int, int32_t) { Abstract(); }
TVlmResult TVlmRelation::ReadBlobData(int, int32_t, std::string &) { Abstract(); }
TVlmResult TVlmRelation::ReadBlobDataWide(int, int32_t, std::u16string &) { Abstract(); }
const TVlmSortDef *TVlmRelation::GetNativeSortDef() const { Abstract(); }

bool TVlmRelation::IsSameTableName(const std::string &TableName) const {
  return SameName(VlmStdTableName(TableName), FStdName);
}

TVlmResult TVlmRelation::Check(TVlmRelation *, const TVlmProgressFunction &) { Abstract(); }
bool TVlmRelation::CanRealDelete() const { Abstract(); }
TVlmResult TVlmRelation::OpenForTranslate() { return NotBuilt("Opening for restructuring"); }

TVlmResult TVlmRelation::Setup(bool) {
  return Guard([&]() -> TVlmResult {
    FCheckConditions.clear();
    for (int32_t i = 0; i < ConstraintCount(); ++i) {
      std::unique_ptr<IVlmExpressionSource> condition;
      try {
        condition = FServices->CreateCondition(GetConstraint(i).FCondition, Level());
      } catch (const EVlmEngine &) {
        // An unusable constraint stays unprepared; the table still opens.
      }
      FCheckConditions.push_back(std::move(condition));
    }
    return 0;
  });
}

TVlmResult TVlmRelation::Close() {
  TVlmResult r = Guard([&] { return DoClose(); });
  if (r >= 0) {
    ClearDefinitions();
    FRecBuffer.clear();
    FRecBuffer.shrink_to_fit();
  }
  return r;
}

TVlmResult TVlmRelation::CloseForTranslate() { return NotBuilt("Closing after restructuring"); }
TVlmResult TVlmRelation::ClearDat() { Abstract(); }
TVlmResult TVlmRelation::Flush(int64_t) { Abstract(); }
TVlmResult TVlmRelation::Undo() { Abstract(); }
std::string TVlmRelation::GetBlobBaseDir(int) const { Abstract(); }
TVlmResult TVlmRelation::GetBaseField(int, std::string &, std::string &) { Abstract(); }
int32_t TVlmRelation::GetCapacity() const { Abstract(); }

int TVlmRelation::FindColumn(std::string_view S, bool CaseSensitive) const {
  for (int i = 1; i <= ColumnCount(); ++i) {
    const std::string &name = FColumnDefs[i - 1].Name;
    if (CaseSensitive ? name == S : SameName(name, S))
      return i;
  }
  return 0;
}

std::string TVlmRelation::CalcRelTableFileName(const std::string &) const {
  RaiseEngineError(vecNotSupported, TVlmArgs{"Relation table file names (not built yet)"});
}

std::string TVlmRelation::GetPhysicalColumnName(int AFieldNo) const { return GetColumnDef(AFieldNo).Name; }

uint8_t *TVlmRelation::GetIndexWorkInfo(int AccessId, int WorkInfoIndex) {
  std::vector<uint8_t> &info = FIndexWorkInfos[{AccessId, WorkInfoIndex}];
  if (info.empty())
    info.assign(kVlmMaxIndexItemSize, 0);
  return info.data();
}

TVlmResult TVlmRelation::MoveIndex(int, int) { Abstract(); }
TVlmResult TVlmRelation::NavigateIndex(int IndexNo, uint8_t *Value, int (TVlmIndexFile::*Step)(uint8_t *)) {
  return Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
    if (!index)
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    TVlmResult locked = WaitRead();
    if (locked < 0)
      return locked;
    TReadLockScope scope{this};
    return static_cast<TVlmResult>((index->*Step)(Value));
  });
}

TVlmResult TVlmRelation::FindFirstIndexInfo(int IndexNo, uint8_t *Value) {
  return NavigateIndex(IndexNo, Value, &TVlmIndexFile::Erster_Index);
}
TVlmResult TVlmRelation::FindSortInfo(int, const uint8_t *, uint8_t *) { return NotBuilt("Sort search"); }
TVlmResult TVlmRelation::FindNextIndexInfo(int IndexNo, uint8_t *Value) {
  return NavigateIndex(IndexNo, Value, &TVlmIndexFile::Naechster_Index);
}
TVlmResult TVlmRelation::FindLastIndexInfo(int IndexNo, uint8_t *Value) {
  return NavigateIndex(IndexNo, Value, &TVlmIndexFile::Letzter_Index);
}
TVlmResult TVlmRelation::FindPrevIndexInfo(int IndexNo, uint8_t *Value) {
  return NavigateIndex(IndexNo, Value, &TVlmIndexFile::Vorheriger_Index);
}

TVlmResult TVlmRelation::GetNativeSortInfo(int32_t RecordNo, uint8_t *SortInfo) {
  VlmStore<int32_t>(SortInfo, RecordNo);
  return 0;
}

int32_t TVlmRelation::GetFirstRecordNo() { Abstract(); }
int32_t TVlmRelation::GetNextRecordNo(int32_t) { Abstract(); }
int32_t TVlmRelation::GetPrevRecordNo(int32_t) { Abstract(); }
int32_t TVlmRelation::GetLastRecordNo() { Abstract(); }
bool TVlmRelation::HasRecordNo(int32_t RecNo) { return RecNo >= 1 && RecNo <= RecordCount(); }
TVlmResult TVlmRelation::SetAutoNum(uint8_t *) { Abstract(); }
TVlmResult TVlmRelation::AdjustRecordId(uint8_t *) { Abstract(); }
TVlmResult TVlmRelation::CancelAutoNum(int32_t) { Abstract(); }
TVlmResult TVlmRelation::ReadRecord(int32_t, uint8_t *) { Abstract(); }
TVlmResult TVlmRelation::InitRecord(uint8_t *, bool) { Abstract(); }
int32_t TVlmRelation::AppendRecord(uint8_t *, void *) { Abstract(); }
TVlmResult TVlmRelation::ReplaceRecord(uint8_t *, const uint8_t *, void *, int32_t) { Abstract(); }
TVlmResult TVlmRelation::DeleteRecord(uint8_t *, int32_t) { Abstract(); }
TVlmResult TVlmRelation::BerechneFormeln(uint8_t *, TVlmCalculationPurposes) { Abstract(); }
int32_t TVlmRelation::ReadNextRecordId() { Abstract(); }
TVlmResult TVlmRelation::WriteMemoString(uint8_t *, int, const std::string &) { Abstract(); }
TVlmResult TVlmRelation::WriteBlobData(uint8_t *, int, const std::string &) { Abstract(); }
TVlmResult TVlmRelation::WriteBlobDataWide(uint8_t *, int, const std::u16string &) { Abstract(); }
TVlmResult TVlmRelation::DoGetLinkString(int32_t, std::string &) { Abstract(); }
int TVlmRelation::FindFtIndexNo(const std::vector<int> &) { Abstract(); }
std::string TVlmRelation::GetRealIndexName(const std::string &) { Abstract(); }
int TVlmRelation::GetFullTextIndexNo(const std::string &) { Abstract(); }
TVlmResult TVlmRelation::SearchFullText(const std::vector<int> &, const std::string &, TVlmBitArray &, int,
                                        const TVlmProgressFunction &) {
  Abstract();
}
int32_t TVlmRelation::NetUsers() { Abstract(); }
int32_t TVlmRelation::CountReadLocks() { Abstract(); }
int32_t TVlmRelation::CountWriteLocks() { Abstract(); }
TVlmResult TVlmRelation::CheckUpdate() { Abstract(); }
TVlmResult TVlmRelation::EndRead() { Abstract(); }
TVlmResult TVlmRelation::EndUpgrade() { Abstract(); }
TVlmResult TVlmRelation::EndWrite() { Abstract(); }
TVlmResult TVlmRelation::EndExclusive() { Abstract(); }
TVlmResult TVlmRelation::CheckEdit(int32_t, const IRelationListener *) { Abstract(); }
TVlmResult TVlmRelation::SwitchEdit(int32_t, int32_t) { Abstract(); }
TVlmResult TVlmRelation::EndEdit(int32_t) { Abstract(); }
TVlmResult TVlmRelation::UpdateTable(int32_t, int32_t, int32_t) { Abstract(); }
TVlmIndexKind TVlmRelation::GetIndexKind(int) const { return tikUnknown; }

// ---------------------------------------------------------------- lifecycle

TVlmResult TVlmRelation::Open(bool Force) {
  TVlmResult r = Guard([&] { return DoOpen(Force); });
  if (r < 0) {
    (void)Close(); // the open error is the one reported
    return r;
  }
  return Guard([&]() -> TVlmResult {
    FStdName = VlmStdTableName(FullName());
    for (int i = 0; i < ColumnCount(); ++i)
      if (auto *link = dynamic_cast<TVlmAdlColumnDef *>(&FColumnDefs[i]); link && link->ColumnType() == ctLink)
        link->LinkedTable = VlmStdTableName(link->LinkedTable);
    return r;
  });
}

std::string TVlmRelation::IdIndexExpression() {
  TVlmIndexFile *index = FIdIndexNo == kVlmNoIndex ? nullptr : GetIndexFile(FIdIndexNo);
  return index && index->HasIndexDef() ? index->IndexDef().FSource : std::string();
}

bool TVlmRelation::IdUnique() {
  TVlmIndexFile *index = FIdIndexNo == kVlmNoIndex ? nullptr : GetIndexFile(FIdIndexNo);
  return index && index->Unique();
}

int TVlmRelation::GetRltnHdl() const { return FServices->CalcRltnHdl(FRltnIdx); }

int TVlmRelation::AddListener(TVlmRecordChangeHandler Handler) {
  int token = FNextListenerToken++;
  FListeners.emplace_back(token, std::move(Handler));
  return token;
}

void TVlmRelation::RemoveListener(int Token) {
  std::erase_if(FListeners, [Token](const auto &l) { return l.first == Token; });
}

void TVlmRelation::AllocRecBuffer() { FRecBuffer.assign(static_cast<size_t>(std::max(RecordSize(), 0)), 0); }

// ---------------------------------------------------------------- columns

const TVlmColumnDef &TVlmRelation::GetColumnDef(int ColumnNo) const {
  if (ColumnNo < 1 || ColumnNo > ColumnCount())
    RaiseEngineError(14, TVlmArgs{"#" + VlmIntToStr(ColumnNo)});
  return FColumnDefs[ColumnNo - 1];
}

std::string TVlmRelation::GetEnumString(int FieldNo, int32_t Value) const {
  if (const auto *t = dynamic_cast<const TVlmEnumType *>(GetColumnDef(FieldNo).DataType))
    for (int i = 0; i < t->ItemCount(); ++i)
      if (t->Item(i).Value == Value)
        return t->Item(i).Name;
  return {};
}

int32_t TVlmRelation::GetEnumValue(int FieldNo, std::string_view Str) const {
  if (const auto *t = dynamic_cast<const TVlmEnumType *>(GetColumnDef(FieldNo).DataType))
    for (int i = 0; i < t->ItemCount(); ++i)
      if (SameName(t->Item(i).Name, Str))
        return t->Item(i).Value;
  return -1;
}

TVlmAdlColumnDef *TVlmRelation::AdlColumnDef(int FieldNo) {
  if (FieldNo < 1 || FieldNo > ColumnCount())
    return nullptr;
  return dynamic_cast<TVlmAdlColumnDef *>(&FColumnDefs[FieldNo - 1]);
}

std::string TVlmRelation::GetLinkedTableName(int FieldNo) const {
  const auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&GetColumnDef(FieldNo));
  return link ? link->LinkedTable : std::string();
}

bool TVlmRelation::CanIndexColumnType(int16_t ColumnType) {
  return ColumnType != ctMemo && ColumnType != ctBlob && ColumnType != ctRelation;
}

// ---------------------------------------------------------------- typed field access

// A column whose value lies in the record buffer (not a memo or blob
// reference, not a Relation); others raise engine error 44.
const TVlmColumnDef &TVlmRelation::FieldOf(int FieldNo, const uint8_t *Buffer) const {
  Require(Buffer != nullptr, "TVlmRelation: no record buffer");
  const TVlmColumnDef &c = GetColumnDef(FieldNo);
  if (IsBlockColumn(c.ColumnType()) || c.ColumnType() == ctRelation)
    RaiseEngineError(vecTypeMismatch, TVlmArgs{c.DataType->VscName() + "->field value"});
  return c;
}

const TVlmDataType *TVlmRelation::BlockTypeCheck(int FieldNo) const {
  const TVlmColumnDef &c = GetColumnDef(FieldNo);
  if (!IsBlockColumn(c.ColumnType()))
    RaiseEngineError(vecTypeMismatch, TVlmArgs{c.DataType->VscName() + "->block reference"});
  return c.DataType;
}

template <class T, class Get>
bool TVlmRelation::GetTyped(const uint8_t *Buffer, int FieldNo, T &Value, Get Read) const {
  const TVlmColumnDef &c = FieldOf(FieldNo, Buffer);
  TVlmDataValue ref;
  InitValue(ref);
  c.DataType->SetReference(ref, Buffer + c.Position);
  if (c.DataType->IsNull(ref))
    return false;
  Value = Read(*c.DataType, ref);
  return true;
}

template <class Set> void TVlmRelation::SetTyped(uint8_t *Buffer, int FieldNo, bool Undefined, Set Write) const {
  const TVlmColumnDef &c = FieldOf(FieldNo, Buffer);
  TVlmValueHolder v;
  if (Undefined) {
    if (!c.DataType->Nullable())
      RaiseEngineError(47, TVlmArgs{c.Name});
    c.DataType->SetNull(*v);
  } else {
    Write(*c.DataType, *v);
  }
  c.DataType->WriteField(*v, Buffer + c.Position);
}

#define VLM_TYPED_ACCESS(NAME, T, READ, WRITE)                                                                       \
  bool TVlmRelation::Get##NAME(const uint8_t *Buffer, int FieldNo, T &Value) const {                                 \
    return GetTyped(Buffer, FieldNo, Value, [](const TVlmDataType &t, const TVlmDataValue &v) { return READ; });     \
  }                                                                                                                  \
  void TVlmRelation::Set##NAME(uint8_t *Buffer, int FieldNo, T Value, bool Undefined) const {                        \
    SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { WRITE; });                   \
  }

VLM_TYPED_ACCESS(Boolean, bool, t.GetInteger(v) != 0, t.SetInteger(v, Value ? 1 : 0))
VLM_TYPED_ACCESS(UInt8, uint8_t, Narrow<uint8_t>(t.GetInteger(v), "Byte"), t.SetInteger(v, Value))
VLM_TYPED_ACCESS(Int16, int16_t, Narrow<int16_t>(t.GetInteger(v), "SmallInt"), t.SetInteger(v, Value))
VLM_TYPED_ACCESS(Int32, int32_t, Narrow<int32_t>(t.GetInteger(v), "Integer"), t.SetInteger(v, Value))
VLM_TYPED_ACCESS(Int64, int64_t, t.GetInteger(v), t.SetInteger(v, Value))
VLM_TYPED_ACCESS(Double, double, t.GetDouble(v), t.SetDouble(v, Value))
VLM_TYPED_ACCESS(Ticks, int64_t, t.GetTime(v), t.SetTime(v, Value))
VLM_TYPED_ACCESS(TimeStamp, TVlmTimeStamp, t.GetTimeStamp(v), t.SetTimeStamp(v, Value))
VLM_TYPED_ACCESS(Link, int32_t, Narrow<int32_t>(t.GetInteger(v), "Link"), t.SetInteger(v, Value))
VLM_TYPED_ACCESS(RecordId, int32_t, Narrow<int32_t>(t.GetInteger(v), "RecordId"), t.SetInteger(v, Value))
#undef VLM_TYPED_ACCESS

bool TVlmRelation::GetAnsiString(const uint8_t *Buffer, int FieldNo, std::string &Value) const {
  return GetTyped(Buffer, FieldNo, Value, [](const TVlmDataType &t, const TVlmDataValue &v) {
    return t.GetAnsiString(v);
  });
}

void TVlmRelation::SetAnsiString(uint8_t *Buffer, int FieldNo, std::string_view Value, bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetAnsiString(v, Value); });
}

bool TVlmRelation::GetWideString(const uint8_t *Buffer, int FieldNo, std::u16string &Value) const {
  return GetTyped(Buffer, FieldNo, Value, [](const TVlmDataType &t, const TVlmDataValue &v) {
    return t.GetWideString(v);
  });
}

void TVlmRelation::SetWideString(uint8_t *Buffer, int FieldNo, std::u16string_view Value, bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetWideString(v, Value); });
}

bool TVlmRelation::GetGuid(const uint8_t *Buffer, int FieldNo, TVlmGuid &Value) const {
  return GetTyped(Buffer, FieldNo, Value, [](const TVlmDataType &t, const TVlmDataValue &v) { return t.GetGuid(v); });
}

void TVlmRelation::SetGuid(uint8_t *Buffer, int FieldNo, const TVlmGuid &Value, bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetGuid(v, Value); });
}

bool TVlmRelation::GetBlockIdx(const uint8_t *Buffer, int FieldNo, int32_t &Value) const {
  BlockTypeCheck(FieldNo);
  Value = VlmLoad<int32_t>(Buffer + GetFieldPos(FieldNo));
  return Value != 0;
}

void TVlmRelation::SetBlockIdx(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined) const {
  BlockTypeCheck(FieldNo);
  VlmStore<int32_t>(Buffer + GetFieldPos(FieldNo), Undefined ? 0 : Value);
}

// ---------------------------------------------------------------- values

TVlmResult TVlmRelation::ReadBlockValue(const uint8_t *Buffer, int FieldNo, TVlmDataValue &Value) {
  const TVlmDataType *type = BlockTypeCheck(FieldNo);
  int32_t ref = VlmLoad<int32_t>(Buffer + GetFieldPos(FieldNo));
  if (ref == 0 && type->Nullable()) {
    type->SetNull(Value);
    return 0;
  }
  TVlmResult r = 0;
  switch (type->ColumnType()) {
  case ctMemo: {
    std::string text;
    if (ref != 0)
      r = ReadMemoString(FieldNo, ref, std::numeric_limits<int32_t>::max(), false, text);
    type->SetAnsiString(Value, text);
    break;
  }
  case ctWideMemo: {
    std::u16string text;
    if (ref != 0)
      r = ReadBlobDataWide(FieldNo, ref, text);
    type->SetWideString(Value, text);
    break;
  }
  default: {
    std::string bytes;
    if (ref != 0)
      r = ReadBlobData(FieldNo, ref, bytes);
    type->SetBytes(Value, bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()), 0);
    break;
  }
  }
  return r < 0 ? r : 0;
}

TVlmResult TVlmRelation::WriteBlockValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                                         const TVlmDataType *Type) {
  const TVlmDataType *column = BlockTypeCheck(FieldNo);
  TVlmValueHolder v;
  AssignConverted(Value, Type, *v, column);
  bool null = column->IsNull(*v);
  switch (column->ColumnType()) {
  case ctMemo:
    return WriteMemoString(Buffer, FieldNo, null ? std::string() : column->GetAnsiString(*v));
  case ctWideMemo:
    return WriteBlobDataWide(Buffer, FieldNo, null ? std::u16string() : column->GetWideString(*v));
  default:
    return WriteBlobData(Buffer, FieldNo, null ? std::string() : column->GetBytes(*v));
  }
}

TVlmResult TVlmRelation::GetValue(const uint8_t *Buffer, int FieldNo, TVlmDataValue &Value,
                                  const TVlmDataType *DataType) {
  return Guard([&]() -> TVlmResult {
    Require(Buffer != nullptr, "TVlmRelation::GetValue: no record buffer");
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    const TVlmDataType *wanted = DataType ? DataType : c.DataType;
    if (IsBlockColumn(c.ColumnType())) {
      TVlmValueHolder v;
      TVlmResult r = ReadBlockValue(Buffer, FieldNo, *v);
      if (r < 0)
        return r;
      AssignConverted(*v, c.DataType, Value, wanted);
      return 0;
    }
    const TVlmColumnDef &field = FieldOf(FieldNo, Buffer);
    TVlmDataValue ref;
    InitValue(ref);
    field.DataType->SetReference(ref, Buffer + field.Position);
    AssignConverted(ref, field.DataType, Value, wanted);
    return 0;
  });
}

TVlmResult TVlmRelation::SetValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                                  const TVlmDataType *DataType) {
  return Guard([&]() -> TVlmResult {
    Require(Buffer != nullptr, "TVlmRelation::SetValue: no record buffer");
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    const TVlmDataType *from = DataType ? DataType : c.DataType;
    if (IsBlockColumn(c.ColumnType()))
      return WriteBlockValue(Buffer, FieldNo, Value, from);
    const TVlmColumnDef &field = FieldOf(FieldNo, Buffer);
    // Always through an owned copy: Value may refer into this very field.
    TVlmValueHolder v;
    AssignConverted(Value, from, *v, field.DataType);
    field.DataType->WriteField(*v, Buffer + field.Position);
    return 0;
  });
}

TVlmResult TVlmRelation::PutValue(int FieldNo, const TVlmDataValue &Value, const TVlmDataType *DataType) {
  if (FRecBuffer.empty())
    return Fail(vecUnknownError, TVlmArgs{"The relation has no record buffer"});
  return SetValue(FRecBuffer.data(), FieldNo, Value, DataType);
}

// ---------------------------------------------------------------- text forms

TVlmResult TVlmRelation::GetAsStringA(const uint8_t *Buffer, int FieldNo, std::string &S) {
  return Guard([&]() -> TVlmResult {
    S.clear();
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    const TVlmDataType *t = c.DataType;
    switch (c.ColumnType()) {
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      int32_t ref = 0;
      if (GetBlockIdx(Buffer, FieldNo, ref))
        S = c.ColumnType() == ctBlob ? "Blob" : "Memo";
      return S.empty() ? 0 : 1;
    }
    case ctRelation:
      return 0;
    case ctWideString: {
      std::u16string w;
      TVlmResult r = GetAsStringW(Buffer, FieldNo, w);
      if (r < 0)
        return r;
      S = VlmWideToAnsi(w, LocaleOf(t));
      return S.empty() ? 0 : 1;
    }
    default:
      break;
    }
    const TVlmColumnDef &field = FieldOf(FieldNo, Buffer);
    TVlmDataValue ref;
    InitValue(ref);
    t->SetReference(ref, Buffer + field.Position);
    if (t->IsNull(ref))
      return 0;
    switch (c.ColumnType()) {
    case ctChar:
    case ctString:
      S = t->GetAnsiString(ref);
      break;
    case ctBoolean:
      S = t->GetInteger(ref) != 0 ? "True" : "False";
      break;
    case ctFloat: {
      int16_t scale = static_cast<const TVlmFloatType *>(t)->Scale();
      S = scale < 0 ? t->ConvertToString(ref) : FixedText(t->GetDouble(ref), scale);
      break;
    }
    case ctTime:
      S = TimeText(t->GetTime(ref));
      break;
    default: // integers, dates, enumerations, GUIDs
      S = VlmUtf8ToAnsi(t->ConvertToString(ref), kVlmBuiltinLocaleId);
      break;
    }
    return S.empty() ? 0 : 1;
  });
}

TVlmResult TVlmRelation::GetAsStringW(const uint8_t *Buffer, int FieldNo, std::u16string &S) {
  return Guard([&]() -> TVlmResult {
    S.clear();
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    if (IsBlockColumn(c.ColumnType()) || c.ColumnType() == ctRelation) {
      // The reference marker, as the 8-bit form gives it.
      std::string marker;
      TVlmResult r = GetAsStringA(Buffer, FieldNo, marker);
      S.assign(marker.begin(), marker.end());
      return r;
    }
    TVlmDataValue ref;
    InitValue(ref);
    c.DataType->SetReference(ref, Buffer + FieldOf(FieldNo, Buffer).Position);
    if (c.DataType->IsNull(ref))
      return 0;
    S = c.DataType->IsWideStringType() ? c.DataType->GetWideString(ref)
                                       : IcuUtf8ToUtf16(c.DataType->ConvertToString(ref));
    return 1;
  });
}

TVlmResult TVlmRelation::SetAsStringA(uint8_t *Buffer, int FieldNo, std::string_view S) {
  return Guard([&]() -> TVlmResult {
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    switch (c.ColumnType()) {
    case ctMemo: // 8-bit values are stored as they are
      return WriteMemoString(Buffer, FieldNo, std::string(S));
    case ctBlob:
      return WriteBlobData(Buffer, FieldNo, std::string(S));
    default: // every other form goes through its UTF-16 text
      return SetAsStringW(Buffer, FieldNo, VlmAnsiToWide(S, LocaleOf(c.DataType)));
    }
  });
}

TVlmResult TVlmRelation::SetAsStringW(uint8_t *Buffer, int FieldNo, std::u16string_view S) {
  return Guard([&]() -> TVlmResult {
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    const TVlmDataType *t = c.DataType;
    switch (c.ColumnType()) {
    case ctMemo:
      return WriteMemoString(Buffer, FieldNo, VlmWideToAnsi(S, LocaleOf(t)));
    case ctWideMemo:
      return WriteBlobDataWide(Buffer, FieldNo, std::u16string(S));
    case ctBlob:
      return WriteBlobData(Buffer, FieldNo, VlmWideToAnsi(S, kVlmBuiltinLocaleId));
    case ctChar:
    case ctString:
    case ctWideString:
      SetWideString(Buffer, FieldNo, S, S.empty() && t->Nullable());
      return 0;
    default: {
      const TVlmColumnDef &field = FieldOf(FieldNo, Buffer);
      TVlmValueHolder v;
      t->ConvertFromString(*v, IcuUtf16ToUtf8(S));
      t->WriteField(*v, Buffer + field.Position);
      return 0;
    }
    }
  });
}

// ---------------------------------------------------------------- memo and blob by record

int32_t TVlmRelation::GetMemoLength(const uint8_t *ARecordPtr, int FieldNo) {
  int32_t ref = 0;
  return GetBlockIdx(ARecordPtr, FieldNo, ref) ? GetMemoLength(FieldNo, ref) : 0;
}

TVlmResult TVlmRelation::ReadMemoString(const uint8_t *ARecordPtr, int FieldNo, std::string &MemoStr, int32_t MaxLen,
                                        bool SupressCrLf) {
  return Guard([&]() -> TVlmResult {
    MemoStr.clear();
    int32_t ref = 0;
    return GetBlockIdx(ARecordPtr, FieldNo, ref) ? ReadMemoString(FieldNo, ref, MaxLen, SupressCrLf, MemoStr) : 0;
  });
}

int32_t TVlmRelation::GetBlobLength(const uint8_t *ARecordPtr, int FieldNo) {
  int32_t ref = 0;
  return GetBlockIdx(ARecordPtr, FieldNo, ref) ? GetBlobLength(FieldNo, ref) : 0;
}

int16_t TVlmRelation::GetBlobType(const uint8_t *ARecordPtr, int FieldNo) {
  int32_t ref = 0;
  return GetBlockIdx(ARecordPtr, FieldNo, ref) ? GetBlobType(FieldNo, ref) : 0;
}

TVlmResult TVlmRelation::ReadBlobData(const uint8_t *ARecordPtr, int FieldNo, std::string &BlobData) {
  return Guard([&]() -> TVlmResult {
    BlobData.clear();
    int32_t ref = 0;
    return GetBlockIdx(ARecordPtr, FieldNo, ref) ? ReadBlobData(FieldNo, ref, BlobData) : 0;
  });
}

TVlmResult TVlmRelation::ReadBlobDataWide(const uint8_t *ARecordPtr, int FieldNo, std::u16string &BlobData) {
  return Guard([&]() -> TVlmResult {
    BlobData.clear();
    int32_t ref = 0;
    return GetBlockIdx(ARecordPtr, FieldNo, ref) ? ReadBlobDataWide(FieldNo, ref, BlobData) : 0;
  });
}

// ---------------------------------------------------------------- record ids

TVlmResult TVlmRelation::GetRecordId(const uint8_t *Buffer, int32_t &RecordId) const {
  if (FRecordIdFieldNo <= 0 || FRecordIdFieldNo > ColumnCount()) {
    RecordId = std::numeric_limits<int32_t>::min();
    return -1;
  }
  RecordId = VlmLoad<int32_t>(Buffer + GetFieldPos(FRecordIdFieldNo));
  return 0;
}

int32_t TVlmRelation::FindRecordId(int32_t RecordId) {
  if (RecordId < 1 || FInrIndexNo == kVlmNoIndex)
    return 0;
  int32_t recNo = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = GetIndexFile(FInrIndexNo);
    if (!index)
      return 0;
    std::vector<uint8_t> item(kVlmMaxIndexItemSize);
    CalcRecordIdIndexInfo(RecordId, kVlmLowerBoundRecNo, item.data());
    if (index->Suche_Index(item.data()) == 0 && VlmLoad<int32_t>(item.data() + 4) == RecordId)
      recNo = VlmLoad<int32_t>(item.data());
    return 0;
  });
  return r < 0 ? 0 : recNo;
}

int32_t TVlmRelation::ReadRecordId(int32_t RecordNo) {
  if (FRecordIdFieldNo <= 0)
    return Fail(64, TVlmArgs{FStdName});
  int32_t id = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmResult locked = WaitRead();
    if (locked < 0)
      return locked;
    TReadLockScope endRead{this};
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    TVlmResult read = ReadRecord(RecordNo, row.data());
    if (read < 0)
      return read;
    (void)GetRecordId(row.data(), id);
    return 0;
  });
  return r < 0 ? r : id;
}

// ---------------------------------------------------------------- keys and indexes

void TVlmRelation::CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo, uint8_t *IndexInfo) {
  VlmStore<int32_t>(IndexInfo, RecordNo);
  VlmStore<int32_t>(IndexInfo + 4, RecordId);
}

TVlmResult TVlmRelation::CanDeleteIndex(int IndexNo) {
  return Guard([&]() -> TVlmResult {
    TVlmIndexKind kind = GetIndexKind(IndexNo);
    bool automatic = kind == tikAdl || kind == tikConstraint;
    bool temporary = kind == tikTemporary;
    if (automatic || (!HasRight(tarIndex) && !temporary))
      return Fail(34);
    if (Active() && !FClientAccessors.AskIndexRemoval(IndexNo))
      return Fail(116);
    return 0;
  });
}

void TVlmRelation::CheckIndexOpen(int IndexNo) {
  if (GetIndexFile(IndexNo) == nullptr)
    RaiseEngineError(kVlmSignalCode);
}

// The key rules themselves live in VlmIndexKeys; these services apply them
// to the relation's columns, records and indexes.

const TVlmSortDef *TVlmRelation::IndexDefOf(int IndexNo) {
  if (IndexNo < 0)
    return nullptr;
  TVlmIndexFile *index = GetIndexFile(IndexNo);
  return index && index->HasIndexDef() ? &index->IndexDef() : nullptr;
}

std::string TVlmRelation::IndexNameOf(int IndexNo) {
  TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
  return index ? index->Name() : VlmIntToStr(IndexNo);
}

int32_t TVlmRelation::RelatedRecordNo(const uint8_t *RecBuffer, int FieldNo) {
  const int32_t id = VlmLoad<int32_t>(RecBuffer + (FieldNo == 1 ? 0 : 4));
  const auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&GetColumnDef(FieldNo));
  TVlmRelation *related =
      link ? TRelationList::Instance().GetSessionRelation(FServices->SessionHdl, link->RelatedRltnIdx) : nullptr;
  if (!related || related == this)
    return 0;
  const int32_t recNo = related->FindRecordId(id);
  return recNo > 0 ? recNo : 0;
}

int32_t TVlmRelation::CalcIndexInfo(const uint8_t *RecBuffer, const TVlmSortDef &IndexDef, uint8_t *IndexInfo,
                                    int32_t RecordNo) {
  if (IndexDef.FSize > static_cast<uint32_t>(kVlmMaxIndexItemSize))
    RaiseEngineError(11, TVlmArgs{IndexDef.FSource});
  VlmStore<int32_t>(IndexInfo, RecordNo);
  if (IndexDef.IsCalculated) {
    if (!IndexDef.FCalculation || IndexDef.LevelCount() != 1)
      RaiseEngineError(98, TVlmArgs{IndexDef.FSource});
    IVlmRecordCalculation &calculation = PreparedCalculation(*IndexDef.FCalculation);
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, 0, FColumnDefs, Level());
    if (4u + level.Size > IndexDef.FSize || level.ColumnSize > static_cast<uint32_t>(kVlmMaxIndexItemSize))
      RaiseEngineError(11, TVlmArgs{IndexDef.FSource});
    // The value as a field image of the level's type, then keyed like a
    // column of that type.
    TVlmValueHolder value;
    calculation.Calculate(RecBuffer, level.DataType, *value);
    std::vector<uint8_t> image(level.ColumnSize, 0);
    level.DataType->WriteField(*value, image.data());
    return static_cast<int32_t>(4 + VlmBuildKeyLevel(image.data(), IndexInfo + 4, level));
  }
  uint32_t at = 4;
  for (int i = 0; i < IndexDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level());
    if (at + level.Size > IndexDef.FSize)
      RaiseEngineError(11, TVlmArgs{IndexDef.FSource});
    const int column = IndexDef.Items[static_cast<size_t>(i)].ColumnNo;
    if (level.Type == kVlmRecordNoLevelType) {
      VlmStore<int32_t>(IndexInfo + at, RelatedRecordNo(RecBuffer, column));
      at += level.Size;
    } else {
      at += VlmBuildKeyLevel(RecBuffer + GetFieldPos(column), IndexInfo + at, level);
    }
  }
  return static_cast<int32_t>(at);
}

int32_t TVlmRelation::IndexInfoSize(const uint8_t *IndexInfo, const TVlmSortDef &IndexDef) const {
  if (!IndexDef.IsVarSize)
    return static_cast<int32_t>(IndexDef.FSize);
  uint32_t at = 4;
  for (int i = 0; i < IndexDef.LevelCount(); ++i)
    at += VlmKeyLevelUsedSize(IndexInfo + at, VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level()));
  return static_cast<int32_t>(at);
}

int TVlmRelation::CompareFields(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &IndexDef, int LevelIndex,
                                TStrCmpOptions Options) const {
  return VlmCompareKeyLevel(X, Y, VlmKeyLevelOf(IndexDef, LevelIndex, FColumnDefs, Level()), Options);
}

bool TVlmRelation::IndexLess(const uint8_t *X, const uint8_t *Y, bool &Unique, TStrCmpOptions Options,
                             const TVlmSortDef &IndexDef) const {
  uint32_t atX = 4, atY = 4;
  for (int i = 0; i < IndexDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level());
    int c = VlmCompareKeyLevel(X + atX, Y + atY, level, Options);
    if (c != 0)
      return level.Descending ? c > 0 : c < 0;
    atX += VlmKeyLevelUsedSize(X + atX, level);
    atY += VlmKeyLevelUsedSize(Y + atY, level);
  }
  Unique = false;
  return VlmLoad<int32_t>(X) < VlmLoad<int32_t>(Y);
}

TVlmIsLessFunc TVlmRelation::IndexCompareFunction() const {
  return [this](const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t Options, const void *Param) {
    return IndexLess(X, Y, Unique, static_cast<TStrCmpOptions>(Options), *static_cast<const TVlmSortDef *>(Param));
  };
}

int TVlmRelation::FindSortKeyDiff(const uint8_t *Value1, const uint8_t *Value2, const TVlmSortDef &SortDef) const {
  uint32_t at1 = 4, at2 = 4;
  for (int i = 0; i < SortDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(SortDef, i, FColumnDefs, Level());
    if (VlmCompareKeyLevel(Value1 + at1, Value2 + at2, level, 0) != 0)
      return i;
    at1 += VlmKeyLevelUsedSize(Value1 + at1, level);
    at2 += VlmKeyLevelUsedSize(Value2 + at2, level);
  }
  return SortDef.LevelCount();
}

bool TVlmRelation::IsSameIndexKey(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const {
  return FindSortKeyDiff(X, Y, SortDef) == SortDef.LevelCount();
}

bool TVlmRelation::IsSameIndexInfo(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const {
  return IsSameIndexKey(X, Y, SortDef) && VlmLoad<int32_t>(Y) != 0;
}

TVlmResult TVlmRelation::CompleteIndexInfo(uint8_t *IndexInfo, int IndexNo, bool High, int FieldCount) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotBuilt("Partial keys of calculated indexes");
    if (FRecBuffer.empty())
      return Fail(vecUnknownError, TVlmArgs{"The relation has no record buffer"});
    uint32_t at = 4;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
      const int column = def->Items[static_cast<size_t>(i)].ColumnNo;
      uint8_t *field = FRecBuffer.data() + GetFieldPos(column);
      if (level.Type != kVlmRecordNoLevelType)
        VlmKeyLevelToField(IndexInfo + at, field, level);
      at += VlmKeyLevelUsedSize(IndexInfo + at, level);
    }
    for (int i = std::max(FieldCount, 0); i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      if (item.ColumnType == kVlmRecordNoLevelType)
        continue;
      const TVlmDataType *type = GetColumnDef(item.ColumnNo).DataType;
      TVlmValueHolder bound;
      KeyBound(type, High != ((item.Flags & kVlmSortItemDescending) != 0), *bound);
      type->WriteField(*bound, FRecBuffer.data() + GetFieldPos(item.ColumnNo));
    }
    CalcIndexInfo(FRecBuffer.data(), *def, IndexInfo, VlmLoad<int32_t>(IndexInfo));
    return 0;
  });
}

TVlmResult TVlmRelation::StringToIndex(int IndexNo, const std::string &Str, uint8_t *IndexInfo, char Separator,
                                       int32_t RecordNo) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(28, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotBuilt("Text keys of calculated indexes");
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t sep = Str.find(Separator, start);
      parts.push_back(Str.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos)
        break;
      start = sep + 1;
    }
    // The levels are written into a record of their own, so that the key
    // takes the same form as the keys computed from stored records.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)), 0);
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      const TVlmColumnDef &column = GetColumnDef(item.ColumnNo);
      const TVlmDataType *type = item.ColumnType == kVlmRecordNoLevelType
                                     ? TVlmDataType::GetDataType(ctLongInt, false, Level())
                                     : column.DataType;
      TVlmValueHolder value;
      const bool descending = (item.Flags & kVlmSortItemDescending) != 0;
      if (static_cast<size_t>(i) < parts.size())
        type->ConvertFromString(*value, parts[static_cast<size_t>(i)]);
      else
        KeyBound(type,
                 (!descending && RecordNo == kVlmUpperBoundRecNo) || (descending && RecordNo == kVlmLowerBoundRecNo),
                 *value);
      if (item.ColumnType == kVlmRecordNoLevelType)
        continue; // record-number levels are not columns of the record; see below
      type->WriteField(*value, row.data() + column.Position);
    }
    CalcIndexInfo(row.data(), *def, IndexInfo, RecordNo);
    // A record-number level takes its value from the text, not from a
    // related relation.
    uint32_t at = 4;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
      if (level.Type == kVlmRecordNoLevelType) {
        int32_t n = 0;
        if (static_cast<size_t>(i) < parts.size()) {
          const std::string &t = parts[static_cast<size_t>(i)];
          std::from_chars(t.data(), t.data() + t.size(), n);
        }
        VlmStore<int32_t>(IndexInfo + at, n);
      }
      at += VlmKeyLevelUsedSize(IndexInfo + at, level);
    }
    return 0;
  });
}

TVlmResult TVlmRelation::IndString(const uint8_t *RecBuffer, int IndexNo, std::string &Text) {
  return Guard([&]() -> TVlmResult {
    Text.clear();
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotBuilt("Display texts of calculated indexes");
    std::u16string text;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      std::u16string part;
      TVlmResult r = GetAsStringW(RecBuffer, item.ColumnNo, part);
      if (r < 0)
        return r;
      if (item.ColumnType == ctString) {
        int chars = item.Size - 1 - (GetColumnDef(item.ColumnNo).IsNullable() ? 1 : 0);
        if (chars >= 0 && part.size() > static_cast<size_t>(chars))
          part.resize(static_cast<size_t>(chars));
      }
      while (!part.empty() && part.back() == u' ')
        part.pop_back();
      if (i > 0)
        text += u", ";
      text += part;
    }
    Text = IcuUtf16ToUtf8(text);
    return 0;
  });
}

int TVlmRelation::GetIndexNo(const std::string &IndexName) {
  if (Level() >= 4) {
    struct {
      const char *Name;
      int IndexNo;
    } const special[] = {{"sys_Primary", FPrimIndexNo}, {"sys_Id", FIdIndexNo}, {"sys_Inr", FInrIndexNo}};
    for (const auto &s : special)
      if (EqualsNoCase(IndexName, s.Name)) {
        if (s.IndexNo == kVlmNoIndex)
          return Fail(36, TVlmArgs{IndexName});
        return s.IndexNo;
      }
  }
  std::string name = IndexName;
  if (Level() < 4 && !HasExtension(name))
    name += ".ind";
  for (int i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVlmIndexFile *index = i < 0 ? nullptr : GetIndexFile(i);
    if (index && index->IsSameName(name))
      return i;
  }
  return Fail(36, TVlmArgs{IndexName});
}

int32_t TVlmRelation::LocateRecord(const uint8_t *RecBuffer, int IndexNo) {
  int32_t recNo = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
    if (!index || !index->HasIndexDef())
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    std::vector<uint8_t> wanted(kVlmMaxIndexItemSize), found(kVlmMaxIndexItemSize);
    CalcIndexInfo(RecBuffer, index->IndexDef(), wanted.data(), 0);
    found = wanted;
    int searched = index->Suche_Index(found.data());
    if (searched < 0)
      return static_cast<TVlmResult>(searched);
    if (searched == 0 && IsSameIndexKey(wanted.data(), found.data(), index->IndexDef()))
      recNo = VlmLoad<int32_t>(found.data());
    return 0;
  });
  return r < 0 ? r : recNo;
}

TVlmResult TVlmRelation::ReadIndexInfo(int32_t RecNo, const TVlmSortDef &Def, std::vector<uint8_t> &Row,
                                       uint8_t *Item) {
  TVlmResult r = ReadRecord(RecNo, Row.data());
  if (r >= 0)
    CalcIndexInfo(Row.data(), Def, Item, RecNo);
  return r;
}

TVlmResult TVlmRelation::SortBookmarks(const std::string &IndexExpression, TVlmBookmarkList &Bookmarks) {
  TVlmSortDef def;
  TVlmResult r = CalcIndexDefinition(IndexExpression, false, def);
  if (r < 0)
    return r;
  return Guard([&]() -> TVlmResult {
    const std::vector<int32_t> recNos = Bookmarks.LiveEntries();
    const size_t itemSize = def.FSize;
    std::vector<uint8_t> items(recNos.size() * itemSize);
    {
      TVlmResult locked = WaitRead();
      if (locked < 0)
        return locked;
      TReadLockScope scope{this};
      std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
      for (size_t i = 0; i < recNos.size(); ++i) {
        TVlmResult read = ReadIndexInfo(recNos[i], def, row, items.data() + i * itemSize);
        if (read < 0)
          return read;
      }
    }
    std::vector<size_t> order(recNos.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      bool unique = true;
      return IndexLess(items.data() + a * itemSize, items.data() + b * itemSize, unique, 0, def);
    });
    Bookmarks.Clear();
    for (size_t i : order)
      Bookmarks.Append(recNos[i]);
    return 0;
  });
}

TVlmResult TVlmRelation::InsertRecordIntoBookmarks(int32_t RecNo, TVlmBookmarkList &Bookmarks, int IndexNo) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    Bookmarks.Compress();
    TVlmResult locked = WaitRead();
    if (locked < 0)
      return locked;
    TReadLockScope scope{this};
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    std::vector<uint8_t> key(def->FSize), probe(def->FSize);
    TVlmResult r = ReadIndexInfo(RecNo, *def, row, key.data());
    if (r < 0)
      return r;
    int32_t low = 0, high = Bookmarks.Size();
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      r = ReadIndexInfo(Bookmarks.GetItem(mid), *def, row, probe.data());
      if (r < 0)
        return r;
      bool unique = true;
      if (IndexLess(probe.data(), key.data(), unique, 0, *def))
        low = mid + 1;
      else
        high = mid;
    }
    Bookmarks.InsertAt(low, RecNo);
    return 0;
  });
}

int TVlmRelation::TestFilterRange(int IndexNo, const uint8_t *Lower, TStrCmpOptions Options, const uint8_t *Test,
                                  const uint8_t *Upper) {
  const TVlmSortDef *def = IndexDefOf(IndexNo);
  if (!def)
    return 0;
  bool unique = true;
  if (Upper && IndexLess(Upper, Test, unique, Options, *def))
    return 1;
  if (Lower && IndexLess(Test, Lower, unique, Options, *def))
    return 1;
  return 0;
}

TVlmResult TVlmRelation::CalcRangeInfo(uint8_t AccessType, int IndexNo, bool Lower, int, uint8_t *IndexInfo,
                                       const std::string &Text) {
  if (AccessType == 0) {
    int32_t recNo = 0;
    const char *end = Text.data() + Text.size();
    auto [ptr, ec] = std::from_chars(Text.data(), end, recNo);
    if (ec != std::errc() || ptr != end || Text.empty())
      return -46;
    VlmStore<int32_t>(IndexInfo, recNo);
    return 0;
  }
  return StringToIndex(IndexNo, Text, IndexInfo, ',', Lower ? kVlmLowerBoundRecNo : kVlmUpperBoundRecNo);
}

bool TVlmRelation::GetValueFromIndex(int IndexNo, const uint8_t *IndexInfo, int FieldNo, TVlmDataValue &Value) {
  const TVlmSortDef *def = IndexDefOf(IndexNo);
  if (!def || def->IsCalculated)
    return false;
  uint32_t at = 4;
  for (int i = 0; i < def->LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
    if (def->Items[static_cast<size_t>(i)].ColumnNo == FieldNo && level.Type != kVlmRecordNoLevelType) {
      if (Level() < 4 && level.NullByte)
        return false;
      std::vector<uint8_t> field(level.ColumnSize);
      VlmKeyLevelToField(IndexInfo + at, field.data(), level);
      level.DataType->ReadField(field.data(), Value);
      return true;
    }
    at += VlmKeyLevelUsedSize(IndexInfo + at, level);
  }
  return false;
}

int32_t TVlmRelation::FindIdInfo(const std::string &IdInfo, int &MatchKind) {
  MatchKind = 0;
  if (FIdIndexNo == kVlmNoIndex)
    return Fail(64, TVlmArgs{FStdName});
  int32_t id = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = GetIndexFile(FIdIndexNo);
    if (!index || !index->HasIndexDef())
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(FIdIndexNo)});
    std::vector<uint8_t> wanted(kVlmMaxIndexItemSize), found(kVlmMaxIndexItemSize);
    if (StringToIndex(FIdIndexNo, IdInfo, wanted.data(), ',', kVlmLowerBoundRecNo) < 0)
      return Fail(vecRecordNotFound);
    found = wanted;
    int searched = index->Suche_Index(found.data());
    if (searched < 0)
      return static_cast<TVlmResult>(searched);
    if (searched != 0)
      return 0;
    if (!IsSameIndexKey(wanted.data(), found.data(), index->IndexDef())) {
      MatchKind = 1;
      return 0;
    }
    MatchKind = 2;
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    TVlmResult read = ReadRecord(VlmLoad<int32_t>(found.data()), row.data());
    if (read < 0)
      return read;
    (void)GetRecordId(row.data(), id);
    return 0;
  });
  return r < 0 ? r : id;
}

IVlmRecordCalculation &TVlmRelation::PreparedCalculation(TVlmCalculation &Calculation) {
  if (!Calculation.FCompiled || Calculation.FCompiledFor != this) {
    Calculation.FCompiled.reset();
    Calculation.FCompiled = FServices->PrepareRecordCalculation(Calculation.FSource, Level(), *this);
    Calculation.FCompiledFor = this;
  }
  if (!Calculation.FResultType)
    Calculation.FResultType = Calculation.FCompiled->ResultType();
  return *Calculation.FCompiled;
}

TVlmResult TVlmRelation::CheckIndexDefinition(const TVlmSortDef &IndexDef) {
  return Guard([&]() -> TVlmResult {
    const int16_t level = Level();
    const std::string &name = IndexDef.Name.empty() ? IndexDef.FSource : IndexDef.Name;
    uint64_t keySize = 0;
    if (IndexDef.IsCalculated) {
      if (IndexDef.LevelCount() != 1)
        return Fail(98, TVlmArgs{name});
      const TVlmDataType *result = IndexDef.FCalculation ? IndexDef.FCalculation->FResultType : nullptr;
      const TVlmSortDef::TItem &item = IndexDef.Items[0];
      if (result && (item.ColumnType != result->ColumnType() ||
                     item.Size != (level >= 6 ? result->GetLevelType(6)->DataSize() : 256u)))
        return Fail(98, TVlmArgs{name});
      keySize = item.Size;
    } else {
      if (IndexDef.IsVarSize && level < 6)
        return Fail(vecUnsupportedByLevel, TVlmArgs{name, "Variable size"});
      if (IndexDef.LevelCount() < 1)
        return Fail(98, TVlmArgs{name});
      for (int i = 0; i < IndexDef.LevelCount(); ++i) {
        const TVlmSortDef::TItem &item = IndexDef.Items[static_cast<size_t>(i)];
        if (item.ColumnNo < 1 || item.ColumnNo > ColumnCount())
          return Fail(98, TVlmArgs{"Level " + VlmIntToStr(i + 1)});
        const TVlmColumnDef &c = GetColumnDef(item.ColumnNo);
        const bool relNo = item.ColumnType == kVlmRecordNoLevelType;
        const bool text = item.ColumnType == ctString || item.ColumnType == ctWideString;
        // A string prefix level holds at least its null byte and length
        // prefix (the key rules leave a level too short for that unordered).
        const bool fits = relNo ? item.Size == 4
                                : item.ColumnType == c.ColumnType() && CanIndexColumnType(c.ColumnType()) &&
                                      (text ? item.Size <= c.Size &&
                                                  VlmKeyLevelOf(IndexDef, i, FColumnDefs, level).Type != ctNull
                                            : item.Size == c.Size);
        if (!fits)
          return Fail(98, TVlmArgs{c.Name});
        keySize += item.Size;
      }
    }
    // The levels must fill the item exactly: keys are built level by level
    // into buffers of the item size.
    if (IndexDef.FSize != 4 + keySize)
      return Fail(98, TVlmArgs{name});
    const uint64_t limit = level >= 4 ? kVlmMaxKeySize : kVlmMaxKeySizeBelow4;
    if (IndexDef.FSize == 0 || keySize > limit)
      return Fail(11, TVlmArgs{IndexDef.FSource});
    return 0;
  });
}

TVlmResult TVlmRelation::CalcIndexDefinition(const std::string &IndexSpec, bool Unique, TVlmSortDef &IndexDef) {
  return Guard([&]() -> TVlmResult {
    IndexDef.Items.clear();
    IndexDef.FCalculation.reset();
    IndexDef.Name = IndexSpec;
    IndexDef.FSource = IndexSpec;
    IndexDef.IsUnique = Unique;
    IndexDef.IsVarSize = false;
    IndexDef.IsCalculated = false;
    IndexDef.FSize = 4;
    const int16_t level = Level();
    std::string_view spec = IndexSpec;
    while (!spec.empty() && spec.front() == ' ')
      spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ')
      spec.remove_suffix(1);
    if (!spec.empty() && spec.front() == '(') {
      if (spec.size() < 2 || spec.back() != ')')
        return Fail(98, TVlmArgs{IndexSpec});
      IndexDef.IsCalculated = true;
      IndexDef.FCalculation = std::make_unique<TVlmCalculation>(std::string(spec.substr(1, spec.size() - 2)));
      // The result type comes from the calculation compiled for this
      // relation; without a compiler in the services it stays unknown (the
      // definition cannot key records then).
      if (FServices->OnPrepareRecordCalculation)
        (void)PreparedCalculation(*IndexDef.FCalculation);
      TVlmSortDef::TItem item;
      const TVlmDataType *result = IndexDef.FCalculation->FResultType;
      if (result) {
        item.ColumnType = result->ColumnType();
        item.Size = static_cast<uint16_t>(level >= 6 ? result->GetLevelType(6)->DataSize() : 256);
        IndexDef.IsVarSize = result->IsStringType();
      } else if (level < 6) {
        item.Size = 256;
      }
      IndexDef.Items.push_back(item);
      IndexDef.FSize = 4 + item.Size;
      return 0;
    }
    const std::vector<std::string> items = VlmSplitSortSpec(spec);
    const size_t maxLevels = level >= 4 ? kVlmMaxIndexLevels : kVlmMaxIndexLevelsBelow4;
    if (items.size() > maxLevels)
      return Fail(61, TVlmArgs{IndexSpec});
    for (const std::string &text : items) {
      std::string_view t = text;
      TVlmSortDef::TItem item;
      if (!t.empty() && t.front() == '-') {
        item.Flags |= kVlmSortItemDescending;
        t.remove_prefix(1);
      }
      if (!t.empty() && t.front() == '$')
        t.remove_prefix(1);
      std::string_view name;
      if (!t.empty() && t.front() == '{') {
        const size_t close = t.find('}');
        if (close == std::string_view::npos)
          return Fail(98, TVlmArgs{IndexSpec});
        name = t.substr(1, close - 1);
        t.remove_prefix(close + 1);
      } else {
        const size_t colon = t.find(':');
        name = t.substr(0, colon);
        t.remove_prefix(colon == std::string_view::npos ? t.size() : colon);
      }
      if (!t.empty()) { // ":" and a size, read and not used
        int32_t size = 0;
        const char *end = t.data() + t.size();
        auto [ptr, ec] = std::from_chars(t.data() + 1, end, size);
        if (t.front() != ':' || ec != std::errc() || ptr != end)
          return Fail(98, TVlmArgs{IndexSpec});
      }
      int column = 0;
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), column);
        if (ec != std::errc() || column > ColumnCount())
          column = 0;
      } else if (!name.empty()) {
        column = FindColumn(name, FServices->CaseSensitive);
      }
      if (column < 1)
        return Fail(98, TVlmArgs{IndexSpec});
      const TVlmColumnDef &c = GetColumnDef(column);
      item.ColumnNo = column;
      item.Size = c.Size;
      item.ColumnType = c.ColumnType();
      if (level >= 6 && (item.ColumnType == ctString || item.ColumnType == ctWideString))
        IndexDef.IsVarSize = true;
      IndexDef.FSize += item.Size;
      IndexDef.Items.push_back(item);
    }
    return 0;
  });
}

std::string TVlmRelation::CalcIndexSpecification(const TVlmSortDef &IndexDef, bool Readable, bool Reverse,
                                                 int WithSize, bool FieldNumbers) const {
  return VlmCalcSpecification(IndexDef, FColumnDefs, Level(), Readable, Reverse, WithSize, FieldNumbers);
}

TVlmResult TVlmRelation::GetIndexSpecification(int IndexNo, std::string &Spec) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(kVlmIndexCorruptCode, TVlmArgs{IndexNameOf(IndexNo)});
    Spec = CalcIndexSpecification(*def, true, false, 0, false);
    return 0;
  });
}

int TVlmRelation::FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) {
  Reverse = false;
  const bool allowReverse = (Options & tifoNoReverse) == 0;
  if (Options & tifoIncludeSpecial) {
    const TVlmSortDef *native = GetNativeSortDef();
    bool reverse = false;
    if (native && VlmSortDefCovers(*native, IndexDef, allowReverse, reverse)) {
      Reverse = reverse;
      return kVlmNoIndex;
    }
  }
  for (int i = std::max(FirstIndexNo(), 0); i <= LastIndexNo(); ++i) {
    const TVlmSortDef *def = IndexDefOf(i);
    if (!def)
      continue;
    bool reverse = false;
    if ((Options & tifoExact) ? VlmSortDefsEqual(*def, IndexDef)
                              : VlmSortDefCovers(*def, IndexDef, allowReverse, reverse)) {
      Reverse = reverse;
      return i;
    }
  }
  return kVlmNoIndex;
}

int TVlmRelation::FindIndex(const std::string &SortText, uint8_t Options, bool &Reverse) {
  Reverse = false;
  TVlmSortDef def;
  if (CalcIndexDefinition(SortText, false, def) < 0)
    return kVlmNoIndex;
  return FindIndex(def, Options, Reverse);
}

// ---------------------------------------------------------------- notifications

void TVlmRelation::NotifyRecordDeleted(int32_t RecNo, int32_t CountBefore) {
  FClientAccessors.NotifyRecordDeleted(RecNo, RecNo < CountBefore ? CountBefore : 0);
}

TVlmResult TVlmRelation::CheckOtherEditors(int32_t RecordNo, const IRelationListener *Excluded) {
  return FClientAccessors.AnyOtherEditing(RecordNo, Excluded) ? Fail(105) : 0;
}
