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
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmRelationInternal.h"
#include "platform/IcuText.h"

namespace {

// Case-insensitive suffix test that folds only ASCII capitals in S, so Suffix must be given in
// lower case: "Orders.VLMT" ends with ".vlmt", but no S ends with ".VLMT". A Suffix longer than S
// never matches.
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

// An integer field value narrowed to T; a value that does not fit raises
// engine error 81 instead of being cut.
template <class T> T Narrow(int64_t V, const char *TypeName) {
  // Both bounds are compared as int64_t, so a negative value fails for uint8_t (minimum 0). For
  // example, 300 narrowed to uint8_t raises with the arguments "300", "Byte", "0", "255".
  if (V < std::numeric_limits<T>::min() || V > std::numeric_limits<T>::max())
    RaiseEngineError(vecRangeExceeded,
                     TVlmArgs{VlmIntToStr(V), TypeName, VlmIntToStr(std::numeric_limits<T>::min()),
                              VlmIntToStr(std::numeric_limits<T>::max())});
  return static_cast<T>(V);
}

// "hh:nn:ss.zzz" of 100-ns ticks since midnight.
std::string TimeText(int64_t Ticks) {
  // Sub-millisecond ticks are dropped. For example, 37234560000 ticks is 3723456 ms, giving
  // "01:02:03.456". Hours are not wrapped at 24, so values of a day or more print 24 and up.
  int64_t ms = Ticks / 10000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return buf;
}

std::string FixedText(double V, int Decimals) {
  // Fixed notation with exactly Decimals digits: 2.5 with 2 gives "2.50". When the text does not
  // fit the 512-byte buffer, to_chars reports an error and the result is an empty string.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed, Decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Owned copy of From (of FromType) in To as ToType, converted when the
// types differ.
void AssignConverted(const TVlmDataValue &From, const TVlmDataType *FromType, TVlmDataValue &To,
                     const TVlmDataType *ToType) {
  // Same type object: a plain copy. Otherwise Convert does the work. Either way To ends up owning
  // its value, so it no longer refers into From's storage.
  if (FromType == ToType)
    FromType->CopyTo(From, To);
  else
    TVlmDataType::Convert(From, To, FromType, ToType, true);
}

uint32_t LocaleOf(const TVlmDataType *Type) {
  // String types carry their own locale for 8-bit and UTF-16 conversions; every other type uses
  // the built-in locale.
  return Type->IsStringType() ? static_cast<const TVlmStringType *>(Type)->LocaleId() : kVlmBuiltinLocaleId;
}

} // namespace

using namespace VlmRelationInternal;

// Normalised table name: the name part of FileName, with one trailing ".vlmt" or ".dat" removed in
// any letter case. For example, "Orders.VLMT" becomes "Orders", and "a.dat.vlmt" becomes "a.dat".
// Open stores this form in FStdName, and IsSameTableName compares against it.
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

// Base body of every slot a concrete relation must supply: calling a slot that is not overridden
// throws EAbstractError.
void TVlmRelation::Abstract() { throw EAbstractError(); }

TVlmResult TVlmRelation::Fail(int16_t Code, const TVlmArgs &Args) const {
  // The code is recorded through the services' SetLastError, and that call's result is what every
  // failing method returns.
  return FServices->SetLastError(Code, Args);
}

TVlmResult TVlmRelation::NotSupported(const char *What) const {
  return Fail(vecNotSupported, TVlmArgs{std::string(What)});
}

// ---------------------------------------------------------------- slots

void TVlmRelation::ClearDefinitions() {
  // Resets everything that AnalyzeColumns and Setup derive from the columns, including the
  // prepared constraint conditions and the per-access index work buffers.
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
  // Recomputes the derived column facts from scratch, so it can be called again after the column
  // list changes.
  FCalculationPurposes = 0;
  FRecordIdFieldNo = 0;
  FHasMemo = false;
  FHasBlob = false;
  for (int i = 1; i <= ColumnCount(); ++i) {
    const TVlmColumnDef &c = FColumnDefs[i - 1];
    // FCalculationPurposes is the union of the purpose bits of all calculated columns.
    if (c.FCalculation)
      FCalculationPurposes |= c.FCalculation->FPurposes;
    switch (c.ColumnType()) {
    case ctRecordId:
      // Only the first RecordId column is remembered, as a 1-based number; 0 means the table has
      // none.
      if (FRecordIdFieldNo == 0)
        FRecordIdFieldNo = static_cast<int16_t>(i);
      break;
    case ctMemo:
      FHasMemo = true;
      break;
    case ctBlob:
    // WideMemo is counted with Blob, not with Memo, because its text is read and written through
    // the blob slots.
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
// With the base FirstIndexNo of 0, the count is FLastIndexNo + 1, so an FLastIndexNo of -1 means
// no indexes.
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
  // A given ".vlmi" or ".ind" extension is stripped first, so callers may pass the name with or
  // without it.
  std::string index = IndexName;
  if (EndsWithNoCase(index, ".vlmi"))
    index.resize(index.size() - 5);
  else if (EndsWithNoCase(index, ".ind"))
    index.resize(index.size() - 4);
  std::string dir = GetDirectory();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir += '/';
  int16_t level = Level();
  // From level 4 on, the index file is named after the table. For example, directory "/data",
  // table "Orders", index "ByDate.ind" at level 6 gives "/data/Orders!ByDate.vlmi"; at level 4 or
  // 5 it gives "/data/Orders!ByDate.ind".
  if (level >= 4)
    return dir + Name() + "!" + index + (level >= 6 ? ".vlmi" : ".ind");
  // Below level 4, an index name that still has another extension after the stripping is used as
  // it is, inside the directory.
  if (HasExtension(index))
    return dir + index;
  // Otherwise ".ind" is added, or ".$$i" when the table's own name starts with "~".
  return dir + index + (Name().starts_with("~") ? ".$$i" : ".ind");
}

void TVlmRelation::IndexAdded() {}

TLxFileSystem *TVlmRelation::GetIndexFileSystem(TVlmIndexKind) const {
  // Every index kind lives on the file system chosen for the table's directory.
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
  // Both sides are normalised by VlmStdTableName, so a full path or a name with its extension
  // still matches. FStdName is set only once Open succeeds.
  return SameName(VlmStdTableName(TableName), FStdName);
}

TVlmResult TVlmRelation::Check(TVlmRelation *, const TVlmProgressFunction &) { Abstract(); }
bool TVlmRelation::CanRealDelete() const { Abstract(); }
TVlmResult TVlmRelation::OpenForTranslate() { return NotSupported("Opening for restructuring"); }

TVlmResult TVlmRelation::Setup(bool) {
  return Guard([&]() -> TVlmResult {
    FCheckConditions.clear();
    // FCheckConditions keeps one entry per constraint, in GetConstraint order, so entry i always
    // belongs to constraint i.
    for (int32_t i = 0; i < ConstraintCount(); ++i) {
      std::unique_ptr<IVlmExpressionSource> condition;
      try {
        // A constraint whose condition fails with an engine error leaves a null entry. Any other
        // exception leaves the loop and goes to Guard.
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
  // Definitions and the record buffer are released only when DoClose succeeded; after a failed
  // close the relation keeps its state.
  if (r >= 0) {
    ClearDefinitions();
    FRecBuffer.clear();
    // shrink_to_fit also gives back the buffer's capacity, not only its contents.
    FRecBuffer.shrink_to_fit();
  }
  return r;
}

TVlmResult TVlmRelation::CloseForTranslate() { return NotSupported("Closing after restructuring"); }
TVlmResult TVlmRelation::ClearDat() { Abstract(); }
TVlmResult TVlmRelation::Flush(int64_t) { Abstract(); }
TVlmResult TVlmRelation::Undo() { Abstract(); }
std::string TVlmRelation::GetBlobBaseDir(int) const { Abstract(); }
TVlmResult TVlmRelation::GetBaseField(int, std::string &, std::string &) { Abstract(); }
int32_t TVlmRelation::GetCapacity() const { Abstract(); }

int TVlmRelation::FindColumn(std::string_view S, bool CaseSensitive) const {
  // Columns are numbered from 1, and 0 means no match. With duplicate names the first column wins;
  // without CaseSensitive the comparison goes through SameName.
  for (int i = 1; i <= ColumnCount(); ++i) {
    const std::string &name = FColumnDefs[i - 1].Name;
    if (CaseSensitive ? name == S : SameName(name, S))
      return i;
  }
  return 0;
}

std::string TVlmRelation::CalcRelTableFileName(const std::string &) const {
  RaiseEngineError(vecNotSupported, TVlmArgs{"Relation table file names"});
}

std::string TVlmRelation::GetPhysicalColumnName(int AFieldNo) const { return GetColumnDef(AFieldNo).Name; }

uint8_t *TVlmRelation::GetIndexWorkInfo(int AccessId, int WorkInfoIndex) {
  // Each (AccessId, WorkInfoIndex) pair gets its own buffer, created zero-filled at
  // kVlmMaxIndexItemSize bytes on first use. It then keeps its contents until ClearDefinitions
  // clears FIndexWorkInfos.
  std::vector<uint8_t> &info = FIndexWorkInfos[{AccessId, WorkInfoIndex}];
  if (info.empty())
    info.assign(kVlmMaxIndexItemSize, 0);
  return info.data();
}

TVlmResult TVlmRelation::MoveIndex(int, int) { Abstract(); }
TVlmResult TVlmRelation::NavigateIndex(int IndexNo, uint8_t *Value, int (TVlmIndexFile::*Step)(uint8_t *)) {
  return Guard([&]() -> TVlmResult {
    // A negative index number, or one with no index file, is reported as a corrupt index rather
    // than raised.
    TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
    if (!index)
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    // The read lock is held while Step runs and is released when the scope ends. A failed lock
    // returns its result before the index is touched.
    TReadScope lock(*this, true);
    if (!lock)
      return lock.Result();
    // Step is one of the four TVlmIndexFile navigation members; its int result becomes the
    // relation's result unchanged.
    return static_cast<TVlmResult>((index->*Step)(Value));
  });
}

TVlmResult TVlmRelation::FindFirstIndexInfo(int IndexNo, uint8_t *Value) {
  return NavigateIndex(IndexNo, Value, &TVlmIndexFile::Erster_Index);
}
TVlmResult TVlmRelation::FindSortInfo(int, const uint8_t *, uint8_t *) { return NotSupported("Sort search"); }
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
  // The native sort order is record-number order, so its sort info is just the 4-byte record
  // number.
  VlmStore<int32_t>(SortInfo, RecordNo);
  return 0;
}

int32_t TVlmRelation::GetFirstRecordNo() { Abstract(); }
int32_t TVlmRelation::GetNextRecordNo(int32_t) { Abstract(); }
int32_t TVlmRelation::GetPrevRecordNo(int32_t) { Abstract(); }
int32_t TVlmRelation::GetLastRecordNo() { Abstract(); }
// Valid record numbers run from 1 to RecordCount; this test does not check whether the record is
// deleted.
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
  // When DoOpen fails, Close undoes whatever was set up. Its own result is discarded so that the
  // DoOpen error is what the caller sees.
  TVlmResult r = Guard([&] { return DoOpen(Force); });
  if (r < 0) {
    (void)Close(); // the open error is the one reported
    return r;
  }
  return Guard([&]() -> TVlmResult {
    // The normalised names are computed only after a successful open, because FullName and the
    // column list come from DoOpen.
    FStdName = VlmStdTableName(FullName());
    // Link columns get their target table name normalised too, so it compares equal to the
    // FStdName of the linked relation.
    for (int i = 0; i < ColumnCount(); ++i)
      if (auto *link = dynamic_cast<TVlmAdlColumnDef *>(&FColumnDefs[i]);
          link && link->ColumnType() == ctLink)
        link->LinkedTable = VlmStdTableName(link->LinkedTable);
    // The non-negative DoOpen result is passed through.
    return r;
  });
}

std::string TVlmRelation::IdIndexExpression() {
  // An empty expression covers three cases: no id index, no index file behind it, or an index
  // without a definition.
  TVlmIndexFile *index = FIdIndexNo == kVlmNoIndex ? nullptr : GetIndexFile(FIdIndexNo);
  return index && index->HasIndexDef() ? index->IndexDef().FSource : std::string();
}

bool TVlmRelation::IdUnique() {
  TVlmIndexFile *index = FIdIndexNo == kVlmNoIndex ? nullptr : GetIndexFile(FIdIndexNo);
  return index && index->Unique();
}

int TVlmRelation::GetRltnHdl() const { return FServices->CalcRltnHdl(FRltnIdx); }

int TVlmRelation::AddListener(TVlmRecordChangeHandler Handler) {
  // Tokens are handed out in increasing order from FNextListenerToken, so each registration gets
  // its own token.
  int token = FNextListenerToken++;
  FListeners.emplace_back(token, std::move(Handler));
  return token;
}

void TVlmRelation::RemoveListener(int Token) {
  // Removes every entry with that token; an unknown token changes nothing.
  std::erase_if(FListeners, [Token](const auto &l) { return l.first == Token; });
}

// A zero-filled buffer of RecordSize bytes, with a negative size treated as 0. An empty buffer is
// what PutValue rejects.
void TVlmRelation::AllocRecBuffer() { FRecBuffer.assign(static_cast<size_t>(std::max(RecordSize(), 0)), 0); }

// ---------------------------------------------------------------- columns

const TVlmColumnDef &TVlmRelation::GetColumnDef(int ColumnNo) const {
  // Column numbers are 1-based. Out-of-range numbers raise vecNotADataField with "#" and the
  // number, for example "#0".
  if (ColumnNo < 1 || ColumnNo > ColumnCount())
    RaiseEngineError(vecNotADataField, TVlmArgs{"#" + VlmIntToStr(ColumnNo)});
  return FColumnDefs[ColumnNo - 1];
}

std::string TVlmRelation::GetEnumString(int FieldNo, int32_t Value) const {
  // Empty text when the column is not an enumeration or when no item has Value; with duplicate
  // values the first item wins.
  if (const auto *t = dynamic_cast<const TVlmEnumType *>(GetColumnDef(FieldNo).DataType))
    for (int i = 0; i < t->ItemCount(); ++i)
      if (t->Item(i).Value == Value)
        return t->Item(i).Name;
  return {};
}

int32_t TVlmRelation::GetEnumValue(int FieldNo, std::string_view Str) const {
  // Item names are matched through SameName; -1 when the column is not an enumeration or no name
  // matches.
  if (const auto *t = dynamic_cast<const TVlmEnumType *>(GetColumnDef(FieldNo).DataType))
    for (int i = 0; i < t->ItemCount(); ++i)
      if (SameName(t->Item(i).Name, Str))
        return t->Item(i).Value;
  return -1;
}

TVlmAdlColumnDef *TVlmRelation::AdlColumnDef(int FieldNo) {
  // Unlike GetColumnDef, a bad number does not raise here: both it and a column without the ADL
  // definition give nullptr.
  if (FieldNo < 1 || FieldNo > ColumnCount())
    return nullptr;
  return dynamic_cast<TVlmAdlColumnDef *>(&FColumnDefs[FieldNo - 1]);
}

std::string TVlmRelation::GetLinkedTableName(int FieldNo) const {
  const auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&GetColumnDef(FieldNo));
  return link ? link->LinkedTable : std::string();
}

bool TVlmRelation::CanIndexColumnType(int16_t ColumnType) {
  // Memo, Blob and Relation columns cannot be indexed; every other type code passes.
  return ColumnType != ctMemo && ColumnType != ctBlob && ColumnType != ctRelation;
}

// ---------------------------------------------------------------- typed field access

// A column whose value lies in the record buffer (not a memo or blob
// reference, not a Relation); others raise engine error 44.
const TVlmColumnDef &TVlmRelation::FieldOf(int FieldNo, const uint8_t *Buffer) const {
  // The buffer check comes before the column lookup, so a null buffer is reported even for a valid
  // field number.
  Require(Buffer != nullptr, "TVlmRelation: no record buffer");
  const TVlmColumnDef &c = GetColumnDef(FieldNo);
  if (VlmIsBlockType(c.ColumnType()) || c.ColumnType() == ctRelation)
    RaiseEngineError(vecTypeMismatch, TVlmArgs{c.DataType->VscName() + "->field value"});
  return c;
}

const TVlmDataType *TVlmRelation::BlockTypeCheck(int FieldNo) const {
  // The reverse check to FieldOf: only memo, wide memo and blob columns pass, and the column's
  // type is returned for the caller's use.
  const TVlmColumnDef &c = GetColumnDef(FieldNo);
  if (!VlmIsBlockType(c.ColumnType()))
    RaiseEngineError(vecTypeMismatch, TVlmArgs{c.DataType->VscName() + "->block reference"});
  return c.DataType;
}

template <class T, class Get>
bool TVlmRelation::GetTyped(const uint8_t *Buffer, int FieldNo, T &Value, Get Read) const {
  const TVlmColumnDef &c = FieldOf(FieldNo, Buffer);
  // The reference cell points at the field image inside Buffer, so nothing is copied until Read
  // converts it into T.
  TVlmDataValue ref;
  InitValue(ref);
  c.DataType->SetReference(ref, Buffer + c.Position);
  // For a null field the result is false and Value is left as it was.
  if (c.DataType->IsNull(ref))
    return false;
  Value = Read(*c.DataType, ref);
  return true;
}

template <class Set>
void TVlmRelation::SetTyped(uint8_t *Buffer, int FieldNo, bool Undefined, Set Write) const {
  const TVlmColumnDef &c = FieldOf(FieldNo, Buffer);
  TVlmValueHolder v;
  // For an undefined value Write is never called, so the value passed in is ignored; a column that
  // does not allow null raises instead.
  if (Undefined) {
    if (!c.DataType->Nullable())
      RaiseEngineError(vecNullNotAllowed, TVlmArgs{c.Name});
    c.DataType->SetNull(*v);
  } else {
    Write(*c.DataType, *v);
  }
  // The value is built in an owned holder and only then written into the field image.
  c.DataType->WriteField(*v, Buffer + c.Position);
}

// Expands into a Get/Set pair for each type. READ can use t (the column's type) and v (the
// reference cell); WRITE can use t, v and Value.
#define VLM_TYPED_ACCESS(NAME, T, READ, WRITE)                                                               \
  bool TVlmRelation::Get##NAME(const uint8_t *Buffer, int FieldNo, T &Value) const {                         \
    return GetTyped(Buffer, FieldNo, Value,                                                                  \
                    [](const TVlmDataType &t, const TVlmDataValue &v) { return READ; });                     \
  }                                                                                                          \
  void TVlmRelation::Set##NAME(uint8_t *Buffer, int FieldNo, T Value, bool Undefined) const {                \
    SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { WRITE; });           \
  }

// Any non-zero stored integer reads as true; writing stores 1 or 0. The narrowed getters below
// raise when the stored integer is outside the C++ type's range, while Int64 and Ticks are
// returned as stored.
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
  return GetTyped(Buffer, FieldNo, Value,
                  [](const TVlmDataType &t, const TVlmDataValue &v) { return t.GetAnsiString(v); });
}

