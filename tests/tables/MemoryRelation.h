// An in-memory relation for the relation tests: rows in a vector, memo and
// blob values in a map, dense record numbers (a deletion moves the last row
// into the freed number), lock counters, and a listener that writes down
// what it is told.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmRelation.h"

// Record numbers are one-based positions in Rows. Each change to Rows is made first and only then
// passed to the listeners through the base class's Notify helpers.
class TMemoryRelation : public TVlmRelation {
public:
  using TVlmRelation::GetBlobLength;
  using TVlmRelation::GetBlobType;
  using TVlmRelation::GetMemoLength;
  using TVlmRelation::ReadBlobData;
  using TVlmRelation::ReadBlobDataWide;
  using TVlmRelation::ReadMemoString;

  // Columns are added to Defs before Open; DoOpen takes them over.
  TMemoryRelation(TVlmServices &AServices, std::string AFullName, int16_t ALevel = 6)
      : TVlmRelation(AServices), FFullName(std::move(AFullName)), FLevel(ALevel) {}
  // Only a relation that is still active is closed here; one the test closed already is left
  // alone.
  ~TMemoryRelation() override {
    if (FActive)
      (void)Close();
  }

  TVlmColumnDefs Defs;
  // Row i holds the RecordSize bytes of record i + 1, copied from the caller's buffer on append or
  // replace.
  std::vector<std::vector<uint8_t>> Rows;
  // Reference 0 stands for an empty value and is never a key; Store hands out keys from 7 upward
  // and never reuses one.
  std::map<int32_t, std::string> Blocks; // memo and blob values by reference
  // Index numbers missing from the map are reported as tikUser.
  std::map<int, TVlmIndexKind> IndexKinds;
  // A negative value makes DoOpen fail with its negation as the code and the full name as the
  // argument; for example, -12 fails with code 12.
  TVlmResult OpenResult = 0;
  int DoCloseCalls = 0;
  int ReadLocks = 0, EndReads = 0;

  bool Active() const override { return FActive; }
  bool ReadOnly() const override { return false; }
  bool Exclusive() const override { return false; }
  std::string FullName() const override { return FFullName; }
  // A standard name set on the relation wins; without one, the name is derived from the full name.
  std::string Name() const override { return StdName().empty() ? VlmStdTableName(FFullName) : StdName(); }
  int16_t Level() const override { return FLevel; }
  // Computed from FColumnDefs, which DoOpen fills from Defs, so this is meaningful only after the
  // relation is open.
  int32_t RecordSize() const override { return static_cast<int32_t>(FColumnDefs.GetRecordSize()); }
  int32_t RecordCount() const override { return static_cast<int32_t>(Rows.size()); }
  int32_t ConstraintCount() const override { return 0; }
  const TVlmSortDef *GetNativeSortDef() const override { return nullptr; }
  TVlmIndexKind GetIndexKind(int IndexNo) const override {
    auto it = IndexKinds.find(IndexNo);
    return it == IndexKinds.end() ? tikUser : it->second;
  }

  TVlmResult DoOpen(bool) override {
    if (OpenResult < 0)
      return Fail(static_cast<int16_t>(-OpenResult), TVlmArgs{FFullName});
    FColumnDefs.Assign(Defs);
    AnalyzeColumns();
    AllocRecBuffer();
    FActive = true;
    return 0;
  }
  TVlmResult DoClose() override {
    ++DoCloseCalls;
    FActive = false;
    return 0;
  }

  // Read locks never fail; they are only counted, so tests can compare ReadLocks with EndReads.
  TVlmResult BeginRead(bool) override {
    ++ReadLocks;
    return 0;
  }
  TVlmResult EndRead() override {
    ++EndReads;
    return 0;
  }

