// VlmTableBuild: defining a new stored table column by column (AddColumn,
// AddCheck), writing its files (NewFile) and renaming a table with its
// memo, blob and index files (Rename). TVlmBaseTable members; the class is
// declared in VlmBaseTable.h.
#include <algorithm>

#include "engine/foundation/VlmCollation.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmBPlusTree.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmFileNames.h"
#include "engine/tables/VlmHeapDataFile.h"

namespace {

constexpr int kMaxColumns = 1000;
constexpr int32_t kMaxRecordSize = 32768;
constexpr uint32_t kOptionCalculated = 0x01;
constexpr uint32_t kOptionConstantDefault = 0x02;
constexpr uint32_t kOptionNoLinkIndex = 0x40;
constexpr size_t kMaxIdentifierLength = 40;

// The code points of a UTF-8 name; false for a malformed sequence.
bool CodePoints(const std::string &Text, std::vector<uint32_t> &Out) {
  for (size_t i = 0; i < Text.size();) {
    const auto c = static_cast<unsigned char>(Text[i]);
    const int extra = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= Text.size() + (extra == 0 ? 1 : 0))
      return false;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(Text[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    Out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

bool IsGermanLetter(uint32_t C) {
  return C == 0xC4 || C == 0xD6 || C == 0xDC || C == 0xDF || C == 0xE4 || C == 0xF6 || C == 0xFC;
}
bool IsLetterBelow4(uint32_t C) {
  const uint32_t upper = C >= 'a' && C <= 'z' ? C - 32 : C;
  return (upper >= 'A' && upper <= 'Z') || IsGermanLetter(C);
}

bool IsValidColumnName(const std::string &Name, int16_t Level) {
  std::vector<uint32_t> cps;
  if (Name.empty() || !CodePoints(Name, cps))
    return false;
  if (Level >= 4)
    return std::all_of(cps.begin(), cps.end(), [](uint32_t c) { return c >= 32 && c <= 255; });
  if (!IsLetterBelow4(cps[0]))
    return false;
  return std::all_of(cps.begin() + 1, cps.end(), [](uint32_t c) {
    return IsLetterBelow4(c) || (c >= '0' && c <= '9') || c == '-' || c == '@' || c == '_';
  });
}

bool IsTextColumn(int16_t Type) {
  return Type == ctString || Type == ctMemo || Type == ctWideString || Type == ctWideMemo;
}

} // namespace

bool TVlmBaseTable::IsValidIndexName(const std::string &Name, int16_t Level) {
  // Below level 4 an index name carries its extension; the rule applies to
  // the name before it.
  const std::string base = Level >= 4 ? Name : VlmWithoutExt(Name);
  std::vector<uint32_t> cps;
  if (!IsValidColumnName(base, Level) || !CodePoints(Name, cps) || cps.size() > kMaxIdentifierLength)
    return false;
  // The name becomes part of a file name.
  return std::none_of(cps.begin(), cps.end(), [](uint32_t c) {
    return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|';
  });
}

// ------------------------------------------------------------ defining

namespace {

// A column asked for by AddColumn, with the level of its table.
struct TNewColumn {
  const std::string &Name;
  int16_t ColumnType;
  int32_t Size;
  uint32_t Options;
  // The collation of a text column, the names of an enumeration, the
  // index expression of a record id, the table of a link or relation.
  const std::string &Detail;
  const std::string &RangeOrFormula;
  int16_t Level;

  bool Nullable() const { return (Options & kVlmColNullable) != 0; }
  // A default that is a formula, not a constant text.
  bool HasFormula() const { return !RangeOrFormula.empty() && (Options & kOptionConstantDefault) == 0; }
};

// Why a step refuses the column: the engine code and its message arguments.
// Code 0: the step lets the column pass.
struct TColumnRefusal {
  int16_t Code = 0;
  TVlmArgs Args;

  explicit operator bool() const { return Code != 0; }
};

// A feature the table's level (or the engine) does not have for the column.
TColumnRefusal Unsupported(const TNewColumn &C, const char *Feature) {
  return {vecUnsupportedByLevel, {C.Name, Feature}};
}

// Room for one more column, and a name the level allows.
TColumnRefusal CheckPlaceAndName(const TVlmBaseTable &Table, const TNewColumn &C) {
  if (Table.ColumnCount() >= kMaxColumns)
    return {vecTooManyColumns, {}};
  if (!IsValidColumnName(C.Name, C.Level))
    return {vecInvalidIdentifier, {C.Name}};
  return {};
}

TColumnRefusal CheckNullable(const TNewColumn &C) {
  if (C.Nullable() && (C.ColumnType == ctRecordId || !TVlmDataType::MayBeNullable(C.ColumnType, C.Level)))
    return Unsupported(C, "Nullable");
  return {};
}

// A text column may name a collation of its own (level 6); Collation keeps
// the table's otherwise.
TColumnRefusal ResolveColumnCollation(const TNewColumn &C, std::string &Collation) {
  if (!IsTextColumn(C.ColumnType) || C.Detail.empty())
    return {};
  if (C.Level < 6)
    return Unsupported(C, "Collation");
  uint32_t locale = 0;
  TStrCmpOptions options = 0;
  if (!ResolveCollation(C.Detail, locale, options))
    return {vecCollationUnknown, {C.Detail}};
  Collation = C.Detail;
  return {};
}

// The column type against the level, a tenth indexed link, a second column
// of the same name, and a default the column can have.
TColumnRefusal CheckAgainstTable(const TVlmBaseTable &Table, const TNewColumn &C) {
  if (C.ColumnType >= ctLongInt && C.ColumnType <= ctGuid && C.Level < 3)
    return Unsupported(C, "Data type");
  if (C.ColumnType == ctLink) {
    int links = 0;
    for (int c = 1; c <= Table.ColumnCount(); ++c)
      if (Table.GetDataType(c) == ctLink && (Table.GetColumnDef(c).Options & kOptionNoLinkIndex) == 0)
        ++links;
    if (links >= 9 && (C.Options & kOptionNoLinkIndex) == 0)
      return {vecTooManyLinkFields, {}};
  }
  if (Table.ColumnDefs().Find(C.Name) >= 0)
    return {vecDuplicateIdentifier, {C.Name}};
  if (!C.RangeOrFormula.empty()) {
    if (C.Level < 4 && (C.Options & kOptionCalculated) == 0)
      return Unsupported(C, "Default value");
    if (C.HasFormula() && (C.ColumnType == ctMemo || C.ColumnType == ctBlob || C.ColumnType == ctRelation ||
                           C.ColumnType == ctWideMemo))
      return Unsupported(C, "Default value");
  }
  return {};
}

// The values of an enumeration, "a,b,c": how many and how long the level
// allows.
TColumnRefusal CheckEnumValues(const TNewColumn &C) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    size_t comma = C.Detail.find(',', start);
    items.push_back(C.Detail.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  const size_t maxItems = C.Level >= 6 ? 255 : 15;
  if (items.size() > maxItems)
    return Unsupported(C, "Enum value count");
  for (const std::string &item : items) {
    std::vector<uint32_t> cps;
    (void)CodePoints(item, cps);
    if (C.Level < 6 && cps.size() > 20)
      return Unsupported(C, "Enum value length");
    if (C.Level >= 6 && cps.size() > 40)
      return {vecInvalidIdentifier, {item}};
  }
  return {};
}

// The data type of the column from its type code and size. The record id,
// link and relation columns get their definition here too (Column); every
// other column's definition is made from the type afterwards.
TColumnRefusal MakeColumnType(const TNewColumn &C, const std::string &Collation, const TVlmDataType *&Type,
                              std::unique_ptr<TVlmColumnDef> &Column) {
  const bool nullable = C.Nullable();
  switch (C.ColumnType) {
  case ctString:
    if (C.Size <= 0)
      return {vecZeroFieldSize, {C.Name}};
    if (C.Size >= 32765 || (C.Level < 4 && C.Size > 255))
      return Unsupported(C, "String length");
    Type = TVlmDataType::GetStringType(ctString, nullable, static_cast<uint32_t>(C.Size), Collation, C.Level);
    break;
  case ctWideString:
    if (C.Size <= 0 || C.Size >= 16383)
      return Unsupported(C, "String length");
    Type = TVlmDataType::GetStringType(ctWideString, nullable, static_cast<uint32_t>(C.Size), Collation,
                                       C.Level);
    break;
  case ctMemo:
  case ctWideMemo:
    Type = TVlmDataType::GetStringType(C.ColumnType, nullable, 0, Collation, C.Level);
    break;
  case ctFloat:
    Type = TVlmDataType::GetFloatType(ctFloat, nullable, static_cast<int16_t>(C.Size), C.Level);
    break;
  case ctEnum:
    if (TColumnRefusal r = CheckEnumValues(C))
      return r;
    Type = TVlmDataType::GetEnumType(nullable, false, C.Detail, ',', '"', C.Level);
    break;
  case ctTime: {
    int16_t precision = C.Size == 0 ? (C.Level >= 4 ? 3 : 2) : C.Size <= 2 ? 2 : C.Size == 3 ? 3 : 4;
    if (C.Level < 4 && precision != 2)
      return Unsupported(C, "Time precision");
    Type = TVlmDataType::GetDateTimeType(ctTime, nullable, precision, C.Level);
    break;
  }
  case ctRecordId: {
    if (C.Size < 1)
      return Unsupported(C, "Start value");
    Type = TVlmDataType::GetDataType(ctRecordId, false, C.Level);
    auto id = std::make_unique<TVlmRecordIdColumnDef>(C.Name, Type, C.Options);
    id->IndexSpec = C.Detail;
    id->StartValue = C.Size;
    Column = std::move(id);
    break;
  }
  case ctLink:
  case ctRelation: {
    if (C.Detail.empty())
      return {vecLinkedTableNotFound, {}};
    Type = TVlmDataType::GetDataType(C.ColumnType, nullable, C.Level);
    auto link = std::make_unique<TVlmAdlColumnDef>(C.Name, Type, C.Options);
    link->LinkedTable = C.Detail;
    Column = std::move(link);
    break;
  }
  case ctBlob:
    Type = TVlmDataType::GetBinaryType(ctBlob, nullable, 0, C.Level);
    break;
  case ctInt16:
  case ctByte:
  case ctBoolean:
  case ctDate:
  case ctLongInt:
  case ctDateTime:
  case ctInt64:
  case ctGuid:
    Type = TVlmDataType::GetDataType(C.ColumnType, nullable, C.Level);
    break;
  default:
    // Char and the unused codes have no data type: a column without one
    // could not be read or written, so it is refused.
    return Unsupported(C, "Data type");
  }
  if (!Type)
    return Unsupported(C, "Data type");
  return {};
}

// The definition of a column whose type made none, with its own collation
// when it differs from the table's.
std::unique_ptr<TVlmColumnDef> MakeColumnDef(const TNewColumn &C, const TVlmDataType *Type,
                                             const std::string &Collation,
                                             const std::string &TableCollation) {
  std::unique_ptr<TVlmColumnDef> column = TVlmColumnDef::Create(C.Name, Type, C.Options);
  if (auto *text = dynamic_cast<TVlmTextColumnDef *>(column.get()); text && Collation != TableCollation)
    text->FCollationName = Collation;
  return column;
}

// A formula is the column's calculation; a constant default (0x02) is kept
// as its text in the same place.
void AttachCalculation(const TNewColumn &C, TVlmColumnDef &Column, TVlmServices &Services) {
  if (C.RangeOrFormula.empty())
    return;
  Column.FCalculation = std::make_unique<TVlmCalculation>(C.RangeOrFormula);
  Column.FCalculation->FPurposes = VlmCalculationPurposes(C.Options);
  if (C.HasFormula())
    (void)Services.CreateCalculation(C.RangeOrFormula,
                                     C.Level); // a syntax check when a compiler is installed
}

} // namespace

// The steps run in this order and the first refusal is the result: place
// and name, nullability, collation, the table's other columns and the
// default, the data type; then the definition is made, the calculation
// attached and the record size checked.
TVlmResult TVlmBaseTable::AddColumn(const std::string &Name, int16_t ColumnType, int32_t Size,
                                    uint32_t Options, const std::string &Specification,
                                    const std::string &RangeOrFormula) {
  return Guard([&]() -> TVlmResult {
    const TNewColumn c{Name, ColumnType, Size, Options, Specification, RangeOrFormula, FLevel};
    auto refuse = [&](const TColumnRefusal &R) { return Fail(R.Code, R.Args); };
    std::string collation = FCollationName;
    if (TColumnRefusal r = CheckPlaceAndName(*this, c))
      return refuse(r);
    if (TColumnRefusal r = CheckNullable(c))
      return refuse(r);
    if (TColumnRefusal r = ResolveColumnCollation(c, collation))
      return refuse(r);
    if (TColumnRefusal r = CheckAgainstTable(*this, c))
      return refuse(r);
    const TVlmDataType *type = nullptr;
    std::unique_ptr<TVlmColumnDef> column;
    if (TColumnRefusal r = MakeColumnType(c, collation, type, column))
      return refuse(r);
    if (!column)
      column = MakeColumnDef(c, type, collation, FCollationName);
    AttachCalculation(c, *column, *FServices);
    if (static_cast<int64_t>(RecordSize()) + TVlmColumnDef::SizeOfType(type) >= kMaxRecordSize)
      return Fail(vecTooManyColumns);
    FColumnDefs.Add(std::move(column));
    AnalyzeColumns();
    return 0;
  });
}

// ------------------------------------------------------------ creating the files

TVlmResult TVlmBaseTable::NewFile(TLxFileSystem *FileSystem, const std::vector<TVlmCheckDef> &CheckDefs,
                                  const std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                  const std::vector<TVlmForeignKeyDef> &ForeignKeyDefs) {
  TLxFileSystem *fs = FileSystem ? FileSystem : DataFileSystem();
  if (!fs)
    return Fail(vecFileNotFound, {FFileName});
  FStdName = VlmStdTableName(FFileName);
  TVlmTableDefs defs;
  defs.Capacity = FCapacity > 0 ? static_cast<uint32_t>(FCapacity) : defs.Capacity;
  defs.CollationName = FCollationName;
  defs.ColumnDefs.Assign(FColumnDefs);
  defs.CheckDefs = FChecks;
  defs.CheckDefs.insert(defs.CheckDefs.end(), CheckDefs.begin(), CheckDefs.end());
  defs.KeyDefs = KeyDefs;
  defs.ForeignKeyDefs = ForeignKeyDefs;

  // A B+ data file holds each record as one tree item. A table asking for
  // one by its first column gets one or an error (records too large for a
  // tree page), never a heap file in its place.
  const bool bplus =
      FLevel >= 6 && ColumnCount() >= 1 && GetDataType(1) == ctRecordId && GetFieldName(1) == "_XXX";
  auto storage = [&](const std::string &Name) {
    auto s = std::make_unique<TVlmClientStorage>(*FPageManager, *fs, ClientHdl());
    s->SetName(Name);
    return s;
  };
  std::unique_ptr<TVlmDataFile> data;
  if (bplus)
    data = std::make_unique<TVlmBPlusDataFile>(*FServices, storage(FFileName));
  else
    data = std::make_unique<TVlmHeapDataFile>(*FServices, storage(FFileName));
  if (TVlmResult r = data->NewFile(FLevel, &FCryptor, defs); VlmFailed(r))
    return r;
  const std::string base = VlmWithoutExt(FFileName);
  const char *memoExt = FLevel >= 6 ? ".vlmm" : ".mmo";
  const char *blobExt = FLevel >= 6 ? ".vlmb" : ".blb";
  bool needMemo = false, needBlob = false;
  for (int c = 1; c <= ColumnCount(); ++c) {
    needMemo |= GetDataType(c) == ctMemo;
    needBlob |= GetDataType(c) == ctBlob || GetDataType(c) == ctWideMemo;
  }
  TVlmResult r = 0;
  std::unique_ptr<TVlmMemoFile> memo;
  std::unique_ptr<TVlmBlobFile> blob;
  if (needMemo) {
    memo = std::make_unique<TVlmMemoFile>(*FServices, storage(base + memoExt), Name());
    memo->SetVersion(FLevel);
    if (VlmFailed(memo->NewFile()))
      r = Fail(vecCannotOpenMemoFile, {Name()});
  }
  if (!VlmFailed(r) && needBlob) {
    blob = std::make_unique<TVlmBlobFile>(*FServices, storage(base + blobExt), Name(),
                                          FServices->DefBlobBlockSize);
    blob->SetVersion(FLevel);
    if (VlmFailed(blob->NewFile()))
      r = Fail(vecCannotOpenBlobFile, {Name()});
  }
  if (!VlmFailed(r) &&
      (VlmFailed(data->Flush()) || (memo && VlmFailed(memo->Flush())) || (blob && VlmFailed(blob->Flush()))))
    r = Fail(vecWriteError, {FFileName});
  data->Close();
  memo.reset();
  blob.reset();
  if (VlmFailed(r))
    for (const std::string &name : {FFileName, base + memoExt, base + blobExt})
      if (fs->FileExists(name))
        (void)fs->DeleteFile(name);
  if (!VlmFailed(r)) {
    FChecks = defs.CheckDefs;
    FKeyDefs = KeyDefs;
    FForeignKeyDefs = ForeignKeyDefs;
    FRights = kVlmRightsNewTable;
  }
  return r;
}

// ------------------------------------------------------------ renaming

// Renaming is all or nothing: every target name is checked first, and when
// a move or the opening under the new name fails, the files are moved back
// and the table is opened again under its old name.
TVlmResult TVlmBaseTable::Rename(const std::string &NewName) {
  if (!Active())
    return Fail(vecFileNotFound, {FFileName});
  const std::string newBase = VlmWithoutExt(VlmFileOf(NewName));
  const std::string dir = VlmDirOf(FFileName);
  const std::string ext = FFileName.substr(VlmWithoutExt(FFileName).size());
  const std::string oldFileName = FFileName;
  const std::string newFileName = dir + newBase + ext;
  if (newBase.empty())
    return Fail(vecInvalidIdentifier, {NewName});
  if (newFileName == oldFileName)
    return 0;
  TLxFileSystem &fs = FDataFile->FileSystem();
  // Temporary indexes go first: they are made again on demand, and the
  // table opened under its new name would look for them under the old one.
  (void)RemoveDisposableIndexes();

  // Every file of the table with its name under the new table name: index
  // files (user names stay; temporary and system names are the same strings
  // at level 4 and above), the data, memo and blob file.
  std::vector<std::pair<std::string, std::string>> moves;
  for (int n : TVlmTableIndexSet::Numbers())
    if (TVlmIndexFile *index = IndexAt(n)) {
      std::string from = CalcIndexFileName(index->Name());
      std::string to;
      {
        // The catalog's unlock thread reads the name under this mutex.
        TLxCriticalSectionGuard guard(FLockingMutex);
        FFileName = newFileName;
        to = CalcIndexFileName(index->Name());
        FFileName = oldFileName;
      }
      moves.emplace_back(from, to);
    }
  const std::string oldBase = VlmWithoutExt(oldFileName);
  const char *memoExt = FLevel >= 6 ? ".vlmm" : ".mmo";
  const char *blobExt = FLevel >= 6 ? ".vlmb" : ".blb";
  moves.emplace_back(oldFileName, newFileName);
  if (Memo)
    moves.emplace_back(oldBase + memoExt, dir + newBase + memoExt);
  if (Blob)
    moves.emplace_back(oldBase + blobExt, dir + newBase + blobExt);
  for (auto it = moves.begin(); it != moves.end();)
    it = fs.FileExists(it->first) ? it + 1 : moves.erase(it);
  // Nothing may stand where a file goes (another table's files above all).
  for (const auto &move : moves)
    if (fs.FileExists(move.second) || fs.DirectoryExists(move.second))
      return Fail(vecFileExists, {move.second});

  const uint16_t rights = FRights;
  if (TVlmResult r = Flush(0); VlmFailed(r))
    return Fail(static_cast<int16_t>(-r), {FStdName});
  if (TVlmResult r = Close(); VlmFailed(r))
    return r;
  // closing deleted the temporary indexes' files: they are not moved
  for (auto it = moves.begin(); it != moves.end();)
    it = fs.FileExists(it->first) ? it + 1 : moves.erase(it);
  auto reopen = [&](const std::string &FileName) -> TVlmResult {
    SetFileName(FileName);
    SetRights(rights);
    if (TVlmResult r = Open(false); VlmFailed(r))
      return r;
    return Setup(false);
  };
  auto moveBack = [&](size_t Done) {
    while (Done > 0) {
      --Done;
      (void)fs.RenameFile(moves[Done].second, moves[Done].first);
    }
  };
  for (size_t i = 0; i < moves.size(); ++i)
    if (!fs.RenameFile(moves[i].first, moves[i].second)) {
      moveBack(i);
      (void)reopen(oldFileName);
      return Fail(vecWriteError, {moves[i].first});
    }
  if (TVlmResult r = reopen(newFileName); VlmFailed(r)) {
    const int16_t code = FServices->LastErrorCode();
    if (Active())
      (void)Close();
    moveBack(moves.size());
    (void)reopen(oldFileName);
    return Fail(code, {newFileName});
  }
  return 0;
}
