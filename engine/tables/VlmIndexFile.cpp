// VlmIndexFile: page 0, the choice of tree, and the index operations with
// their error codes.
//
// States: closed (after construction or Close) -> open (NewStorage or a
// successful Open) -> closed (Close). A failed Open leaves it closed and
// lost (IsLost). Item operations on a closed index fail with their code.
#include "engine/tables/VlmIndexFile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/storage/lxMemory.h"
#include "engine/tables/VlmBPlusTree.h"
#include "engine/tables/VlmBTree.h"
#include "platform/IcuText.h"

namespace {
// The tree header starts right after the 4-byte tree kind magic and the 2-byte version at the
// start of page 0.
constexpr int32_t kTreeOffset = 6;
// Page 0 is first read with this size, because the real page size is only known once the tree
// header has been read.
constexpr int32_t kFirstReadPageSize = 4096;

// Versions 4 and up allow kVlmMaxIndexLevels (256) levels and older ones 10; both
// SetIndexDefinition and DecodeDefinition apply this limit.
int32_t MaxLevelsFor(int16_t Version) { return Version >= 4 ? kVlmMaxIndexLevels : 10; }
} // namespace

// The calculation is not shared: a new one is built from the source text, and only its used
// relations and result type are carried over from the original.
std::unique_ptr<TVlmSortDef> VlmCopySortDef(const TVlmSortDef &Def) {
  auto copy = std::make_unique<TVlmSortDef>(Def.Name);
  copy->FSource = Def.FSource;
  copy->IsUnique = Def.IsUnique;
  copy->IsVarSize = Def.IsVarSize;
  copy->IsCalculated = Def.IsCalculated;
  copy->Items = Def.Items;
  copy->FSize = Def.FSize;
  if (Def.FCalculation) {
    copy->FCalculation = std::make_unique<TVlmCalculation>(Def.FCalculation->FSource);
    copy->FCalculation->FUsedRelations = Def.FCalculation->FUsedRelations;
    copy->FCalculation->FResultType = Def.FCalculation->FResultType;
  }
  return copy;
}

// The base class takes the storage before the members are set up, so FStorage already holds it
// when the file name is read from it.
TVlmIndexFile::TVlmIndexFile(TVlmServices &AServices, int16_t AVersion,
                             std::unique_ptr<TVlmClientStorage> AStorage)
    : TVlmTableFile(AServices, std::move(AStorage), "index file"), FVersion(AVersion),
      FFileName(FStorage->Name()) {}

// The copy is left closed (FIsOpen stays false), and its work buffers start empty and are made on
// first use. The tree is cloned onto the copy's own storage, not onto the original's.
std::unique_ptr<TVlmIndexFile> TVlmIndexFile::CreateCopy(const TVlmIndexFile &IndexFile,
                                                         std::unique_ptr<TVlmClientStorage> AStorage) {
  auto copy = std::make_unique<TVlmIndexFile>(*IndexFile.FServices, IndexFile.FVersion, std::move(AStorage));
  if (IndexFile.FIndexDef)
    copy->FIndexDef = VlmCopySortDef(*IndexFile.FIndexDef);
  copy->FKind = IndexFile.FKind;
  copy->FName = IndexFile.FName;
  copy->FFileName = IndexFile.FFileName;
  copy->FReadOnly = IndexFile.FReadOnly;
  copy->FExclusive = IndexFile.FExclusive;
  copy->FIsPrimary = IndexFile.FIsPrimary;
  copy->FOnError = IndexFile.FOnError;
  copy->FCompareFunction = IndexFile.FCompareFunction;
  copy->FEncryption = IndexFile.FEncryption;
  if (IndexFile.FTree)
    copy->FTree = IndexFile.FTree->Clone(*copy->FStorage);
  return copy;
}

TVlmIndexFile::~TVlmIndexFile() { CloseQuietly(); }

// The tree is dropped before the storage it was built on (MakeTree hands it *FStorage) is closed.
void TVlmIndexFile::CloseQuietly() {
  FTree.reset();
  CloseStorageQuietly();
  FIsOpen = false;
}

