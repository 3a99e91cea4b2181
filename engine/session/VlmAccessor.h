// VlmAccessor: TVlmAccessor, one position in one relation — the current
// record, the order the records are walked in (record numbers, a bookmark
// list or an index), the filter and index range restricting the walk, a
// lazily read copy of the current record, and the state of a blob transfer.
//
// Results of navigation are 16-bit codes: 0 success, negative failure; -19
// ("Record not found") reports the end of a walk in either direction.
// Record numbers: -1 before the first record, 0 the new-record position,
// else a record's number: 1..record count in relations numbered densely,
// the record id (with gaps, up to the highest id) in tables that number
// records by id. Sequence numbers count from 1 (in record-number order they
// are the record numbers); -1 unknown, -2 not determinable.
//
// An accessor registers itself with its relation at construction (the
// relation's list holds a non-owning reference) and unregisters in its
// destructor; the relation must outlive it. A session's catalog does not
// close a relation an accessor is registered with; an accessor made from a
// TVlmRelationUse also holds its relation as a catalog user until it goes,
// and may outlive the relation when the database closes under it (it must
// then only be destroyed). Through the listener slots it
// follows what other accessors change (deletions, renumbering, appends,
// emptying, index removal).
//
// Writing. Edit states: esBrowse -> Edit -> esEdit -> Post or Cancel ->
// esBrowse; esBrowse -> Append (Insert, AppendDuplicate) -> esAppend -> Post
// or Cancel -> esBrowse. While editing or appending, the changed record is
// the work record (FWorkRecBuf); column values are written into it, memo,
// blob and wide memo contents into pending entries (FPendingBlobs), and
// nothing reaches the relation before Post. Reading the record being edited
// (GetRecordPtr, GetValue, the blob reads) answers the work record and the
// pending contents. A failed Post keeps the edit state, the work record and
// the pending contents, so that the caller can mend the values and post
// again, or cancel. An edit holds the record's edit lock from Edit to Post
// or Cancel: no other accessor or session edits or deletes the record in
// that time.
//
// Thread-safety: an accessor belongs to one thread at a time.
//
// Implemented in VlmAccessor.cpp (positions, walks, order and range,
// reading, the listener slots) and VlmAccessorWrite.cpp (writing: edit
// states, Post, Cancel, deleting, column values and contents).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/VlmData.h"
#include "engine/session/VlmCatalog.h"
#include "engine/storage/VlmLocks.h"
#include "engine/tables/VlmBookmarks.h"
#include "engine/tables/VlmRelation.h"

enum TVlmAccessType : uint8_t { tatRecordNo = 0, tatBookmarks = 1, tatIndex = 2, tatNone = 3 };
enum TVlmEditState : uint8_t { esBrowse = 0, esAppend = 1, esEdit = 2 };

// SetAccess ids of the two non-index orders.
constexpr int kVlmAccessRecordNo = 100;
constexpr int kVlmAccessBookmarks = 101;
// The index number of the non-index orders.
constexpr uint8_t kVlmNoAccessIndex = 255;
// Filtered or ranged walks over at least this many records are not counted.
constexpr int32_t kVlmCountLimit = 10000;

class TVlmAccessor;

// What SetBestAccess asks a condition (an SQL condition answers it): the
// index of Relation that serves the condition best and the bounds of its
// range as index items (the lower one with record number 1, the upper one
// with 2147483647; kVlmMaxIndexItemSize bytes each); -1 when no index
// serves it. Raises engine errors.
class IVlmAccessCondition {
public:
  virtual int FindBestIndexAndBounds(TVlmRelation &Relation, uint8_t *RangeLowerBound,
                                     uint8_t *RangeUpperBound) = 0;

protected:
  ~IVlmAccessCondition() = default;
};

// A filter on the current record: true when it qualifies. An EVlmEngine
// raised while evaluating ends the walk with the negated code.
using TVlmAccessorFilter = std::function<bool(TVlmAccessor &Accessor)>;

// Pending blob and memo data are TVlmBlobData (VlmLocks.h), FieldNo 0
// marking a free slot. A read transfer keeps its data apart from them.

