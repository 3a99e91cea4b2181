// VlmTableIndexes: how a stored table numbers, names, registers, opens,
// finds, creates, rebuilds, renames and drops its indexes, and the setup
// that runs after every open (TVlmBaseTable members; the class is declared
// in VlmBaseTable.h).
//
// Life of an index object in slot n of the index set (FIndexes):
//   1. registered    InitIndex (file not opened), from the header's names
//                    (RegisterNamedIndexes), from the key and column
//                    definitions (InitSystemIndexes) or by NewIndex
//   2. open          OpenIndex, also on first use through GetIndexFile;
//                    an automatic index whose file is missing or does not
//                    fit is rebuilt here (RebuildAutomaticIndex)
//   3. lost          a definition that does not fit, a failed rebuild or an
//                    engine error while opening: stays registered and
//                    unusable (its lost flag) until deleted or rebuilt
//   4. dropped       DeleteIndex / RemoveDisposableIndexes (file deleted),
//                    RemoveInd / EntladeIndex (object freed, file kept)
// Record changes reach every registered index (AddKeys/RemoveKeys open an
// index that is not open yet; one that cannot be used fails the change).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"
#include "engine/tables/VlmFileNames.h"
#include "engine/tables/VlmIndexBuild.h"
#include "engine/tables/VlmIndexKeys.h"

