#include "engine/session/VlmAdlModel.h"

#include <algorithm>
#include <functional>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/tables/VlmBaseTable.h"

// The recalculation (Recalc) in steps:
//  1. every entry cleared, FActiveRelations := {};
//  2. the candidates: every open relation but the primary one, stored ones
//     and virtual ones apart; the primary relation (when open) is active;
//     every static link untested;
//  3. static-link passes attach candidates to active relations;
//  4. with an open, stored primary relation: the relation-column and
//     back-link walks outward from it; then the virtual candidates join,
//     static links again, Link columns towards the primary relation, Link
//     columns towards any active relation, static links again;
//  5. FShowFiles takes in the ancestors of its members.
// Each attachment takes a relation out of the candidates, so every walk
// ends after at most one step per relation.

namespace {

constexpr uint32_t kOptionNoLinkIndex = 0x40;
constexpr int kHighestLinkIndexNo = 128;

bool ValidRltnIdx(int RltnIdx) { return RltnIdx >= 1 && RltnIdx <= kVlmMaxRltnIdx; }

// The scanner of link texts: identifiers, the four punctuation marks and
// blanks between them.
class TLinkScanner {
public:
  explicit TLinkScanner(std::string_view Text) : FText(Text) {}

  void SkipBlanks() {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r' || FText[FPos] == '\n'))
      ++FPos;
  }
  bool AtEnd() const { return FPos >= FText.size(); }

  // A table name: an optional "$", then a letter or "_" followed by
  // letters, digits and "_" (every byte of a UTF-8 sequence counts as a
  // letter).
  std::string Identifier() {
    SkipBlanks();
    size_t start = FPos;
    if (FPos < FText.size() && FText[FPos] == '$')
      start = ++FPos;
    auto letter = [](unsigned char c) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
    };
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (FPos >= FText.size() || !letter(static_cast<unsigned char>(FText[FPos])))
      Unexpected("table name");
    while (FPos < FText.size() && (letter(static_cast<unsigned char>(FText[FPos])) ||
                                   digit(static_cast<unsigned char>(FText[FPos]))))
      ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  void Expect(char C) {
    SkipBlanks();
    if (FPos >= FText.size() || FText[FPos] != C)
      Unexpected(std::string(1, C));
    ++FPos;
  }

  // Everything up to the next C (which stays).
  std::string UpTo(char C) {
    const size_t end = FText.find(C, FPos);
    if (end == std::string_view::npos) {
      FPos = FText.size();
      Unexpected(std::string(1, C));
    }
    std::string s(FText.substr(FPos, end - FPos));
    FPos = end;
    return s;
  }

  [[noreturn]] void Unexpected(const std::string &Expected) const {
    std::string found = FPos < FText.size() ? std::string(1, FText[FPos]) : std::string("end of text");
    throw EVscUnexpectedToken(vecTokenExpected, "", Line(), 1, static_cast<int32_t>(FPos) + 1,
                              TVlmArgs{Expected, found});
  }
  [[noreturn]] void SyntaxError() const {
    throw EVscSyntaxError(vecSyntaxError, "", Line(), 1, static_cast<int32_t>(FPos) + 1, TVlmArgs{Line()});
  }

private:
  // The text for messages, cut to a sensible length.
  std::string Line() const { return std::string(FText.substr(0, 255)); }

  std::string_view FText;
  size_t FPos = 0;
};

bool IsTextType(int16_t T) {
  return T == ctChar || T == ctString || T == ctMemo || T == ctWideString || T == ctWideMemo;
}
bool IsIntegerLikeType(int16_t T) {
  return T == ctInt16 || T == ctByte || T == ctEnum || T == ctRecordId || T == ctLink || T == ctLongInt ||
         T == ctInt64;
}
bool IsSelfOnlyType(int16_t T) {
  return T == ctFloat || T == ctBoolean || T == ctDate || T == ctBlob || T == ctTime || T == ctDateTime ||
         T == ctGuid;
}

// A virtual relation reads rows of another relation (its base); a stored
// table's only base is itself (named before it had an index: 0, none).
bool IsVirtual(const TVlmRelation &R) {
  TVlmRltnIdxSet others = R.BaseRelations();
  others.reset(0);
  if (R.RltnIdx() >= 0 && R.RltnIdx() < 256)
    others.reset(static_cast<size_t>(R.RltnIdx()));
  return others.any();
}

// An index serving Def (created when none does); -1 when none can be had.
int FindOrCreateIndex(TVlmRelation &R, const TVlmSortDef &Def) {
  try {
    bool reverse = false;
    return R.FindIndex(Def, tifoCreate | tifoNoReverse, reverse);
  } catch (const Exception &) {
    return kVlmNoIndex;
  }
}

} // namespace

