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
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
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

TVlmResult TVlmBaseTable::AddColumn(const std::string &Name, int16_t ColumnType, int32_t Size, uint32_t Options,
                                    const std::string &Specification, const std::string &RangeOrFormula) {
  return Guard([&]() -> TVlmResult {
    auto unsupported = [&](const char *Feature) { return Fail(vecUnsupportedByLevel, {Name, Feature}); };
    if (ColumnCount() >= kMaxColumns)
      return Fail(vecTooManyColumns);
    if (!IsValidColumnName(Name, FLevel))
      return Fail(vecInvalidIdentifier, {Name});
    const bool nullable = (Options & kVlmColNullable) != 0;
    if (nullable && (ColumnType == ctRecordId || !TVlmDataType::MayBeNullable(ColumnType, FLevel)))
      return unsupported("Nullable");
    std::string collation = FCollationName;
    if (IsTextColumn(ColumnType) && !Specification.empty()) {
      if (FLevel < 6)
        return unsupported("Collation");
      uint32_t locale = 0;
      TStrCmpOptions options = 0;
      if (!ResolveCollation(Specification, locale, options))
        return Fail(vecCollationUnknown, {Specification});
      collation = Specification;
    }
    if (ColumnType >= ctLongInt && ColumnType <= ctGuid && FLevel < 3)
      return unsupported("Data type");
    if (ColumnType == ctLink) {
      int links = 0;
      for (int c = 1; c <= ColumnCount(); ++c)
        if (GetDataType(c) == ctLink && (GetColumnDef(c).Options & kOptionNoLinkIndex) == 0)
          ++links;
      if (links >= 9 && (Options & kOptionNoLinkIndex) == 0)
        return Fail(vecTooManyLinkFields);
    }
    if (FColumnDefs.Find(Name) >= 0)
      return Fail(vecDuplicateIdentifier, {Name});
    const bool formula = !RangeOrFormula.empty() && (Options & kOptionConstantDefault) == 0;
    if (!RangeOrFormula.empty()) {
      if (FLevel < 4 && (Options & kOptionCalculated) == 0)
        return unsupported("Default value");
      if (formula && (ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctRelation ||
                      ColumnType == ctWideMemo))
        return unsupported("Default value");
    }

    const TVlmDataType *type = nullptr;
    std::unique_ptr<TVlmColumnDef> column;
    switch (ColumnType) {
    case ctString:
      if (Size <= 0)
        return Fail(vecZeroFieldSize, {Name});
      if (Size >= 32765 || (FLevel < 4 && Size > 255))
        return unsupported("String length");
      type = TVlmDataType::GetStringType(ctString, nullable, static_cast<uint32_t>(Size), collation, FLevel);
      break;
    case ctWideString:
      if (Size <= 0 || Size >= 16383)
        return unsupported("String length");
      type = TVlmDataType::GetStringType(ctWideString, nullable, static_cast<uint32_t>(Size), collation, FLevel);
      break;
    case ctMemo:
    case ctWideMemo:
      type = TVlmDataType::GetStringType(ColumnType, nullable, 0, collation, FLevel);
      break;
    case ctFloat:
      type = TVlmDataType::GetFloatType(ctFloat, nullable, static_cast<int16_t>(Size), FLevel);
      break;
    case ctEnum: {
      std::vector<std::string> items;
      for (size_t start = 0;;) {
        size_t comma = Specification.find(',', start);
        items.push_back(Specification.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
          break;
        start = comma + 1;
      }
      const size_t maxItems = FLevel >= 6 ? 255 : 15;
      if (items.size() > maxItems)
        return unsupported("Enum value count");
      for (const std::string &item : items) {
        std::vector<uint32_t> cps;
        (void)CodePoints(item, cps);
        if (FLevel < 6 && cps.size() > 20)
          return unsupported("Enum value length");
        if (FLevel >= 6 && cps.size() > 40)
          return Fail(vecInvalidIdentifier, {item});
      }
      type = TVlmDataType::GetEnumType(nullable, false, Specification, ',', '"', FLevel);
      break;
    }
    case ctTime: {
      int16_t precision = Size == 0 ? (FLevel >= 4 ? 3 : 2) : Size <= 2 ? 2 : Size == 3 ? 3 : 4;
      if (FLevel < 4 && precision != 2)
        return unsupported("Time precision");
      type = TVlmDataType::GetDateTimeType(ctTime, nullable, precision, FLevel);
      break;
    }
    case ctRecordId: {
      if (Size < 1)
        return unsupported("Start value");
      type = TVlmDataType::GetDataType(ctRecordId, false, FLevel);
      auto id = std::make_unique<TVlmRecordIdColumnDef>(Name, type, Options);
      id->IndexSpec = Specification;
      id->StartValue = Size;
      column = std::move(id);
      break;
    }
    case ctLink:
    case ctRelation: {
      if (Specification.empty())
        return Fail(vecLinkedTableNotFound);
      type = TVlmDataType::GetDataType(ColumnType, nullable, FLevel);
      auto link = std::make_unique<TVlmAdlColumnDef>(Name, type, Options);
      link->LinkedTable = Specification;
      column = std::move(link);
      break;
    }
    case ctBlob:
      type = TVlmDataType::GetBinaryType(ctBlob, nullable, 0, FLevel);
      break;
    case ctInt16:
    case ctByte:
    case ctBoolean:
    case ctDate:
    case ctLongInt:
    case ctDateTime:
    case ctInt64:
    case ctGuid:
      type = TVlmDataType::GetDataType(ColumnType, nullable, FLevel);
      break;
    default:
      // Char and the unused codes have no data type: a column without one
      // could not be read or written, so it is refused.
      return unsupported("Data type");
    }
    if (!type)
      return unsupported("Data type");
    if (!column) {
      column = TVlmColumnDef::Create(Name, type, Options);
      if (auto *text = dynamic_cast<TVlmTextColumnDef *>(column.get()); text && collation != FCollationName)
        text->FCollationName = collation;
    }
    if (!RangeOrFormula.empty()) {
      // A formula is the column's calculation; a constant default (0x02)
      // is kept as its text in the same place.
      column->FCalculation = std::make_unique<TVlmCalculation>(RangeOrFormula);
      column->FCalculation->FPurposes = VlmCalculationPurposes(Options);
      if (formula)
        (void)FServices->CreateCalculation(RangeOrFormula, FLevel); // a syntax check when a compiler is installed
    }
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
    blob = std::make_unique<TVlmBlobFile>(*FServices, storage(base + blobExt), Name(), FServices->DefBlobBlockSize);
    blob->SetVersion(FLevel);
    if (VlmFailed(blob->NewFile()))
      r = Fail(vecCannotOpenBlobFile, {Name()});
  }
  if (!VlmFailed(r) && (VlmFailed(data->Flush()) || (memo && VlmFailed(memo->Flush())) ||
                        (blob && VlmFailed(blob->Flush()))))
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
  for (int n = 0; n <= 50; ++n)
    if (TVlmIndexFile *index = IndexAt(n)) {
      std::string from = CalcIndexFileName(index->Name());
      FFileName = newFileName;
      std::string to = CalcIndexFileName(index->Name());
      FFileName = oldFileName;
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