// With a callback, nothing is recorded in the services: the callback is told and the negated code
// is returned. Without one, the result of SetLastError is returned.
TVlmResult TVlmIndexFile::Fail(int16_t Code, const std::string &Argument) {
  if (FOnError) {
    FOnError(Code, Argument);
    return static_cast<TVlmResult>(-Code);
  }
  return FServices->SetLastError(Code, TVlmArgs{Argument});
}

// The callback still gets the index name; the services get the code with no argument.
TVlmResult TVlmIndexFile::FailNoArg(int16_t Code) {
  if (FOnError) {
    FOnError(Code, FName);
    return static_cast<TVlmResult>(-Code);
  }
  return FServices->SetLastError(Code, TVlmArgs{});
}

// Returns -61 directly, bypassing Fail. The work buffers are emptied because the item size may
// change; GetWorkInfo remakes them at the new size.
TVlmResult TVlmIndexFile::SetIndexDefinition(const TVlmSortDef &IndexDef) {
  if (IndexDef.LevelCount() > MaxLevelsFor(FVersion))
    return -vecTooManyIndexLevels;
  FIndexDef = VlmCopySortDef(IndexDef);
  for (auto &w : FWorkInfos)
    w.clear();
  return 0;
}

void TVlmIndexFile::SetUnique(bool Value) {
  if (FIndexDef)
    FIndexDef->IsUnique = Value;
}

void TVlmIndexFile::SetPrimary(bool Value) {
  FIsPrimary = Value;
  if (Value)
    SetUnique(true);
}

bool TVlmIndexFile::IsSameName(const std::string &Name) const { return SameName(FName, Name); }

int32_t TVlmIndexFile::CalcPageSizeForCapacity(int32_t Capacity) const {
  return TVlmBTree::CalcPageSize(FVersion, IndSize(), Capacity);
}

// A closed index reports 0 even if a tree object is still held.
int32_t TVlmIndexFile::ItemCount() const { return FTree && FIsOpen ? FTree->ItemCount() : 0; }

// Both trees start at offset 6. Only the B-tree gets a fixed item size and the offset just past
// its header; the B+ tree gets neither.
std::unique_ptr<TVlmTreeBase> TVlmIndexFile::MakeTree(bool BPlus) {
  if (BPlus)
    return std::make_unique<TVlmBPlusTree>(*FStorage, kTreeOffset, FCompareFunction, FVersion);
  return std::make_unique<TVlmBTree>(*FStorage, kTreeOffset, kTreeOffset + kVlmBTreeHeaderSize, IndSize(),
                                     FCompareFunction, FVersion);
}

// Encodes the definition in the page 0 layout from P + 4. For example, column 3 ascending of size
// 8 plus column 5 descending of size 4 give words 0x0003, 8 and 0x8005, 4, each followed by a type
// byte, then item size 16.
std::string TVlmIndexFile::EncodeDefinition() const {
  const TVlmSortDef &def = *FIndexDef;
  std::string out;
  auto u8 = [&](uint8_t v) { out.push_back(static_cast<char>(v)); };
  auto u16 = [&](uint16_t v) {
    uint8_t bytes[2];
    VlmStore(bytes, v);
    out.append(reinterpret_cast<const char *>(bytes), 2);
  };
  u8(0);
  u8(def.IsCalculated ? 1 : 0);
  u8(def.IsUnique ? 1 : 0);
  if (def.IsCalculated) {
    // A calculated definition with no levels still writes one level, a default-constructed one.
    const TVlmSortDef::TItem level = def.Items.empty() ? TVlmSortDef::TItem{} : def.Items[0];
    u16(1);
    u8(static_cast<uint8_t>(level.ColumnType));
    u16(level.Size);
    // The length counts UTF-16 code units, so it must fit a u16. A longer text raises 4, which
    // NewStorage turns into its -4.
    const std::u16string text = IcuUtf8ToUtf16(def.FCalculation ? def.FCalculation->FSource : def.FSource);
    if (text.size() > 0xFFFF)
      RaiseEngineError(vecCannotInsertIntoIndex, TVlmArgs{FName});
    u16(static_cast<uint16_t>(text.size()));
    for (char16_t c : text)
      u16(static_cast<uint16_t>(c));
  } else {
    u16(static_cast<uint16_t>(def.Items.size()));
    for (const auto &level : def.Items) {
      // Only 15 bits of the column number are kept, because bit 15 carries the descending flag.
      uint16_t column = static_cast<uint16_t>(level.ColumnNo & 0x7FFF);
      if (level.Flags & kVlmSortItemDescending)
        column |= kVlmIndexDescendingBit;
      u16(column);
      u16(level.Size);
      u8(static_cast<uint8_t>(level.ColumnType));
    }
  }
  // The item size is stored as 16 bits; NewStorage and DecodeDefinition check its range.
  u16(static_cast<uint16_t>(def.FSize));
  return out;
}

