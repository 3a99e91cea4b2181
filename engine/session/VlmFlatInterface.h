// VlmFlatInterface: the flat handle interface's session layer (creating,
// opening and ending sessions, reporting their last error, ending the
// engine) and VlmFlatGuard, which turns exceptions into result codes.
// Together with the table-handle functions (VlmTableHandles.h) and the
// statement functions (VlmStatementHandles.h) it is the one door through
// which the application, the components and the tools reach the engine.
//
// Session handles are 1..100. The sessions themselves live in one registry
// (TSessionList, VlmSession.h); every flat function resolves its handle
// there once and runs its body through the same exception guard.
//
// Threads:
// - From any thread: VlmCreateSession (the new handle is unique), and
//   checking a handle: any call with a handle of no live session answers
//   -105 (-104 / -101 for statement and table handles) without touching
//   anything. The registry, the statement list and the table-handle table
//   each have their own mutex, held only while a handle is found, taken or
//   freed.
// - Per session: every VlmSess... call, and every VlmTable... and
//   VlmStmt... call on a handle of that session, works on the session's
//   catalog, relations and last error without a lock of its own. The
//   caller serializes them: one thread at a time per session; different
//   sessions may run on different threads at once. Ending a session
//   (VlmSessCloseDb, VlmSessDelete) must not overlap any other call on it;
//   a second VlmSessDelete of a session being ended answers -105.
// - VlmShutdownEngine: once, at process end, when no other thread calls
//   into the engine.
// - Background threads, started and stopped by the engine itself: each open
//   catalog runs an unlock thread that every 5 ms, under the catalog's
//   relation-list lock, lets its base tables give back idle physical locks
//   (it touches only those locks; removing a relation waits for it); each
//   open container runs a writer thread that every 50 ms, when it can take
//   the container's lock at once, gives up its idle inter-process locks
//   (writing back the modified tiles before a write lock goes). Neither
//   calls back into the flat interface; a writer thread's error is raised to
//   the next caller of the container or at its close, an unlock thread's
//   failure is tried again on the next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/VlmServices.h"

constexpr int16_t kVlmMaxSessions = 100;

// The services of a live session, or null. For the engine's own layers;
// clients read and clear the last error through the functions below.
TVlmServices *VlmFindSession(int16_t SessHdl);

// (Reason, Message) := (-LastErrorCode, LastErrorMsg) of the session.
// 0, or -105 for a handle that names no open session.
int16_t VlmSessGetLastError(int16_t SessHdl, int16_t &Reason, std::string &Message);
// (Line, Pos) := the recorded error line and position. 0 or -105.
int16_t VlmSessGetLastErrorPos(int16_t SessHdl, std::string &Line, int32_t &Pos);
// Forgets the session's last error (code 0, no message). 0 or -105.
int16_t VlmSessClearLastError(int16_t SessHdl);

// The 1-based (row, column) of the last error of a statement. The statement
// layer installs the provider; without one, or for an unknown handle, -104.
using TVlmStmtErrorPosProvider = std::function<int16_t(int16_t StmtHdl, int32_t &Row, int32_t &Col)>;
void VlmSetStmtErrorPosProvider(TVlmStmtErrorPosProvider Provider);
int16_t VlmStmtGetErrorPos(int16_t StmtHdl, int32_t &Row, int32_t &Col);

// Runs Body for session SessHdl under the flat guard of VlmGuard.h: an
// EVlmEngine is recorded once and gives -100; any other exception records
// code 123 with its message and gives -102. An unknown session gives -105.
int16_t VlmFlatGuard(int16_t SessHdl, const std::function<int16_t(TVlmServices &)> &Body);
// The same for a session already found: Services records what Body raises.
int16_t VlmFlatGuard(TVlmServices &Services, const std::function<int16_t()> &Body);

// ============================================================ session layer
//
// The session functions of the flat interface. Every function first finds
// its local session; an unknown handle gives -105. Results: 0 or a positive
// value on success, a negative flat result code on failure, the detail in
// the session's last error (VlmSessGetLastError).

// The network parameters, laid out as passed by address (little-endian,
// UTF-16 texts terminated by a zero character), 1628 bytes.
struct TVlmNetParams {
  char16_t NetDirs[256];      // 0
  char16_t PrivateDir[256];   // 512
  uint32_t StationNo;         // 1024
  char16_t StationName[41];   // 1028
  char16_t ReadOnlyDirs[257]; // 1110
  int32_t ServerTimeout;      // 1624, milliseconds
};
static_assert(sizeof(TVlmNetParams) == 1628);

struct TVlmDatabaseInfo {
  int16_t ManagementLevel;
  int16_t EncryptionMethod;
};
static_assert(sizeof(TVlmDatabaseInfo) == 4);