void VlmScanLinkText(std::string_view Link, TVlmLinkText &Parts) {
  TLinkScanner s(Link);
  Parts.LeftTableName = s.Identifier();
  s.Expect('[');
  Parts.LeftIndexSpec = s.UpTo(']');
  s.Expect(']');
  s.Expect('=');
  Parts.RightTableName = s.Identifier();
  s.Expect('[');
  Parts.RightIndexSpec = s.UpTo(']');
  s.Expect(']');
  s.SkipBlanks();
  if (!s.AtEnd())
    s.SyntaxError();
}

std::string VlmComposeLinkText(const std::string &LeftTableName, const std::string &LeftColumns,
                               const std::string &RightTableName, const std::string &RightColumns) {
  return LeftTableName + "[" + LeftColumns + "]=" + RightTableName + "[" + RightColumns + "]";
}

bool VlmLinkTypesCompatible(int16_t Left, int16_t Right) {
  if (IsTextType(Left) && IsTextType(Right))
    return true;
  if (IsIntegerLikeType(Left) && IsIntegerLikeType(Right))
    return true;
  return Left == Right && IsSelfOnlyType(Left);
}

// ================================================================ catalog operations

TVlmResult TVlmCatalog::SplitLink(const std::string &EquateJoin, std::string &LeftTableName,
                                  std::string &RightIndexSpec, std::string &LeftIndexSpec,
                                  std::string &RightTableName) {
  TVlmLinkText parts;
  try {
    VlmScanLinkText(EquateJoin, parts);
  } catch (...) {
    return VlmRecordException(*FServices);
  }
  LeftTableName = parts.LeftTableName;
  RightIndexSpec = parts.RightIndexSpec;
  LeftIndexSpec = parts.LeftIndexSpec;
  RightTableName = parts.RightTableName;
  return 0;
}

TVlmResult TVlmCatalog::ParseLink(const std::string &EquateJoin, TVlmRltnIdx &LeftRltnIdx,
                                  TVlmSortDef &RightIndexDef, TVlmSortDef &LeftIndexDef,
                                  TVlmRltnIdx &RightRltnIdx) {
  std::string leftName, rightSpec, leftSpec, rightName;
  if (TVlmResult r = SplitLink(EquateJoin, leftName, rightSpec, leftSpec, rightName); r < 0)
    return r;
  LeftRltnIdx = FindRltnIdx(leftName);
  if (LeftRltnIdx == 0)
    return FServices->SetLastError(vecTableNotFound, TVlmArgs{leftName});
  RightRltnIdx = FindRltnIdx(rightName);
  if (RightRltnIdx == 0)
    return FServices->SetLastError(vecTableNotFound, TVlmArgs{rightName});
  if (TVlmResult r = GetRelation(LeftRltnIdx)->CalcIndexDefinition(leftSpec, false, LeftIndexDef); r < 0)
    return r;
  return GetRelation(RightRltnIdx)->CalcIndexDefinition(rightSpec, false, RightIndexDef);
}

void TVlmCatalog::ComposeLink(const std::string &LeftTableName, const std::string &RightTableName,
                              std::string &Link, const std::string &RightColumnName,
                              const std::string &LeftColumnName) {
  Link = VlmComposeLinkText(LeftTableName, LeftColumnName, RightTableName, RightColumnName);
}