namespace {

// The answer of a step whose error is recorded already.
constexpr TVlmResult kRecordedAlready = -9999;

// The answers of a table lock another session holds (or a wait for it
// that timed out).
bool IsLockRefusal(TVlmResult R) { return R == -vecTableLocked || R == -vecTableInUse; }

bool AllDigits(std::string_view S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// A user index name given with ".ind" or ".vlmi" (any case) loses it.
std::string WithoutIndexExtension(const std::string &Name) {
  std::string ext = VlmExtOf(Name);
  if (VlmSameText(ext, ".ind") || VlmSameText(ext, ".vlmi"))
    return Name.substr(0, Name.size() - ext.size());
  return Name;
}

} // namespace

using namespace VlmBaseTableInternal;

// ------------------------------------------------------------ names and kinds

TVlmIndexKind TVlmBaseTable::IndexKindOfName(const std::string &Name) const {
  const std::string ext = VlmExtOf(Name);
  if (FLevel >= 4) {
    if (!ext.empty())
      return tikUser;
    if (VlmStartsWithText(Name, "sys_")) {
      std::string_view rest = std::string_view(Name).substr(4);
      bool adl = VlmSameText(rest, "Inr") || VlmSameText(rest, "Id");
      if (!adl && VlmStartsWithText(rest, "In") && AllDigits(rest.substr(2))) {
        std::string_view digits = rest.substr(2);
        adl = digits.find_first_not_of('0') != std::string_view::npos;
      }
      return adl ? tikAdl : tikConstraint;
    }
    return Name.starts_with("tmp") ? tikTemporary : tikUser;
  }
  if (ext.empty() || VlmSameText(ext, ".ind"))
    return tikUser;
  if (ext.size() == 4 && ext[1] == '$')
    return tikTemporary;
  if (VlmSameText(ext, ".inr") || VlmSameText(ext, ".id") ||
      (ext.size() == 4 && VlmStartsWithText(ext, ".in") && ext[3] >= '1' && ext[3] <= '9'))
    return tikAdl;
  return tikUnknown;
}

std::string TVlmBaseTable::SystemIndexName(int n) const {
  if (FLevel >= 4) {
    if (n >= 1 && n <= 9)
      return "sys_In" + std::to_string(n);
    switch (n) {
    case -1:
      return "sys_Inr";
    case -2:
      return "sys_Id";
    case -3:
      return "sys_Primary";
    default:
      return {};
    }
  }
  std::string base = FullName().substr(0, 40);
  if (n >= 1 && n <= 9)
    return base + ".in" + std::to_string(n);
  if (n == -1)
    return base + ".inr";
  if (n == -2)
    return base + ".id";
  return {};
}

int TVlmBaseTable::SystemIndexNumber(const std::string &Name) const {
  for (int n = -3; n <= 9; ++n)
    if (n != 0) {
      std::string system = SystemIndexName(n);
      if (!system.empty() && VlmSameText(system, Name))
        return n;
    }
  return kRecordedAlready;
}

std::string TVlmBaseTable::TempIndexName(int n) const {
  char buffer[16];
  if (FLevel >= 4) {
    std::snprintf(buffer, sizeof buffer, "tmp%.3d", n);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, ".$%.2d", n);
  return FStdName + buffer;
}

int TVlmBaseTable::FreeIndexNo() const {
  const int highest = FLevel >= 4 ? 49 : 14;
  for (int n = 0; n <= highest; ++n)
    if (!IndexAt(n))
      return n;
  return kVlmNoIndex;
}

int TVlmBaseTable::RegisteredIndexNo(const std::string &Name) const {
  for (int n : TVlmTableIndexSet::Numbers())
    if (TVlmIndexFile *index = IndexAt(n); index && index->IsSameName(Name))
      return n;
  return kVlmNoIndex;
}

bool TVlmBaseTable::IsIndexLost(int IndexNo) const {
  TVlmIndexFile *index = IndexAt(IndexNo);
  return index && (FIndexes.Lost(IndexNo) || (!index->IsOpen() && index->IsLost()));
}

void TVlmBaseTable::MarkLost(int IndexNo, bool Lost) { FIndexes.MarkLost(IndexNo, Lost); }

// ------------------------------------------------------------ registration

std::unique_ptr<TVlmIndexFile> TVlmBaseTable::MakeIndexObject(const std::string &IndexName,
                                                              TVlmIndexKind Kind) {
  TLxFileSystem *fs = GetIndexFileSystem(Kind);
  ::Require(fs != nullptr, "MakeIndexObject: no file system for the index");
  auto storage = std::make_unique<TVlmClientStorage>(*FPageManager, *fs, ClientHdl());
  storage->SetName(CalcIndexFileName(IndexName));
  auto index = std::make_unique<TVlmIndexFile>(*FServices, FLevel, std::move(storage));
  index->SetName(IndexName);
  index->SetKind(Kind);
  index->SetReadOnly(ReadOnly() && Kind != tikTemporary);
  index->SetExclusive(Exclusive());
  index->SetCompareFunction(IndexCompareFunction());
  index->SetEncryption(GetEncryption());
  return index;
}

int TVlmBaseTable::InitIndex(const std::string &IndexName, const TVlmSortDef *IndexDef) {
  const int n = FreeIndexNo();
  if (n < 0)
    return Fail(vecTooManyIndexes);
  auto index = MakeIndexObject(IndexName, IndexKindOfName(IndexName));
  if (IndexDef && VlmFailed(index->SetIndexDefinition(*IndexDef)))
    return Fail(vecTooManyIndexLevels, {IndexName});
  SetIndexFile(n, std::move(index));
  MarkLost(n, false);
  return n;
}

void TVlmBaseTable::RegisterNamedIndexes() {
  if (!FDataFile)
    return;
  for (const std::string &name : FDataFile->IndexNames()) {
    const std::string ext = VlmExtOf(name);
    if (VlmSameText(ext, ".ift") || VlmSameText(ext, ".vlmf"))
      continue; // full-text indexes: no files of that kind are built
    const TVlmIndexKind kind = IndexKindOfName(name);
    if (kind != tikUser && kind != tikTemporary)
      continue;
    const std::string plain = FLevel >= 4 ? WithoutIndexExtension(name) : name;
    if (RegisteredIndexNo(plain) < 0)
      (void)InitIndex(plain, nullptr);
  }
}

void TVlmBaseTable::WriteIndNames() {
  if (ReadOnly() || !FDataFile)
    return;
  std::vector<std::string> &names = FDataFile->IndexNames();
  names.clear();
  for (int n : TVlmTableIndexSet::Numbers())
    if (TVlmIndexFile *index = IndexAt(n);
        index && (index->Kind() == tikUser || index->Kind() == tikTemporary))
      names.push_back(index->Name());
  for (const auto &ft : FFullTextIndexes)
    if (ft)
      names.push_back(ft->Name() + (FLevel >= 6 ? ".vlmf" : ".ift"));
  (void)FDataFile->WriteIndexNames();
}

void TVlmBaseTable::IndexAdded() {
  if (ReadOnly())
    return;
  WriteIndNames();
  if (FLockFile && FDataFile)
    FLockFile->WriteIndexCount(static_cast<int32_t>(FDataFile->IndexNames().size()));
}

void TVlmBaseTable::DefinitionsChanged(int IndexNo) {
  WriteIndNames();
  NotifyIndexRemoved(IndexNo);
}

TVlmResult TVlmBaseTable::RemoveInd(int IndexNo) {
  if (TVlmIndexFile *index = IndexAt(IndexNo)) {
    (void)index->Close(false);
    SetIndexFile(IndexNo, nullptr);
    MarkLost(IndexNo, false);
  }
  return 0;
}

TVlmResult TVlmBaseTable::MoveIndex(int IndexNoFrom, int IndexNoTo) {
  if (IndexNoFrom < 0 || IndexNoFrom > kVlmMaxIndexNo || IndexNoTo < 0 || IndexNoTo > kVlmMaxIndexNo ||
      !IndexAt(IndexNoFrom))
    return Fail(vecNotADataField, {VlmIntToStr(IndexNoFrom)});
  FIndexes.Move(IndexNoFrom, IndexNoTo);
  // The special index numbers follow their objects.
  for (int8_t *no : {&FPrimIndexNo, &FInrIndexNo, &FIdIndexNo}) {
    if (*no == IndexNoFrom)
      *no = static_cast<int8_t>(IndexNoTo);
    else if (IndexNoFrom<IndexNoTo && * no> IndexNoFrom && *no <= IndexNoTo)
      --*no;
    else if (IndexNoFrom > IndexNoTo && *no >= IndexNoTo && *no < IndexNoFrom)
      ++*no;
  }
  FLastIndexNo = FIndexes.Highest();
  return 0;
}

void TVlmBaseTable::EntladeIndex() {
  for (int n : TVlmTableIndexSet::Numbers())
    if (TVlmIndexFile *index = IndexAt(n)) {
      (void)index->Close(false);
      FIndexes.Slot(n).reset();
    }
  FIndexes.ClearLost();
  FFullTextIndexes.clear();
  FLastIndexNo = -1;
}

// ------------------------------------------------------------ opening

TVlmIndexFile *TVlmBaseTable::GetIndexFile(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index)
    return nullptr;
  if (!index->IsOpen() && (IsIndexLost(IndexNo) || VlmFailed(OpenIndex(IndexNo))))
    return nullptr;
  // Opening may have rebuilt the index as a new object: look it up again.
  index = IndexAt(IndexNo);
  return index && index->IsOpen() ? index : nullptr;
}