// Asked for a table's key when an open fails for a wrong key: SessHdl,
// TableName, Key (out, at most 256 characters). Non-zero: give up.
using TVlmPasswordCallback =
    std::function<int(int16_t SessHdl, const std::string &TableName, std::string &Key)>;

// A local session for Location (UTF-16): its handle 1..100; -53 when 100
// sessions exist; -107 for a remote location (one containing "@"), which
// this engine does not reach.
int16_t VlmCreateSession(const std::u16string &Location);
// Params := "AUTO", empty private directory, a random station number in
// 0..2147483646, "Undefined", no read-only directories, 20000 ms. 0 / -105.
int16_t VlmSessGetDefaultNetParams(int16_t SessHdl, TVlmNetParams &Params);
// Takes the station number (also the connection id), station name,
// read-only and network directories and the private directory, which is
// created when missing (failure ignored). Texts are read up to their zero
// or the end of their field. 0 / -105.
int16_t VlmSessSetNetParams(int16_t SessHdl, const TVlmNetParams &Params);
int16_t VlmSessSetPasswordCallback(int16_t SessHdl, TVlmPasswordCallback Callback);
// Index page size and blob block size of new tables; the database must be
// open (-105 otherwise, nothing set).
int16_t VlmSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize);
// Flags: 1 read-only, 2 exclusive, 4 deep flush, 8 shared read-only. 0;
// -58 database not found (engine error 37 recorded); -53 any other failure
// (its engine error recorded: 191 relative directory, 130 container open in
// this process and exclusive asked, 123 a container that cannot be
// opened). UserName is not used by a local session.
int16_t VlmSessOpenDb(int16_t SessHdl, const std::string &Location, const std::string &UserName,
                      const std::string &Key, int32_t CacheSize, uint32_t Flags);
int16_t VlmSessGetDbInfo(int16_t SessHdl, TVlmDatabaseInfo &Info);
int16_t VlmSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool Unused, bool AutoCreateIndexes,
                           int32_t LockingTimeout);
int16_t VlmSessSetLogLevel(int16_t SessHdl, int32_t Level);
// 1 single-file database, 0 directory database; -105 unless open.
int16_t VlmSessIsSingleFile(int16_t SessHdl);
// Opens table file TableName into the catalog: its relation handle; -2 no
// free relation index, -12 wrong key, -1 any other failure (the engine
// error recorded), -102 an exception. Flag 0x100 asks for an exclusive
// table, refused with engine error 117 inside a single-file container.
// Flags are the table rights (1 append, 2 edit, 4 delete, 8 index, ...).
int32_t VlmSessOpenTable(int16_t SessHdl, const std::string &TableName, const std::string &Key,
                         uint16_t Flags, bool OpenRelated, bool Force);
// Handle of the open relation named Name; 0 when none; -105.
int32_t VlmSessFindRltnHdl(int16_t SessHdl, const std::string &Name);
// Closes the relation of handle RltnHdl in its session when not in use:
// 0; -17 for a handle of no relation of this session; -175 in use.
int16_t VlmSessCloseRelation(int16_t SessHdl, int32_t RltnHdl);
// Closes every relation of the session that is not in use: their number.
int16_t VlmSessCloseUnneededTables(int16_t SessHdl);
// Closes the session's database. 0 / -105; -100 when a table or the
// database's files could not be written out (the error recorded; the
// database is closed all the same).
int16_t VlmSessCloseDb(int16_t SessHdl);
// Closes the database and deletes the session; its handle becomes free.
// 0; -105 for a handle of no session (also one being ended by another
// thread); -102 when ending it raised (the handle is free all the same).
int16_t VlmSessDelete(int16_t SessHdl);

// Ends the engine's process-wide state: deletes every session (closing
// their databases, statements and table handles and stopping their
// threads) and frees the page manager. Call once at process end, before
// static destruction; the engine may be used again afterwards (a new page
// manager is made on first use). 0; -102 when something raised on the way
// (everything is ended all the same).
int16_t VlmShutdownEngine();

// ============================================================ creation and transactions
//
// Creating databases and tables, deleting and renaming tables, and the
// session's transactions. Every function takes a session handle (-105 when
// it names no local session); the engine error behind a failure stays the
// session's last error.

// The records VlmSessCreateTable takes, laid out as passed by address
// (little-endian; UTF-16 texts terminated by a zero character or ending
// with their field).
//
// Table information, 1108 bytes:
//   0     520  Name            the table: a bare name (in the database) or
//                              a path; without extension ".vlmt" (level 6)
//                              or ".dat" is added
//   520   128  Collation       of the text columns; empty: the built-in one
//   648   2    Level           1..6 (anything else: 6)
//   650   2    EncryptionMethod an ordinal of TVlmEncryptionMethod
//                              (0: the database's method and key)
//   652   82   Key             the table's key (40 characters)
//   734   2    RelFieldsMode   an ordinal of TRelFieldsMode
//   736   4    Capacity        expected number of rows (0: 10,000,000)
//   740   368  (reserved, zero)
struct TVlmTableInfo {
  char16_t Name[260];
  char16_t Collation[64];
  int16_t Level;
  int16_t EncryptionMethod;
  char16_t Key[41];
  int16_t RelFieldsMode;
  int32_t Capacity;
  uint8_t Reserved[368];
};
static_assert(sizeof(TVlmTableInfo) == 1108);

