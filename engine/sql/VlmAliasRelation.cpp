#include "engine/sql/VlmAliasRelation.h"

#include "engine/session/VlmCatalog.h"

// The virtual relation's ear on its base: every notification of the base is
// told again to the virtual relation's own accessors. It holds a plain
// pointer to its relation, which removes it from the base before it goes.
class TVlmVirtualRelation::TBaseListener : public IRelationListener {
public:
  explicit TBaseListener(TVlmVirtualRelation &AOwner) : FOwner(&AOwner) {}
  std::string GetListenerTag() const override { return "Virtual_" + FOwner->FName; }
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override {
    FOwner->FClientAccessors.NotifyRecordDeleted(RecNo, MovedRecNo);
  }
  void RecordReplaced(int32_t RecNo) override { FOwner->FClientAccessors.NotifyRecordReplaced(RecNo); }
  void RecordsAppended() override { FOwner->FClientAccessors.NotifyRecordsAppended(); }
  void RelationEmptied() override { FOwner->FClientAccessors.NotifyRelationEmptied(); }
  void IndexRemoving(int IndexNo, bool &Permitted) override {
    if (!FOwner->FClientAccessors.AskIndexRemoval(IndexNo))
      Permitted = false;
  }
  void IndexRemoved(int IndexNo) override {
    FOwner->CopyBaseFacts();
    FOwner->FClientAccessors.NotifyIndexRemoved(IndexNo);
  }
  bool IsEditing(int32_t RecNo) override { return FOwner->FClientAccessors.AnyOtherEditing(RecNo, nullptr); }

private:
  TVlmVirtualRelation *FOwner;
};

TVlmVirtualRelation::TVlmVirtualRelation(TVlmServices &AServices, TVlmRelation &ABase, std::string AName)
    : TVlmRelation(AServices), FName(std::move(AName)), FBaseRelation(&ABase),
      FListener(std::make_shared<TBaseListener>(*this)) {
  FBaseRelation->AddAccessor(FListener);
  if (ABase.RltnIdx() > 0 && ABase.RltnIdx() < 256)
    FBaseRelations.set(static_cast<size_t>(ABase.RltnIdx()));
}

TVlmVirtualRelation::~TVlmVirtualRelation() {
  if (FIsOpen)
    (void)Close();
  // the base's list holds the only other reference: when it is gone, the
  // base went first (a database closing) and there is nothing to remove
  if (FListener.use_count() > 1)
    FBaseRelation->RemoveAccessor(FListener.get());
}

TVlmRelation &TVlmVirtualRelation::Table() const { return VlmUnderlyingRelation(*FBaseRelation); }

void TVlmVirtualRelation::CopyBaseFacts() {
  FRights = FBaseRelation->Rights();
  FRecordIdFieldNo = FBaseRelation->RecordIdFieldNo();
  FIdIndexNo = static_cast<int8_t>(FBaseRelation->IdIndexNo());
  FInrIndexNo = static_cast<int8_t>(FBaseRelation->InrIndexNo());
  FPrimIndexNo = static_cast<int8_t>(FBaseRelation->PrimIndexNo());
  FLastIndexNo = static_cast<int16_t>(FBaseRelation->LastIndexNo());
}

TVlmResult TVlmVirtualRelation::DoOpen(bool) {
  FColumnDefs.Assign(FBaseRelation->ColumnDefs());
  AnalyzeColumns();
  CopyBaseFacts();
  FUseEditLocks = FBaseRelation->UseEditLocks();
  AllocRecBuffer();
  FIsOpen = true;
  return 0;
}

TVlmResult TVlmVirtualRelation::DoClose() {
  FIsOpen = false;
  return 0;
}

TVlmResult TVlmVirtualRelation::CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor) {
  // this relation's accessors first; the base then asks every listener but
  // this relation's own ear, which would ask the same accessors again
  const TVlmResult r = CheckOtherEditors(RecordNo, ExcludedAccessor);
  if (r < 0)
    return r;
  return FBaseRelation->CheckEdit(RecordNo, FListener.get());
}

TVlmResult TVlmVirtualRelation::NewIndex(const std::string &IndexName, std::shared_ptr<TVlmSortDef> IndexDef,
                                         int32_t Capacity, const TVlmProgressFunction &ProgFun) {
  const TVlmResult r = FBaseRelation->NewIndex(IndexName, std::move(IndexDef), Capacity, ProgFun);
  CopyBaseFacts();
  return r;
}

TVlmResult TVlmVirtualRelation::RemoveInd(int IndexNo) {
  const TVlmResult r = FBaseRelation->RemoveInd(IndexNo);
  CopyBaseFacts();
  return r;
}

int TVlmVirtualRelation::FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) {
  const int r = FBaseRelation->FindIndex(IndexDef, Options, Reverse);
  CopyBaseFacts(); // the base may have made a temporary index
  return r;
}

TVlmResult VlmOpenVirtualRelation(TVlmCatalog &Catalog, const std::string &Name, int Base) {
  TVlmRelation *base = Catalog.GetRelation(Base);
  if (!base)
    return Catalog.Services().SetLastError(vecTableNotFound, TVlmArgs{std::to_string(Base)});
  // its "Session_Default" accessor is made by the catalog when first asked for
  return Catalog.OpenVirtualRelation(std::make_unique<TVlmVirtualRelation>(Catalog.Services(), *base, Name));
}

TVlmRelation &VlmUnderlyingRelation(TVlmRelation &Relation) {
  TVlmRelation *r = &Relation;
  while (auto *v = dynamic_cast<TVlmVirtualRelation *>(r))
    r = &v->BaseRelation();
  return *r;
}
