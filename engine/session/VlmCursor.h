// VlmCursor: TVlmCursor, the object behind a table handle. A cursor owns one
// accessor on one relation of a local session and adds what a client needs
// on top of a plain walk: a sort order (an index, created when none serves),
// a two-stage filter (prepared as the "user" filter, then activated), a list
// of marked records, a key range, and a refresh that takes over the changes
// of other sessions.
//
// Results are flat-interface codes (TVlmFlatResult): >= 0 success, -11
// for a record that does not exist or the end of the walk, -19 for an
// operation that cannot be called in the cursor's present state, and the
// others of VlmMessages.h. Inside the engine, -19 from the accessor means
// "record not found"; the cursor never passes that on: it maps it to -11,
// so the two meanings never meet.
//
// Conditions are SQL search conditions prepared against the cursor's
// relation. Conditions of the procedural language, word (full-text)
// filters and search-and-replace are refused with engine error 187 ("This
// feature is not supported: %s").
//
// A parent link (SetLink) makes the cursor walk the rows of its relation
// that belong to the parent cursor's record: the catalog's link model
// joins the two relations (through a link text, a Link column or a back
// link) and a plan over the model's parent chain collects the rows
// (VlmCursorLink.cpp).
//
// Thread-safety: a cursor belongs to one session and is used by one thread
// at a time; the handle table that holds it has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/tables/VlmBookmarks.h"

class TVlmAccessor;
class TVlmCatalog;
class TVlmLocalSession;
class TVlmRelation;

enum TVlmFilterKind : uint8_t { tfkNone, tfkIncremental, tfkStatic, tfkBookmarks };

// Called with (session handle, table handle, deleted record, moved record)
// when a record of the walked relation was deleted (and the last record
// moved into its number, when MovedRecordNo is not 0).
using TVlmTableCallback =
    std::function<void(int16_t SessHdl, int16_t TblHdl, int32_t DeletedRecordNo, int32_t MovedRecordNo)>;

class TVlmCursor {
public:
  // A cursor on relation RltnIdx of Session (which must be open and hold
  // the relation); its accessor is tagged Name.
  TVlmCursor(int16_t ATableHdl, TVlmLocalSession &ASession, int ARltnIdx, const std::string &Name);
  // Same session and relation, a new accessor standing where Source's does,
  // in the same order; no filters, no marks.
  TVlmCursor(int16_t ATableHdl, TVlmCursor &Source);
  ~TVlmCursor();
  TVlmCursor(const TVlmCursor &) = delete;
  TVlmCursor &operator=(const TVlmCursor &) = delete;

  // No active filter, then RebuildView. 0 or the negated recorded code.
  [[nodiscard]] int16_t Open();
  // Gives up the filters (active and user) and the marks.
  void Close();

  int16_t TableHdl() const { return FTableHdl; }
  int16_t SessionHdl() const;
  int RltnIdx() const { return FRltnIdx; }
  TVlmRelation &Relation() const;
  TVlmAccessor &Accessor() const { return *FAccessor; }
  TVlmServices &Services() const;

  // ------------------------------------------------ navigation
  // Refresh (checking other sessions), then the first / last record: 1;
  // -11 when the walk is empty; -201 for other failures (Last records the
  // error in the session, First does not).
  [[nodiscard]] int16_t First();
  [[nodiscard]] int16_t Last();
  // 0; -11 at either end; -201 for other failures.
  [[nodiscard]] int16_t MoveBy(int32_t Delta);
  // Below -1: -11. -1: before the first record, 0. Otherwise the record
  // number when it exists and passes the walk's bookmarks, range and
  // filter; else the former record stays current and the answer is -11.
  [[nodiscard]] int32_t SetRecordNo(int32_t RecNo);
  // The n-th record of the walk: n, or -11.
  [[nodiscard]] int32_t SetSequenceNo(int32_t SequenceNo);
  int32_t GetRecordCount();
  int32_t GetRecordNo() const;
  int32_t GetSequenceNo();
  // Sequence numbers are positions in the walk and can be computed: the
  // walk has no incremental filter.
  bool IsSequenced() const;
  // The relation has the append, edit or delete right.
  bool CanModify() const;