// The definition is built in a local object and stored in FIndexDef only once every check passes,
// so a throw leaves the previous definition in place.
void TVlmIndexFile::DecodeDefinition(const uint8_t *Page, size_t Size, int32_t P, bool VarSize) {
  TLxMemory m(static_cast<const void *>(Page), Size);
  auto def = std::make_unique<TVlmSortDef>(FName);
  // Skips the 4-byte item count at P.
  size_t at = static_cast<size_t>(P) + 4;
  at += 1; // reserved
  def->IsCalculated = m.ReadUInt8(at++) != 0;
  def->IsUnique = m.ReadUInt8(at++) != 0;
  const int32_t levels = m.ReadUInt16(at);
  at += 2;
  int64_t keySizes = 0;
  // For a calculated index, the level count read above is neither checked nor used: there is
  // always exactly one level.
  if (def->IsCalculated) {
    TVlmSortDef::TItem level;
    level.ColumnType = m.ReadUInt8(at);
    level.Size = m.ReadUInt16(at + 1);
    const size_t length = m.ReadUInt16(at + 3);
    at += 5;
    std::u16string text(length, u'\0');
    for (size_t i = 0; i < length; ++i)
      text[i] = static_cast<char16_t>(m.ReadUInt16(at + 2 * i));
    at += 2 * length;
    def->FCalculation = std::make_unique<TVlmCalculation>(IcuUtf16ToUtf8(text));
    def->FSource = def->FCalculation->FSource;
    def->Items.push_back(level);
    keySizes = level.Size;
  } else {
    // Only column definitions have their level count checked, against 1 .. MaxLevelsFor(FVersion).
    if (levels < 1 || levels > MaxLevelsFor(FVersion))
      throw ELxMemoryRangeError("level count");
    for (int32_t i = 0; i < levels; ++i) {
      TVlmSortDef::TItem level;
      const uint16_t column = m.ReadUInt16(at);
      level.ColumnNo = column & 0x7FFF;
      level.Flags = (column & kVlmIndexDescendingBit) ? kVlmSortItemDescending : 0;
      level.Size = m.ReadUInt16(at + 2);
      level.ColumnType = m.ReadUInt8(at + 4);
      keySizes += level.Size;
      def->Items.push_back(level);
      at += 5;
    }
  }
  // The item size must equal 4 plus the key sizes (levels of 8 and 4 give 16) and must not exceed
  // kVlmMaxIndexItemSize. A mismatch throws, and Open turns that into -28.
  def->FSize = m.ReadUInt16(at);
  if (def->FSize != 4 + keySizes || def->FSize > static_cast<uint32_t>(kVlmMaxIndexItemSize))
    throw ELxMemoryRangeError("item size");
  // Whether items have variable size is not stored in the definition; the caller takes it from the
  // tree kind.
  def->IsVarSize = VarSize;
  FIndexDef = std::move(def);
  for (auto &w : FWorkInfos)
    w.clear();
}

// Page 0 is loaded first so that the count is written at FItemCountOffset on page 0, whatever page
// the site held before.
void TVlmIndexFile::WriteItemCount() {
  Page().LoadPage(0);
  FPage->WriteInt32(FItemCountOffset, FTree->ItemCount());
}