TVlmResult TVlmBaseTable::OpenIndex(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index)
    return Fail(vecIndexNotFound, {VlmIntToStr(IndexNo)});
  if (index->IsOpen())
    return 0;
  if (FIndexes.Lost(IndexNo))
    return Fail(vecIndexCorrupt, {index->Name()});
  const std::string name = index->Name();
  TVlmResult r = Guard([&]() -> TVlmResult {
    TReadScope lock(*this, true);
    VlmCheckRecorded(*FServices, lock.Result());
    TVlmResult opened = index->IsOpen() ? 0 : index->Open();
    (void)lock.Release();
    // A calculated key is compiled for this table; one that no longer
    // compiles (a column renamed or dropped) does not fit the table.
    if (opened == 0 && index->Calculated() && VlmFailed(Guard([&]() -> TVlmResult {
          (void)PreparedCalculation(*index->IndexDef().FCalculation);
          return 0;
        }))) {
      (void)index->Close(false);
      opened = Fail(vecInconsistentIndexDefinition, {name});
    }
    if (opened == 0 && VlmFailed(CheckIndexDefinition(index->IndexDef()))) {
      (void)index->Close(false);
      opened = Fail(vecInconsistentIndexDefinition, {name});
    }
    if (VlmFailed(opened) && index->IsAutomatic() && (FRights & kVlmRightNoIndexBuild) == 0) {
      if (opened == -vecInconsistentIndexDefinition)
        return RebuildAutomaticIndex(IndexNo, true);
      if (opened == -vecFileNotFound || opened == -vecReadError || opened == -vecCannotOpenFile)
        return RebuildAutomaticIndex(IndexNo, false);
    }
    if (opened == -vecInconsistentIndexDefinition)
      MarkLost(IndexNo, true);
    return opened;
  });
  if (VlmFailed(r) && IndexAt(IndexNo)) {
    TVlmIndexFile *current = IndexAt(IndexNo);
    if (current->IsOpen())
      (void)current->Close(false);
    // A table lock another session holds says nothing about the index: the
    // call fails and may be tried again.
    if (!IsLockRefusal(r))
      MarkLost(IndexNo, true);
  }
  return r;
}

// The definition an automatic index must have: system indexes from the
// columns, key and foreign-key indexes from their definitions.
std::shared_ptr<TVlmSortDef> TVlmBaseTable::AutomaticIndexDef(const std::string &Name) {
  const int system = SystemIndexNumber(Name);
  if (system >= -2 && system != 0 && system != kRecordedAlready)
    return SystemIndexDef(system);
  for (const TVlmCandidateKeyDef &key : FKeyDefs)
    if (VlmSameText(key.Name, Name))
      return key.IndexDef;
  for (const TVlmForeignKeyDef &fk : FForeignKeyDefs)
    if (VlmSameText("sys_FK" + fk.Name, Name)) {
      auto def = std::make_shared<TVlmSortDef>(Name);
      if (VlmFailed(CalcIndexDefinition(ColumnListSpec(fk.ColumnNames), false, *def)))
        return nullptr;
      return def;
    }
  return nullptr;
}