TVlmRltnIdxSet TVlmCatalog::AllFiles(const TVlmRltnIdxSet &Relations) const {
  TVlmRltnIdxSet result = Relations;
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
      if (!result.test(static_cast<size_t>(i)))
        continue;
      const TVlmRltnIdx parent = FAdlModel->GetParentRltnIdx(i);
      if (ValidRltnIdx(parent) && !result.test(static_cast<size_t>(parent))) {
        result.set(static_cast<size_t>(parent));
        changed = true;
      }
    }
  }
  return result;
}

void TVlmCatalog::CheckFiles() {
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    TVlmRelation *r = GetRelation(i);
    if (!r || !r->Active())
      continue;
    auto *table = dynamic_cast<TVlmBaseTable *>(r);
    bool hasLink = false;
    TVlmRltnIdxSet direct;
    int linkNo = 0;
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      TVlmAdlColumnDef *adl = r->AdlColumnDef(c);
      if (!adl)
        continue;
      hasLink = true;
      const TVlmRltnIdx linked = FindRltnIdx(adl->LinkedTable);
      adl->LinkedRltnIdx = linked != 0 ? linked : -1;
      adl->RelatedRltnIdx = -1;
      adl->LinkIndexNo = kVlmNoIndex;
      if (adl->ColumnType() == ctLink) {
        if (linked != 0)
          direct.set(static_cast<size_t>(linked));
        if ((adl->Options & kOptionNoLinkIndex) != 0 || ++linkNo > 9 || !table)
          continue;
        // the n-th indexed Link column's system index, or one serving its
        // definition
        int n = table->RegisteredIndexNo(table->SystemIndexName(linkNo));
        if (n < 0)
          if (auto def = table->SystemIndexDef(linkNo)) {
            bool reverse = false;
            n = table->TVlmRelation::FindIndex(*def, tifoNoReverse, reverse);
          }
        adl->LinkIndexNo = n;
      } else {
        // a Relation column: its relation table, when it is open
        try {
          const TVlmRltnIdx relTable = FindRltnIdx(VlmStdTableName(r->CalcRelTableFileName(adl->Name)));
          adl->RelatedRltnIdx = relTable != 0 ? relTable : -1;
        } catch (const Exception &) {
          // relation tables cannot be named here: the column stays unresolved
        }
      }
    }
    r->SetLinkFacts(hasLink, direct);
  }
}

// ================================================================ model

TVlmAdlModel::TVlmAdlModel(TVlmCatalog &ACatalog) : FCatalog(&ACatalog), FModel(kVlmCatalogSlots) {}

TVlmRelation *TVlmAdlModel::Relation(int RltnIdx) const {
  return ValidRltnIdx(RltnIdx) ? FCatalog->GetRelation(RltnIdx) : nullptr;
}

TVlmResult TVlmAdlModel::SetStaticLink(const std::string &Link, bool Test) {
  TVlmServices &services = FCatalog->Services();
  if (FStaticLinks.size() >= static_cast<size_t>(kVlmMaxStaticLinks))
    return services.SetLastError(vecNotEnoughMemory, TVlmArgs{});
  TVlmStaticLink link;
  link.LeftIndexDef = std::make_unique<TVlmSortDef>();
  link.RightIndexDef = std::make_unique<TVlmSortDef>();
  if (TVlmResult r = FCatalog->ParseLink(Link, link.LeftRltnIdx, *link.RightIndexDef, *link.LeftIndexDef,
                                         link.RightRltnIdx);
      r < 0)
    return r;
  const auto &left = link.LeftIndexDef->Items;
  const auto &right = link.RightIndexDef->Items;
  bool compatible = !left.empty() && left.size() == right.size();
  for (size_t i = 0; compatible && i < left.size(); ++i)
    compatible = VlmLinkTypesCompatible(left[i].ColumnType, right[i].ColumnType) &&
                 VlmLinkTypesCompatible(right[i].ColumnType, left[i].ColumnType);
  if (!compatible)
    return services.SetLastError(vecIncompatibleJoinFields, TVlmArgs{Link});
  if (Test)
    return 0;
  FStaticLinks.push_back(std::move(link));
  const auto number = static_cast<TVlmResult>(FStaticLinks.size());
  Recalc();
  return number;
}