TVlmResult TVlmIndexFile::NewStorage(int16_t Version, int32_t PageSize) {
  // Index files below level 4 (no tree magic, 16-bit headers) are not
  // written by this engine.
  if (!FIndexDef || FIsOpen || Version < 4 || Version > kVlmNewestLevel)
    return Fail(vecCannotInsertIntoIndex, FName);
  FVersion = Version;
  // Only a level 6 (or newer) variable-size definition gets a B+ tree; its page size is capped
  // because its slot words are 16-bit.
  const bool bplus = Version > 5 && FIndexDef->IsVarSize;
  if (bplus)
    PageSize = std::min(PageSize, kVlmBPlusMaxPageSize);
  try {
    const std::string definition = EncodeDefinition();
    FTree = MakeTree(bplus);
    // P depends on the tree's header size. The unique flag sits at P + 6, after the 4-byte count
    // and the reserved and calculated bytes.
    FItemCountOffset = kTreeOffset + FTree->HeaderSize();
    FIsUniqueOffset = FItemCountOffset + 6;
    // The encoded definition must fit page 0 after the count. An item needs at least 5 bytes (4
    // plus one key byte). A B+ tree item must fit its page size limit.
    if (FItemCountOffset + 4 + static_cast<int64_t>(definition.size()) > PageSize ||
        static_cast<int32_t>(FIndexDef->FSize) < 5 ||
        (bplus && static_cast<int32_t>(FIndexDef->FSize) > TVlmBPlusTree::MaxItemSizeFor(PageSize)))
      RaiseEngineError(vecCannotInsertIntoIndex, TVlmArgs{FName});
    // The storage exists before the tree sets itself up in it. Page 0's magic, version, zero count
    // and definition are then written around the header the tree owns at offset 6.
    CreateStorage(PageSize);
    FTree->New(PageSize, FIndexDef.get());
    TVlmStoragePageSite &page = Page();
    page.LoadPage(0);
    page.WriteInt32(0, static_cast<int32_t>(bplus ? kVlmBPlusTreeMagic : kVlmBTreeMagic));
    page.WriteInt16(4, Version);
    page.WriteInt32(FItemCountOffset, 0);
    page.CopyFrom(definition.data(), 0, FItemCountOffset + 4, static_cast<int32_t>(definition.size()));
    FIsOpen = true;
    FIsLost = false;
    return 0;
  } catch (const std::exception &) {
    CloseQuietly();
    FTree.reset();
    return Fail(vecCannotInsertIntoIndex, FName);
  }
}

// Opening reads page 0 twice. First at 4096 bytes, to get the kind, the version and the tree
// header. Then again at the tree's real page size, to read the definition and the count.
TVlmResult TVlmIndexFile::Open() {
  if (FIsOpen)
    return 0;
  // A missing file gives -37 with the file name and marks the index lost; a storage that is
  // already open skips the existence check.
  if (!FStorage->IsOpen() && !FStorage->FileSystem().FileExists(FFileName)) {
    FIsLost = true;
    return Fail(vecFileNotFound, FFileName);
  }
  try {
    FStorage->SetPageSize(kFirstReadPageSize);
    OpenStorage(FReadOnly, FExclusive, kFirstReadPageSize);
    TVlmStoragePageSite &page = Page();
    page.LoadPage(0);
    const uint32_t magic = static_cast<uint32_t>(page.ReadInt32(0));
    if (magic != kVlmBPlusTreeMagic && magic != kVlmBTreeMagic)
      throw ELxMemoryRangeError("tree kind");
    const int16_t version = page.ReadInt16(4);
    if (version < 4 || version > kVlmNewestLevel)
      throw ELxMemoryRangeError("version");
    FVersion = version;
    const bool bplus = magic == kVlmBPlusTreeMagic;
    FTree = MakeTree(bplus);
    // The first open passes no definition, because it only reads the tree header (page size,
    // counts) before the definition is decoded.
    FTree->Open(nullptr);
    // Page 0 is unloaded before the page size changes, then loaded again at the new size.
    page.UnloadPage();
    FStorage->SetPageSize(FTree->PageSize());
    FItemCountOffset = kTreeOffset + FTree->HeaderSize();
    FIsUniqueOffset = FItemCountOffset + 6;
    page.LoadPage(0);
    DecodeDefinition(page.Memory(), static_cast<size_t>(page.PageSize()), FItemCountOffset, bplus);
    // A B-tree header fixes the item size, so it must match the definition; a B+ tree stores items
    // of variable size.
    if (!bplus && FTree->MaxItemSize() != static_cast<int32_t>(FIndexDef->FSize))
      throw ELxMemoryRangeError("key size");
    // A B+ tree keeps its own item count besides the index's (a B-tree
    // reads the index's): two counts that disagree are damage.
    if (page.ReadInt32(FItemCountOffset) != FTree->ItemCount())
      throw ELxMemoryRangeError("item counts disagree");
    // The tree compares with the definition it now owns.
    FTree->Open(FIndexDef.get());
    FIsOpen = true;
    FIsLost = false;
    return 0;
  } catch (const std::exception &) {
    // Every failure, magic and range checks included, closes the storage, marks the index lost and
    // returns -28 naming the file.
    CloseQuietly();
    FIsLost = true;
    return Fail(vecInconsistentIndexDefinition, FFileName);
  }
}