TVlmResult TVlmBaseTable::RebuildAutomaticIndex(int IndexNo, bool Redefine) {
  TVlmIndexFile *old = IndexAt(IndexNo);
  const std::string name = old->Name();
  std::shared_ptr<TVlmSortDef> def;
  if (!Redefine && old->HasIndexDef())
    def = VlmCopySortDef(old->IndexDef());
  else
    def = AutomaticIndexDef(name);
  if (!def)
    return Fail(vecInconsistentIndexDefinition, {name});
  const bool primary = old->IsPrimaryKey();
  auto fresh = MakeIndexObject(name, old->Kind());
  if (VlmFailed(fresh->SetIndexDefinition(*def)))
    return Fail(vecTooManyIndexLevels, {name});
  fresh->SetPrimary(primary);
  fresh->SetReadOnly(false); // write access for the time of the rebuild
  (void)old->Close(false);
  TLxFileSystem &fs = fresh->Storage().FileSystem();
  if (fs.FileExists(fresh->FileName()))
    (void)fs.DeleteFile(fresh->FileName());
  FIndexes.Slot(IndexNo) = std::move(fresh);
  MarkLost(IndexNo, false);
  TVlmResult r = ErzeugeIndexFile(IndexNo, FCapacity, {}, false);
  if (TVlmIndexFile *index = IndexAt(IndexNo))
    index->SetReadOnly(ReadOnly());
  return VlmFailed(r) ? r : 0;
}

// ------------------------------------------------------------ building

void TVlmBaseTable::ForEachRecord(const std::function<void(int32_t RecNo, const uint8_t *Record)> &Body) {
  // Bounded by the record count, so that the walk never asks past the last
  // record (which would record "Record not found" as the last error).
  const int32_t count = RecordCount();
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()), 0);
  int32_t recNo = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Record numbers are 32-bit: only a negative one is a (recorded) error.
    recNo = i == 0 ? FDataFile->GetFirstRecordNo() : FDataFile->GetNextRecordNo(recNo);
    if (recNo < 0)
      VlmCheckRecorded(*FServices, recNo);
    VlmCheckRecorded(*FServices, ReadRecord(recNo, rec.data()));
    Body(recNo, rec.data());
  }
}

TVlmResult TVlmBaseTable::FillIndex(TVlmIndexFile &Index, const TVlmProgressFunction &ProgFun) {
  const TVlmSortDef &def = Index.IndexDef();
  const int32_t count = RecordCount();
  // Exactly the item size: the tree's item buffer is that large (keys of a
  // single Byte column make items of 6 bytes).
  const int32_t itemSize = static_cast<int32_t>(def.FSize);
  // Sorted runs of bounded size, spilled beside the index file and merged:
  // the memory a build takes does not grow with the table.
  TVlmIndexBuild build(
      [&](const uint8_t *X, const uint8_t *Y) {
        bool unique = true;
        return IndexLess(X, Y, unique, 0, def);
      },
      itemSize, FIndexBuildBatchBytes, int64_t{count} * (itemSize + 2), Index.Storage().FileSystem(),
      Index.FileName() + ".run");
  std::vector<uint8_t> item(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  ForEachRecord([&](int32_t RecNo, const uint8_t *Record) {
    const int32_t size = CalcIndexInfo(Record, def, item.data(), RecNo);
    build.Add(item.data(), size);
  });
  build.Finish();
  // The tree takes the items as they come: a unique index refuses equal
  // keys here, as a change of a record would.
  std::vector<uint8_t> previous(static_cast<size_t>(itemSize), 0);
  bool first = true;
  auto getItem = [&](void *, uint8_t *Item, int32_t &ItemSize) {
    if (!build.Next(Item, ItemSize))
      return false;
    if (Index.MustBeUnique()) {
      if (!first && IsSameIndexKey(previous.data(), Item, def))
        RaiseEngineError(vecNotUnique, TVlmArgs{Index.Name()});
      std::copy_n(Item, static_cast<size_t>(itemSize), previous.begin());
      first = false;
    }
    return true;
  };
  auto progress = [&](int32_t Done, int32_t Total) {
    if (ProgFun)
      (void)ProgFun(Done, Total);
  };
  return Index.BulkInsert(nullptr, count, getItem, progress);
}

TVlmResult TVlmBaseTable::ErzeugeIndexFile(int IndexNo, int32_t Capacity, const TVlmProgressFunction &ProgFun,
                                           bool Repair) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index || !index->HasIndexDef())
    return kRecordedAlready;
  return Guard([&]() -> TVlmResult {
    // A new index is filled under the read lock, a repaired one under the
    // write lock.
    std::optional<TReadScope> read;
    std::optional<TWriteScope> write;
    if (!Repair) {
      if (VlmFailed(CheckIndexDefinition(index->IndexDef())))
        return kRecordedAlready;
      const int32_t capacity = Capacity > 0 ? Capacity : FCapacity;
      VlmCheckRecorded(*FServices, index->NewStorage(FLevel, index->CalcPageSizeForCapacity(capacity)));
      VlmCheckRecorded(*FServices, read.emplace(*this, true).Result());
    } else {
      if (VlmFailed(OpenIndex(IndexNo)))
        return kRecordedAlready;
      VlmCheckRecorded(*FServices, index->Clear_Index());
      VlmCheckRecorded(*FServices, write.emplace(*this, true).Result());
    }
    TVlmResult r = Guard([&] { return FillIndex(*index, ProgFun); });
    if (!VlmFailed(r))
      r = index->Flush();
    return r;
  });
}

