// VlmAliasRelation: TVlmVirtualRelation, a relation that is another
// relation under a name of its own. It has its own relation index, record
// buffer, accessors and copies of the base's column definitions, rights and
// special index numbers; every question about records, indexes, memos,
// blobs, locks and edits goes to the base relation, whose answer comes back
// unchanged. Virtual relations may stand over virtual relations; a request
// then passes down the chain to the table.
//
// Statements reach every table they name through a virtual relation of its
// own ("AliasFor..."), so that a table written twice in one query has two
// independent relations and accessors, and a live table query delivers the
// table itself under a temporary name ("TableResultSet...").
//
// Notifications: the virtual relation listens to its base and tells its own
// accessors of every change the base reports (deleted and moved records,
// replaced records, appends, emptying, index removal), so an accessor on the
// virtual relation follows the table as an accessor on the table would. It
// answers the base's questions for its accessors (may an index go, does one
// of them edit a record).
//
// Lifetime: the base is borrowed and must stay open while the virtual
// relation is open; the catalog sees to that (the base is named in
// BaseRelations, so it is in use). Destroying the virtual relation removes
// its listener from the base, unless the base is gone already.
//
// Thread-safety: like every relation, used by its session's thread.
#pragma once

#include <memory>
#include <string>

#include "engine/tables/VlmRelation.h"

class TVlmCatalog;

class TVlmVirtualRelation : public TVlmRelation {
public:
  using TVlmRelation::FindIndex;
  using TVlmRelation::GetBlobLength;
  using TVlmRelation::GetBlobType;
  using TVlmRelation::GetMemoLength;
  using TVlmRelation::ReadBlobData;
  using TVlmRelation::ReadBlobDataWide;
  using TVlmRelation::ReadMemoString;

  // Registers with Base's listeners at once.
  TVlmVirtualRelation(TVlmServices &AServices, TVlmRelation &ABase, std::string AName);
  ~TVlmVirtualRelation() override;

  TVlmRelation &BaseRelation() const { return *FBaseRelation; }
  // The stored relation at the bottom of a chain of virtual relations.
  TVlmRelation &Table() const;