  // ------------------------------------------------ order
  // "" means no sort order. Otherwise the index must exist (-16); the sort
  // order becomes its specification (reversed when asked) and the view is
  // rebuilt. 0, or the negated recorded engine code.
  [[nodiscard]] int16_t SetIndex(const std::string &IndexName, bool Reverse);
  // Index IndexNo of the relation as the sort order (-16 when it does not
  // open).
  [[nodiscard]] int16_t SetIndexNo(int IndexNo, bool Reverse);
  // An index for the sort text (created when none serves; -18 when the text
  // is invalid or no index can be had); "" is no sort order.
  [[nodiscard]] int16_t SetSortOrder(const std::string &SortOrder);
  const std::string &Sorting() const { return FSorting; }
  // "Nummer" (record numbers), "Markierung" (the marks; only with
  // SwitchMarks, else -15) or an index name (-15 when none), case ignored.
  [[nodiscard]] int16_t SetAccess(const std::string &Name, bool SwitchMarks);
  // Rebuilds the walk from the sort order, the filters and the range and
  // goes back to the record that was current (else the first, else before
  // the first). Raises engine errors (6 when no index serves the order).
  void RebuildView();

  // ------------------------------------------------ range
  // Only while walking an index (else -15). Bounds are record images: the
  // lower bound's key takes its first FieldCountStart levels, the upper
  // bound's its first FieldCountEnd (0 or less: all), the rest completed
  // with the lowest / highest values. Goes to the first record. 0 or the
  // negated recorded code.
  [[nodiscard]] int16_t SetUserRange(const uint8_t *RangeLower, const uint8_t *RangeUpper,
                                     int FieldCountStart, int FieldCountEnd);
  void ClearUserRange();

  // ------------------------------------------------ filters
  // Mode & 15: 1 static condition, 15 incremental condition, 3 / 6 / 7
  // remove / intersect / add the satisfying records to the marks
  // (Background only). Background true prepares the user filter, false sets
  // the active filter at once. Bits 0x10 case-insensitive, 0x20 wildcards,
  // 0x40 local number formats. 0, -44 when the condition cannot be built
  // (the engine error recorded).
  [[nodiscard]] int16_t SetUserSqlFilter(const std::string &FilterExpression, TVlmExpressionSyntax Syntax,
                                         int Mode, bool Background);
  // Hands the user filter to the walk. 0 or the negated recorded code.
  [[nodiscard]] int16_t ActivateFilter();
  // The active filter goes back to being the user filter; the walk is
  // unfiltered. 0 or the negated recorded code.
  [[nodiscard]] int16_t DeactivateFilter();
  TVlmFilterKind ActiveFilterKind() const { return FActiveFilterKind; }
  TVlmFilterKind UserFilterKind() const { return FUserFilterKind; }

  // The first record, in record-number order, that satisfies the SQL
  // condition and that the walk accepts (its bookmarks, range and filter).
  // Mode & 15 == 5 makes it current; any other mode leaves the former record
  // current. Bits 0x10 case-insensitive, 0x20 wildcards, 0x40 local number
  // formats. 1 found, 0 none, -44 when the condition cannot be built or
  // evaluated or the relation cannot be read (the engine error recorded).
  [[nodiscard]] int16_t Locate(const std::string &FilterExpression, TVlmExpressionSyntax Syntax, int Mode);

  // ------------------------------------------------ marks
  // RecNo must be 1..record count, else EVlmEngine 19 is raised.
  void AddMark(int32_t RecNo);
  void RemoveMark(int32_t RecNo);
  void ToggleMark(int32_t RecNo);
  bool IsMarked(int32_t RecNo) const;
  // Writes at most Capacity live marks as 32-bit numbers: the number
  // written. Capacity below 0 writes nothing and answers the count.
  int32_t GetMarks(int32_t *Buffer, int32_t Capacity) const;
  void ClearMarks();
  int32_t CountMarks() const { return FUserBookmarks.Count(); }
  // Orders the marks by the sort text (the relation's sort). 0, or -100
  // with the engine error recorded (an invalid text, a failed read); the
  // marks are unchanged then.
  [[nodiscard]] int16_t SortMarks(const std::string &SortOrder);
  // Steps from the first (last when Delta < 0) record with Restart, else
  // from the next (previous), to the first marked record: 1, or -11 (also
  // without marks), -31 when the relation cannot be read-locked.
  [[nodiscard]] int16_t GotoMark(int32_t Delta, bool Restart);

