// DatabaseFile: the extracted database file "Tobrask.vlmd" while the program
// runs.
//
// Extraction opens the file without truncating it, takes the exclusive
// sharing lock (the OFD write lock on the reserved sharing byte), and only
// then truncates and writes. Afterwards the handle stays open holding the
// shared lock, which the engine's shared opening of the same file tolerates,
// while a second copy of the program cannot take the exclusive lock and so
// never destroys the first copy's live database. Not thread-safe; owned by
// the main window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TExtractedDatabaseFile {
public:
  TExtractedDatabaseFile() = default;
  ~TExtractedDatabaseFile();
  TExtractedDatabaseFile(const TExtractedDatabaseFile &) = delete;
  TExtractedDatabaseFile &operator=(const TExtractedDatabaseFile &) = delete;

  // Creates or overwrites Path with all of Bytes. False (Error holds the
  // reason) when the file cannot be opened, is held by another program, is
  // not a regular file, or not every byte was written (a disk that is full
  // included); a partly written file of ours is removed again.
  [[nodiscard]] bool Write(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error);

  // Closes the handle and gives up its lock; the file stays. Idempotent.
  void Release();

  bool IsHeld() const { return FFd >= 0; }

private:
  int FFd = -1;
};
