// VlmTableHandles: the process-wide table of local table handles (1..255)
// and the flat table-handle functions the dataset layer walks and reads
// tables through. Each handle owns a cursor (TVlmCursor) and holds its
// relation as a catalog user while it lives.
//
// Results: >= 0 success; -101 for a handle whose slot is empty (also any
// handle outside 1..255: remote handles are not reached by this engine);
// the other codes are given per function. Engine errors raised on the way
// are recorded as the session's last error (VlmSessGetLastError) and give
// -100.
//
// When a session's database closes, the handles of that session are
// deleted first (a session close hook).
//
// Thread-safety: the slot table is guarded by its own mutex; a handle is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/VlmDateTime.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmFlatInterface.h"

class TVlmAccessor;

constexpr int16_t kVlmMaxTableHandles = 255;

// The description of one column as the flat interface hands it out,
// 4612 bytes, little-endian; texts UTF-16, zero-terminated inside their
// field (a text that fills its field has no terminator).
struct TVlmFieldSpec {
  int16_t No;                   // 0: column number, from 1
  char16_t Name[41];            // 2
  uint8_t Options;              // 84: 1 calculated, 8 null byte, 0x20 may be null, 0x40 required
  uint8_t Reserved1;            // 85
  char16_t RangeOrFormula[256]; // 86
  char16_t SelectOrLink[2001];  // 598
  int16_t FldType;              // 4600: column type code
  int16_t Reserved2;            // 4602
  int32_t Param;                // 4604: size or precision
  int16_t InternalPosition;     // 4608: offset inside the record
  int16_t InternalSize;         // 4610: bytes inside the record
};
static_assert(sizeof(TVlmFieldSpec) == 4612);
static_assert(offsetof(TVlmFieldSpec, RangeOrFormula) == 86);
static_assert(offsetof(TVlmFieldSpec, SelectOrLink) == 598);
static_assert(offsetof(TVlmFieldSpec, FldType) == 4600);
static_assert(offsetof(TVlmFieldSpec, Param) == 4604);
static_assert(offsetof(TVlmFieldSpec, InternalSize) == 4610);

// A new handle on the open relation RltnHdl of a local session: the handle
// 1..255; -17 when RltnHdl names no open relation, -2 when every slot is
// taken.
int16_t VlmTableCreate(int32_t RltnHdl, const std::string &Name);
// Closes the handle's cursor and empties its slot; the session's unneeded
// temporary relations are closed. 0 / -101.
int16_t VlmTableDelete(int16_t TblHdl);

// Column count; a column's type code (FieldNo 1..count, else -10); the
// relation's table level; the relation handle.
int16_t VlmTableGetNumFields(int16_t TblHdl);
int16_t VlmTableGetDataType(int16_t TblHdl, int16_t FieldNo);
int16_t VlmTableGetRltnVersion(int16_t TblHdl);
int32_t VlmTableGetRltnHdl(int16_t TblHdl);
// The relation's record size.
int32_t VlmTableGetRecSize(int16_t TblHdl);

// Copies the current record (at most Size bytes; Size below the record size
// is -10 and copies nothing). 0 / -100 with the read's error recorded.
int16_t VlmTableGetRecord(int16_t TblHdl, void *Buffer, int32_t Size);
// MoveBy, First, Last: -11 at the end of the walk, -201 for any other
// failure; First and Last answer 1 on success, MoveBy 0.
int16_t VlmTableMoveBy(int16_t TblHdl, int32_t Delta);
int16_t VlmTableFirst(int16_t TblHdl);
int16_t VlmTableLast(int16_t TblHdl);
// Makes RecNo current: the record number reached, or -11.
int32_t VlmTableSetRecNo(int16_t TblHdl, int32_t RecNo);
// The walk's record count (-1 unknown), the current record number, the
// current sequence number.
int32_t VlmTableGetRowCount(int16_t TblHdl);
int32_t VlmTableGetRecNo(int16_t TblHdl);
int32_t VlmTableGetSeqNo(int16_t TblHdl);