// One column, 1116 bytes (the arguments of TVlmColumnSpec):
//   0     82   Name            40 characters
//   82    2    ColumnType      the column type code (0..21)
//   84    4    Size            maximum length, scale, precision or start
//                              value, by type
//   88    4    Options         column option bits (0x20 nullable, ...)
//   92    512  Specification   collation, Enum names, index expression of a
//                              RecordId column, or the linked table
//   604   512  RangeOrFormula  a default value (option 0x02) or a formula
struct TVlmColumnSpecRec {
  char16_t Name[41];
  int16_t ColumnType;
  int32_t Size;
  uint32_t Options;
  char16_t Specification[256];
  char16_t RangeOrFormula[256];
};
static_assert(sizeof(TVlmColumnSpecRec) == 1116);

// Kinds of a key specification.
enum TVlmKeyKind : uint8_t { tkkUnique = 0, tkkPrimary = 1, tkkForeign = 2, tkkIndex = 3, tkkCheck = 4 };

// One key, foreign key, index or check, 3166 bytes:
//   0     82   Name            40 characters; empty: named by the engine
//                              (checks "Check"n, foreign keys "FK"n)
//   82    1    Kind            TVlmKeyKind
//   83    1    UpdateAction    foreign keys: TVlmReferentialAction
//   84    1    DeleteAction    foreign keys: TVlmReferentialAction
//   85    1    Unique          indexes: 1 unique
//   86    2048 Text            key and foreign-key columns ("," or ";"
//                              between names), the index expression, or
//                              the check condition
//   2134  520  ParentTable     foreign keys
//   2654  512  ParentColumns   foreign keys
struct TVlmKeySpecRec {
  char16_t Name[41];
  uint8_t Kind;
  uint8_t UpdateAction;
  uint8_t DeleteAction;
  uint8_t Unique;
  char16_t Text[1024];
  char16_t ParentTable[260];
  char16_t ParentColumns[256];
};
static_assert(sizeof(TVlmKeySpecRec) == 3166);

// Creates a database (no database may be open in the session: an attempt
// raises inside and gives -102 with the message "Session must not be open
// to create a new database."). DatabaseType dbtSingleFile or
// dbtDbDirectory; ManagementLevel an ordinal of TVlmManagementLevel. 0;
// -54 for any failure (the file or directory exists, a directory cannot be
// made, the system tables cannot be created).
int16_t VlmSessCreateDatabase(int16_t SessHdl, uint8_t DatabaseType, const std::string &Location,
                              int16_t ManagementLevel, int16_t EncryptionMethod, const std::string &Key);
// Creates a table in the open database and leaves it closed. 0; -105 no
// open database; -14 the table could not be created (the engine error
// recorded).
int16_t VlmSessCreateTable(int16_t SessHdl, const TVlmTableInfo &Info, const TVlmColumnSpecRec *Columns,
                           int32_t ColumnCount, const TVlmKeySpecRec *Keys, int32_t KeyCount);
// Deletes a table with its files (closed first when open). 0; -51.
int16_t VlmSessDeleteTable(int16_t SessHdl, const std::string &TableName);
// Renames a table with its files. 0; -100 (the engine error recorded).
int16_t VlmSessRenameTable(int16_t SessHdl, const std::string &TableName, const std::string &NewName);
// Begin, commit, roll back: 0; -63 (183 a transaction runs already, 170
// locks held at the end, or the failure of committing or undoing).
int16_t VlmSessBeginTransaction(int16_t SessHdl);
int16_t VlmSessEndTransaction(int16_t SessHdl);
int16_t VlmSessCancelTransaction(int16_t SessHdl);
// The session's isolation level (0: no transaction running).
int16_t VlmSessGetTransactionState(int16_t SessHdl);
// How far the session's commits are made durable before they are
// acknowledged: Mode tsmFull (0, the default: on the disk in order, so that
// a commit survives a power loss) or tsmNormal (1: handed to the operating
// system without syncs, so that it survives the death of the process but
// not a power loss). Any time, also before a database is opened; it holds
// for the session's next commits. 0; -105 for a handle of no session; -15
// for any other Mode (nothing set).
int16_t VlmSessSetSyncMode(int16_t SessHdl, uint8_t Mode);
// The session's sync mode (0 full, 1 normal); -105.
int16_t VlmSessGetSyncMode(int16_t SessHdl);