class TVlmAccessor : public IRelationListener {
public:
  // Registers with Relation (which must be open and outlive the accessor).
  TVlmAccessor(TVlmRelation &Relation, std::string Tag);
  // On the relation Use holds (it must hold an open one), keeping the use
  // until the accessor goes.
  TVlmAccessor(TVlmRelationUse Use, std::string Tag);
  ~TVlmAccessor() override;
  TVlmAccessor(const TVlmAccessor &) = delete;
  TVlmAccessor &operator=(const TVlmAccessor &) = delete;

  // ------------------------------------------------ walking
  // First/Last: the first/last qualifying record of the walk (reversed
  // walks swap them); on failure the accessor is before the first record.
  [[nodiscard]] int16_t First();
  [[nodiscard]] int16_t Last();
  // Next/Prior: the next/previous qualifying record; on failure the record
  // that was current stays current with its sequence number.
  [[nodiscard]] int16_t Next();
  [[nodiscard]] int16_t Prior();
  // Delta steps of Next or Prior, stopping at the first failure; 0
  // re-validates the current record (see the .cpp).
  [[nodiscard]] int16_t MoveBy(int32_t Delta);
  // -1 before-first, 0 the new-record position, 1..count that record; -19
  // otherwise.
  [[nodiscard]] int16_t GotoRecord(int32_t RecordNo);
  // The n-th record of the walk: its record number, or a negative code.
  [[nodiscard]] int32_t GotoSequenceNo(int32_t SequenceNo);
  // Position in the walk, computed when unknown; -2 when not determinable.
  [[nodiscard]] int32_t GetSequenceNo();
  // Records in the walk; -1 (unknown) for a filtered or ranged walk over
  // kVlmCountLimit records or more; a negative code on failure.
  [[nodiscard]] int32_t GetRecordCount();
  // The current record exists and passes bookmarks, range and filter.
  bool IsValidRecord();
  void ToBoT();
  // Record-number order, before-first, no filter, no bookmarks, no range.
  void Reset();
  // Save / restore the position (nested).
  void Push();
  void Pop();

  // ------------------------------------------------ order, filter, range
  // Id 100 record numbers, 101 bookmarks, else an index number (EVlmEngine
  // 95 when the relation cannot open it). Clears the range.
  void SetAccess(int Id, bool Reverse);
  // Type record numbers or index 255: 100; bookmarks or index 254: 101;
  // else the index number.
  void SetAccess(TVlmAccessType Type, int IndexNo, bool Reverse);
  // Walks the index Condition names for the accessor's relation within the
  // bounds it computes; without one the order stays as it is. Raises the
  // engine errors of the choice.
  void SetBestAccess(IVlmAccessCondition &Condition);
  void SetFilter(TVlmAccessorFilter Filter) { FFilter = std::move(Filter); }
  bool HasFilter() const { return static_cast<bool>(FFilter); }
  // Index items (record reference first, then the key) of the current
  // order; null or a record reference 0 leaves that bound unset. Under
  // record-number order a bound is its record reference alone.
  void SetRange(const uint8_t *Lower, const uint8_t *Upper);
  void ClearRange();
  bool HasRange() const { return FLowerSet || FUpperSet; }
  // Copies the bounds (kVlmMaxIndexItemSize bytes each); false when none.
  bool GetRange(uint8_t *Lower, uint8_t *Upper) const;
  TVlmBookmarkList &Bookmarks() { return FBookmarks; }

  // ------------------------------------------------ the current record
  // Copies the current record (RecordSize bytes); a read failure raises
  // the recorded engine error.
  void GetRecord(uint8_t *Buffer);
  // The current-record copy, read first when stale. Valid until the next
  // move.
  const uint8_t *GetRecordPtr();
  // The value of column FieldNo of the current record (memo and blob
  // columns through their reference). 0 or a negated recorded code.
  [[nodiscard]] TVlmResult GetValue(int FieldNo, TVlmDataValue &Value);