void TVlmBaseTable::DropIndex(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index)
    return;
  (void)index->Close(false);
  TLxFileSystem &fs = index->Storage().FileSystem();
  const std::string file = index->FileName();
  SetIndexFile(IndexNo, nullptr);
  MarkLost(IndexNo, false);
  if (fs.FileExists(file))
    (void)fs.DeleteFile(file);
}

TVlmResult TVlmBaseTable::NewIndex(const std::string &IndexName, std::shared_ptr<TVlmSortDef> IndexDef,
                                   int32_t Capacity, const TVlmProgressFunction &ProgFun) {
  const TVlmIndexKind kind = IndexKindOfName(IndexName);
  // A name the header's list or the index's file name cannot hold is
  // refused before anything is made.
  if ((kind == tikUser || kind == tikTemporary) && !IsValidIndexName(IndexName, FLevel))
    return Fail(vecInvalidIdentifier, {IndexName});
  if (kind != tikTemporary && !HasRight(tarIndex))
    return Fail(vecNoIndexRight);
  if (FreeIndexNo() < 0 && (!RemoveDisposableIndexes() || FreeIndexNo() < 0))
    return Fail(vecTooManyIndexes);
  if (!IndexDef) {
    (void)Fail(vecInvalidIndexDefinition, {IndexName});
    return kRecordedAlready;
  }
  if (VlmFailed(CheckIndexDefinition(*IndexDef)))
    return kRecordedAlready;
  if (RegisteredIndexNo(IndexName) >= 0 || GetFullTextIndexNo(IndexName) >= 0)
    return Fail(vecIndexAlreadyOpen, {IndexName});
  const std::string file = CalcIndexFileName(IndexName);
  TLxFileSystem *fs = GetIndexFileSystem(kind);
  if (fs && fs->FileExists(file))
    return Fail(vecIndexFileExists, {file});
  TWriteScope lock(*this, true);
  if (!lock)
    return lock.Result();
  // an index number (below the 16-bit limit) or a negated code
  TVlmResult r = static_cast<TVlmResult>(InitIndex(IndexName, IndexDef.get()));
  if (!VlmFailed(r)) {
    const int n = r;
    IndexAt(n)->SetUnique(IndexDef->IsUnique);
    r = ErzeugeIndexFile(n, Capacity, ProgFun, false);
    if (VlmFailed(r)) {
      if (r == kRecordedAlready)
        r = static_cast<TVlmResult>(-FServices->LastErrorCode());
      DropIndex(n);
    } else {
      IndexAdded();
      r = static_cast<TVlmResult>(n);
    }
  }
  return r;
}

TVlmResult TVlmBaseTable::CreateIndex(std::shared_ptr<TVlmSortDef> IndexDef, int32_t Capacity,
                                      const TVlmProgressFunction &ProgFun) {
  if (!IndexDef)
    return Fail(vecInvalidIndexDefinition);
  const bool modern = FLevel >= 4;
  if (IndexDef->LevelCount() > (modern ? kVlmMaxIndexLevels : kVlmMaxIndexLevelsBelow4))
    return Fail(vecTooManyIndexLevels, {CalcIndexSpecification(*IndexDef, true, false, 0, false)});
  if (static_cast<int64_t>(IndexDef->FSize) > (modern ? kVlmMaxKeySize : kVlmMaxKeySizeBelow4))
    return Fail(vecIndexDataTooLarge, {IndexDef->Name});
  return NewIndex(IndexDef->Name, IndexDef, Capacity, ProgFun);
}