TVlmResult TVlmAdlModel::AppendStaticLink(const std::string &Link) {
  const TVlmResult r = SetStaticLink(Link, false);
  if (r > 0) {
    FStaticLinks[static_cast<size_t>(r - 1)].Temporary = true;
    ++FAppender;
  }
  return r;
}

void TVlmAdlModel::EraseLink(size_t Index) {
  if (FStaticLinks[Index].Temporary && FAppender > 0)
    --FAppender;
  FStaticLinks.erase(FStaticLinks.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TVlmAdlModel::RemoveTemporaryStaticLinks() {
  for (size_t i = FStaticLinks.size(); i > 0 && FMarker < FAppender; --i)
    if (FStaticLinks[i - 1].Temporary)
      EraseLink(i - 1);
}

void TVlmAdlModel::ReleaseLinks(int16_t Marker) {
  FMarker = Marker;
  RemoveTemporaryStaticLinks();
  FMarker = 0;
}

void TVlmAdlModel::ClearStaticLinks() {
  FMarker = 0;
  RemoveTemporaryStaticLinks();
  FStaticLinks.clear();
  FAppender = 0;
}

void TVlmAdlModel::DeleteStaticLinks(TVlmRltnIdx RltnIdx) {
  for (size_t i = FStaticLinks.size(); i > 0; --i)
    if (FStaticLinks[i - 1].LeftRltnIdx == RltnIdx || FStaticLinks[i - 1].RightRltnIdx == RltnIdx)
      EraseLink(i - 1);
  // a freed slot may be given to another relation: it neither stays the
  // root nor is shown
  if (FPrimaryRltnIdx == RltnIdx)
    FPrimaryRltnIdx = 0;
  if (ValidRltnIdx(RltnIdx))
    FShowFiles.reset(static_cast<size_t>(RltnIdx));
  Recalc();
}

void TVlmAdlModel::RemoveLostStaticLinks() {
  auto lost = [&](TVlmRltnIdx Idx) {
    TVlmRelation *r = Relation(Idx);
    return !r || !r->Active();
  };
  for (size_t i = FStaticLinks.size(); i > 0; --i)
    if (lost(FStaticLinks[i - 1].LeftRltnIdx) || lost(FStaticLinks[i - 1].RightRltnIdx))
      EraseLink(i - 1);
}

const TVlmStaticLink *TVlmAdlModel::GetStaticLink(int n) const {
  if (n < 1 || n > static_cast<int>(FStaticLinks.size()))
    return nullptr;
  return &FStaticLinks[static_cast<size_t>(n - 1)];
}

std::string TVlmAdlModel::ColumnsOf(TVlmRelation &Relation, const TVlmSortDef &Def) {
  return Relation.CalcIndexSpecification(Def, true, false, 0, false);
}

std::string TVlmAdlModel::GetStaticLinkStr(int n) const {
  const TVlmStaticLink *link = GetStaticLink(n);
  if (!link)
    return {};
  TVlmRelation *left = Relation(link->LeftRltnIdx);
  TVlmRelation *right = Relation(link->RightRltnIdx);
  if (!left || !right)
    return {};
  return "$" + left->StdName() + "[" + ColumnsOf(*left, *link->LeftIndexDef) + "]=$" + right->StdName() +
         "[" + ColumnsOf(*right, *link->RightIndexDef) + "]";
}

void TVlmAdlModel::SetPrimaryRltnIdx(TVlmRltnIdx RltnIdx) {
  FPrimaryRltnIdx = RltnIdx;
  Recalc();
}

void TVlmAdlModel::SetOuterRelations(const TVlmRltnIdxSet &Relations) {
  FShowFiles = Relations;
  Recalc();
}

TVlmRltnIdx TVlmAdlModel::GetParentRltnIdx(int RltnIdx) const {
  return RltnIdx >= 0 && RltnIdx < static_cast<int>(FModel.size())
             ? FModel[static_cast<size_t>(RltnIdx)].Parent
             : 0;
}

TVlmLinkType TVlmAdlModel::GetLinkType(int RltnIdx) const {
  return RltnIdx >= 0 && RltnIdx < static_cast<int>(FModel.size())
             ? FModel[static_cast<size_t>(RltnIdx)].LinkType
             : altNone;
}

int16_t TVlmAdlModel::GetLinkData(int RltnIdx) const {
  return RltnIdx >= 0 && RltnIdx < static_cast<int>(FModel.size())
             ? FModel[static_cast<size_t>(RltnIdx)].LinkData
             : 0;
}

// ---------------------------------------------------------------- recalculation

void TVlmAdlModel::Recalc() {
  FActiveRelations.reset();
  FModel.assign(kVlmCatalogSlots, TEntry{});
  TVlmRltnIdxSet candidates, virtualCandidates;
  int openCount = 0;
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    TVlmRelation *r = Relation(i);
    if (!r || !r->Active())
      continue;
    ++openCount;
    if (i == FPrimaryRltnIdx)
      continue;
    (IsVirtual(*r) ? virtualCandidates : candidates).set(static_cast<size_t>(i));
  }
  TVlmRelation *primary = Relation(FPrimaryRltnIdx);
  if (primary && primary->Active())
    FActiveRelations.set(static_cast<size_t>(FPrimaryRltnIdx));
  for (TVlmStaticLink &link : FStaticLinks)
    link.Untested = true;

  auto attach = [&](int Child, int Parent, TVlmLinkType Type, int Data) {
    FModel[static_cast<size_t>(Child)] =
        TEntry{static_cast<TVlmRltnIdx>(Parent), Type, static_cast<int16_t>(Data)};
    candidates.reset(static_cast<size_t>(Child));
    FActiveRelations.set(static_cast<size_t>(Child));
  };
  auto candidate = [&](int Idx) { return ValidRltnIdx(Idx) && candidates.test(static_cast<size_t>(Idx)); };
  auto active = [&](int Idx) { return ValidRltnIdx(Idx) && FActiveRelations.test(static_cast<size_t>(Idx)); };

  auto staticPass = [&] {
    for (int round = 0; round < openCount && candidates.any(); ++round) {
      bool attached = false;
      for (size_t n = FStaticLinks.size(); n > 0 && candidates.any(); --n) {
        TVlmStaticLink &link = FStaticLinks[n - 1];
        const int left = link.LeftRltnIdx, right = link.RightRltnIdx;
        if (!link.Untested || virtualCandidates.test(static_cast<size_t>(left & 0xFF)) ||
            virtualCandidates.test(static_cast<size_t>(right & 0xFF)))
          continue;
        int child = 0, parent = 0;
        const TVlmSortDef *def = nullptr;
        if (candidate(left) && active(right)) {
          child = left;
          parent = right;
          def = link.LeftIndexDef.get();
        } else if (candidate(right) && active(left)) {
          child = right;
          parent = left;
          def = link.RightIndexDef.get();
        } else {
          continue;
        }
        link.Untested = false;
        if (FindOrCreateIndex(*Relation(child), *def) >= 0) {
          attach(child, parent, altStatic, static_cast<int>(n));
          attached = true;
        }
      }
      if (!attached)
        break;
    }
  };

  std::function<void(int)> relationColumnWalk, backLinkWalk;
  relationColumnWalk = [&](int R) {
    TVlmRelation *r = Relation(R);
    if (!r || !r->GetHasLinkField())
      return;
    std::vector<int> remembered;
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      const TVlmAdlColumnDef *adl = r->AdlColumnDef(c);
      if (!adl || adl->ColumnType() != ctRelation)
        continue;
      const int t = adl->RelatedRltnIdx, u = adl->LinkedRltnIdx;
      if (t == u || !candidate(t) || !candidate(u))
        continue;
      attach(t, R, altLinkColumn, 1);
      attach(u, t, altBackLink, 2);
      remembered.push_back(u);
    }
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
      relationColumnWalk(*it);
      backLinkWalk(*it);
    }
  };
  backLinkWalk = [&](int R) {
    TVlmRelation *r = Relation(R);
    if (!r || !r->GetHasLinkField())
      return;
    std::vector<int> remembered;
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      const TVlmAdlColumnDef *adl = r->AdlColumnDef(c);
      if (!adl || adl->ColumnType() != ctLink || !candidate(adl->LinkedRltnIdx))
        continue;
      attach(adl->LinkedRltnIdx, R, altBackLink, c);
      remembered.push_back(adl->LinkedRltnIdx);
    }
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
      relationColumnWalk(*it);
      backLinkWalk(*it);
    }
  };
  auto linkColumnPass = [&](bool AnyActive) {
    for (bool attached = true; attached && candidates.any();) {
      attached = false;
      for (int c = 1; c <= kVlmMaxRltnIdx; ++c) {
        TVlmRelation *r = Relation(c);
        if (!candidate(c) || !r || IsVirtual(*r) || !r->GetHasLinkField())
          continue;
        for (int f = 1; f <= r->ColumnCount() && candidate(c); ++f) {
          const TVlmAdlColumnDef *adl = r->AdlColumnDef(f);
          if (!adl || adl->ColumnType() != ctLink || (adl->Options & kOptionNoLinkIndex) != 0)
            continue;
          const int linked = adl->LinkedRltnIdx;
          const bool target = AnyActive ? active(linked) : (linked == FPrimaryRltnIdx && active(linked));
          if (!target || adl->LinkIndexNo < 0 || adl->LinkIndexNo >= kHighestLinkIndexNo)
            continue;
          attach(c, linked, altLinkColumn, f);
          attached = true;
          relationColumnWalk(c);
          backLinkWalk(c);
        }
      }
    }
  };

  staticPass();
  if (primary && primary->Active() && !IsVirtual(*primary) && candidates.any()) {
    if (primary->GetIsRelFile()) {
      backLinkWalk(FPrimaryRltnIdx);
      relationColumnWalk(FPrimaryRltnIdx);
    } else {
      relationColumnWalk(FPrimaryRltnIdx);
      backLinkWalk(FPrimaryRltnIdx);
    }
    candidates |= virtualCandidates;
    virtualCandidates.reset();
    staticPass();
    linkColumnPass(false);
    linkColumnPass(true);
    staticPass();
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
      const TVlmRltnIdx parent = FModel[static_cast<size_t>(i)].Parent;
      if (FShowFiles.test(static_cast<size_t>(i)) && ValidRltnIdx(parent) &&
          !FShowFiles.test(static_cast<size_t>(parent))) {
        FShowFiles.set(static_cast<size_t>(parent));
        changed = true;
      }
    }
  }
}

