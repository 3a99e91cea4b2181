// VlmTableHandles: the process-wide table of local table handles (1..255)
// and the flat table-handle functions the dataset layer walks and reads
// tables through. Each handle owns a cursor: its session, the relation
// index it holds as a catalog user, its name and an accessor of its own.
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

#include <cstdint>
#include <string>

#include "engine/session/VlmFlatInterface.h"

class TVlmAccessor;

constexpr int16_t kVlmMaxTableHandles = 255;

enum : int16_t {
  vrcUnknownColumn = -10,
  vrcRecordDoesNotExist = -11,
  vrcBufferTooSmall = -103,
  vrcTableReadError = -201,
};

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
// Destination and ends the transfer: the bytes copied, -11 without one.
int32_t VlmTablePerformGetBlob(int16_t TblHdl, void *Destination, int32_t Size);
// -1, 0 or 1 as the record numbers Bookmark1 and Bookmark2 compare.
int16_t VlmTableCompareBookmarks(int16_t TblHdl, int32_t Bookmark1, int32_t Bookmark2);

// The accessor of a handle (for the query and dataset layers), or null.
TVlmAccessor *VlmTableAccessor(int16_t TblHdl);
// Deletes every handle of session SessHdl (the close hook does this).
void VlmDeleteSessionTableHandles(int16_t SessHdl);