TVlmResult TVlmBaseTable::CreateUserIndex(const std::string &IndexName, const std::string &IndexSpec,
                                          bool Unique, int32_t Capacity,
                                          const TVlmProgressFunction &ProgFun) {
  const std::string name = WithoutIndexExtension(IndexName);
  if (!name.empty() && !IsValidIndexName(name, FLevel))
    return Fail(vecInvalidIdentifier, {name});
  if (name.empty() || IndexKindOfName(name) != tikUser)
    return Fail(vecInvalidIndexName, {IndexName});
  auto def = std::make_shared<TVlmSortDef>(name);
  if (TVlmResult r = CalcIndexDefinition(IndexSpec, Unique, *def); VlmFailed(r))
    return r;
  def->Name = name;
  return CreateIndex(def, Capacity, ProgFun);
}

TVlmResult TVlmBaseTable::CreateTempIndex(std::shared_ptr<TVlmSortDef> IndexDef) {
  TVlmResult r = -vecIndexAlreadyOpen;
  for (int n = 1; n <= 99; ++n) {
    r = NewIndex(TempIndexName(n), IndexDef, 0, {});
    if (r != -vecIndexFileExists && r != -vecIndexAlreadyOpen)
      return r;
  }
  return r;
}

// The relation's search without opening an index: a registered index
// counts with the definition it was registered with, or (open) read from
// its file; one whose definition is known only from its file is passed.
int TVlmBaseTable::FindIndexNoOpen(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) {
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
  for (int n : TVlmTableIndexSet::Numbers()) {
    TVlmIndexFile *index = IndexAt(n);
    if (!index || !index->HasIndexDef())
      continue;
    bool reverse = false;
    if ((Options & tifoExact) ? VlmSortDefsEqual(index->IndexDef(), IndexDef)
                              : VlmSortDefCovers(index->IndexDef(), IndexDef, allowReverse, reverse)) {
      Reverse = reverse;
      return n;
    }
  }
  return kVlmNoIndex;
}

int TVlmBaseTable::FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) {
  int n = (Options & tifoNoOpen) ? FindIndexNoOpen(IndexDef, Options, Reverse)
                                 : TVlmRelation::FindIndex(IndexDef, Options, Reverse);
  if (n != kVlmNoIndex || (Options & tifoCreate) == 0 || ReadOnly())
    return n;
  // -1 may also mean that the native order serves: then nothing is made.
  if (Options & tifoIncludeSpecial) {
    const TVlmSortDef *native = GetNativeSortDef();
    bool reverse = false;
    if (native && VlmSortDefCovers(*native, IndexDef, (Options & tifoNoReverse) == 0, reverse))
      return n;
  }
  Reverse = false;
  TVlmResult r = CreateTempIndex(VlmCopySortDef(IndexDef));
  return VlmFailed(r) ? kVlmNoIndex : r;
}

// ------------------------------------------------------------ dropping

TVlmResult TVlmBaseTable::DeleteIndex(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index)
    return Fail(vecIndexNotFound, {VlmIntToStr(IndexNo)});
  const std::string name = index->Name();
  if (TVlmResult r = CanDeleteIndex(IndexNo); VlmFailed(r))
    return Fail(static_cast<int16_t>(-r), {name});
  {
    TExclusiveScope sole(*this, false);
    if (!sole)
      return sole.Result();
    DropIndex(IndexNo);
    // The names are rewritten before the lock ends: ending it may take over
    // other sessions' changes, which rereads the names.
    IndexAdded();
  }
  NotifyIndexRemoved(IndexNo);
  return 0;
}

bool TVlmBaseTable::RemoveDisposableIndexes() {
  auto disposable = [&](int n) {
    TVlmIndexFile *index = IndexAt(n);
    if (!index)
      return false;
    if (index->Kind() == tikTemporary) {
      // Asking is no failure of the close: the last error stays.
      TVlmKeepLastError keep(*FServices);
      return !VlmFailed(CanDeleteIndex(n));
    }
    return index->IsAutomatic() && IsIndexLost(n);
  };
  bool any = false;
  for (int n = 0; n <= kVlmMaxIndexNo && !any; ++n)
    any = disposable(n);
  if (!any)
    return false;
  TExclusiveScope sole(*this, false);
  if (!sole)
    return false;
  bool dropped = false;
  for (int n = kVlmMaxIndexNo; n >= 0; --n)
    if (disposable(n)) {
      DropIndex(n);
      dropped = true;
    }
  if (dropped)
    IndexAdded();
  return dropped;
}

