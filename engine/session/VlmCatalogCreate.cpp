// VlmCatalogCreate: what a catalog does to the set of tables rather than to
// their rows: creating a table from definitions (CreateTable), temporary
// tables (CreateAndOpenTempTable), deleting and renaming tables, and the
// table list of a managed database in its system tables "sys_UserTables"
// and "sys_UserColumns". TVlmCatalog members; the class is declared in
// VlmCatalog.h.
//
// A table is created in three steps: its definitions are checked and added
// to a new base table object (nothing on disk yet); its data, memo and blob
// files are written (NewFile); it is opened once so that its system and
// user indexes are built, and closed again. Any failure after the first file
// exists deletes every file of the new table: a half-made table would open
// later as damage and block its name (72).
#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAlterJournal.h"
#include "engine/session/VlmCatalog.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmFileNames.h"
#include "engine/tables/VlmIndexKeys.h"
#include "platform/IcuText.h"

namespace {

constexpr TVlmResult kRecordedAlready = -9999;
constexpr int kMaxRelationColumns = 9;
constexpr uint16_t kCreateRights = 0x0F;
// Append, index and exclusive use: a temporary table is this session's.
constexpr uint16_t kTempTableRights = 0x109;

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

// Key and foreign-key column lists are kept with "," between the names.
std::string CanonicalColumnList(const std::string &Names) {
  std::string list = Names;
  std::replace(list.begin(), list.end(), ';', ',');
  std::string out;
  for (const std::string &name : VlmSplitSortSpec(list))
    out += (out.empty() ? "" : ",") + name;
  return out;
}

std::string ColumnListSpec(const std::string &Names) {
  std::string spec;
  for (const std::string &name : VlmSplitSortSpec(Names))
    spec += (spec.empty() ? "" : ",") + std::string("${") + name + "}";
  return spec;
}

TLxEncryptionMethod TableMethod(TVlmEncryptionMethod Method) {
  switch (Method) {
  case temProtection:
    return emProtection;
  case temClassic:
    return emClassic5;
  case temFastEncrypt:
    return emFast;
  case temBlowfish:
    return emBlowfish;
  case temRijndael:
    return emRijndael;
  default:
    return emNone;
  }
}

// The memo and blob file names of a data file at Level.
std::string MemoFileName(const std::string &FileName, int16_t Level) {
  return VlmWithoutExt(FileName) + (Level >= 6 ? ".vlmm" : ".mmo");
}
std::string BlobFileName(const std::string &FileName, int16_t Level) {
  return VlmWithoutExt(FileName) + (Level >= 6 ? ".vlmb" : ".blb");
}

// Every existing file of the table whose data file is FileName: the data,
// memo and blob file and the files named after it with "!" (its indexes and
// relation tables).
std::vector<std::string> ExistingTableFiles(TLxFileSystem &Fs, const std::string &FileName) {
  std::vector<std::string> files;
  for (int16_t level : {int16_t{6}, int16_t{5}})
    for (const std::string &name : {MemoFileName(FileName, level), BlobFileName(FileName, level)})
      if (Fs.FileExists(name) && std::find(files.begin(), files.end(), name) == files.end())
        files.push_back(name);
  if (Fs.FileExists(FileName))
    files.insert(files.begin(), FileName);
  const std::string dir = VlmDirOf(FileName);
  TLxFindFileRec rec;
  for (bool found = Fs.FindFirstFile(VlmWithoutExt(FileName) + "!*", 0, rec); found;
       found = Fs.FindNextFile(rec))
    if ((rec.Attr & lfaDirectory) == 0)
      files.push_back(dir + rec.Name);
  Fs.FindFileClose(rec);
  return files;
}

std::string RandomLetters(int Count) {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  std::uniform_int_distribution<int> letter(0, 25);
  std::string s;
  for (int i = 0; i < Count; ++i)
    s += static_cast<char>('a' + letter(engine));
  return s;
}

} // namespace

TVlmColumnSpec VlmColumnSpecOf(const TVlmColumnDef &Column) {
  TVlmColumnSpec spec;
  spec.Name = Column.Name;
  spec.ColumnType = Column.ColumnType();
  spec.Options = Column.Options;
  if (Column.FCalculation)
    spec.RangeOrFormula = Column.FCalculation->FSource;
  if (auto *text = dynamic_cast<const TVlmTextColumnDef *>(&Column))
    spec.Specification = text->FCollationName;
  switch (spec.ColumnType) {
  case ctString:
  case ctWideString:
    if (auto *type = dynamic_cast<const TVlmStringType *>(Column.DataType))
      spec.Size = static_cast<int32_t>(type->MaxLength());
    break;
  case ctFloat:
    if (auto *type = dynamic_cast<const TVlmFloatType *>(Column.DataType))
      spec.Size = type->Scale();
    break;
  case ctTime:
    if (auto *type = dynamic_cast<const TVlmDateTimeType *>(Column.DataType))
      spec.Size = type->Precision();
    break;
  case ctEnum:
    if (auto *type = dynamic_cast<const TVlmEnumType *>(Column.DataType))
      for (int i = 0; i < type->ItemCount(); ++i)
        spec.Specification += (i ? "," : "") + type->Item(i).Name;
    break;
  case ctRecordId:
    if (auto *id = dynamic_cast<const TVlmRecordIdColumnDef *>(&Column)) {
      spec.Size = id->StartValue;
      spec.Specification = id->IndexSpec;
    }
    break;
  case ctLink:
  case ctRelation:
    if (auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&Column))
      spec.Specification = link->LinkedTable;
    break;
  default:
    break;
  }
  return spec;
}

// ================================================================ creating a table

// A table is dropped data file first: once that is gone the table is gone,
// and a drop cut short (a killed process, a power loss) leaves its memo,
// blob, index and relation-table files behind. They belong to no table and
// would refuse a new table of the name (72): they go before it is made.
TVlmResult TVlmCatalog::RemoveDroppedTableDebris(TLxFileSystem &Fs, const std::string &FileName) {
  const std::string base = VlmWithoutExt(FileName);
  if (Fs.FileExists(base + ".vlmt") || Fs.FileExists(base + ".dat") || Fs.FileExists(base + ".rel"))
    return 0;
  for (const std::string &f : ExistingTableFiles(Fs, FileName)) {
    if (FindRltnIdx(VlmStdTableName(f)) != 0) // an open relation table of the dropped table
      continue;
    if (!Fs.DeleteFile(f))
      return FServices->SetLastError(vecFileExists, TVlmArgs{f});
  }
  return 0;
}