// Starts reading memo or blob column FieldNo of the current record: its size
// in bytes (see TVlmAccessor::InitGetBlob), BlobType its type; -10 for a
// field number outside the columns, -100 for a failure (recorded).
int32_t VlmTableInitGetBlob(int16_t TblHdl, int16_t FieldNo, int32_t MaxSize, int16_t &BlobType);
// Copies up to Size bytes of the started transfer from its start into
// Destination and ends the transfer: the bytes copied, -11 without one,
// -19 (the transfer ended) for a null Destination with a positive Size.
int32_t VlmTablePerformGetBlob(int16_t TblHdl, void *Destination, int32_t Size);
// -1, 0 or 1 as the record numbers Bookmark1 and Bookmark2 compare.
int16_t VlmTableCompareBookmarks(int16_t TblHdl, int32_t Bookmark1, int32_t Bookmark2);

// Fills Spec for column FieldNo: 0; -10 outside 1..column count.
int16_t VlmTableGetFieldSpec(int16_t TblHdl, int16_t FieldNo, TVlmFieldSpec &Spec);
// 1 when the handle may change its relation (append, edit or delete
// right), 0 when not.
int16_t VlmTableCanModify(int16_t TblHdl);
// 1 when sequence numbers of the walk can be computed, else 0.
int16_t VlmTableIsSequenced(int16_t TblHdl);
// Makes the n-th record of the walk current: n, or -11.
int32_t VlmTableSetSeqNo(int16_t TblHdl, int32_t SeqNo);
// Takes over changes of other sessions (CheckNet) and re-reads: 1 when the
// walk was recomputed, 0 when nothing had changed.
int16_t VlmTableRefresh(int16_t TblHdl, bool CheckNet);
// The SQL filter condition of the handle (Mode: see TVlmCursor::
// SetUserSqlFilter; Background prepares it for VlmTableActivateFilter).
// 0, -44 for a condition that cannot be built (its error recorded).
int16_t VlmTableSetSQLFilter(int16_t TblHdl, const std::string &Filter, int32_t Mode, bool Background);
// Activate: the prepared filter restricts the walk. Deactivate: the walk is
// unfiltered again and the filter prepared, ready to be activated again.
int16_t VlmTableActivateFilter(int16_t TblHdl, bool Activate);
// Called when a record of the handle's relation is deleted (null: none).
int16_t VlmTableSetChangeCallback(int16_t TblHdl, TVlmTableCallback Callback);
// The sort order of the walk by index name ("" record numbers) or by sort
// text; see TVlmCursor::SetIndex and SetSortOrder.
int16_t VlmTableSetIndex(int16_t TblHdl, const std::string &IndexName, bool Reverse);
int16_t VlmTableSetSortOrder(int16_t TblHdl, const std::string &SortOrder);
// Marks: add (-100 for a record number outside the relation, engine
// error 19 recorded), remove, test (1 / 0), count, copy into Buffer (at most
// Capacity numbers: the number written), clear, and go to the next marked
// record (see TVlmCursor::GotoMark).
int16_t VlmTableAddMark(int16_t TblHdl, int32_t RecNo);
int16_t VlmTableRemoveMark(int16_t TblHdl, int32_t RecNo);
int16_t VlmTableIsMarked(int16_t TblHdl, int32_t RecNo);
int32_t VlmTableCountMarks(int16_t TblHdl);
int32_t VlmTableGetMarks(int16_t TblHdl, int32_t *Buffer, int32_t Capacity);
int16_t VlmTableClearMarks(int16_t TblHdl);
int16_t VlmTableGotoMark(int16_t TblHdl, int32_t Delta, bool Restart);
// Orders the marks by a sort text: 0, or -100 with the error recorded.
int16_t VlmTableSortMarks(int16_t TblHdl, const std::string &SortOrder);
// Looks for the first record that satisfies the SQL condition Filter and
// that the walk accepts; Mode & 15 == 5 makes it current (see
// TVlmCursor::Locate). 1 found, 0 none, -44 with the error recorded.
int16_t VlmTableLocate(int16_t TblHdl, const std::string &Filter, int32_t Mode);