  // ------------------------------------------------ refresh and events
  // With CheckNet takes over the changes of other sessions; drops the
  // record copy; a dirty cursor recomputes its static lists. 1 when
  // something was recomputed, else 0.
  int16_t Refresh(bool CheckNet);
  bool Dirty() const { return FDirtyFlag; }
  void SetChangeCallback(TVlmTableCallback Callback) { FOnChangeProc = std::move(Callback); }

  // ------------------------------------------------ parent link (VlmCursorLink.cpp)
  // Links the cursor to record ParentRecNo of the cursor ParentHdl (no
  // link when ParentHdl is 0 or less) through the link text StaticLink
  // ("" lets the link model join the relations by their Link columns),
  // ordered by the sort text SortBy ("" the order the link gives), and
  // rebuilds the view. 0, or the negated recorded engine code (16 for a
  // parent of another session, 187 for a parent walking the same
  // relation).
  [[nodiscard]] int16_t SetLink(int16_t ParentHdl, int32_t ParentRecNo, const std::string &StaticLink,
                                const std::string &SortBy);
  // AppendLinked: see editing below.
  int16_t ParentTableHdl() const { return FParentTableHdl; }
  // The parent's handle when the link model joined the cursor's relation
  // directly to the parent's at the last rebuild, else 0.
  int16_t PrimHdl() const { return FPrimaryTableHdl; }

  // Procedural-language search and replace is not built: EVlmEngine 187.
  [[noreturn]] void SearchAndReplace(const std::string &ConditionText, const std::string &ReplacementText);