TVlmResult TVlmCatalog::CheckNewTableName(const std::string &StoragePath, const std::string &Collation,
                                          bool HasColumns, int16_t Level, std::string &Name,
                                          std::string &Ext) {
  if (!HasColumns)
    return FServices->SetLastError(vecUnsupportedByLevel, TVlmArgs{StoragePath, "No columns"});
  const std::string file = VlmFileOf(StoragePath);
  const std::string ext = VlmExtOf(file);
  if (!ext.empty()) {
    const bool fits =
        Level >= 6 ? VlmSameText(ext, ".vlmt") : VlmSameText(ext, ".dat") || VlmSameText(ext, ".rel");
    if (!fits)
      return FServices->SetLastError(vecInvalidTableName, TVlmArgs{file});
  }
  const std::string name = VlmWithoutExt(file);
  if (name.empty() || (Level <= 3 && name[0] != '~' && !TVlmBaseTable::IsValidIndexName(name, Level)))
    return FServices->SetLastError(vecInvalidIdentifier, TVlmArgs{name});
  if (FindRltnIdx(name) != 0)
    return FServices->SetLastError(vecTableAlreadyOpen, TVlmArgs{name});
  if (!Collation.empty() && !VlmSameText(Collation, "Velmora")) {
    uint32_t locale = 0;
    TStrCmpOptions options = 0;
    if (!ResolveCollation(Collation, locale, options))
      return FServices->SetLastError(vecCollationUnknown, TVlmArgs{Collation});
  }
  Name = name;
  Ext = ext;
  return 0;
}

TVlmResult TVlmCatalog::DefineNewTableColumns(TVlmBaseTable &Table, const std::string &Name,
                                              TVlmRelation *BaseRelation,
                                              const std::vector<TVlmColumnSpec> &ColumnDefs,
                                              std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                              std::vector<TVlmForeignKeyDef> &ForeignKeyDefs, int16_t Level) {
  for (TVlmCandidateKeyDef &key : KeyDefs)
    key.FColumnNames = CanonicalColumnList(key.FColumnNames);
  for (TVlmForeignKeyDef &fk : ForeignKeyDefs) {
    fk.ColumnNames = CanonicalColumnList(fk.ColumnNames);
    fk.ParentColumnNames = CanonicalColumnList(fk.ParentColumnNames);
  }
  // The columns of a primary key take no null at level 6.
  std::vector<std::string> primaryColumns;
  if (Level >= 6)
    for (const TVlmCandidateKeyDef &key : KeyDefs)
      if (key.FIsPrimary)
        for (const std::string &c : VlmSplitSortSpec(key.FColumnNames))
          primaryColumns.push_back(Lower(c));
  int relationColumns = 0;
  for (const TVlmColumnSpec &column : ColumnDefs) {
    uint32_t options = column.Options;
    if (std::find(primaryColumns.begin(), primaryColumns.end(), Lower(column.Name)) != primaryColumns.end())
      options &= ~static_cast<uint32_t>(kVlmColNullable);
    if (column.ColumnType == ctRelation) {
      const int kept = BaseRelation ? BaseRelation->FindColumn(column.Name, false) : 0;
      if (kept <= 0 || BaseRelation->GetDataType(kept) != ctRelation)
        if (++relationColumns > kMaxRelationColumns)
          return FServices->SetLastError(vecTooManyLinkFields, TVlmArgs{});
    }
    if (TVlmResult r = Table.AddColumn(column.Name, column.ColumnType, column.Size, options,
                                       column.Specification, column.RangeOrFormula);
        r < 0)
      return r;
  }
  bool hasRelation = false;
  for (int c = 1; c <= Table.ColumnCount(); ++c)
    hasRelation |= Table.GetDataType(c) == ctRelation;
  if (hasRelation && !Table.HasRecordId())
    return FServices->SetLastError(vecNoRecordIdColumn, TVlmArgs{Name});
  return 0;
}

TVlmResult TVlmCatalog::CheckNewTableConstraints(TVlmBaseTable &Table, const std::string &Name, int16_t Level,
                                                 const std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                                 std::vector<TVlmCheckDef> &CheckDefs,
                                                 std::vector<TVlmForeignKeyDef> &ForeignKeyDefs) {
  auto duplicate = [](std::vector<std::string> &Seen, const std::string &Given) {
    if (Given.empty())
      return false;
    if (std::find(Seen.begin(), Seen.end(), Lower(Given)) != Seen.end())
      return true;
    Seen.push_back(Lower(Given));
    return false;
  };
  std::vector<std::string> keyNames;
  for (const TVlmCandidateKeyDef &key : KeyDefs) {
    if (duplicate(keyNames, key.Name))
      return FServices->SetLastError(vecDuplicateIdentifier, TVlmArgs{key.Name});
    TVlmSortDef def;
    if (TVlmResult r = Table.CalcIndexDefinition(ColumnListSpec(key.FColumnNames), true, def); r < 0)
      return r;
  }
  std::vector<std::string> checkNames;
  for (size_t i = 0; i < CheckDefs.size(); ++i) {
    if (CheckDefs[i].Name.empty())
      CheckDefs[i].Name = "Check" + std::to_string(i + 1);
    if (duplicate(checkNames, CheckDefs[i].Name))
      return FServices->SetLastError(vecDuplicateIdentifier, TVlmArgs{CheckDefs[i].Name});
    (void)FServices->CreateCondition(CheckDefs[i].FCondition,
                                     Level); // raises for a condition that does not compile
  }
  std::vector<std::string> fkNames;
  for (size_t i = 0; i < ForeignKeyDefs.size(); ++i) {
    TVlmForeignKeyDef &fk = ForeignKeyDefs[i];
    if (fk.Name.empty())
      fk.Name = "FK" + std::to_string(i + 1);
    if (duplicate(fkNames, fk.Name))
      return FServices->SetLastError(vecDuplicateIdentifier, TVlmArgs{fk.Name});
    TVlmRelation *parent = nullptr;
    if (VlmSameText(VlmWithoutExt(VlmFileOf(fk.ParentTable)), Name)) {
      parent = &Table; // a table may be its own parent
    } else {
      const TVlmRltnIdx parentIdx = FindRltnIdx(fk.ParentTable);
      parent = parentIdx > 0 ? GetRelation(parentIdx) : nullptr;
    }
    if (!parent)
      return FServices->SetLastError(vecTableNotFound, TVlmArgs{fk.ParentTable});
    TVlmSortDef childDef, parentDef;
    if (TVlmResult r = Table.CalcIndexDefinition(ColumnListSpec(fk.ColumnNames), false, childDef); r < 0)
      return r;
    if (TVlmResult r = parent->CalcIndexDefinition(ColumnListSpec(fk.ParentColumnNames), false, parentDef);
        r < 0)
      return r;
    if (childDef.LevelCount() != parentDef.LevelCount())
      return FServices->SetLastError(vecNoSuitableIndex,
                                     TVlmArgs{fk.ParentTable + "." + fk.ParentColumnNames});
  }
  return 0;
}