// ---------------------------------------------------------------- link indexes

int TVlmAdlModel::GetOwnLinkIndexNo(int RltnIdx) {
  TVlmRelation *r = Relation(RltnIdx);
  if (!r)
    return kVlmNoIndex;
  const TEntry &e = FModel[static_cast<size_t>(RltnIdx)];
  switch (e.LinkType) {
  case altStatic: {
    const TVlmStaticLink *link = GetStaticLink(e.LinkData);
    if (!link)
      return kVlmNoIndex;
    const TVlmSortDef &def = link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef;
    return FindOrCreateIndex(*r, def);
  }
  case altLinkColumn: {
    const TVlmAdlColumnDef *adl = r->AdlColumnDef(e.LinkData);
    return adl ? adl->LinkIndexNo : kVlmNoIndex;
  }
  case altBackLink:
    // the child's rows are found by their record ids
    return r->InrIndexNo();
  default:
    return kVlmNoIndex;
  }
}

std::unique_ptr<TVlmSortDef> TVlmAdlModel::GetOwnLinkIndexVector(int RltnIdx) {
  TVlmRelation *r = Relation(RltnIdx);
  const TEntry e = r ? FModel[static_cast<size_t>(RltnIdx)] : TEntry{};
  auto ofIndex = [&](int IndexNo) {
    TVlmIndexFile *index = IndexNo >= 0 ? r->GetIndexFile(IndexNo) : nullptr;
    return index && index->HasIndexDef() ? VlmCopySortDef(index->IndexDef())
                                         : std::make_unique<TVlmSortDef>();
  };
  switch (e.LinkType) {
  case altStatic: {
    const TVlmStaticLink *link = GetStaticLink(e.LinkData);
    if (!link)
      break;
    return VlmCopySortDef(link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef);
  }
  case altLinkColumn: {
    const TVlmAdlColumnDef *adl = r->AdlColumnDef(e.LinkData);
    return ofIndex(adl ? adl->LinkIndexNo : kVlmNoIndex);
  }
  case altBackLink:
    return ofIndex(r->InrIndexNo());
  default:
    break;
  }
  return std::make_unique<TVlmSortDef>();
}