  // ------------------------------------------------ own answers
  bool Active() const override { return FIsOpen; }
  std::string FullName() const override { return FName; }
  std::string Name() const override { return FName; }
  TVlmResult DoOpen(bool Force) override;
  TVlmResult DoClose() override;
  TVlmResult Setup(bool) override { return 0; }
  void InitIndex() override {}
  TVlmResult CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor) override;

  // ------------------------------------------------ forwarded to the base
  std::string GetDirectory() const override { return FBaseRelation->GetDirectory(); }
  TLxCryptor *GetEncryption() const override { return FBaseRelation->GetEncryption(); }
  bool ReadOnly() const override { return FBaseRelation->ReadOnly(); }
  bool Exclusive() const override { return FBaseRelation->Exclusive(); }
  int16_t Level() const override { return FBaseRelation->Level(); }
  int32_t RecordSize() const override { return FBaseRelation->RecordSize(); }
  int32_t RecordCount() const override { return FBaseRelation->RecordCount(); }
  int32_t ConstraintCount() const override { return FBaseRelation->ConstraintCount(); }
  const TVlmCheckDef &GetConstraint(int32_t Index) const override {
    return FBaseRelation->GetConstraint(Index);
  }
  int32_t IntegrityRuleCount() const override { return FBaseRelation->IntegrityRuleCount(); }
  const TVlmForeignKeyDef &GetIntegrityRule(int32_t Index) const override {
    return FBaseRelation->GetIntegrityRule(Index);
  }
  int FirstIndexNo() const override { return FBaseRelation->FirstIndexNo(); }
  int LastIndexNo() const override { return FBaseRelation->LastIndexNo(); }
  int IndexCount() const override { return FBaseRelation->IndexCount(); }
  TVlmIndexFile *GetIndexFile(int IndexNo) override { return FBaseRelation->GetIndexFile(IndexNo); }
  TVlmResult BeginRead(bool Wait) override { return FBaseRelation->BeginRead(Wait); }
  TVlmResult BeginUpgrade(bool Wait) override { return FBaseRelation->BeginUpgrade(Wait); }
  TVlmResult BeginWrite(bool Wait) override { return FBaseRelation->BeginWrite(Wait); }
  TVlmResult BeginExclusive() override { return FBaseRelation->BeginExclusive(); }
  TVlmResult NewIndex(const std::string &IndexName, std::shared_ptr<TVlmSortDef> IndexDef, int32_t Capacity,
                      const TVlmProgressFunction &ProgFun) override;
  TVlmResult RemoveInd(int IndexNo) override;
  std::string CalcIndexFileName(const std::string &IndexName) const override {
    return FBaseRelation->CalcIndexFileName(IndexName);
  }
  void IndexAdded() override { FBaseRelation->IndexAdded(); }
  TLxFileSystem *GetIndexFileSystem(TVlmIndexKind Kind) const override {
    return FBaseRelation->GetIndexFileSystem(Kind);
  }
  int32_t GetBlobLength(int FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetBlobLength(FieldNo, BlockIdx);
  }
  int32_t GetMemoLength(int FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetMemoLength(FieldNo, BlockIdx);
  }
  TVlmResult ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                            std::string &MemoStr) override {
    return FBaseRelation->ReadMemoString(FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  }
  int16_t GetBlobType(int FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetBlobType(FieldNo, BlockIdx);
  }
  TVlmResult ReadBlobData(int FieldNo, int32_t BlockIdx, std::string &BlobData) override {
    return FBaseRelation->ReadBlobData(FieldNo, BlockIdx, BlobData);
  }
  TVlmResult ReadBlobDataWide(int FieldNo, int32_t BlockIdx, std::u16string &BlobData) override {
    return FBaseRelation->ReadBlobDataWide(FieldNo, BlockIdx, BlobData);
  }
  const TVlmSortDef *GetNativeSortDef() const override { return FBaseRelation->GetNativeSortDef(); }
  TVlmResult Check(TVlmRelation *ReportRelation, const TVlmProgressFunction &ProgFun) override {
    return FBaseRelation->Check(ReportRelation, ProgFun);
  }
  bool CanRealDelete() const override { return FBaseRelation->CanRealDelete(); }
  TVlmResult ClearDat() override { return FBaseRelation->ClearDat(); }
  TVlmResult Flush(int64_t NewFileSize) override { return FBaseRelation->Flush(NewFileSize); }
  TVlmResult Undo() override { return FBaseRelation->Undo(); }
  std::string GetBlobBaseDir(int FieldNo) const override { return FBaseRelation->GetBlobBaseDir(FieldNo); }
  TVlmResult GetBaseField(int AFieldNo, std::string &TableName, std::string &ColumnName) override {
    return FBaseRelation->GetBaseField(AFieldNo, TableName, ColumnName);
  }
  int32_t GetCapacity() const override { return FBaseRelation->GetCapacity(); }
  std::string CalcRelTableFileName(const std::string &RelFieldName) const override {
    return FBaseRelation->CalcRelTableFileName(RelFieldName);
  }
  std::string GetPhysicalColumnName(int AFieldNo) const override {
    return FBaseRelation->GetPhysicalColumnName(AFieldNo);
  }
  TVlmResult MoveIndex(int IndexNoFrom, int IndexNoTo) override {
    return FBaseRelation->MoveIndex(IndexNoFrom, IndexNoTo);
  }
  TVlmResult FindFirstIndexInfo(int IndexNo, uint8_t *Value) override {
    return FBaseRelation->FindFirstIndexInfo(IndexNo, Value);
  }
  TVlmResult FindSortInfo(int AccessId, const uint8_t *SearchInfo, uint8_t *FoundInfo) override {
    return FBaseRelation->FindSortInfo(AccessId, SearchInfo, FoundInfo);
  }
  TVlmResult FindNextIndexInfo(int IndexNo, uint8_t *Value) override {
    return FBaseRelation->FindNextIndexInfo(IndexNo, Value);
  }
  TVlmResult FindLastIndexInfo(int IndexNo, uint8_t *Value) override {
    return FBaseRelation->FindLastIndexInfo(IndexNo, Value);
  }
  TVlmResult FindPrevIndexInfo(int IndexNo, uint8_t *Value) override {
    return FBaseRelation->FindPrevIndexInfo(IndexNo, Value);
  }
  TVlmResult GetNativeSortInfo(int32_t RecordNo, uint8_t *SortInfo) override {
    return FBaseRelation->GetNativeSortInfo(RecordNo, SortInfo);
  }
  int32_t GetFirstRecordNo() override { return FBaseRelation->GetFirstRecordNo(); }
  int32_t GetNextRecordNo(int32_t RecNo) override { return FBaseRelation->GetNextRecordNo(RecNo); }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return FBaseRelation->GetPrevRecordNo(RecNo); }
  int32_t GetLastRecordNo() override { return FBaseRelation->GetLastRecordNo(); }
  bool HasRecordNo(int32_t RecNo) override { return FBaseRelation->HasRecordNo(RecNo); }
  TVlmResult SetAutoNum(uint8_t *RecBuffer) override { return FBaseRelation->SetAutoNum(RecBuffer); }
  TVlmResult AdjustRecordId(uint8_t *RecBuffer) override { return FBaseRelation->AdjustRecordId(RecBuffer); }
  TVlmResult CancelAutoNum(int32_t RecordId) override { return FBaseRelation->CancelAutoNum(RecordId); }
  TVlmResult ReadRecord(int32_t RecNo, uint8_t *RecBuffer) override {
    return FBaseRelation->ReadRecord(RecNo, RecBuffer);
  }
  TVlmResult InitRecord(uint8_t *RecBuffer, bool Preset) override {
    return FBaseRelation->InitRecord(RecBuffer, Preset);
  }
  int32_t AppendRecord(uint8_t *RecBuffer, void *Blobs) override {
    return FBaseRelation->AppendRecord(RecBuffer, Blobs);
  }
  TVlmResult ReplaceRecord(uint8_t *RecBuffer, const uint8_t *OrigRecBuffer, void *Blobs,
                           int32_t RecNo) override {
    return FBaseRelation->ReplaceRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  }
  TVlmResult DeleteRecord(uint8_t *RecBuffer, int32_t RecNo) override {
    return FBaseRelation->DeleteRecord(RecBuffer, RecNo);
  }
  TVlmResult BerechneFormeln(uint8_t *ARecordPtr, TVlmCalculationPurposes Purposes) override {
    return FBaseRelation->BerechneFormeln(ARecordPtr, Purposes);
  }
  int32_t ReadNextRecordId() override { return FBaseRelation->ReadNextRecordId(); }
  TVlmResult WriteMemoString(uint8_t *ARecordPtr, int FieldNo, const std::string &MemoStr) override {
    return FBaseRelation->WriteMemoString(ARecordPtr, FieldNo, MemoStr);
  }
  TVlmResult WriteBlobData(uint8_t *ARecordPtr, int FieldNo, const std::string &BlobData) override {
    return FBaseRelation->WriteBlobData(ARecordPtr, FieldNo, BlobData);
  }
  TVlmResult WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo, const std::u16string &BlobData) override {
    return FBaseRelation->WriteBlobDataWide(ARecordPtr, FieldNo, BlobData);
  }
  TVlmResult DoGetLinkString(int32_t RecordId, std::string &Str) override {
    return FBaseRelation->DoGetLinkString(RecordId, Str);
  }
  int FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) override;
  int FindFtIndexNo(const std::vector<int> &ColumnNos) override {
    return FBaseRelation->FindFtIndexNo(ColumnNos);
  }
  std::string GetRealIndexName(const std::string &IndexName) override {
    return FBaseRelation->GetRealIndexName(IndexName);
  }
  int GetFullTextIndexNo(const std::string &IndexName) override {
    return FBaseRelation->GetFullTextIndexNo(IndexName);
  }
  TVlmResult SearchFullText(const std::vector<int> &Columns, const std::string &SearchExpression,
                            TVlmBitArray &FulltextResult, int Mode,
                            const TVlmProgressFunction &ProgressFun) override {
    return FBaseRelation->SearchFullText(Columns, SearchExpression, FulltextResult, Mode, ProgressFun);
  }
  int32_t NetUsers() override { return FBaseRelation->NetUsers(); }
  int32_t CountReadLocks() override { return FBaseRelation->CountReadLocks(); }
  int32_t CountWriteLocks() override { return FBaseRelation->CountWriteLocks(); }
  TVlmResult CheckUpdate() override { return FBaseRelation->CheckUpdate(); }
  TVlmResult EndRead() override { return FBaseRelation->EndRead(); }
  TVlmResult EndUpgrade() override { return FBaseRelation->EndUpgrade(); }
  TVlmResult EndWrite() override { return FBaseRelation->EndWrite(); }
  TVlmResult EndExclusive() override { return FBaseRelation->EndExclusive(); }
  TVlmResult SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override {
    return FBaseRelation->SwitchEdit(RecNoFrom, RecNoTo);
  }
  TVlmResult EndEdit(int32_t RecordNo) override { return FBaseRelation->EndEdit(RecordNo); }
  TVlmResult UpdateTable(int32_t TableChangeCount, int32_t RecordCount, int32_t IndexCount) override {
    return FBaseRelation->UpdateTable(TableChangeCount, RecordCount, IndexCount);
  }
  TVlmIndexKind GetIndexKind(int IndexNo) const override { return FBaseRelation->GetIndexKind(IndexNo); }

private:
  class TBaseListener;
  friend class TBaseListener;
  // The base's rights and special index numbers (again after the base's
  // indexes changed).
  void CopyBaseFacts();

  bool FIsOpen = false;
  std::string FName;
  TVlmRelation *FBaseRelation;
  std::shared_ptr<TBaseListener> FListener;
};

// Opens a virtual relation named Name over the relation of index Base in
// Catalog (which must hold one) and stores it as a temporary relation: its
// index, -94 when the session has no free relation index (engine error 94
// recorded), or the open's failure.
[[nodiscard]] TVlmResult VlmOpenVirtualRelation(TVlmCatalog &Catalog, const std::string &Name, int Base);

// The stored relation Relation stands for: Relation itself, or the table at
// the bottom of its chain of virtual relations.
TVlmRelation &VlmUnderlyingRelation(TVlmRelation &Relation);