// A failed flush does not stop the close. The tree and storage are still released and the index is
// marked closed, and the result is -10 through Fail.
TVlmResult TVlmIndexFile::Close(bool Update) {
  TVlmResult result = 0;
  if (FIsOpen && Update && !FReadOnly && VlmFailed(Flush()))
    result = -vecCloseError;
  for (auto &w : FWorkInfos)
    w.clear();
  try {
    FTree.reset();
    CloseStorage();
  } catch (const std::exception &) {
    result = -vecCloseError;
  }
  FIsOpen = false;
  if (VlmFailed(result))
    return Fail(vecCloseError, FName);
  return 0;
}

// The item count on page 0 is rewritten after every single insert.
TVlmResult TVlmIndexFile::Add_Index(const uint8_t *Item, int32_t ItemSize) {
  if (!FIsOpen || FReadOnly)
    return FailNoArg(vecIndexWriteError);
  try {
    FTree->Insert(Item, ItemSize);
    WriteItemCount();
    return 0;
  } catch (const EVlmEngine &e) {
    // A refused item (4) and a full file (171) keep their codes.
    if (e.Code() == vecCannotInsertIntoIndex || e.Code() == vecCapacityReached)
      return Fail(e.Code(), FName);
    return FailNoArg(vecIndexWriteError);
  } catch (const std::exception &) {
    return FailNoArg(vecIndexWriteError);
  }
}

// A missing key returns 1 without calling Fail or recording anything.
TVlmResult TVlmIndexFile::Loesche_Index(const uint8_t *Key) {
  if (!FIsOpen || FReadOnly)
    return FailNoArg(vecIndexWriteError);
  try {
    if (!FTree->Delete(Key))
      return 1;
    WriteItemCount();
    return 0;
  } catch (const EVlmEngine &e) {
    if (e.Code() == vecCannotDeleteFromIndex)
      return Fail(e.Code(), FName);
    return FailNoArg(vecIndexWriteError);
  } catch (const std::exception &) {
    return FailNoArg(vecIndexWriteError);
  }
}

// A closed index and any exception thrown by Body both give -91 naming the index; otherwise Body's
// own result is returned unchanged.
template <class F> int TVlmIndexFile::Navigate(F Body) {
  if (!FIsOpen)
    return Fail(vecIndexReadError, FName);
  try {
    return Body();
  } catch (const std::exception &) {
    return Fail(vecIndexReadError, FName);
  }
}