std::unique_ptr<TVlmSortDef> TVlmAdlModel::GetParentLinkIndexVector(int RltnIdx) {
  TVlmRelation *r = Relation(RltnIdx);
  const TEntry e = r ? FModel[static_cast<size_t>(RltnIdx)] : TEntry{};
  TVlmRelation *parent = Relation(e.Parent);
  if (!parent)
    return std::make_unique<TVlmSortDef>();
  switch (e.LinkType) {
  case altStatic: {
    const TVlmStaticLink *link = GetStaticLink(e.LinkData);
    if (!link)
      break;
    return VlmCopySortDef(link->LeftRltnIdx == RltnIdx ? *link->RightIndexDef : *link->LeftIndexDef);
  }
  case altLinkColumn: {
    TVlmIndexFile *index = parent->InrIndexNo() >= 0 ? parent->GetIndexFile(parent->InrIndexNo()) : nullptr;
    if (index && index->HasIndexDef())
      return VlmCopySortDef(index->IndexDef());
    break;
  }
  case altBackLink: {
    // one level over the parent's Link column
    auto def = std::make_unique<TVlmSortDef>();
    if (e.LinkData < 1 || e.LinkData > parent->ColumnCount())
      return def;
    TVlmSortDef::TItem item;
    item.ColumnNo = e.LinkData;
    item.ColumnType = parent->GetDataType(e.LinkData);
    item.Size = parent->GetFieldSize(e.LinkData);
    def->Items.push_back(item);
    def->FSize = 4 + item.Size;
    return def;
  }
  default:
    break;
  }
  return std::make_unique<TVlmSortDef>();
}

