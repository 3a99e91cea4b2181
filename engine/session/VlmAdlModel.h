// VlmAdlModel: TVlmAdlModel, the static link model of a catalog, and the
// link texts it is given.
//
// Given one relation of the session as the primary relation, the model
// arranges the other open relations into a forest: each relation gets at
// most one parent and a description of how its rows join the parent's. The
// joins come from static links (link texts pairing columns of two
// relations), Link columns (a column holding the record id of a row of
// another table) and Relation columns (an n:m link kept in a relation
// table whose first two columns are Link columns). Cursors use the model
// for master/detail walks; link plans follow its parent chains.
//
// A link text: the left table's name, its index specification in square
// brackets, "=", the right table's name and its index specification in
// square brackets ("Tetel[RENDELES]=Rendeles[ID]"). Blanks may stand
// between the parts; a table name may carry a leading "$" (the form
// GetStaticLinkStr writes); an index specification is everything up to the
// next "]" (a sort text), and may be empty ("[]": the caller resolves it).
//
// Link types of a relation's entry (the relation is the child):
//   0 no parent; 1 joined by static link LinkData; 2 the child's Link column
//   LinkData holds the parent's record id; 3 the parent's Link column
//   LinkData holds the child's record id (a back link).
//
// Static links are numbered from 1 in the order added; at most 254. Each
// link is marked permanent or temporary (added by AppendStaticLink for the
// length of one operation); removing temporary links never touches a
// permanent one, wherever it stands in the list.
//
// Results: TVlmResult (>= 0 success, else the negated engine code after the
// error was recorded in the catalog's services).
//
// Thread-safety: the model belongs to its catalog and is used by the
// session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/VlmCatalog.h"
#include "engine/tables/VlmDefinitions.h"
#include "engine/tables/VlmIndexFile.h"

// The four parts of a link text.
struct TVlmLinkText {
  std::string LeftTableName;
  std::string LeftIndexSpec;
  std::string RightTableName;
  std::string RightIndexSpec;
};

// Splits a link text. Raises EVscUnexpectedToken (engine error 56,
// ""%s" expected but "%s" found") for a part that is missing or out of
// place, EVscSyntaxError (25) for a text that does not end after the
// right side's "]".
void VlmScanLinkText(std::string_view Link, TVlmLinkText &Parts);
// "%s[%s]=%s[%s]" of left table, left columns, right table, right columns.
std::string VlmComposeLinkText(const std::string &LeftTableName, const std::string &LeftColumns,
                               const std::string &RightTableName, const std::string &RightColumns);
// Whether columns of the two types may be paired in a static link (the
// test is made both ways): text types with text types, integer-like types
// with integer-like types, every other type only with itself.
bool VlmLinkTypesCompatible(int16_t Left, int16_t Right);

enum TVlmLinkType : uint8_t { altNone = 0, altStatic = 1, altLinkColumn = 2, altBackLink = 3 };

constexpr int kVlmMaxStaticLinks = 254;

struct TVlmStaticLink {
  bool Untested = false;
  bool Temporary = false;
  TVlmRltnIdx LeftRltnIdx = 0;
  TVlmRltnIdx RightRltnIdx = 0;
  std::unique_ptr<TVlmSortDef> LeftIndexDef;
  std::unique_ptr<TVlmSortDef> RightIndexDef;
};

class TVlmAdlModel {
public:
  explicit TVlmAdlModel(TVlmCatalog &ACatalog);
  TVlmAdlModel(const TVlmAdlModel &) = delete;
  TVlmAdlModel &operator=(const TVlmAdlModel &) = delete;