int TVlmIndexFile::Erster_Index(uint8_t *Key) {
  return Navigate([&] { return FTree->FindFirst(Key, IndSize()); });
}
int TVlmIndexFile::Letzter_Index(uint8_t *Key) {
  return Navigate([&] { return FTree->FindLast(Key, IndSize()); });
}
int TVlmIndexFile::Naechster_Index(uint8_t *Key) {
  // Key is both the starting item and the output, so each call steps from the last item found.
  return Navigate([&] { return FTree->FindNext(Key, Key, IndSize()); });
}
int TVlmIndexFile::Vorheriger_Index(uint8_t *Key) {
  return Navigate([&] { return FTree->FindPrev(Key, Key, IndSize()); });
}
int TVlmIndexFile::Suche_Index(uint8_t *Key) {
  // An empty B-tree answers -1; there is no item at or after Key in it
  // either, so both trees answer 1 ("none") here and callers need not know
  // which tree they search.
  return Navigate([&] {
    const int r = FTree->Find(Key, Key, IndSize());
    return r == -1 ? 1 : r;
  });
}
int32_t TVlmIndexFile::CalcItemSequenceNo(const uint8_t *Item) {
  return Navigate([&] { return FTree->CalcItemSequenceNo(Item); });
}
TVlmResult TVlmIndexFile::Check(int32_t &ItemCount, int32_t &WrongSortCount) {
  return static_cast<TVlmResult>(Navigate([&] {
    FTree->Check(ItemCount, WrongSortCount);
    return 0;
  }));
}
// Runs the given member function on the tree under Navigate's rules: -91 when closed or when it
// throws.
TVlmResult TVlmIndexFile::RunTree(void (TVlmTreeBase::*Operation)()) {
  return static_cast<TVlmResult>(Navigate([&] {
    (FTree.get()->*Operation)();
    return 0;
  }));
}
TVlmResult TVlmIndexFile::Undo() { return RunTree(&TVlmTreeBase::Undo); }
TVlmResult TVlmIndexFile::Update() { return RunTree(&TVlmTreeBase::Update); }
TVlmResult TVlmIndexFile::Preload() { return RunTree(&TVlmTreeBase::Preload); }

// Items are inserted one by one as GetIndexItem delivers them, and the tree's BulkInsert runs only
// after the source is exhausted. The item count is written once, at the end.
TVlmResult TVlmIndexFile::BulkInsert(void *Param, int32_t Count, const TVlmGetIndexItemFunc &GetIndexItem,
                                     const TVlmIndexProgressFunc &Progress) {
  if (!FIsOpen || FReadOnly)
    return FailNoArg(vecIndexWriteError);
  try {
    std::vector<uint8_t> item = CreateLongIndexInfo();
    if (Progress)
      Progress(0, Count);
    int32_t done = 0;
    // GetIndexItem may shrink the size it is given, so the size is reset to the item size before
    // each call.
    int32_t size = IndSize();
    while (GetIndexItem(Param, item.data(), size)) {
      FTree->Insert(item.data(), size);
      ++done;
      // With Count 2500, progress is reported at 0, 1000, 2000 and 2500, whatever number of items
      // actually arrived.
      if (Progress && done % 1000 == 0)
        Progress(done, Count);
      size = IndSize();
    }
    FTree->BulkInsert();
    WriteItemCount();
    if (Progress)
      Progress(Count, Count);
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

TVlmResult TVlmIndexFile::Clear_Index() {
  if (!FIsOpen || FReadOnly)
    return FailNoArg(vecIndexWriteError);
  try {
    FTree->Clear();
    WriteItemCount();
    return 0;
  } catch (const std::exception &) {
    return FailNoArg(vecIndexWriteError);
  }
}

TVlmResult TVlmIndexFile::Flush() {
  if (!FIsOpen || FReadOnly)
    return 0;
  try {
    WriteItemCount();
    FTree->Flush();
    return 0;
  } catch (const std::exception &) {
    return FailNoArg(vecIndexWriteError);
  }
}

// At least 4 bytes, even when there is no definition and IndSize is 0.
std::vector<uint8_t> TVlmIndexFile::CreateLongIndexInfo() const {
  return std::vector<uint8_t>(static_cast<size_t>(std::max(IndSize(), 4)), 0);
}

uint8_t *TVlmIndexFile::GetWorkInfo(int Index) {
  // at() throws for an index outside 0..4. A buffer emptied by a definition change is remade here
  // at the new item size.
  auto &w = FWorkInfos.at(static_cast<size_t>(Index));
  if (w.empty())
    w = CreateLongIndexInfo();
  return w.data();
}