void TVlmRelation::SetAnsiString(uint8_t *Buffer, int FieldNo, std::string_view Value, bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined,
           [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetAnsiString(v, Value); });
}

bool TVlmRelation::GetWideString(const uint8_t *Buffer, int FieldNo, std::u16string &Value) const {
  return GetTyped(Buffer, FieldNo, Value,
                  [](const TVlmDataType &t, const TVlmDataValue &v) { return t.GetWideString(v); });
}

void TVlmRelation::SetWideString(uint8_t *Buffer, int FieldNo, std::u16string_view Value,
                                 bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined,
           [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetWideString(v, Value); });
}

bool TVlmRelation::GetGuid(const uint8_t *Buffer, int FieldNo, TVlmGuid &Value) const {
  return GetTyped(Buffer, FieldNo, Value,
                  [](const TVlmDataType &t, const TVlmDataValue &v) { return t.GetGuid(v); });
}

void TVlmRelation::SetGuid(uint8_t *Buffer, int FieldNo, const TVlmGuid &Value, bool Undefined) const {
  SetTyped(Buffer, FieldNo, Undefined, [&](const TVlmDataType &t, TVlmDataValue &v) { t.SetGuid(v, Value); });
}

bool TVlmRelation::GetBlockIdx(const uint8_t *Buffer, int FieldNo, int32_t &Value) const {
  BlockTypeCheck(FieldNo);
  // The stored 4-byte block reference is returned in Value even when it is 0; 0 means the field
  // has no memo or blob, and then the result is false.
  Value = VlmLoad<int32_t>(Buffer + GetFieldPos(FieldNo));
  return Value != 0;
}