TVlmResult TVlmBaseTable::RenameIndex(int IndexNo, const std::string &NewName) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index)
    return Fail(vecIndexNotFound, {VlmIntToStr(IndexNo)});
  const std::string name = FLevel >= 4 ? WithoutIndexExtension(NewName) : NewName;
  if (!IsValidIndexName(name, FLevel))
    return Fail(vecInvalidIdentifier, {name});
  TExclusiveScope sole(*this, false);
  if (!sole)
    return sole.Result();
  const std::string oldFile = index->FileName();
  (void)index->Close(true);
  TLxFileSystem &fs = index->Storage().FileSystem();
  const bool renamed = fs.RenameFile(oldFile, CalcIndexFileName(name));
  if (renamed) {
    auto fresh = MakeIndexObject(name, IndexKindOfName(name));
    fresh->SetPrimary(index->IsPrimaryKey());
    FIndexes.Slot(IndexNo) = std::move(fresh);
  }
  if (renamed)
    IndexAdded();
  (void)sole.Release();
  if (!renamed)
    return Fail(vecWriteError, {oldFile});
  // Record changes must keep reaching the index under its new name.
  return OpenIndex(IndexNo);
}

TVlmResult TVlmBaseTable::RegenIndex(const TVlmProgressFunction &ProgFun) {
  if (!HasRight(tarIndex))
    return 0;
  for (int n = 0; n < IndexCount(); ++n)
    if (IndexAt(n))
      if (TVlmResult r = ErzeugeIndexFile(n, 0, ProgFun, true); VlmFailed(r))
        return r;
  return 0;
}

TVlmResult TVlmBaseTable::RegenIndex(int IndexNo, const TVlmProgressFunction &ProgFun) {
  if (!IndexAt(IndexNo))
    return Fail(vecIndexNotFound, {VlmIntToStr(IndexNo)});
  if (!HasRight(tarIndex))
    return Fail(vecNoIndexRight);
  return ErzeugeIndexFile(IndexNo, 0, ProgFun, true);
}

// ------------------------------------------------------------ names to numbers

std::string TVlmBaseTable::GetRealIndexName(const std::string &IndexName) {
  auto nameOf = [&](int n) {
    TVlmIndexFile *index = IndexAt(n);
    return index ? index->Name() : std::string();
  };
  if (VlmSameText(IndexName, "sys_Primary"))
    return nameOf(FPrimIndexNo);
  if (VlmSameText(IndexName, "sys_Id"))
    return nameOf(FIdIndexNo);
  if (VlmSameText(IndexName, "sys_Inr"))
    return nameOf(FInrIndexNo);
  const int system = SystemIndexNumber(IndexName);
  if (system >= 1 && system <= 9) {
    auto def = SystemIndexDef(system);
    bool reverse = false;
    return def ? nameOf(TVlmRelation::FindIndex(*def, tifoNoReverse, reverse)) : std::string();
  }
  return IndexName;
}

int TVlmBaseTable::DecodeAccessName(const std::string &Access) {
  if (VlmSameText(Access, "Markierung"))
    return -2;
  if (VlmSameText(Access, "Nummer"))
    return -1;
  return GetIndexNo(Access);
}

// ------------------------------------------------------------ system indexes and setup

std::shared_ptr<TVlmSortDef> TVlmBaseTable::SystemIndexDef(int n) {
  auto byColumn = [&](int ColumnNo, bool Unique) -> std::shared_ptr<TVlmSortDef> {
    auto def = std::make_shared<TVlmSortDef>(SystemIndexName(n));
    if (VlmFailed(CalcIndexDefinition(ColumnSpec(GetFieldName(ColumnNo)), Unique, *def)))
      return nullptr;
    def->Name = SystemIndexName(n);
    return def;
  };
  if (n == -1 || n == -2) {
    if (!HasRecordId())
      return nullptr;
    const auto &column = GetColumnDef(RecordIdFieldNo());
    if (n == -1)
      return byColumn(RecordIdFieldNo(), false);
    const auto *id = dynamic_cast<const TVlmRecordIdColumnDef *>(&column);
    if (!id || id->IndexSpec.empty())
      return nullptr;
    auto def = std::make_shared<TVlmSortDef>(SystemIndexName(n));
    if (VlmFailed(CalcIndexDefinition(id->IndexSpec, (column.Options & kVlmColUniqueId) != 0, *def)))
      return nullptr;
    def->Name = SystemIndexName(n);
    return def;
  }
  if (n >= 1 && n <= 9) {
    int found = 0;
    for (int c = 1; c <= ColumnCount(); ++c) {
      const auto &column = GetColumnDef(c);
      if (column.ColumnType() == ctLink && (column.Options & 0x40) == 0 && ++found == n)
        return byColumn(c, false);
    }
  }
  return nullptr;
}