  // ------------------------------------------------ memo and blob reading
  // Starts a transfer of column FieldNo of the current record: its size in
  // bytes (blob: without the two type bytes; wide memo: characters x 2), 0
  // when empty (no transfer), or a negated code (168 for a column that is
  // no memo or blob). BlobType: the blob's type, 0 for memos.
  [[nodiscard]] int32_t InitGetBlob(int FieldNo, int32_t MaxSize, int16_t &BlobType);
  // Copies Size bytes from byte Start of the transfer's data (a wide
  // memo's Start is in characters); the bytes copied (cut at the end), or
  // -19 without a transfer.
  int32_t GetBlobChunk(int32_t Start, int32_t Size, void *Destination);
  void DoneGetBlob();
  // Whole values; MaxLen < 0: all of it. GetBlob keeps the two type bytes
  // in front (MaxLen counts them). 0 or a negated code.
  [[nodiscard]] TVlmResult GetMemo(int FieldNo, std::string &Text, int32_t MaxLen = -1);
  [[nodiscard]] TVlmResult GetBlob(int FieldNo, std::string &Data, int32_t MaxLen = -1);
  [[nodiscard]] TVlmResult GetWideMemo(int FieldNo, std::u16string &Text, int32_t MaxLen = -1);
  // The stored length (bytes; wide memo characters x 2) or a negated code.
  [[nodiscard]] int32_t GetBlobSize(int FieldNo);

  // ------------------------------------------------ writing
  // Results: 0 (Post after an append: the new record number) or a negated
  // recorded engine code.
  //
  // Edit: the edit right (else 160); a pending edit or append is cancelled
  // first; the current record must exist (else 182); its edit lock is
  // tried until it is had or the session's locking timeout has passed, 100
  // ms apart (105 when another accessor or session edits it); the record is
  // read again into the work record.
  [[nodiscard]] int32_t Edit();
  // Append: the insert right (else 34); a pending edit or append is
  // cancelled; an empty work record with its defaults and a new record id
  // at the new-record position (record number 0). Insert is Append: a table
  // keeps no place for a record among the others. AppendDuplicate starts
  // the new record as a copy of the current one (values and memo and blob
  // contents; a new record id).
  [[nodiscard]] int32_t Append();
  [[nodiscard]] int32_t Insert() { return Append(); }
  [[nodiscard]] int32_t AppendDuplicate();
  // Post: writes the work record (edit: 19 when the record has gone; the
  // relation's checks: 30 unique, 167 constraint, 171 capacity and so on),
  // ends the edit lock and browses the posted record. Nothing to post: 0.
  [[nodiscard]] int32_t Post();
  // Cancel: ends the edit lock, or gives back the new record id and
  // returns to where the append started; pending contents are dropped. 0.
  int32_t Cancel();
  // Deletes the current record (an edit of it is cancelled first; while
  // appending, the new record is cancelled); the walk goes on at the
  // record the order gives (see the listener slots). 182 without a current
  // record, 160 without the delete right, 105 when another edits it.
  [[nodiscard]] int32_t DeleteRecord();
  // Column values of the work record (181 when not editing or appending;
  // 157 for a changed record id of a stored record). Memo, blob and wide
  // memo columns take the value (or text) as their pending content; null
  // or an empty text empties them.
  [[nodiscard]] TVlmResult SetValue(int FieldNo, const TVlmDataValue &Value,
                                    const TVlmDataType *DataType = nullptr);
  [[nodiscard]] TVlmResult SetNull(int FieldNo);
  [[nodiscard]] TVlmResult SetAsStringA(int FieldNo, std::string_view S);
  [[nodiscard]] TVlmResult SetAsStringW(int FieldNo, std::u16string_view S);
  // Whole contents (168 / 169 for a column of another type). A blob's
  // content starts with its two type bytes, as GetBlob gives it.
  [[nodiscard]] TVlmResult SetMemo(int FieldNo, std::string Text);
  [[nodiscard]] TVlmResult SetBlob(int FieldNo, std::string Data);
  [[nodiscard]] TVlmResult SetWideMemo(int FieldNo, std::u16string Text);
  // A write transfer: the content of column FieldNo becomes Size bytes
  // (zeros until written; a blob's two type bytes included, a wide memo's
  // characters x 2), filled by SetBlobChunk (Start in bytes; a wide memo's
  // in characters; Size bytes from Source, growing the content when it
  // reaches beyond), ended by DoneSetBlob. 168 for a column that is no
  // memo or blob, 181 when not editing, 19 for a chunk without transfer.
  [[nodiscard]] TVlmResult InitSetBlob(int FieldNo, int32_t Size);
  [[nodiscard]] TVlmResult SetBlobChunk(int32_t Start, int32_t Size, const void *Source);
  void DoneSetBlob();
  // Whether a read or write transfer is running, and which.
  bool BlobTransferActive() const { return FBlobTransferFieldNo > 0; }
  bool BlobTransferWriting() const { return FBlobTransferWriting; }
  // Whether column FieldNo of the work record has pending content.
  bool HasPendingContent(int FieldNo) const;
  // Takes Buffer (RecordSize bytes) as the work record. 181 when not
  // editing.
  [[nodiscard]] TVlmResult SetRecord(const uint8_t *Buffer);
  // The work record while editing or appending, else null.
  uint8_t *WorkRecord() { return FCurrentEditState == esBrowse ? nullptr : FWorkRecBuf.data(); }
  int32_t WorkRecordNo() const { return FWorkRecordNo; }