void TVlmRelation::SetBlockIdx(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined) const {
  BlockTypeCheck(FieldNo);
  // An undefined value stores the reference 0, meaning no block.
  VlmStore<int32_t>(Buffer + GetFieldPos(FieldNo), Undefined ? 0 : Value);
}

// ---------------------------------------------------------------- values

TVlmResult TVlmRelation::ReadBlockValue(const uint8_t *Buffer, int FieldNo, TVlmDataValue &Value) {
  const TVlmDataType *type = BlockTypeCheck(FieldNo);
  int32_t ref = VlmLoad<int32_t>(Buffer + GetFieldPos(FieldNo));
  // A zero reference on a nullable column reads as null. On a column that does not allow null it
  // reads as an empty value of the column's kind.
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
    // Blob and any other block type: the bytes are stored as they were read.
    type->SetBytes(Value, bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()), 0);
    break;
  }
  }
  // Positive reader results are folded to 0; only failures pass through.
  return r < 0 ? r : 0;
}

TVlmResult TVlmRelation::WriteBlockValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                                         const TVlmDataType *Type) {
  const TVlmDataType *column = BlockTypeCheck(FieldNo);
  TVlmValueHolder v;
  // The incoming value is first converted to the column's own type, so memo, wide memo and blob
  // each get the form their writer takes.
  AssignConverted(Value, Type, *v, column);
  // A null value is written as empty content through the same writers; what an empty write does
  // with the stored reference is decided by the writer.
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
    // A null DataType means the caller wants the column's own type, so no conversion takes place.
    const TVlmDataType *wanted = DataType ? DataType : c.DataType;
    // Block values are read out of the memo and blob slots into an owned holder first and
    // converted from there. Their read failures are returned, not raised.
    if (VlmIsBlockType(c.ColumnType())) {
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
    // Plain fields are read through a reference into Buffer; AssignConverted then makes the owned
    // copy in Value.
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
    // Block columns are written to the memo or blob slot through WriteBlockValue, with DataType
    // (or the column's type) as the source type.
    if (VlmIsBlockType(c.ColumnType()))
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
  // No buffer exists before AllocRecBuffer or after a successful Close, so the value cannot be
  // placed anywhere.
  if (FRecBuffer.empty())
    return Fail(vecUnknownError, TVlmArgs{"The relation has no record buffer"});
  return SetValue(FRecBuffer.data(), FieldNo, Value, DataType);
}

// ---------------------------------------------------------------- text forms

TVlmResult TVlmRelation::GetAsStringA(const uint8_t *Buffer, int FieldNo, std::string &S) {
  return Guard([&]() -> TVlmResult {
    // Returns 1 when the text is non-empty, and 0 for null or empty text. S is cleared first so a
    // null field leaves it empty.
    S.clear();
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    const TVlmDataType *t = c.DataType;
    switch (c.ColumnType()) {
    case ctMemo:
    case ctWideMemo:
    case ctBlob: {
      int32_t ref = 0;
      // Block columns give only a marker: "Blob" for Blob, "Memo" for Memo and WideMemo, and only
      // when a block reference is stored.
      if (GetBlockIdx(Buffer, FieldNo, ref))
        S = c.ColumnType() == ctBlob ? "Blob" : "Memo";
      return S.empty() ? 0 : 1;
    }
    case ctRelation:
      return 0;
    case ctWideString: {
      std::u16string w;
      // Wide strings are read in their UTF-16 form and then converted with the column's locale;
      // characters that locale lacks are handled by VlmWideToAnsi.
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
      // A negative scale leaves the format to the type. Otherwise the value gets exactly scale
      // decimals, for example 2.5 with scale 2 gives "2.50".
      S = scale < 0 ? t->ConvertToString(ref) : FixedText(t->GetDouble(ref), scale);
      break;
    }
    case ctTime:
      S = TimeText(t->GetTime(ref));
      break;
    default: // integers, dates, enumerations, GUIDs
      // The type's text comes as UTF-8 and is turned into 8-bit text with the built-in locale.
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
    // Block and Relation columns give the ASCII marker of GetAsStringA, widened one character at a
    // time, with the same result code.
    if (VlmIsBlockType(c.ColumnType()) || c.ColumnType() == ctRelation) {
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
    // Unlike the 8-bit form, any non-null value returns 1, even when its text is empty.
    S = c.DataType->IsWideStringType() ? c.DataType->GetWideString(ref)
                                       : IcuUtf8ToUtf16(c.DataType->ConvertToString(ref));
    return 1;
  });
}

TVlmResult TVlmRelation::SetAsStringA(uint8_t *Buffer, int FieldNo, std::string_view S) {
  return Guard([&]() -> TVlmResult {
    const TVlmColumnDef &c = GetColumnDef(FieldNo);
    switch (c.ColumnType()) {
    // Memo and Blob take the 8-bit bytes without conversion. A Relation column goes through the
    // default path and raises in FieldOf.
    case ctMemo: // 8-bit values are stored as they are
      return WriteMemoString(Buffer, FieldNo, std::string(S));
    case ctBlob:
      return WriteBlobData(Buffer, FieldNo, std::string(S));
    default: // every other form goes through its UTF-16 text
      // The text is widened with the column's locale, or the built-in one for non-string types, so
      // all conversions from text happen in SetAsStringW.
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
      // A memo is stored as 8-bit text in the column's locale; a blob in the built-in locale.
      return WriteMemoString(Buffer, FieldNo, VlmWideToAnsi(S, LocaleOf(t)));
    case ctWideMemo:
      return WriteBlobDataWide(Buffer, FieldNo, std::u16string(S));
    case ctBlob:
      return WriteBlobData(Buffer, FieldNo, VlmWideToAnsi(S, kVlmBuiltinLocaleId));
    case ctChar:
    case ctString:
    case ctWideString:
      // Empty text on a nullable string column is stored as null; otherwise it is stored as given,
      // even when empty.
      SetWideString(Buffer, FieldNo, S, S.empty() && t->Nullable());
      return 0;
    default: {
      // FieldOf runs before the conversion, so a Relation column raises a type mismatch before its
      // text is parsed.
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
  // A zero block reference gives length 0 without calling the slot; the same holds for the blob
  // length and type below.
  return GetBlockIdx(ARecordPtr, FieldNo, ref) ? GetMemoLength(FieldNo, ref) : 0;
}

TVlmResult TVlmRelation::ReadMemoString(const uint8_t *ARecordPtr, int FieldNo, std::string &MemoStr,
                                        int32_t MaxLen, bool SupressCrLf) {
  return Guard([&]() -> TVlmResult {
    // The output is cleared first, so a field without a memo leaves it empty and returns 0.
    MemoStr.clear();
    int32_t ref = 0;
    return GetBlockIdx(ARecordPtr, FieldNo, ref) ? ReadMemoString(FieldNo, ref, MaxLen, SupressCrLf, MemoStr)
                                                 : 0;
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
  // Without a valid RecordId column, RecordId is set to the smallest int32_t and -1 is returned.
  if (FRecordIdFieldNo <= 0 || FRecordIdFieldNo > ColumnCount()) {
    RecordId = std::numeric_limits<int32_t>::min();
    return -1;
  }
  // The 4 bytes are read raw from the field position, with no null check.
  RecordId = VlmLoad<int32_t>(Buffer + GetFieldPos(FRecordIdFieldNo));
  return 0;
}

int32_t TVlmRelation::FindRecordId(int32_t RecordId) {
  // Ids start at 1. Without the record-id index (FInrIndexNo) no lookup is possible, and 0 means
  // not found.
  if (RecordId < 1 || FInrIndexNo == kVlmNoIndex)
    return 0;
  int32_t recNo = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = GetIndexFile(FInrIndexNo);
    if (!index)
      return 0;
    std::vector<uint8_t> item(kVlmMaxIndexItemSize);
    // The search key pairs the id with the lowest record number, so the search lands on the first
    // index entry for that id. In the item, the record number sits at offset 0 and the id at
    // offset 4.
    CalcRecordIdIndexInfo(RecordId, kVlmLowerBoundRecNo, item.data());
    // A hit counts only when the search succeeds and the entry it found really carries the wanted
    // id.
    if (index->Suche_Index(item.data()) == 0 && VlmLoad<int32_t>(item.data() + 4) == RecordId)
      recNo = VlmLoad<int32_t>(item.data());
    return 0;
  });
  // A failed lookup gives 0, the same as not found.
  return r < 0 ? 0 : recNo;
}

int32_t TVlmRelation::ReadRecordId(int32_t RecordNo) {
  // The Fail result is returned in place of an id.
  if (FRecordIdFieldNo <= 0)
    return Fail(vecNoRecordIdColumn, TVlmArgs{FStdName});
  int32_t id = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TReadScope lock(*this, true);
    if (!lock)
      return lock.Result();
    // The record is read into a temporary row under a read lock, so the relation's own FRecBuffer
    // is left untouched.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    TVlmResult read = ReadRecord(RecordNo, row.data());
    if (read < 0)
      return read;
    (void)GetRecordId(row.data(), id);
    return 0;
  });
  // A failure returns its negative result; otherwise the stored id.
  return r < 0 ? r : id;
}

// ---------------------------------------------------------------- notifications

void TVlmRelation::NotifyRecordDeleted(int32_t RecNo, int32_t CountBefore) {
  // The count from before the delete is passed on only when RecNo was not the last record. For
  // example, deleting record 3 of 10 passes 10, while deleting record 10 of 10 passes 0.
  FClientAccessors.NotifyRecordDeleted(RecNo, RecNo < CountBefore ? CountBefore : 0);
}

TVlmResult TVlmRelation::CheckOtherEditors(int32_t RecordNo, const IRelationListener *Excluded) {
  // Editing by any listener other than Excluded makes the record unavailable: vecRecordBeingEdited
  // is reported, otherwise 0.
  return FClientAccessors.AnyOtherEditing(RecordNo, Excluded) ? Fail(vecRecordBeingEdited) : 0;
}