TVlmResult TVlmCatalog::BuildNewTableIndexes(TVlmBaseTable &Table,
                                             const std::vector<TVlmIndexDefinition> &IndexDefs,
                                             const std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                             int32_t Capacity, std::vector<std::string> &Created) {
  Table.SetRights(kCreateRights);
  if (TVlmResult r = Table.Open(false); r < 0)
    return r;
  // A key named by its creator has an index of that name, which the
  // setup finds but does not build: it is built here.
  for (const TVlmCandidateKeyDef &key : KeyDefs) {
    if (key.Name.empty() || VlmStartsWithText(key.Name, "sys_"))
      continue;
    auto def = std::make_shared<TVlmSortDef>(key.Name);
    if (Table.CalcIndexDefinition(ColumnListSpec(key.FColumnNames), true, *def) < 0)
      return kRecordedAlready;
    def->Name = key.Name;
    if (Table.NewIndex(key.Name, def, Capacity, {}) < 0)
      return kRecordedAlready;
  }
  if (TVlmResult r = Table.Setup(false); r < 0)
    return r;
  for (const TVlmIndexDefinition &index : IndexDefs)
    if (TVlmResult r = Table.CreateUserIndex(index.Name, index.Expression, index.Unique, Capacity, {}); r < 0)
      return kRecordedAlready;
  Table.GetFileNames(Created);
  return Table.Close();
}

TVlmResult TVlmCatalog::DropNewTableFiles(TVlmBaseTable &Table, TLxFileSystem &Fs,
                                          const std::string &FileName, std::vector<std::string> &Created,
                                          TVlmResult Result) {
  TVlmKeepLastError keep(*FServices);
  if (Table.Active())
    Table.GetFileNames(Created);
  if (Table.Active())
    (void)Table.Close();
  for (const std::string &f : ExistingTableFiles(Fs, FileName))
    Created.push_back(f);
  for (const std::string &f : Created)
    if (Fs.FileExists(f))
      (void)Fs.DeleteFile(f);
  return Result;
}

TVlmResult TVlmCatalog::CreateRelationTablesOf(TVlmBaseTable &Table, const std::string &Name,
                                               TVlmRelation *BaseRelation,
                                               const std::vector<TVlmColumnSpec> &ColumnDefs,
                                               int32_t Capacity, int16_t Level, const std::string &Key,
                                               TVlmEncryptionMethod EncryptionMethod) {
  for (const TVlmColumnSpec &column : ColumnDefs) {
    if (column.ColumnType != ctRelation)
      continue;
    const int kept = BaseRelation ? BaseRelation->FindColumn(column.Name, false) : 0;
    if (kept > 0 && BaseRelation->GetDataType(kept) == ctRelation)
      continue;
    const std::vector<TVlmColumnSpec> links{{"Owner", ctLink, 0, 0x20, Name, ""},
                                            {"Linked", ctLink, 0, 0x20, column.Specification, ""}};
    if (TVlmResult r = CreateTableFiles(Table.CalcRelTableFileName(column.Name), "", nullptr, rfmNone, {}, {},
                                        {}, {}, links, Capacity, Level, Key, EncryptionMethod);
        r < 0)
      return r;
  }
  return 0;
}

TVlmResult TVlmCatalog::CreateTable(
    const std::string &StoragePath, const std::string &Collation, TVlmRelation *BaseRelation,
    TRelFieldsMode RelFieldsMode, const std::vector<TVlmIndexDefinition> &IndexDefs,
    std::vector<TVlmForeignKeyDef> ForeignKeyDefs, std::vector<TVlmCheckDef> CheckDefs,
    std::vector<TVlmCandidateKeyDef> KeyDefs, const std::vector<TVlmColumnSpec> &ColumnDefs, int32_t Capacity,
    int16_t Level, const std::string &Key, TVlmEncryptionMethod EncryptionMethod) {
  if (TVlmResult r = RefuseReadOnly(); r < 0)
    return r;
  return CreateTableFiles(StoragePath, Collation, BaseRelation, RelFieldsMode, IndexDefs,
                          std::move(ForeignKeyDefs), std::move(CheckDefs), std::move(KeyDefs), ColumnDefs,
                          Capacity, Level, Key, EncryptionMethod);
}

TVlmResult TVlmCatalog::RefuseReadOnly() {
  return FReadOnly ? FServices->SetLastError(vecPermissionDenied, TVlmArgs{}) : TVlmResult{0};
}

