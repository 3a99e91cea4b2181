// VlmAlterJournal: the file that lets a restructuring (ALTER TABLE) stopped
// at any point be settled by the next session: "NAME.vlmx" beside the
// table's data file (in the database's folder, or inside a single-file
// database), present only while a restructuring of table NAME runs.
//
// Bytes: text. Byte 0 is the phase letter, byte 1 a line break, then the
// scratch table's path without extension, a line break, the backup path of
// the old table without extension, a line break. The phase is rewritten in
// place (a one-byte write); the names are written once.
//   'c'  the new table is being made and filled under the scratch name;
//   'o'  the old table's files are being renamed to the backup name;
//   'n'  the new table's files are being renamed to the table's name;
//   'd'  the new table stands under the name; the old files are deleted.
// The restructuring holds the file open without sharing; a file that can be
// opened that way belongs to a dead one and is settled: in phases c, o and
// n the restructuring is undone (the old table's files get their names
// back, the new table's files are deleted), in phase d it is completed (the
// backup's files are deleted). Files named "NAME!rel_..." (relation tables)
// are never moved by the settling. The file is deleted last.
//
// Used on the catalog's session thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TLxFileSystem;

class TVlmAlterJournal {
public:
  // The journal of the table whose data file is DataFileName (with its
  // directory), on Fs.
  TVlmAlterJournal(TLxFileSystem &Fs, const std::string &DataFileName);
  ~TVlmAlterJournal();
  TVlmAlterJournal(const TVlmAlterJournal &) = delete;
  TVlmAlterJournal &operator=(const TVlmAlterJournal &) = delete;

  static std::string JournalName(const std::string &DataFileName);

  // Writes the journal naming ScratchBase and BackupBase (paths without
  // extension), phase 'c', made durable when Sync; a journal of a dead
  // restructuring is settled first. False when it cannot be written.
  [[nodiscard]] bool Begin(const std::string &ScratchBase, const std::string &BackupBase, bool Sync);
  // Records Phase ('o', 'n', 'd'); false when it cannot be written.
  [[nodiscard]] bool SetPhase(char Phase);
  // Closes and deletes the journal (the restructuring ended either way).
  void Finish();

  // Called with the scratch and the backup table's names (without
  // directory) of a settled journal, so the catalog can forget them (a
  // managed database's list, the files sessions kept for them elsewhere).
  using TForget = std::function<void(const std::string &Scratch, const std::string &Backup)>;
  // Settles the journal at JournalPath when no one holds it. True when a
  // journal was settled.
  static bool Settle(TLxFileSystem &Fs, const std::string &JournalPath, const TForget &Forget);
  // Settles every journal in directory Dir ("" for the file system's own).
  static void SettleAll(TLxFileSystem &Fs, const std::string &Dir, const TForget &Forget);

private:
  TLxFileSystem &FFs;
  std::string FPath;
  int32_t FHandle = -1;
  bool FSync = false;
};