TVlmResult TVlmAdlModel::IndexDesc(int RltnIdx, int ParentRltnIdx, bool Child, std::string &Desc) {
  Desc.clear();
  if (!Relation(RltnIdx) || ParentRltnIdx == 0 || GetParentRltnIdx(RltnIdx) != ParentRltnIdx)
    return 0;
  TVlmRelation &child = *Relation(RltnIdx);
  const int own = GetOwnLinkIndexNo(RltnIdx);
  if (own < 0 || !child.GetIndexFile(own))
    return FCatalog->Services().SetLastError(vecIndexCorrupt, TVlmArgs{child.StdName()});
  if (Child)
    return child.GetIndexSpecification(own, Desc) < 0 ? -vecIndexCorrupt : 1;
  TVlmRelation *parent = Relation(ParentRltnIdx);
  if (!parent)
    return 0;
  Desc = ColumnsOf(*parent, *GetParentLinkIndexVector(RltnIdx));
  return 1;
}

TVlmResult TVlmAdlModel::GetChildIndexDesc(int RltnIdx, int ParentRltnIdx, std::string &Desc) {
  return IndexDesc(RltnIdx, ParentRltnIdx, true, Desc);
}

TVlmResult TVlmAdlModel::GetParentIndexDesc(int RltnIdx, int ParentRltnIdx, std::string &Desc) {
  return IndexDesc(RltnIdx, ParentRltnIdx, false, Desc);
}

TVlmResult TVlmAdlModel::GetEquateJoinStr(int RltnIdx, int ParentRltnIdx, std::string &Str) {
  Str.clear();
  std::string child, parent;
  TVlmResult r = GetChildIndexDesc(RltnIdx, ParentRltnIdx, child);
  if (r <= 0)
    return r;
  if ((r = GetParentIndexDesc(RltnIdx, ParentRltnIdx, parent)) <= 0)
    return r;
  Str = " " + Relation(RltnIdx)->StdName() + "[" + child + "]= " + Relation(ParentRltnIdx)->StdName() + "[" +
        parent + "]";
  return 0;
}