int TVlmBaseTable::FindOrRegister(const std::string &Name, const std::shared_ptr<TVlmSortDef> &Def) {
  int n = RegisteredIndexNo(Name);
  if (n >= 0 || !Def)
    return n;
  bool reverse = false;
  n = FindIndexNoOpen(*Def, tifoNoReverse, reverse);
  if (n >= 0)
    return n;
  // No free slot: the error is recorded, the table has no such index.
  n = InitIndex(Name, Def.get());
  return n >= 0 ? n : kVlmNoIndex;
}

void TVlmBaseTable::InitSystemIndexes() {
  FPrimIndexNo = FInrIndexNo = FIdIndexNo = kVlmNoIndex;
  int position = 0;
  for (TVlmCandidateKeyDef &key : FKeyDefs) {
    ++position;
    if (key.Name.empty())
      key.Name = key.FIsPrimary ? "sys_Primary" : "sys_Unique" + std::to_string(position);
    if (key.IndexDef)
      key.IndexDef->Name = key.Name;
    const int n = FindOrRegister(key.Name, key.IndexDef);
    if (n < 0)
      continue;
    if (key.FIsPrimary) {
      FPrimIndexNo = static_cast<int8_t>(n);
      IndexAt(n)->SetPrimary(true);
    } else {
      IndexAt(n)->SetUnique(true);
    }
  }
  if (HasRecordId()) {
    FInrIndexNo = static_cast<int8_t>(FindOrRegister(SystemIndexName(-1), SystemIndexDef(-1)));
    if (auto def = SystemIndexDef(-2))
      FIdIndexNo = static_cast<int8_t>(FindOrRegister(SystemIndexName(-2), def));
    else
      FIdIndexNo = FPrimIndexNo != kVlmNoIndex ? FPrimIndexNo : FInrIndexNo;
  }
  for (int i = 1; i <= 9; ++i)
    if (auto def = SystemIndexDef(i))
      (void)FindOrRegister(SystemIndexName(i), def);
  for (const TVlmForeignKeyDef &fk : FForeignKeyDefs)
    if (auto def = AutomaticIndexDef("sys_FK" + fk.Name))
      (void)FindOrRegister("sys_FK" + fk.Name, def);
}

TVlmResult TVlmBaseTable::Setup(bool Force) {
  if (TVlmResult r = TVlmRelation::Setup(Force); VlmFailed(r))
    return r;
  return Guard([&]() -> TVlmResult {
    for (TVlmCandidateKeyDef &key : FKeyDefs) {
      auto def = std::make_shared<TVlmSortDef>(key.Name);
      VlmCheckRecorded(*FServices, CalcIndexDefinition(ColumnListSpec(key.FColumnNames), true, *def));
      key.IndexDef = def;
    }
    EntladeIndex();
    RegisterNamedIndexes();
    for (int n : TVlmTableIndexSet::Numbers())
      if (IndexAt(n))
        // A user index that does not open stays lost; a lock held by
        // another session fails the setup instead (the caller may retry).
        if (TVlmResult r = OpenIndex(n); IsLockRefusal(r))
          return r;
    InitSystemIndexes();
    for (int n : TVlmTableIndexSet::Numbers()) {
      TVlmIndexFile *index = IndexAt(n);
      if (!index || !index->IsAutomatic() || index->IsOpen())
        continue;
      MarkLost(n, false); // an automatic index is rebuilt rather than lost
      if (TVlmResult r = OpenIndex(n); VlmFailed(r)) {
        if (n == FIdIndexNo && Force)
          FIdIndexNo = FInrIndexNo;
        else if ((FRights & kVlmRightNoIndexBuild) == 0 || IsLockRefusal(r))
          return r;
      }
    }
    // The index over a foreign key serves the checks of written rows: a
    // table opened without write rights (a reader, a schema listing) makes
    // no index file.
    if (!Force && !ReadOnly() && (FRights & kVlmRightNoIndexBuild) == 0)
      for (const TVlmForeignKeyDef &fk : FForeignKeyDefs) {
        auto def = AutomaticIndexDef("sys_FK" + fk.Name);
        bool reverse = false;
        if (def && TVlmRelation::FindIndex(*def, tifoNoReverse, reverse) < 0 &&
            VlmFailed(CreateUserIndex("IR_" + fk.Name, ColumnListSpec(fk.ColumnNames), false, 0, {})))
          return Fail(vecNoSuitableIndex, {fk.ColumnNames});
      }
    return 0;
  });
}
