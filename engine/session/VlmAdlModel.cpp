/*
 * Parses and builds link texts of the form Name[columns]=Name[columns], decides which column types
 * may be joined, and keeps the ADL model: a forest in which each placed relation has one parent, a
 * link type and link data. CheckFiles resolves the Link and Relation columns of the open relations
 * (linked slots, relation tables, link indexes), and Recalc reads those fields to rebuild the
 * forest from the static links, the primary relation and the walks over the columns. Every change
 * to the static links, the primary relation or the shown relations calls Recalc. The index queries
 * at the end read a relation's entry to derive its own and its parent's index definitions and the
 * join text.
 */
#include "engine/session/VlmAdlModel.h"

#include <algorithm>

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

// A bit of a Link column's Options: with it set, CheckFiles gives the column no link index and
// LinkColumnPass never attaches through it.
constexpr uint32_t kOptionNoLinkIndex = 0x40;
// LinkColumnPass attaches through a Link column only when its LinkIndexNo lies in 0..127.
constexpr int kHighestLinkIndexNo = 128;

// Slot 0 is excluded because it means "none": FindRltnIdx answers 0 for an unknown name, and an
// entry's Parent is 0 when it has no parent.
bool ValidRltnIdx(int RltnIdx) { return RltnIdx >= 1 && RltnIdx <= kVlmMaxRltnIdx; }

// The scanner of link texts: identifiers, the four punctuation marks and
// blanks between them.
class TLinkScanner {
public:
  // Only a view is kept, so the text must outlive the scanner.
  explicit TLinkScanner(std::string_view Text) : FText(Text) {}

  // Only space, tab, CR and LF count as blanks.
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
    // Blanks may come before the "$" but not between the "$" and the name.
    SkipBlanks();
    size_t start = FPos;
    // The "$" is skipped and is not part of the result: "$Orders[Id]" yields "Orders".
    if (FPos < FText.size() && FText[FPos] == '$')
      start = ++FPos;
    auto letter = [](unsigned char c) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
    };
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    // An empty name or one starting with a digit throws here, after the "$" (if any) was consumed.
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
    // No blanks are skipped and nothing is interpreted: for "T[a, b]=U[c]" after the "[" the
    // result is "a, b" and the position stays on "]".
    const size_t end = FText.find(C, FPos);
    if (end == std::string_view::npos) {
      // Moving to the end makes the message report "end of text" as what was found.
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

// Together with the two lists below this decides VlmLinkTypesCompatible; a type in none of the
// three lists is never compatible with anything.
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
  // The own slot and slot 0 are removed from the bases, so any base left means rows are read from
  // another relation; an index outside 0..255 is not removed.
  TVlmRltnIdxSet others = R.BaseRelations();
  others.reset(0);
  if (R.RltnIdx() >= 0 && R.RltnIdx() < 256)
    others.reset(static_cast<size_t>(R.RltnIdx()));
  return others.any();
}

// An index serving Def (created when none does); -1 when none can be had.
int FindOrCreateIndex(TVlmRelation &R, const TVlmSortDef &Def) {
  // Any exception becomes kVlmNoIndex, so callers only test for a negative result; the reverse
  // flag is discarded.
  try {
    bool reverse = false;
    return R.FindIndex(Def, tifoCreate | tifoNoReverse, reverse);
  } catch (const Exception &) {
    return kVlmNoIndex;
  }
}

} // namespace

// Accepts exactly Name[spec]=Name[spec] with blanks between tokens and nothing after the last "]";
// "$A[x] = B[y]" fills A, "x", B, "y". Any mismatch throws from the scanner, leaving the parts
// filled so far.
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
  // No "$" and no blanks are written; the result is accepted again by VlmScanLinkText as long as
  // the names are identifiers and the column lists contain no "]".
  return LeftTableName + "[" + LeftColumns + "]=" + RightTableName + "[" + RightColumns + "]";
}