// ------------------------------------------------ writing
// The flat codes of writing: -57 an operation that needs the edit or append
// state, -25 a record that cannot be written, -31 a record that cannot be
// had for editing, -20 one that cannot be deleted, -30 a handle whose
// relation may not be changed, -10 a column number outside the columns or
// of the wrong kind, -55 / -56 a blob transfer already running / missing,
// -100 any other engine error. The engine error behind every failure stays
// recorded as the session's last error (VlmSessGetLastError): 30 for a
// duplicate unique key, 167 a violated check, 105 a record edited by
// another, 160 / 34 a missing right.
//
// Edit the current record; Append (Insert: the same — a table keeps no
// place for a new record among the others) a new one at the new-record
// position; AppendDuplicate a copy of the current record.
int16_t VlmTableEdit(int16_t TblHdl);
int16_t VlmTableAppend(int16_t TblHdl);
int16_t VlmTableInsert(int16_t TblHdl);
int16_t VlmTableAppendDuplicate(int16_t TblHdl);
// Append, the new record linked to the current record of the handle
// PrimaryHdl (see TVlmCursor::AppendLinked).
int16_t VlmTableAppendLinked(int16_t TblHdl, int16_t PrimaryHdl);
// Post writes the record being appended or edited (-57 when there is
// none); Cancel drops it (0 also when there is none).
int16_t VlmTablePost(int16_t TblHdl);
int16_t VlmTableCancel(int16_t TblHdl);
// Deletes the current record (the handle itself stays: VlmTableDelete ends
// a handle).
int16_t VlmTableDeleteRecord(int16_t TblHdl);
// 0 browsing, 1 appending, 2 editing.
int16_t VlmTableGetEditState(int16_t TblHdl);
// The work record from a client's image of Size bytes (-103 when smaller
// than the record).
int16_t VlmTableSetRecord(int16_t TblHdl, const void *Buffer, int32_t Size);
// Column values of the work record by type: text (the column type's text
// form; memo and blob columns take it as their content), whole numbers,
// floating-point numbers, truth values, time stamps, null.
int16_t VlmTablePutFieldAsString(int16_t TblHdl, int16_t FieldNo, const std::u16string &Text);
int16_t VlmTablePutFieldAsInteger(int16_t TblHdl, int16_t FieldNo, int64_t Value);
int16_t VlmTablePutFieldAsFloat(int16_t TblHdl, int16_t FieldNo, double Value);
int16_t VlmTablePutFieldAsBoolean(int16_t TblHdl, int16_t FieldNo, bool Value);
int16_t VlmTablePutFieldAsTimeStamp(int16_t TblHdl, int16_t FieldNo, TVlmTimeStamp Value);
int16_t VlmTablePutFieldNull(int16_t TblHdl, int16_t FieldNo);
// The column named FieldName (exact name; -10 when none) of the work
// record from its text form.
int16_t VlmTableSetFieldAsString(int16_t TblHdl, const std::string &FieldName, const std::u16string &Text);
// Memo and blob writing: a transfer of Size bytes (a blob's two type bytes
// first, a wide memo's UTF-16 text), filled by chunks (Start in bytes; a
// wide memo's in characters), ended by done; SetBlob does all three (Size
// 0 empties the content).
int16_t VlmTableInitSetBlob(int16_t TblHdl, int16_t FieldNo, int32_t Size);
int16_t VlmTableSetBlobChunk(int16_t TblHdl, int32_t Start, int32_t Size, const void *Source);
int16_t VlmTableDoneSetBlob(int16_t TblHdl);
int16_t VlmTableSetBlob(int16_t TblHdl, int16_t FieldNo, const void *Source, int32_t Size);
// Deletes the marked records (see TVlmCursor::DeleteMarkedRecords); -19
// for a relation without record count, -31 when it cannot be locked.
int16_t VlmTableDeleteMarkedRecords(int16_t TblHdl, const std::function<int(int64_t, int64_t)> &ProgressFunc);

// The accessor of a handle (for the query and dataset layers), or null.
// A client that changes the accessor's order directly bypasses the cursor:
// prefer VlmTableCursor()->SetIndexNo.
TVlmAccessor *VlmTableAccessor(int16_t TblHdl);
// The cursor of a handle, or null.
TVlmCursor *VlmTableCursor(int16_t TblHdl);
// Deletes every handle of session SessHdl (the close hook does this).
void VlmDeleteSessionTableHandles(int16_t SessHdl);
