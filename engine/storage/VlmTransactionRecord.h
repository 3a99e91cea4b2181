// VlmTransactionRecord: the commit record of a transaction that changed
// more than one table. Each table keeps its own redo log (VlmLocks.h), an
// undo journal; on its own it makes one table's commit atomic (the log's
// erasure is the commit). Across tables the erasures cannot happen at once,
// so the committing session first writes one record naming every log of the
// transaction, and a log that a complete record names is a committed log:
// recovery erases it (the table's files already hold the transaction)
// instead of undoing it.
//
// Bytes it owns: the transaction record files (".vlmx"), one per committing
// transaction, in the directory of the redo logs they name, written once in
// one piece and made durable before the first log is erased, then deleted
// after the last one. All integers little-endian.
//   0   4  magic 0x58544D56 (bytes 56 4D 54 58)
//   4   4  version 1
//   8   4  entry count N, 1..kVlmMaxRecordEntries
//   12  4  CRC-32 (lxMemory.h) of the entries, every flag byte taken as 0
//   16  ..  N entries, packed:
//       0  1  flag: 0 the log is committed and not yet resolved; 1 resolved
//       1  2  n, the length of the name, 1..kVlmMaxLogNameLength
//       3  n  the redo log's file name without directory, 8-bit
// A file whose length is not exactly that of its entries, or whose magic,
// version, count or CRC differ, is no commit (its writer died while writing
// it, before any log was erased): it is ignored and, by a session that holds
// the write lock of a table it names, deleted. Engine versions that do not
// know these files never open them.
//
// Protocol (the functions named perform the steps):
//  1. the committing session holds the write lock of every table and has
//     written every table's files; Write makes the record and syncs it;
//  2. it erases every log, then Remove deletes the record;
//  3. a session recovering table T (under T's write lock) asks
//     IsCommitted(T's log): when a complete record names it unresolved, the
//     log is erased, and then Resolve sets the entry's flag (a single byte:
//     it cannot be torn) and deletes records whose entries are all resolved;
//  4. before a new log of T is made (under T's write lock, T's old log gone),
//     Resolve marks every entry naming T resolved: a record left by a crash
//     between steps 2 and 3 can then never claim the new log.
// Only the holder of T's write lock changes T's entries, so no two sessions
// write the same byte, and a live committer's record is never touched by
// anybody else (it holds every named table's write lock until step 2 ends).
//
// Thread-safety: the functions keep no state; callers serialise per table
// through the table's write lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/lxFileSystem.h"

constexpr uint32_t kVlmTransactionRecordMagic = 0x58544D56u;
constexpr int32_t kVlmTransactionRecordVersion = 1;
constexpr int32_t kVlmMaxRecordEntries = 1000;
constexpr int32_t kVlmMaxLogNameLength = 259;
// The extension of transaction record files.
inline constexpr const char *kVlmTransactionRecordExt = ".vlmx";

class TVlmTransactionRecord {
public:
  // Writes a new record in Directory (ending with the file system's
  // delimiter, or empty for the base directory) naming LogNames (file names
  // without directory) and makes it durable. RecordName receives its path.
  // 0, or -3 (the record could not be written; none is left behind).
  [[nodiscard]] static int16_t Write(TLxFileSystem &FileSystem, const std::string &Directory,
                                     const std::vector<std::string> &LogNames, std::string &RecordName);
  // Deletes a record written by Write (best effort).
  static void Remove(TLxFileSystem &FileSystem, const std::string &RecordName);
  // Whether a complete record in Directory names LogName unresolved.
  static bool IsCommitted(TLxFileSystem &FileSystem, const std::string &Directory,
                          const std::string &LogName);
  // Marks every entry naming LogName resolved and deletes the records of
  // Directory that then have no unresolved entry; a record that is no
  // commit and names LogName is deleted too. The caller holds the write
  // lock of LogName's table. Failures are ignored (the next call repeats).
  static void Resolve(TLxFileSystem &FileSystem, const std::string &Directory, const std::string &LogName);
};