  // An empty relation answers the negated not-found code in place of a record number.
  int32_t GetFirstRecordNo() override { return Rows.empty() ? -vecRecordNotFound : 1; }
  int32_t GetLastRecordNo() override { return Rows.empty() ? -vecRecordNotFound : RecordCount(); }
  // Numbers are dense, so the next number is RecNo + 1. RecNo 0 gives 1, acting as "before the
  // first", and the last record gives not-found; with 3 rows, 3 gives not-found.
  int32_t GetNextRecordNo(int32_t RecNo) override {
    return RecNo >= 0 && RecNo < RecordCount() ? RecNo + 1 : -vecRecordNotFound;
  }
  int32_t GetPrevRecordNo(int32_t RecNo) override {
    // RecordCount() + 1 is accepted, so stepping back from just past the end reaches the last
    // record; with 3 rows, 4 gives 3 and 1 gives not-found.
    return RecNo > 1 && RecNo <= RecordCount() + 1 ? RecNo - 1 : -vecRecordNotFound;
  }

  TVlmResult ReadRecord(int32_t RecNo, uint8_t *RecBuffer) override {
    if (RecNo < 1 || RecNo > RecordCount())
      return Fail(vecRecordNotFound);
    std::copy(Rows[RecNo - 1].begin(), Rows[RecNo - 1].end(), RecBuffer);
    return 0;
  }
  // The void pointer is ignored; the new record number is the row count after the append.
  int32_t AppendRecord(uint8_t *RecBuffer, void *) override {
    Rows.emplace_back(RecBuffer, RecBuffer + RecordSize());
    NotifyRecordsAppended();
    return RecordCount();
  }
  // No range check is made here, so RecNo must lie in 1..RecordCount().
  TVlmResult ReplaceRecord(uint8_t *RecBuffer, const uint8_t *, void *, int32_t RecNo) override {
    Rows[RecNo - 1].assign(RecBuffer, RecBuffer + RecordSize());
    NotifyRecordReplaced(RecNo);
    return 0;
  }
  TVlmResult DeleteRecord(uint8_t *, int32_t RecNo) override {
    int32_t before = RecordCount();
    if (RecNo < 1 || RecNo > before)
      return Fail(vecRecordNotFound);
    // The last row fills the hole; with 5 rows, deleting 2 moves record 5 into number 2. Deleting
    // the last row copies it onto itself before popping it.
    Rows[RecNo - 1] = Rows.back();
    Rows.pop_back();
    // The old count is passed as the number of the record that moved, which is RecNo itself when
    // the last row was deleted.
    NotifyRecordDeleted(RecNo, before);
    return 0;
  }
  TVlmResult ClearDat() override {
    int32_t before = RecordCount();
    Rows.clear();
    NotifyRelationEmptied();
    // Answers the number of removed rows, 0 when the relation was already empty; Blocks is left as
    // it is.
    return static_cast<TVlmResult>(before);
  }
  TVlmResult CheckEdit(int32_t RecordNo, const IRelationListener *Excluded) override {
    return CheckOtherEditors(RecordNo, Excluded);
  }

  // Memo and blob values: reference = key into Blocks.
  int32_t GetMemoLength(int, int32_t BlockIdx) override {
    // Blocks.at throws std::out_of_range for an unknown reference, including 0.
    return static_cast<int32_t>(Blocks.at(BlockIdx).size());
  }
  int32_t GetBlobLength(int, int32_t BlockIdx) override {
    return static_cast<int32_t>(Blocks.at(BlockIdx).size());
  }
  int16_t GetBlobType(int, int32_t BlockIdx) override {
    // The first two bytes of the stored value are read as the blob's type.
    return VlmLoad<int16_t>(reinterpret_cast<const uint8_t *>(Blocks.at(BlockIdx).data()));
  }
  TVlmResult ReadMemoString(int, int32_t BlockIdx, int32_t MaxLen, bool, std::string &MemoStr) override {
    MemoStr = Blocks.at(BlockIdx).substr(0, static_cast<size_t>(MaxLen));
    return 0;
  }
  TVlmResult ReadBlobData(int, int32_t BlockIdx, std::string &BlobData) override {
    BlobData = Blocks.at(BlockIdx);
    return 0;
  }
  TVlmResult ReadBlobDataWide(int, int32_t BlockIdx, std::u16string &BlobData) override {
    const std::string &b = Blocks.at(BlockIdx);
    // The stored bytes are taken as UTF-16 units, two bytes each; an odd trailing byte is dropped.
    BlobData.assign(reinterpret_cast<const char16_t *>(b.data()), b.size() / 2);
    return 0;
  }
  TVlmResult WriteMemoString(uint8_t *Rec, int FieldNo, const std::string &MemoStr) override {
    return Store(Rec, FieldNo, MemoStr);
  }
  TVlmResult WriteBlobData(uint8_t *Rec, int FieldNo, const std::string &BlobData) override {
    return Store(Rec, FieldNo, BlobData);
  }
  TVlmResult WriteBlobDataWide(uint8_t *Rec, int FieldNo, const std::u16string &BlobData) override {
    // The wide value is stored as its raw bytes, two per unit, which is the form ReadBlobDataWide
    // expects.
    return Store(Rec, FieldNo,
                 std::string(reinterpret_cast<const char *>(BlobData.data()), BlobData.size() * 2));
  }