  // ------------------------------------------------ editing (VlmCursorEdit.cpp)
  // The engine error of a failure stays recorded in the session.
  // Append, AppendDuplicate: the accessor's (see TVlmAccessor); -25.
  [[nodiscard]] int16_t Append();
  [[nodiscard]] int16_t AppendDuplicate();
  // Append, and the new record takes its link to the current record of the
  // cursor PrimaryHdl: with the cursor's link text as a temporary static
  // link and that cursor's relation as the link model's primary relation,
  // when the model gives this relation that relation as its parent, each
  // column of this relation's side of the join gets the value of the
  // matching column of the parent's side (converted). A back link (the
  // parent's Link column naming this record) gives nothing to copy: a new
  // record's id is its own. -25 when the append fails; -19 (the append
  // cancelled) when PrimaryHdl names no cursor of this session; -100 when
  // a value cannot be taken over (the append stays, without it).
  [[nodiscard]] int16_t AppendLinked(int16_t PrimaryHdl);
  // Post of an append / edit (-57 when the accessor is not appending /
  // editing; -25 when the record cannot be written, the accessor staying
  // in its state); the static filter lists are kept current; when the
  // posted record no longer passes the walk, the cursor moves on (Next,
  // else Prior, else First, else before the first record). 0.
  [[nodiscard]] int16_t AppendConfirm();
  [[nodiscard]] int16_t EditConfirm();
  // AppendCancel: -57 unless appending. EditCancel cancels whatever the
  // accessor edits. 0.
  [[nodiscard]] int16_t AppendCancel();
  int16_t EditCancel();
  // The accessor's Edit: -31 when the record cannot be had for editing.
  [[nodiscard]] int16_t Edit();
  // The accessor's DeleteRecord: -20.
  [[nodiscard]] int16_t DeleteRecord();
  // The record the client sees (RecordSize bytes): while appending or
  // editing the work record, where a memo, blob or wide memo column with
  // pending content and a block reference below 1 shows -1 (new content
  // waits). Raises the engine error of reading.
  void GetRecord(uint8_t *Buffer);
  // Takes Buffer as the work record (block references below 0 become 0):
  // -57 when not editing; -100 (recorded) for a changed record id.
  [[nodiscard]] int16_t SetRecord(const uint8_t *Buffer);
  // The text form of the column named FieldName (exact name; -10 when
  // none) in Buffer, or, with Buffer null, in the work record (memo and
  // blob columns then take the text as their content; -57 when not
  // editing); the updating calculated columns are computed. A memo or blob
  // column in a caller's buffer is -23 (its content has no place there).
  // 0, or -100 (recorded).
  [[nodiscard]] int16_t SetFieldAsString(uint8_t *Buffer, const std::string &FieldName,
                                         const std::string &Text);
  [[nodiscard]] int16_t SetFieldAsStringW(uint8_t *Buffer, const std::string &FieldName,
                                          const std::u16string &Text);
  // Blob writing: InitSetBlob(FieldNo, Size) -10 for a column number
  // outside the columns, a column that is no Memo, Blob or WideMemo, or an
  // odd size for a WideMemo; -57 when not editing; -55 while another
  // transfer runs; SetBlobChunk -56 without a transfer; -100 for the
  // accessor's failures. SetBlob: init, one chunk from 0, done (a size
  // below 1 empties the content).
  [[nodiscard]] int16_t InitSetBlob(int FieldNo, int32_t Size);
  [[nodiscard]] int16_t SetBlobChunk(int32_t Start, int32_t Size, const void *Blob);
  int16_t DoneSetBlob();
  [[nodiscard]] int16_t SetBlob(int FieldNo, const void *Blob, int32_t Size);
  // Deletes every marked record, in list order, under the write lock (the
  // marks follow the renumbering); ProgressFunc (done, total) at the start
  // and every max(1, total / 100) records, 1 stops. 0; -19 for a relation
  // without a record count; -31 when the write lock cannot be had; the
  // negated engine code of the first failure (the records deleted before
  // it stay deleted unless a transaction is rolled back).
  [[nodiscard]] int16_t DeleteMarkedRecords(const std::function<int(int64_t, int64_t)> &ProgressFunc);

private:
  class TCondition;
  void Init(const std::string &Name);
  void BindEvents();
  // A condition prepared for the cursor's relation (raises engine errors).
  // ForLocate: bit 0x40 means local formats only, not native wildcards.
  std::unique_ptr<TCondition> BuildCondition(const std::string &Text, TVlmExpressionSyntax Syntax, int Mode,
                                             bool ForLocate = false);
  // Append / intersect / remove the records satisfying Condition.
  void AppendMatches(TCondition &Condition, TVlmBookmarkList &List);
  void IntersectMatches(TCondition &Condition, TVlmBookmarkList &List);
  void RemoveMatches(TCondition &Condition, TVlmBookmarkList &List);
  void SortList(TVlmBookmarkList &List);
  // Walks the index of FSorting, or record numbers without a sort order.
  void WalkSorting();
  void SetActiveFilter(TVlmFilterKind Kind, std::unique_ptr<TCondition> Condition, bool KeepAsUser,
                       TVlmBookmarkList *List);
  void InstallIncremental();
  // Step 2 of RebuildView: the walk becomes the parent record's rows.
  // Raises engine errors (9999 after a recorded one).
  void ApplyLink();
  // Navigation results: -19 (record not found) -> -11, others -201.
  static int16_t MoveResult(int16_t R, int16_t Success);
  // Whether a prepared condition holds for a record image.
  static bool ConditionHolds(TCondition &Condition, const uint8_t *Record);
  // Editing internals (VlmCursorEdit.cpp).
  int16_t Confirm(bool Append);
  void UpdateStaticFilters(int32_t RecNo, bool Appended);
  void PutSorted(TVlmBookmarkList &List, int32_t RecNo, bool Appended);
  int16_t SetFieldText(uint8_t *Buffer, const std::string &FieldName,
                       const std::function<TVlmResult(int)> &Work,
                       const std::function<TVlmResult(uint8_t *, int)> &Caller);

  TVlmLocalSession *FSession;
  int FRltnIdx;
  std::unique_ptr<TVlmAccessor> FAccessor;
  TVlmTableCallback FOnChangeProc;
  bool FDirtyFlag = false;
  int16_t FTableHdl;
  std::string FSorting;
  TVlmFilterKind FActiveFilterKind = tfkNone;
  std::unique_ptr<TCondition> FActiveCondition;
  TVlmFilterKind FUserFilterKind = tfkNone;
  std::unique_ptr<TCondition> FUserCondition;
  TVlmBookmarkList FUserBookmarks;
  std::vector<uint8_t> FUserRangeLower, FUserRangeUpper;
  bool FUserRangeSet = false;
  int16_t FParentTableHdl = 0;
  int32_t FParentRecNo = 0;
  int16_t FPrimaryTableHdl = 0;
  std::string FStaticLink;
};