TVlmResult TVlmCatalog::CreateTableFiles(
    const std::string &StoragePath, const std::string &Collation, TVlmRelation *BaseRelation,
    TRelFieldsMode RelFieldsMode, const std::vector<TVlmIndexDefinition> &IndexDefs,
    std::vector<TVlmForeignKeyDef> ForeignKeyDefs, std::vector<TVlmCheckDef> CheckDefs,
    std::vector<TVlmCandidateKeyDef> KeyDefs, const std::vector<TVlmColumnSpec> &ColumnDefs, int32_t Capacity,
    int16_t Level, const std::string &Key, TVlmEncryptionMethod EncryptionMethod) {
  try {
    if (Level < 1 || Level > 6)
      Level = 6;
    std::string name, ext;
    if (TVlmResult r = CheckNewTableName(StoragePath, Collation, !ColumnDefs.empty(), Level, name, ext);
        r < 0)
      return r;

    // The definitions, checked before any file is written.
    auto table = std::make_unique<TVlmBaseTable>(*FServices);
    table->SetLevel(Level);
    table->SetCapacity(Capacity);
    table->SetCollationName(Collation);
    const std::string fileName = ext.empty() ? StoragePath + (Level >= 6 ? ".vlmt" : ".dat") : StoragePath;
    table->SetFileName(fileName);
    if (TVlmResult r =
            DefineNewTableColumns(*table, name, BaseRelation, ColumnDefs, KeyDefs, ForeignKeyDefs, Level);
        r < 0)
      return r;
    if (TVlmResult r = CheckNewTableConstraints(*table, name, Level, KeyDefs, CheckDefs, ForeignKeyDefs);
        r < 0)
      return r;

    // The files.
    const TVlmEncryptionMethod method = EncryptionMethod == temDefault ? FEncryptionMethod : EncryptionMethod;
    table->SetEncryptionMethod(TableMethod(method));
    table->SetKey(EncryptionMethod == temDefault ? FKey : Key);
    TLxFileSystem *fs = FServices->DetermineFileSystem(VlmDirOf(fileName).empty() ? "" : VlmDirOf(fileName));
    if (!fs)
      return FServices->SetLastError(vecFileNotFound, TVlmArgs{name});
    if (TVlmResult r = RemoveDroppedTableDebris(*fs, fileName); r < 0)
      return r;
    for (const std::string &existing :
         {fileName, MemoFileName(fileName, Level), BlobFileName(fileName, Level)})
      if (fs->FileExists(existing) || fs->DirectoryExists(existing))
        return FServices->SetLastError(vecFileExists, TVlmArgs{existing});
    if (TVlmResult r = table->NewFile(fs, CheckDefs, KeyDefs, ForeignKeyDefs); r < 0)
      return r; // NewFile leaves none of its files behind

    // The indexes: opened once, the system indexes are built by the setup
    // and the user indexes added; then the table is closed again. A
    // failure from here on takes the files away again.
    std::vector<std::string> created;
    if (TVlmResult r = BuildNewTableIndexes(*table, IndexDefs, KeyDefs, Capacity, created); r < 0)
      return DropNewTableFiles(*table, *fs, fileName, created, r);

    if (FManagementLevel == tmlManaged && VlmDirOf(fileName).empty() && !VlmStartsWithText(name, "sys_"))
      if (TVlmResult r = ListTable(name, fileName, ColumnDefs); r < 0)
        return DropNewTableFiles(*table, *fs, fileName, created, r);

    // The relation tables of its Relation columns, beside it: the first
    // column links to the new table, the second to the column's table. A
    // column the base relation has kept its table.
    if (RelFieldsMode != rfmNone)
      if (TVlmResult r = CreateRelationTablesOf(*table, name, BaseRelation, ColumnDefs, Capacity, Level, Key,
                                                EncryptionMethod);
          r < 0) {
        if (FManagementLevel == tmlManaged)
          (void)UnlistTable(name);
        return DropNewTableFiles(*table, *fs, fileName, created, r);
      }
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

// ================================================================ temporary tables

TVlmResult TVlmCatalog::CreateAndOpenTempTable(const std::string &TableName,
                                               const std::vector<TVlmColumnSpec> &ColumnDefs) {
  TVlmResult r = -vecFileExists;
  for (int attempt = 0; attempt < kVlmTempNameAttempts; ++attempt) {
    const std::string name = TableName + "_" + (TempNameSource ? TempNameSource() : RandomLetters(8));
    const std::string path = FServices->PrivateDir() + name;
    r = CreateTableFiles(path, "", nullptr, rfmNone, {}, {}, {}, {}, ColumnDefs, 1000000, 6, "", temDefault);
    // Only a clash of names draws a new one: any other failure (an
    // unwritable or full directory above all) would fail for every name.
    if (r == -vecFileExists || r == -vecTableAlreadyOpen)
      continue;
    if (r < 0)
      return r;
    const TVlmResult index = OpenTable(path, "", true, true, true, kTempTableRights);
    if (index <= 0) {
      TLxFileSystem *fs = FServices->DetermineFileSystem(FServices->PrivateDir());
      if (fs)
        for (const std::string &f : ExistingTableFiles(*fs, path + ".vlmt"))
          (void)fs->DeleteFile(f);
      return vrcCannotExecuteSql; // the open's error stays recorded
    }
    GetRelation(index)->SetTemporary(true);
    FRelations[static_cast<size_t>(index - 1)].Temporary = true;
    return index;
  }
  return r;
}

// Closes the open base table Table and deletes its files. 0 or the first
// failure (-51 for a file that could not be deleted).
TVlmResult TVlmCatalog::DropTable(int Index) {
  auto *table = dynamic_cast<TVlmBaseTable *>(GetRelation(Index));
  if (!table)
    return CloseRelation(Index, false, true);
  // its relation tables are deleted with it: closed first
  for (TVlmRltnIdx relTable : OwnRelationTables(table->StdName()))
    (void)CloseRelation(relTable, false, true);
  TLxFileSystem *fs = table->DataFile() ? &table->DataFile()->FileSystem() : nullptr;
  const std::string fileName = table->FileName();
  std::vector<std::string> files;
  table->GetFileNames(files);
  FRelations[static_cast<size_t>(Index - 1)].Default.reset();
  TVlmResult result = table->Active() ? table->Close() : 0;
  FreeRelation(Index);
  if (!fs)
    return result;
  for (const std::string &f : ExistingTableFiles(*fs, fileName))
    if (std::find(files.begin(), files.end(), f) == files.end())
      files.push_back(f);
  for (const std::string &f : files)
    if (fs->FileExists(f) && !fs->DeleteFile(f) && result >= 0)
      result = FServices->SetLastError(vecWriteError, TVlmArgs{f});
  return result;
}

// ================================================================ deleting and renaming

// Renames every file of the relation tables of the table OldBase (path
// without extension): "OldBase!rel_..." becomes "NewBase!rel_...", their
// index files with them. All or nothing: 0, -72 when a target exists, -3
// when a file cannot be renamed (the files renamed already go back).
TVlmResult TVlmCatalog::RenameRelationTables(TLxFileSystem &Fs, const std::string &OldBase,
                                             const std::string &NewBase) {
  const std::string dir = VlmDirOf(OldBase);
  const std::string oldPrefix = VlmFileOf(OldBase) + "!rel_";
  std::vector<std::string> names;
  TLxFindFileRec rec;
  for (bool found = Fs.FindFirstFile(OldBase + "!rel_*", 0, rec); found; found = Fs.FindNextFile(rec))
    if ((rec.Attr & lfaDirectory) == 0 && VlmStartsWithText(rec.Name, oldPrefix))
      names.push_back(rec.Name.substr(oldPrefix.size()));
  Fs.FindFileClose(rec);
  for (const std::string &rest : names)
    if (Fs.FileExists(NewBase + "!rel_" + rest))
      return FServices->SetLastError(vecFileExists, TVlmArgs{NewBase + "!rel_" + rest});
  for (size_t i = 0; i < names.size(); ++i) {
    if (Fs.RenameFile(dir + oldPrefix + names[i], NewBase + "!rel_" + names[i]))
      continue;
    for (size_t j = i; j-- > 0;)
      (void)Fs.RenameFile(NewBase + "!rel_" + names[j], dir + oldPrefix + names[j]);
    return FServices->SetLastError(vecWriteError, TVlmArgs{dir + oldPrefix + names[i]});
  }
  return 0;
}

TVlmResult TVlmCatalog::DeleteTable(const std::string &Name) {
  try {
    if (TVlmResult r = RefuseReadOnly(); r < 0)
      return r;
    const std::string stdName = VlmStdTableName(Name);
    if (const TVlmRltnIdx open = FindRltnIdx(Name)) {
      if (IsInUse(open)) {
        CloseUnneededTables(true, false);
        if (IsInUse(open))
          return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{stdName});
      }
      if (TVlmResult r = DropTable(open); r < 0)
        return r;
    } else {
      const std::string fileName = TableFileName(Name);
      TLxFileSystem *fs =
          FServices->DetermineFileSystem(VlmDirOf(fileName).empty() ? "" : VlmDirOf(fileName));
      if (!fs || !fs->FileExists(fileName))
        return FServices->SetLastError(vecFileNotFound, TVlmArgs{stdName});
      // relation tables open without their table
      for (TVlmRltnIdx relTable : OwnRelationTables(stdName)) {
        if (IsInUse(relTable))
          return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{GetRelation(relTable)->StdName()});
        (void)CloseRelation(relTable, false, true);
      }
      for (const std::string &f : ExistingTableFiles(*fs, fileName))
        if (!fs->DeleteFile(f))
          return FServices->SetLastError(vecWriteError, TVlmArgs{f});
    }
    if (FManagementLevel == tmlManaged)
      return UnlistTable(stdName);
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

TVlmResult TVlmCatalog::RenameTable(const std::string &OldName, const std::string &NewName) {
  try {
    if (TVlmResult r = RefuseReadOnly(); r < 0)
      return r;
    const std::string newName = VlmWithoutExt(VlmFileOf(NewName));
    if (newName.empty() || !TVlmBaseTable::IsValidIndexName(newName, 6) ||
        newName.find('!') != std::string::npos)
      return FServices->SetLastError(vecInvalidIdentifier, TVlmArgs{NewName});
    if (FindRltnIdx(newName) != 0)
      return FServices->SetLastError(vecTableAlreadyOpen, TVlmArgs{newName});
    const std::string oldStd = VlmStdTableName(OldName);
    TVlmRltnIdx index = FindRltnIdx(OldName);
    const bool wasOpen = index != 0;
    if (!wasOpen) {
      const TVlmResult opened = OpenTable(OldName, "", false, true, false, kCreateRights);
      if (opened < 0)
        return opened;
      index = static_cast<TVlmRltnIdx>(opened);
    } else if (IsInUse(index)) {
      return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{oldStd});
    }
    auto *table = dynamic_cast<TVlmBaseTable *>(GetRelation(index));
    if (!table)
      return FServices->SetLastError(vecFileNotFound, TVlmArgs{oldStd});
    // Its relation tables are renamed with it, closed.
    for (TVlmRltnIdx relTable : OwnRelationTables(table->StdName()))
      if (IsInUse(relTable)) {
        const std::string busy = GetRelation(relTable)->StdName();
        if (!wasOpen)
          (void)CloseRelation(index, false, true);
        return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{busy});
      }
    for (TVlmRltnIdx relTable : OwnRelationTables(table->StdName()))
      (void)CloseRelation(relTable, false, true);
    TLxFileSystem *fs = table->DataFile() ? &table->DataFile()->FileSystem() : nullptr;
    const std::string oldBase = VlmWithoutExt(table->FileName());
    const std::string newBase = VlmDirOf(table->FileName()) + newName;
    // The default accessor follows the old definitions: made again on use.
    FRelations[static_cast<size_t>(index - 1)].Default.reset();
    TVlmResult r = table->Rename(newName);
    if (r >= 0 && fs && (r = RenameRelationTables(*fs, oldBase, newBase)) < 0) {
      TVlmKeepLastError keep(*FServices);
      (void)table->Rename(VlmFileOf(oldBase)); // the table goes back to its name
    }
    if (r >= 0)
      BindIntegrityEvents(*table);
    if (!wasOpen)
      (void)CloseRelation(index, false, true);
    if (r < 0)
      return r;
    if (FManagementLevel == tmlManaged) {
      if (TVlmResult u = UnlistTable(oldStd); u < 0)
        return u;
      std::vector<TVlmColumnSpec> columns;
      if (TVlmRelation *open = GetRelation(FindRltnIdx(newName)))
        for (int c = 1; c <= open->ColumnCount(); ++c)
          columns.push_back(VlmColumnSpecOf(open->GetColumnDef(c)));
      else if (TVlmResult o = OpenTable(newName, "", false, true, false, 0); o > 0) {
        for (int c = 1; c <= GetRelation(o)->ColumnCount(); ++c)
          columns.push_back(VlmColumnSpecOf(GetRelation(o)->GetColumnDef(c)));
        (void)CloseRelation(o, false, true);
      }
      return ListTable(newName, TableFileName(newName), columns);
    }
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

// ================================================================ system tables

// A row for the table in "sys_UserTables" (name and file name; the "Key"
// column stays empty: a table's key is never written where a query could
// read it) and one per column in "sys_UserColumns". Nothing when the table
// is listed already. 0 or the first failure.
TVlmResult TVlmCatalog::ListTable(const std::string &Name, const std::string &FileName,
                                  const std::vector<TVlmColumnSpec> &Columns) {
  TVlmRelation *tables = GetRelation(FindRltnIdx("sys_UserTables"));
  TVlmRelation *columns = GetRelation(FindRltnIdx("sys_UserColumns"));
  if (!tables || !columns)
    return FServices->SetLastError(vecFileNotFound, TVlmArgs{"sys_UserTables"});
  if (IsListed(Name))
    return 0;
  const std::u16string name = IcuUtf8ToUtf16(Name);
  std::vector<uint8_t> row(static_cast<size_t>(tables->RecordSize()));
  if (TVlmResult r = tables->InitRecord(row.data(), true); r < 0)
    return r;
  tables->SetWideString(row.data(), tables->FindColumn("Name", false), name);
  tables->SetWideString(row.data(), tables->FindColumn("FileName", false), IcuUtf8ToUtf16(FileName));
  if (int32_t r = tables->AppendRecord(row.data(), nullptr); r < 0)
    return static_cast<TVlmResult>(r);
  std::vector<uint8_t> col(static_cast<size_t>(columns->RecordSize()));
  const int tableNo = columns->FindColumn("Table", false), nameNo = columns->FindColumn("Name", false),
            typeNo = columns->FindColumn("DataType", false), paramNo = columns->FindColumn("Param", false),
            linkNo = columns->FindColumn("SelectOfLink", false),
            rangeNo = columns->FindColumn("RangeOrFormula", false);
  for (const TVlmColumnSpec &c : Columns) {
    if (TVlmResult r = columns->InitRecord(col.data(), true); r < 0)
      return r;
    columns->SetWideString(col.data(), tableNo, name);
    columns->SetWideString(col.data(), nameNo, IcuUtf8ToUtf16(c.Name));
    columns->SetInt16(col.data(), typeNo, c.ColumnType);
    columns->SetInt32(col.data(), paramNo, c.Size);
    const bool link = c.ColumnType == ctLink || c.ColumnType == ctRelation;
    columns->SetWideString(col.data(), linkNo, IcuUtf8ToUtf16(link ? c.Specification : ""), !link);
    columns->SetWideString(col.data(), rangeNo, IcuUtf8ToUtf16(c.RangeOrFormula.substr(0, 128)),
                           c.RangeOrFormula.empty());
    if (int32_t r = columns->AppendRecord(col.data(), nullptr); r < 0)
      return static_cast<TVlmResult>(r);
  }
  return 0;
}

// The row number of Name in "sys_UserTables" (Column "Name") or of its
// first column row in "sys_UserColumns" (Column "Table"); 0 when none.
static int32_t FindSystemRow(TVlmRelation &Rel, const char *Column, const std::string &Name) {
  const int field = Rel.FindColumn(Column, false);
  std::vector<uint8_t> row(static_cast<size_t>(Rel.RecordSize()));
  for (int32_t n = Rel.GetFirstRecordNo(); n > 0; n = Rel.GetNextRecordNo(n)) {
    if (Rel.ReadRecord(n, row.data()) < 0)
      return 0;
    std::u16string value;
    if (Rel.GetWideString(row.data(), field, value) && SameName(IcuUtf16ToUtf8(value), Name))
      return n;
  }
  return 0;
}

bool TVlmCatalog::IsListed(const std::string &Name) {
  TVlmRelation *tables = GetRelation(FindRltnIdx("sys_UserTables"));
  return tables && FindSystemRow(*tables, "Name", Name) > 0;
}

TVlmResult TVlmCatalog::UnlistTable(const std::string &Name) {
  for (const auto &[table, column] :
       {std::pair{"sys_UserTables", "Name"}, std::pair{"sys_UserColumns", "Table"}}) {
    TVlmRelation *rel = GetRelation(FindRltnIdx(table));
    if (!rel)
      continue;
    std::vector<uint8_t> row(static_cast<size_t>(rel->RecordSize()));
    for (int32_t n = FindSystemRow(*rel, column, Name); n > 0; n = FindSystemRow(*rel, column, Name))
      if (TVlmResult r = rel->DeleteRecord(row.data(), n); r < 0)
        return r;
  }
  return 0;
}

// Opens every table the system tables list (with the database key; a table
// of another key stays closed until it is opened by name with its own).
void TVlmCatalog::OpenListedTables() {
  TVlmRelation *tables = GetRelation(FindRltnIdx("sys_UserTables"));
  if (!tables)
    return;
  const int field = tables->FindColumn("FileName", false);
  std::vector<std::string> names;
  std::vector<uint8_t> row(static_cast<size_t>(tables->RecordSize()));
  for (int32_t n = tables->GetFirstRecordNo(); n > 0; n = tables->GetNextRecordNo(n)) {
    std::u16string value;
    if (tables->ReadRecord(n, row.data()) >= 0 && tables->GetWideString(row.data(), field, value))
      names.push_back(IcuUtf16ToUtf8(value));
  }
  for (const std::string &fileName : names)
    if (FindRltnIdx(VlmStdTableName(fileName)) == 0)
      (void)OpenTable(fileName, FKey, false, false, true, kCreateRights);
}

// ================================================================ restructuring

namespace {

// The user indexes of Old, their columns named as in the new table: an
// index over a renamed column follows it, one over a dropped column goes.
// From[i] is the old column of the new column i + 1 (0: a new column).
std::vector<TVlmIndexDefinition> CarriedUserIndexes(TVlmBaseTable &Old, const std::vector<int> &From,
                                                    const std::vector<TVlmColumnSpec> &Specs) {
  auto newColumnName = [&](int OldColumn) -> std::string {
    for (size_t i = 0; i < From.size(); ++i)
      if (From[i] == OldColumn)
        return Specs[i].Name;
    return {};
  };
  std::vector<TVlmIndexDefinition> userIndexes;
  for (int n = 0; n <= 50; ++n) {
    TVlmIndexFile *index = Old.GetIndexKind(n) == tikUser ? Old.GetIndexFile(n) : nullptr;
    std::string spec;
    if (!index || Old.GetIndexSpecification(n, spec) < 0)
      continue;
    // a named key's index belongs to the key: made with it when the new
    // table keeps the key, gone with a dropped one
    if (std::any_of(Old.KeyDefs().begin(), Old.KeyDefs().end(),
                    [&](const TVlmCandidateKeyDef &K) { return VlmSameText(K.Name, index->Name()); }))
      continue;
    if (index->HasIndexDef() && !index->IndexDef().IsCalculated) {
      spec.clear();
      for (const TVlmSortDef::TItem &item : index->IndexDef().Items) {
        const std::string column = newColumnName(item.ColumnNo);
        if (column.empty()) {
          spec.clear();
          break;
        }
        spec += std::string(spec.empty() ? "" : ", ") +
                ((item.Flags & kVlmSortItemDescending) != 0 ? "-" : "") + "${" + column + "}";
      }
      if (spec.empty())
        continue;
    }
    userIndexes.push_back({index->Name(), spec, index->MustBeUnique()});
  }
  return userIndexes;
}

// Carries every row of Old over into Fresh through Fresh's checks (From as
// in CarriedUserIndexes), lets the record id counter follow, makes the user
// indexes again where they fit and flushes Fresh. The first failure's
// result.
TVlmResult CarryRowsOver(TVlmBaseTable &Old, TVlmBaseTable &Fresh, const std::vector<int> &From,
                         const std::vector<TVlmIndexDefinition> &UserIndexes) {
  std::vector<uint8_t> source(static_cast<size_t>(Old.RecordSize()));
  std::vector<uint8_t> target(static_cast<size_t>(Fresh.RecordSize()));
  // One write lock over the whole copy: the rows are written (and made
  // durable) once at its end, not row by row.
  TVlmRelation::TWriteScope writing(Fresh, true);
  if (!writing)
    return writing.Result();
  for (int32_t n = Old.GetFirstRecordNo(); n > 0; n = Old.GetNextRecordNo(n)) {
    if (TVlmResult read = Old.ReadRecord(n, source.data()); read < 0)
      return read;
    if (TVlmResult init = Fresh.InitRecord(target.data(), false); init < 0)
      return init;
    for (size_t i = 0; i < From.size(); ++i) {
      // a Relation column holds nothing in the row: its links are rows of
      // its relation table
      if (From[i] == 0 || Old.GetDataType(From[i]) == ctRelation ||
          Fresh.GetDataType(static_cast<int>(i + 1)) == ctRelation)
        continue;
      TVlmValueHolder value;
      if (TVlmResult got = Old.GetValue(source.data(), From[i], *value); got < 0)
        return got;
      if (Old.GetColumnDef(From[i]).DataType->IsNull(*value))
        continue;
      // A column of another type takes the text form of the value.
      const int to = static_cast<int>(i + 1);
      if (Fresh.GetDataType(to) == Old.GetDataType(From[i])) {
        if (TVlmResult set = Fresh.SetValue(target.data(), to, *value, Old.GetColumnDef(From[i]).DataType);
            set < 0)
          return set;
      } else {
        std::u16string text;
        if (TVlmResult got = Old.GetAsStringW(source.data(), From[i], text); got < 0)
          return got;
        if (TVlmResult set = Fresh.SetAsStringW(target.data(), to, text); set < 0)
          return set;
      }
    }
    if (int32_t appended = Fresh.AppendRecord(target.data(), nullptr); appended < 0)
      return static_cast<TVlmResult>(appended);
  }
  if (TVlmResult ended = writing.Release(); ended < 0)
    return ended;
  if (Fresh.HasRecordId())
    if (TVlmResult ids = Fresh.RecalcAutoInc(); ids < 0)
      return ids;
  for (const TVlmIndexDefinition &index : UserIndexes)
    (void)Fresh.CreateUserIndex(index.Name, index.Expression, index.Unique, 0,
                                {}); // one over a dropped column goes
  if (TVlmResult flushed = Fresh.Flush(0); flushed < 0)
    return flushed;
  return 0;
}

} // namespace

TVlmResult TVlmCatalog::TakeTableToAlter(const std::string &Name, TVlmRltnIdx &Index, bool &WasOpen) {
  Index = FindRltnIdx(Name);
  WasOpen = Index != 0;
  if (WasOpen && IsInUse(Index)) {
    CloseUnneededTables(true, false);
    if (IsInUse(Index))
      return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{VlmStdTableName(Name)});
  }
  if (!WasOpen) {
    const TVlmResult opened = TryOpenTable(Name, "", true, false, kCreateRights);
    if (opened < 0)
      return opened;
    Index = static_cast<TVlmRltnIdx>(opened);
  }
  return 0;
}

TVlmResult TVlmCatalog::SwapAlteredNames(TVlmBaseTable &Old, TVlmBaseTable &Fresh, TVlmRltnIdx OldIdx,
                                         TVlmRltnIdx NewIdx, const std::string &StdName,
                                         const std::string &Backup, TVlmAlterJournal &Journal) {
  if (!Journal.SetPhase('o'))
    return FServices->SetLastError(vecWriteError, TVlmArgs{TVlmAlterJournal::JournalName(Old.FileName())});
  TVlmResult r = Old.Rename(Backup);
  if (r < 0)
    return r;
  FRelations[static_cast<size_t>(OldIdx - 1)].Default.reset();
  FRelations[static_cast<size_t>(NewIdx - 1)].Default.reset();
  if (!Journal.SetPhase('n'))
    r = FServices->SetLastError(vecWriteError, TVlmArgs{TVlmAlterJournal::JournalName(Old.FileName())});
  else
    r = Fresh.Rename(StdName);
  if (r < 0) {
    (void)Old.Rename(StdName);
    return r;
  }
  return 0;
}

void TVlmCatalog::ReplaceRelationTables(TVlmBaseTable &Old, TVlmBaseTable &Fresh, const std::string &TempBase,
                                        const std::string &NewBase) {
  if (TLxFileSystem *fs = Fresh.DataFile() ? &Fresh.DataFile()->FileSystem() : nullptr) {
    (void)RenameRelationTables(*fs, TempBase, NewBase);
    for (int c = 1; c <= Old.ColumnCount(); ++c) {
      if (Old.GetDataType(c) != ctRelation)
        continue;
      const int kept = Fresh.FindColumn(Old.GetFieldName(c), false);
      if (kept > 0 && Fresh.GetDataType(kept) == ctRelation)
        continue;
      const std::string relFile = Fresh.CalcRelTableFileName(Old.GetFieldName(c));
      if (const TVlmRltnIdx open = FindRltnIdx(VlmStdTableName(relFile)))
        (void)CloseRelation(open, false, true);
      for (const std::string &f : ExistingTableFiles(*fs, relFile))
        (void)fs->DeleteFile(f);
    }
  }
}

// Restructuring, step by step (every failure before step 5 drops the new
// table and leaves the old one untouched):
//  1. the old table is opened (or taken when open and not in use);
//  2. the new table is created beside it under the old name + "_" + 8
//     letters, with the old key, method, level, collation and capacity
//     (each unless the options change it);
//  3. every row is carried over through the new table's checks, the record
//     id counter follows, the user indexes are made again where they fit;
//  4. the old table is renamed out of the way, the new one takes its name;
//  5. the old files are deleted.
TVlmResult TVlmCatalog::AlterTable(const std::string &Name, const std::vector<TVlmAlterColumn> &Columns,
                                   std::vector<TVlmCandidateKeyDef> KeyDefs,
                                   std::vector<TVlmCheckDef> CheckDefs,
                                   std::vector<TVlmForeignKeyDef> ForeignKeyDefs,
                                   const TVlmAlterOptions &Options) {
  try {
    if (TVlmResult r = RefuseReadOnly(); r < 0)
      return r;
    TVlmRltnIdx oldIdx = 0;
    bool wasOpen = false;
    if (TVlmResult taken = TakeTableToAlter(Name, oldIdx, wasOpen); taken < 0)
      return taken;
    auto *old = dynamic_cast<TVlmBaseTable *>(GetRelation(oldIdx));
    if (!old || !old->DataFile())
      return FServices->SetLastError(vecFileNotFound, TVlmArgs{VlmStdTableName(Name)});
    const std::string stdName = old->StdName();
    const std::string fileName = old->FileName();
    const std::string dir = VlmDirOf(fileName);
    const int16_t level = Options.Level >= 1 && Options.Level <= 6 ? Options.Level : old->Level();
    // a change of level across 6 changes the data file's extension
    const std::string ext = level == old->Level() || (level >= 6) == (old->Level() >= 6) ? VlmExtOf(fileName)
                            : level >= 6                                                 ? ".vlmt"
                                                                                         : ".dat";
    const std::string newFileName = dir + stdName + ext;
    const int32_t capacity = Options.Capacity > 0 ? Options.Capacity : old->GetCapacity();
    const std::string collation = Options.Collation.empty() ? old->CollationName() : Options.Collation;
    TVlmEncryptionMethod method = VlmDatabaseEncryptionMethod(old->DataFile()->EncryptionMethod());
    std::string key = old->Key();
    if (Options.ChangeEncryption) {
      method = Options.EncryptionMethod == temDefault ? FEncryptionMethod : Options.EncryptionMethod;
      key = Options.EncryptionMethod == temDefault ? FKey : method == temNone ? std::string() : Options.Key;
    }
    auto finishOld = [&] {
      if (!wasOpen)
        (void)CloseRelation(oldIdx, false, true);
    };
    std::vector<int> from;
    std::vector<TVlmColumnSpec> specs;
    for (const TVlmAlterColumn &c : Columns) {
      const int n = c.From.empty() ? 0 : old->FindColumn(c.From, false);
      if (!c.From.empty() && n <= 0) {
        finishOld();
        return FServices->SetLastError(vecNotADataField, TVlmArgs{c.From});
      }
      from.push_back(n);
      specs.push_back(c.Column);
    }
    // The user indexes, their columns named as in the new table: an index
    // over a renamed column follows it, one over a dropped column goes.
    const std::vector<TVlmIndexDefinition> userIndexes = CarriedUserIndexes(*old, from, specs);

    // 2. the new table, under a scratch name its journal names first (a
    // restructuring stopped at any point is settled by the next session)
    TLxFileSystem &fs = old->DataFile()->FileSystem();
    TVlmAlterJournal journal(fs, fileName);
    std::string tempName, backup;
    TVlmResult r = -vecFileExists;
    for (int attempt = 0;
         attempt < kVlmTempNameAttempts && (r == -vecFileExists || r == -vecTableAlreadyOpen); ++attempt) {
      tempName = stdName + "_" + (TempNameSource ? TempNameSource() : RandomLetters(8));
      backup = stdName + "_" + RandomLetters(8);
      if (fs.FileExists(dir + backup + ext) || VlmSameText(backup, tempName))
        continue;
      if (!journal.Begin(dir + tempName, dir + backup, FServices->SyncMode == tsmFull)) {
        r = FServices->SetLastError(vecWriteError, TVlmArgs{TVlmAlterJournal::JournalName(fileName)});
        break;
      }
      r = CreateTableFiles(dir + tempName + ext, collation, old, rfmList, {}, ForeignKeyDefs, CheckDefs,
                           KeyDefs, specs, capacity, level, key, method);
    }
    if (r < 0) {
      journal.Finish();
      finishOld();
      return r;
    }
    const TVlmResult newIdx = OpenTable(dir + tempName + ext, key, true, true, false, kCreateRights);
    if (newIdx <= 0) {
      (void)DeleteTable(dir + tempName + ext);
      journal.Finish();
      finishOld();
      return newIdx < 0 ? newIdx : TVlmResult{vrcCannotExecuteSql};
    }
    auto *fresh = static_cast<TVlmBaseTable *>(GetRelation(newIdx));
    auto abandon = [&](TVlmResult Result) {
      TVlmKeepLastError keep(*FServices);
      (void)DropTable(newIdx);
      if (FManagementLevel == tmlManaged)
        (void)UnlistTable(tempName);
      journal.Finish();
      finishOld();
      return Result;
    };

    // 3. the rows
    if (TVlmResult carried = CarryRowsOver(*old, *fresh, from, userIndexes); carried < 0)
      return abandon(carried);

    // 4. the names
    if (r = SwapAlteredNames(*old, *fresh, oldIdx, static_cast<TVlmRltnIdx>(newIdx), stdName, backup,
                             journal);
        r < 0)
      return abandon(r);
    // The relation tables: a new Relation column's was made under the
    // scratch name and takes the table's; a dropped column's goes. Kept
    // columns keep theirs.
    ReplaceRelationTables(*old, *fresh, dir + tempName, dir + stdName);
    if (FManagementLevel == tmlManaged) {
      (void)UnlistTable(tempName);
      (void)UnlistTable(stdName);
      (void)ListTable(stdName, newFileName, specs);
    }
    // 5. the old files
    (void)journal.SetPhase('d');
    (void)DropTable(oldIdx);
    ForgetSessionFilesOf(tempName);
    ForgetSessionFilesOf(backup);
    journal.Finish();
    if (!wasOpen)
      (void)CloseRelation(newIdx, false, true);
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}