  // ------------------------------------------------ state
  TVlmRelation &Relation() const { return *FRelation; }
  const std::string &Tag() const { return FTag; }
  std::string FName;
  bool FIsUnidirectional = false;
  int32_t CurrentRecordNo() const { return FCurrentRecordNo; }
  TVlmAccessType AccessType() const { return FCurrentAccessType; }
  uint8_t CurrentIndexNo() const { return FCurrentIndexNo; }
  bool Reverse() const { return FReverse; }
  TVlmEditState EditState() const { return FCurrentEditState; }
  bool RecordWasDeleted() const { return FRecordDeleted; }
  // The current record's key in the current order (kVlmMaxIndexItemSize
  // bytes; zeros before an index order was chosen).
  const uint8_t *CurrentIndexInfo() const;

  // Events to the owner.
  std::function<void(TVlmAccessor &Sender, int32_t DeletedRecordNo, int32_t MovedRecordNo)> FOnRecordDeleted;
  std::function<void()> FOnRelationChanged;
  std::function<void()> FOnRelationEmptied;

  // ------------------------------------------------ IRelationListener
  std::string GetListenerTag() const override { return FTag; }
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override;
  void RecordReplaced(int32_t RecNo) override;
  void RecordsAppended() override;
  void RelationEmptied() override;
  void IndexRemoving(int IndexNo, bool &Permitted) override;
  void IndexRemoved(int IndexNo) override;
  bool IsEditing(int32_t RecNo) override;

private:
  struct TPosition {
    int32_t RecordNo, SequenceNo;
    std::vector<uint8_t> IndexInfo; // the used part only; empty outside an index walk
    bool Deleted;
    bool KeyStale;
  };
  // The bytes of FCurrentIndexInfo an index walk uses: at most the current
  // index's largest item (and its record number); 0 outside an index walk.
  // Saving and stepping copy only these, not the whole item buffer.
  size_t IndexInfoBytes() const;
  TPosition SavePosition() const;
  void RestorePosition(const TPosition &P);
  void SetCurrent(int32_t RecNo);
  // The highest record number (0 when empty): above the record count in
  // relations that number their records by id.
  int32_t LastRecordNo();
  // The record at RecNo, else the nearest after (before) it; -19 none.
  int32_t FirstAtOrAfter(int32_t RecNo);
  int32_t LastAtOrBefore(int32_t RecNo);
  int16_t RawFirst();
  int16_t RawLast();
  int16_t RawNext();
  int16_t RawPrior();
  // The lowest (first) or highest (last) record of the chosen order.
  int16_t RawEnd(bool Low);
  // One raw step up (next) or down (prior) in the chosen order.
  int16_t RawStep(bool Up);
  int16_t RawForward() { return FReverse ? RawPrior() : RawNext(); }
  int16_t RawBackward() { return FReverse ? RawNext() : RawPrior(); }
  int16_t Step(bool Forward);
  // First (Top) or Last: the end of the walk, then the first qualifying
  // record from there.
  int16_t WalkEnd(bool Top);
  // 1 qualifies, 0 not, negative: the filter's error.
  int16_t Qualify();
  // The index walked, or null (the error 95 recorded) when it does not open.
  TVlmIndexFile *CurrentIndex();
  // An index navigation under the read lock: 0 found, -19 none, else the
  // negative failure.
  int16_t IndexStep(int (TVlmIndexFile::*Op)(uint8_t *), uint8_t *Item);
  bool OutsideRange(const uint8_t *Item);
  int32_t UnfilteredCount();
  void UpdateRecBuf();
  void ComputeCurrentKey();
  // Recomputes the current key when the current record was replaced by
  // another user: 0 or the read's negated code.
  int16_t RefreshCurrentKey();
  int32_t BookmarkSlotOfCurrent() const;
  TVlmBlobData *PendingFor(int FieldNo);
  const TVlmBlobData *PendingFor(int FieldNo) const;
  // The pending entry of FieldNo, made when missing.
  TVlmBlobData &Pending(int FieldNo);
  // 181 unless editing or appending; 14 outside the columns.
  TVlmResult CheckWritable(int FieldNo);
  // 168 unless FieldNo is a memo, blob or wide memo column.
  TVlmResult CheckBlockColumn(int FieldNo, int16_t Wanted);
  // Data as the pending content of the memo or blob column FieldNo (Type).
  TVlmResult SetByteContent(int FieldNo, int16_t Type, std::string Data);
  bool EditsCurrentRecord() const;
  void EndEditState();
  int32_t StartAppend(bool Duplicate);
  template <class S> TVlmResult ReadWhole(int FieldNo, S &Out, int32_t MaxLen, size_t Skip, size_t Unit);