  // Index objects by number (an index without file has only its
  // definition). AddIndex answers the new index's number.
  std::map<int, std::unique_ptr<TVlmIndexFile>> IndexFiles;
  TVlmIndexFile *GetIndexFile(int IndexNo) override {
    auto it = IndexFiles.find(IndexNo);
    return it == IndexFiles.end() ? nullptr : it->second.get();
  }
  int AddIndex(std::unique_ptr<TVlmIndexFile> Index) {
    // The number follows the base class's FLastIndexNo; if an entry already sits at that number,
    // it is replaced.
    const int no = FLastIndexNo + 1;
    IndexFiles[no] = std::move(Index);
    FLastIndexNo = static_cast<int16_t>(no);
    return no;
  }
  void SetSystemIndexes(int Prim, int Id, int Inr) {
    // All three numbers are narrowed to int8_t as they are stored.
    FPrimIndexNo = static_cast<int8_t>(Prim);
    FIdIndexNo = static_cast<int8_t>(Id);
    FInrIndexNo = static_cast<int8_t>(Inr);
  }

  // As stored tables do: the definitions changed after an index removal.
  void DefinitionsChanged(int IndexNo) override { NotifyIndexRemoved(IndexNo); }
  using TVlmRelation::NotifyRecordMoved;

private:
  TVlmResult Store(uint8_t *Rec, int FieldNo, const std::string &Value) {
    // An empty value gets reference 0 and stores nothing; any other value takes the next free key.
    int32_t ref = Value.empty() ? 0 : FNextBlock++;
    if (ref != 0)
      Blocks[ref] = Value;
    SetBlockIdx(Rec, FieldNo, ref);
    return 0;
  }

  std::string FFullName;
  int16_t FLevel;
  bool FActive = false;
  int32_t FNextBlock = 7;
};

// A listener that writes down every call as text.
class TRecordingListener : public IRelationListener {
public:
  explicit TRecordingListener(std::string ATag = "L") : Tag(std::move(ATag)) {}
  std::string Tag;
  std::vector<std::string> Calls;
  // When true, IndexRemoving sets Permitted to false after logging the call.
  bool RefuseIndexRemoval = false;
  // The only record number IsEditing answers true for; 0 by default.
  int32_t EditingRecNo = 0;

  std::string GetListenerTag() const override { return Tag; }
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override {
    Calls.push_back("deleted " + std::to_string(RecNo) + " " + std::to_string(MovedRecNo));
  }
  void RecordReplaced(int32_t RecNo) override { Calls.push_back("replaced " + std::to_string(RecNo)); }
  void RecordsAppended() override { Calls.push_back("appended"); }
  void RelationEmptied() override { Calls.push_back("emptied"); }
  void IndexRemoving(int IndexNo, bool &Permitted) override {
    // The entry shows whether Permitted was still true when this listener was asked, so a refusal
    // by an earlier listener is visible.
    Calls.push_back("removing " + std::to_string(IndexNo) + (Permitted ? " asked" : " refused before"));
    if (RefuseIndexRemoval)
      Permitted = false;
  }
  void IndexRemoved(int IndexNo) override { Calls.push_back("removed " + std::to_string(IndexNo)); }
  bool IsEditing(int32_t RecNo) override {
    // Every question is logged, whatever the answer.
    Calls.push_back("editing? " + std::to_string(RecNo));
    return RecNo == EditingRecNo;
  }
};