bool VlmLinkTypesCompatible(int16_t Left, int16_t Right) {
  // Text joins text, integer-like joins integer-like (ctLink with ctLongInt, for example), and the
  // remaining listed types only join the identical type.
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
    // Scanner exceptions are turned into a recorded error and a negative result; the output
    // strings are only assigned after a successful scan.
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

// The outputs come in the order left slot, right definition, left definition, right slot, so
// callers must pass RightIndexDef before LeftIndexDef.
TVlmResult TVlmCatalog::ParseLink(const std::string &EquateJoin, TVlmRltnIdx &LeftRltnIdx,
                                  TVlmSortDef &RightIndexDef, TVlmSortDef &LeftIndexDef,
                                  TVlmRltnIdx &RightRltnIdx) {
  std::string leftName, rightSpec, leftSpec, rightName;
  if (TVlmResult r = SplitLink(EquateJoin, leftName, rightSpec, leftSpec, rightName); r < 0)
    return r;
  // Both names must belong to relations in the catalog; each spec is then read by its own
  // relation's CalcIndexDefinition.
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
  // The right column list is the fourth parameter but is written second, after the left table and
  // its columns.
  Link = VlmComposeLinkText(LeftTableName, LeftColumnName, RightTableName, RightColumnName);
}

// Adds parents until nothing changes: for {5} with 5's parent 3 and 3's parent 1 the result is {5,
// 3, 1}. It ends because bits are only ever set.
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

// The walks in Recalc and LinkColumnPass read LinkedRltnIdx, RelatedRltnIdx and LinkIndexNo that
// this fills in for every active relation.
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
      // A linked table that is not open gets -1 rather than 0.
      adl->LinkedRltnIdx = linked != 0 ? linked : -1;
      adl->RelatedRltnIdx = -1;
      adl->LinkIndexNo = kVlmNoIndex;
      if (adl->ColumnType() == ctLink) {
        if (linked != 0)
          direct.set(static_cast<size_t>(linked));
        // Only unflagged Link columns are counted, and a relation that is not a base table still
        // counts but gets no index: the third unflagged Link column gets number 3, and from the
        // tenth on none is looked for.
        if ((adl->Options & kOptionNoLinkIndex) != 0 || ++linkNo > 9 || !table)
          continue;
        // the n-th indexed Link column's system index, or one serving its
        // definition
        int n = table->RegisteredIndexNo(table->SystemIndexName(linkNo));
        // First the system index by name; failing that, one that serves its definition, found
        // without creating it, so LinkIndexNo may stay negative.
        if (n < 0)
          if (auto def = table->SystemIndexDef(linkNo)) {
            bool reverse = false;
            n = table->TVlmRelation::FindIndex(*def, tifoNoReverse, reverse);
          }
        adl->LinkIndexNo = n;
      } else {
        // a Relation column: its relation table, when it is open
        try {
          // When the relation table's name cannot be computed the exception is swallowed and
          // RelatedRltnIdx keeps the -1 set above.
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

// Null for slots outside 1..kVlmMaxRltnIdx.
TVlmRelation *TVlmAdlModel::Relation(int RltnIdx) const {
  return ValidRltnIdx(RltnIdx) ? FCatalog->GetRelation(RltnIdx) : nullptr;
}

// With Test the link is only parsed and checked; otherwise it is stored and the model
// recalculated, and the result is its 1-based number, which GetStaticLink takes and altStatic
// entries keep as LinkData.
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
  // Both sides need the same nonzero number of columns: a two-column left side against a
  // one-column right side is rejected.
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

// Temporary links are counted in FAppender so that ReleaseLinks can remove the newest ones.
TVlmResult TVlmAdlModel::AppendStaticLink(const std::string &Link) {
  const TVlmResult r = SetStaticLink(Link, false);
  if (r > 0) {
    FStaticLinks[static_cast<size_t>(r - 1)].Temporary = true;
    ++FAppender;
  }
  return r;
}

// Keeps FAppender equal to the number of temporary links left.
void TVlmAdlModel::EraseLink(size_t Index) {
  if (FStaticLinks[Index].Temporary && FAppender > 0)
    --FAppender;
  FStaticLinks.erase(FStaticLinks.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TVlmAdlModel::RemoveTemporaryStaticLinks() {
  // Goes from the newest link backwards and erases temporary links until only FMarker of them
  // remain: with FAppender 5 and FMarker 3, the two newest temporary links go and the permanent
  // ones stay.
  for (size_t i = FStaticLinks.size(); i > 0 && FMarker < FAppender; --i)
    if (FStaticLinks[i - 1].Temporary)
      EraseLink(i - 1);
}

void TVlmAdlModel::ReleaseLinks(int16_t Marker) {
  // The marker is only meaningful for this one call and is reset to 0 afterwards.
  FMarker = Marker;
  RemoveTemporaryStaticLinks();
  FMarker = 0;
}

void TVlmAdlModel::ClearStaticLinks() {
  // Marker 0 erases every temporary link first, so FAppender is back to 0 before the rest goes.
  FMarker = 0;
  RemoveTemporaryStaticLinks();
  FStaticLinks.clear();
  FAppender = 0;
}

void TVlmAdlModel::DeleteStaticLinks(TVlmRltnIdx RltnIdx) {
  // Erasing from the back leaves the links still to be visited at their positions; erasing
  // renumbers the later links, which is why Recalc follows.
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
  // A link is lost when either end has no relation or its relation is not active.
  auto lost = [&](TVlmRltnIdx Idx) {
    TVlmRelation *r = Relation(Idx);
    return !r || !r->Active();
  };
  for (size_t i = FStaticLinks.size(); i > 0; --i)
    if (lost(FStaticLinks[i - 1].LeftRltnIdx) || lost(FStaticLinks[i - 1].RightRltnIdx))
      EraseLink(i - 1);
}

// Numbers are 1-based; 0, negatives and numbers past the end give null.
const TVlmStaticLink *TVlmAdlModel::GetStaticLink(int n) const {
  if (n < 1 || n > static_cast<int>(FStaticLinks.size()))
    return nullptr;
  return &FStaticLinks[static_cast<size_t>(n - 1)];
}

std::string TVlmAdlModel::ColumnsOf(TVlmRelation &Relation, const TVlmSortDef &Def) {
  return Relation.CalcIndexSpecification(Def, true, false, 0, false);
}

// Writes "$"-prefixed standard names, a form that ParseLink reads back; empty when the link or
// either relation is missing.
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
  // Each of these setters rebuilds the forest at once.
  FPrimaryRltnIdx = RltnIdx;
  Recalc();
}

void TVlmAdlModel::SetOuterRelations(const TVlmRltnIdxSet &Relations) {
  FShowFiles = Relations;
  Recalc();
}

TVlmRltnIdx TVlmAdlModel::GetParentRltnIdx(int RltnIdx) const {
  // Slots outside the model give the same answer as a slot never attached: parent 0, altNone, data
  // 0.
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

// One recalculation's state: the relations still to be placed (stored and
// virtual ones apart) and the passes and walks that place them in the
// model's forest.
class TVlmAdlModel::TRecalc {
public:
  // The candidate sets are copies; only M's model, active set and links are changed.
  TRecalc(TVlmAdlModel &AModel, int AOpenCount, const TVlmRltnIdxSet &ACandidates,
          const TVlmRltnIdxSet &AVirtualCandidates)
      : M(AModel), FOpenCount(AOpenCount), FCandidates(ACandidates), FVirtualCandidates(AVirtualCandidates) {}

  bool AnyCandidate() const { return FCandidates.any(); }
  // The virtual candidates join the others.
  void AdmitVirtual() {
    // Before this, StaticPass skips every link with an end among the virtual candidates.
    FCandidates |= FVirtualCandidates;
    FVirtualCandidates.reset();
  }

  // Static-link passes: candidates attached to active relations.
  void StaticPass() {
    // At most one round per open relation; a round goes through the links newest first and stops
    // the pass when it attaches nothing.
    for (int round = 0; round < FOpenCount && FCandidates.any(); ++round) {
      bool attached = false;
      for (size_t n = M.FStaticLinks.size(); n > 0 && FCandidates.any(); --n) {
        TVlmStaticLink &link = M.FStaticLinks[n - 1];
        const int left = link.LeftRltnIdx, right = link.RightRltnIdx;
        if (!link.Untested || FVirtualCandidates.test(static_cast<size_t>(left & 0xFF)) ||
            FVirtualCandidates.test(static_cast<size_t>(right & 0xFF)))
          continue;
        int child = 0, parent = 0;
        const TVlmSortDef *def = nullptr;
        // When both ends qualify the left side becomes the child; the child's side of the
        // definition must have an index.
        if (Candidate(left) && Active(right)) {
          child = left;
          parent = right;
          def = link.LeftIndexDef.get();
        } else if (Candidate(right) && Active(left)) {
          child = right;
          parent = left;
          def = link.RightIndexDef.get();
        } else {
          continue;
        }
        // Cleared even when no index can be had, so a link is tried at most once per Recalc.
        link.Untested = false;
        if (FindOrCreateIndex(*M.Relation(child), *def) >= 0) {
          // The link data is the link's 1-based number, read back by GetOwnLinkIndexNo.
          Attach(child, parent, altStatic, static_cast<int>(n));
          attached = true;
        }
      }
      if (!attached)
        break;
    }
  }

  // The Relation columns of R: each attaches its relation table to R and
  // the linked relation to the relation table; the walks go on from the
  // linked relations.
  void RelationColumnWalk(int R) {
    // Both the relation table t and the linked relation u must still be candidates and distinct; t
    // becomes R's child with data 1 and u becomes t's child with data 2.
    TVlmRelation *r = M.Relation(R);
    if (!r || !r->GetHasLinkField())
      return;
    std::vector<int> remembered;
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      const TVlmAdlColumnDef *adl = r->AdlColumnDef(c);
      if (!adl || adl->ColumnType() != ctRelation)
        continue;
      const int t = adl->RelatedRltnIdx, u = adl->LinkedRltnIdx;
      if (t == u || !Candidate(t) || !Candidate(u))
        continue;
      Attach(t, R, altLinkColumn, 1);
      Attach(u, t, altBackLink, 2);
      remembered.push_back(u);
    }
    WalkOnFrom(remembered);
  }

  // The Link columns of R: each attaches the linked relation to R by a
  // back link; the walks go on from the linked relations.
  void BackLinkWalk(int R) {
    // The linked relation becomes R's child with the Link column's number as data, which
    // GetParentLinkIndexVector takes as a column of the parent R.
    TVlmRelation *r = M.Relation(R);
    if (!r || !r->GetHasLinkField())
      return;
    std::vector<int> remembered;
    for (int c = 1; c <= r->ColumnCount(); ++c) {
      const TVlmAdlColumnDef *adl = r->AdlColumnDef(c);
      if (!adl || adl->ColumnType() != ctLink || !Candidate(adl->LinkedRltnIdx))
        continue;
      Attach(adl->LinkedRltnIdx, R, altBackLink, c);
      remembered.push_back(adl->LinkedRltnIdx);
    }
    WalkOnFrom(remembered);
  }

  // Candidates attached by their own Link columns: towards any active
  // relation (AnyActive) or towards the primary relation only.
  void LinkColumnPass(bool AnyActive) {
    // Repeats until a whole sweep attaches nothing; after each attachment both walks go outward
    // from the new member.
    for (bool attached = true; attached && FCandidates.any();) {
      attached = false;
      for (int c = 1; c <= kVlmMaxRltnIdx; ++c) {
        TVlmRelation *r = M.Relation(c);
        if (!Candidate(c) || !r || IsVirtual(*r) || !r->GetHasLinkField())
          continue;
        // The column loop stops once c is attached, so a relation gets one parent even when
        // several of its Link columns qualify.
        for (int f = 1; f <= r->ColumnCount() && Candidate(c); ++f) {
          const TVlmAdlColumnDef *adl = r->AdlColumnDef(f);
          if (!adl || adl->ColumnType() != ctLink || (adl->Options & kOptionNoLinkIndex) != 0)
            continue;
          const int linked = adl->LinkedRltnIdx;
          const bool target = AnyActive ? Active(linked) : (linked == M.FPrimaryRltnIdx && Active(linked));
          if (!target || adl->LinkIndexNo < 0 || adl->LinkIndexNo >= kHighestLinkIndexNo)
            continue;
          Attach(c, linked, altLinkColumn, f);
          attached = true;
          RelationColumnWalk(c);
          BackLinkWalk(c);
        }
      }
    }
  }

private:
  // Overwrites the entry and removes the child from the candidates; since every attachment needs a
  // candidate, each relation is placed at most once.
  void Attach(int Child, int Parent, TVlmLinkType Type, int Data) {
    M.FModel[static_cast<size_t>(Child)] =
        TEntry{static_cast<TVlmRltnIdx>(Parent), Type, static_cast<int16_t>(Data)};
    FCandidates.reset(static_cast<size_t>(Child));
    M.FActiveRelations.set(static_cast<size_t>(Child));
  }
  bool Candidate(int Idx) const { return ValidRltnIdx(Idx) && FCandidates.test(static_cast<size_t>(Idx)); }
  bool Active(int Idx) const {
    return ValidRltnIdx(Idx) && M.FActiveRelations.test(static_cast<size_t>(Idx));
  }
  // Both walks from each of Remembered, the last one first.
  void WalkOnFrom(const std::vector<int> &Remembered) {
    // Depth-first: the last remembered relation is walked from first, and a walk may place
    // relations that earlier remembered ones would have reached.
    for (auto it = Remembered.rbegin(); it != Remembered.rend(); ++it) {
      RelationColumnWalk(*it);
      BackLinkWalk(*it);
    }
  }

  TVlmAdlModel &M;
  int FOpenCount;
  TVlmRltnIdxSet FCandidates, FVirtualCandidates;
};

void TVlmAdlModel::Recalc() {
  FActiveRelations.reset();
  // Every entry is reset, so a relation not reached this time keeps parent 0 and altNone.
  FModel.assign(kVlmCatalogSlots, TEntry{});
  TVlmRltnIdxSet candidates, virtualCandidates;
  int openCount = 0;
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    TVlmRelation *r = Relation(i);
    if (!r || !r->Active())
      continue;
    // The primary relation is counted among the open ones but is never a candidate.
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

  TRecalc solver(*this, openCount, candidates, virtualCandidates);
  solver.StaticPass();
  // The walks and later passes only run with an open stored primary relation; a relation-table
  // primary walks its back links before its Relation columns.
  if (primary && primary->Active() && !IsVirtual(*primary) && solver.AnyCandidate()) {
    if (primary->GetIsRelFile()) {
      solver.BackLinkWalk(FPrimaryRltnIdx);
      solver.RelationColumnWalk(FPrimaryRltnIdx);
    } else {
      solver.RelationColumnWalk(FPrimaryRltnIdx);
      solver.BackLinkWalk(FPrimaryRltnIdx);
    }
    solver.AdmitVirtual();
    solver.StaticPass();
    solver.LinkColumnPass(false);
    solver.LinkColumnPass(true);
    solver.StaticPass();
  }
  // Adds parents until none is missing: a shown relation whose parent is 4 makes 4 shown, then 4's
  // parent, and so on. Members are never removed.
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
  // The index by which the child's rows are found: the static link's definition for the child's
  // side (created when missing), the Link column's LinkIndexNo, or the record-id index for a back
  // link.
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
  // A missing relation gets an empty entry, whose altNone yields an empty definition.
  const TEntry e = r ? FModel[static_cast<size_t>(RltnIdx)] : TEntry{};
  auto ofIndex = [&](int IndexNo) {
    // A negative number, a missing index file or one without a definition gives an empty
    // definition.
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
  // The parent's side: the other static-link definition, the parent's record-id index for a Link
  // column, or a single item over the parent's Link column for a back link.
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
    // LinkData out of the parent's column range gives an empty definition.
    if (e.LinkData < 1 || e.LinkData > parent->ColumnCount())
      return def;
    TVlmSortDef::TItem item;
    item.ColumnNo = e.LinkData;
    item.ColumnType = parent->GetDataType(e.LinkData);
    item.Size = parent->GetFieldSize(e.LinkData);
    def->Items.push_back(item);
    // A column of size 10 gives FSize 14.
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
  // Answers 0 with an empty text when the relation is not the given parent's child; 1 on success;
  // negative when the child's own index is missing.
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
  // On success Str reads " Child[columns]= Parent[columns]" with the leading and inner blanks, and
  // the result is 0; a relation not linked to that parent also yields 0, with an empty Str.
  Str = " " + Relation(RltnIdx)->StdName() + "[" + child + "]= " + Relation(ParentRltnIdx)->StdName() + "[" +
        parent + "]";
  return 0;
}