  // ------------------------------------------------ static links
  // Parses Link against the open relations and checks that both sides have
  // as many levels and each level pair is compatible (else error 146). In
  // test mode, or on failure, nothing is kept; otherwise the link is
  // appended (permanent) and the model recalculated. The new link's number,
  // 0 in test mode; -99 with 254 links already; the parse's failure.
  [[nodiscard]] TVlmResult SetStaticLink(const std::string &Link, bool Test);
  // SetStaticLink without test, the link marked temporary.
  [[nodiscard]] TVlmResult AppendStaticLink(const std::string &Link);
  // The number of temporary links now, to hand back to ReleaseLinks.
  int16_t MarkStaticLinks() const { return FAppender; }
  // Removes the newest temporary links until no more than the marker's
  // count remain (all of them outside ReleaseLinks). No recalculation.
  void RemoveTemporaryStaticLinks();
  void ReleaseLinks(int16_t Marker);
  // Every link, temporary and permanent (the catalog closing).
  void ClearStaticLinks();
  // Every link with RltnIdx on either side; recalculates.
  void DeleteStaticLinks(TVlmRltnIdx RltnIdx);
  // Every link one of whose relations is no longer open.
  void RemoveLostStaticLinks();
  int16_t StaticLinkCount() const { return static_cast<int16_t>(FStaticLinks.size()); }
  int16_t TemporaryLinkCount() const { return FAppender; }
  // Link n (1..count), null outside.
  const TVlmStaticLink *GetStaticLink(int n) const;
  // "$%s[%s]=$%s[%s]": left relation, left columns, right relation, right
  // columns; "" for n outside 1..count.
  std::string GetStaticLinkStr(int n) const;

  // ------------------------------------------------ the forest
  void SetPrimaryRltnIdx(TVlmRltnIdx RltnIdx);
  TVlmRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetOuterRelations(const TVlmRltnIdxSet &Relations);
  const TVlmRltnIdxSet &ShowFiles() const { return FShowFiles; }
  const TVlmRltnIdxSet &ActiveRelations() const { return FActiveRelations; }
  // Rebuilds the forest from the static links, the Link and Relation
  // columns, the primary relation and the outer relations.
  void Recalc();

  // The entry of a relation; every relation index 0..255 may be asked
  // (a slot opened after the last recalculation has no parent).
  TVlmRltnIdx GetParentRltnIdx(int RltnIdx) const;
  TVlmLinkType GetLinkType(int RltnIdx) const;
  int16_t GetLinkData(int RltnIdx) const;

  // The child's own index over its side of the join: type 1 found or
  // created, type 2 the Link column's index, type 3 the record-id index;
  // -1 without a parent or when none can be had.
  [[nodiscard]] int GetOwnLinkIndexNo(int RltnIdx);
  // Copies of the child's and the parent's side of the join (an empty
  // definition without a parent).
  std::unique_ptr<TVlmSortDef> GetOwnLinkIndexVector(int RltnIdx);
  std::unique_ptr<TVlmSortDef> GetParentLinkIndexVector(int RltnIdx);
  // The index specification of the child's or the parent's side: 1; 0 with
  // an empty text when ParentRltnIdx is not the relation's parent; -95 when
  // the child's own link index does not open.
  [[nodiscard]] TVlmResult GetChildIndexDesc(int RltnIdx, int ParentRltnIdx, std::string &Desc);
  [[nodiscard]] TVlmResult GetParentIndexDesc(int RltnIdx, int ParentRltnIdx, std::string &Desc);
  // " child[columns]= parent[columns]": 0 (an empty text when ParentRltnIdx
  // is not the parent); -95 when the child's own link index does not open.
  [[nodiscard]] TVlmResult GetEquateJoinStr(int RltnIdx, int ParentRltnIdx, std::string &Str);

private:
  class TRecalc; // Recalc's passes and walks (VlmAdlModel.cpp)
  struct TEntry {
    TVlmRltnIdx Parent = 0;
    TVlmLinkType LinkType = altNone;
    int16_t LinkData = 0;
  };
  TVlmRelation *Relation(int RltnIdx) const;
  // The index specification text of Def over Relation's columns.
  static std::string ColumnsOf(TVlmRelation &Relation, const TVlmSortDef &Def);
  TVlmResult IndexDesc(int RltnIdx, int ParentRltnIdx, bool Child, std::string &Desc);
  void EraseLink(size_t Index);

  TVlmCatalog *FCatalog;
  TVlmRltnIdx FPrimaryRltnIdx = 0;
  TVlmRltnIdxSet FShowFiles;
  std::vector<TVlmStaticLink> FStaticLinks;
  // temporary links in FStaticLinks; the count to keep while releasing
  int16_t FAppender = 0;
  int16_t FMarker = 0;
  // one entry per relation slot (index = relation index), always
  std::vector<TEntry> FModel;
  TVlmRltnIdxSet FActiveRelations;
};