  TVlmRelation *FRelation;
  TVlmRelationUse FUse; // released after the destructor unregistered
  std::string FTag;
  TVlmAccessType FCurrentAccessType = tatRecordNo;
  uint8_t FCurrentIndexNo = kVlmNoAccessIndex;
  bool FReverse = false;
  TVlmAccessorFilter FFilter;
  TVlmBookmarkList FBookmarks{1000};
  // kVlmMaxIndexItemSize bytes each once set; read only while set
  std::vector<uint8_t> FRangeLowerBound, FRangeUpperBound;
  size_t FRangeLowerUsed = 0, FRangeUpperUsed = 0; // bytes copied in
  bool FLowerSet = false, FUpperSet = false;
  int32_t FCurrentRecordNo = -1;
  int32_t FCurrentSequenceNo = -1;
  int32_t FBookmarkSlot = -1;
  bool FCurrentRecBufUpdated = false;
  std::vector<uint8_t> FCurrentRecBuf;
  int32_t FWorkRecordNo = -1;
  std::vector<uint8_t> FWorkRecBuf;
  // The record being edited was deleted by someone not held off by the
  // edit lock (a relation without edit locks).
  bool FWorkRecordGone = false;
  // Where an append started, to return to when it is cancelled.
  TPosition FSavedPosition{};
  // Memo and blob data written for the work record, not yet posted.
  std::vector<TVlmBlobData> FPendingBlobs;
  // The data of a read transfer (InitGetBlob .. DoneGetBlob): never taken
  // for written data, dropped when the next read starts.
  TVlmBlobData FReadBlob;
  TVlmEditState FCurrentEditState = esBrowse;
  bool FRecordDeleted = false;
  // kVlmMaxIndexItemSize bytes, cleared when an index order is chosen
  // (empty before); a walk writes only the first IndexInfoBytes()
  std::vector<uint8_t> FCurrentIndexInfo;
  std::vector<uint8_t> FStepIndexInfo; // scratch of an index step, swapped in
  // The current record was replaced since FCurrentIndexInfo was computed.
  bool FCurrentKeyStale = false;
  int16_t FBlobTransferFieldNo = 0;
  bool FBlobTransferWriting = false;
  bool FBlobTransferTransient = false;
  std::vector<TPosition> FPositionStack;
};
