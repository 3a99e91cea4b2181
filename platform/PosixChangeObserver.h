// PosixChangeObserver: the process-wide observer of every change PosixFile
// makes to files and directories (creating, writing, cutting, syncing,
// deleting and renaming files, making and removing directories, syncing a
// directory). Tests install one to record what reaches the disk and to
// refuse every change from a chosen one on: a simulated power loss
// (tests/storage/PowerLossDisk.h). With none installed, as in the product,
// a change costs one atomic load.
//
// Files are named by their descriptor between the open (Done of pckOpen)
// and the close (pckClose); descriptors are reused after a close.
//
// Thread-safety: the observer is called on the thread that makes the
// change, from any number of threads at once; it guards its own state.
// Installing or removing it while changes are being made is not supported.
#pragma once

#include <cstdint>
#include <string>

enum class TPosixChangeKind : uint8_t {
  pckOpen,      // a file opened (Create: made when missing, cut to 0 bytes)
  pckClose,     // its descriptor closed (Done only)
  pckWrite,     // Count bytes of Data at Pos
  pckTruncate,  // the file cut or extended to Pos bytes
  pckSync,      // the file's bytes and length made durable
  pckCreateNew, // an empty file made at Path where nothing was
  pckDelete,    // the name Path removed
  pckRename,    // Path renamed to NewPath
  pckCreateDir, // directory Path made
  pckRemoveDir, // directory Path removed
  pckSyncDir,   // the names in directory Path made durable
};

struct TPosixChange {
  TPosixChangeKind Kind;
  int Fd = -1;                          // the open file (open, close, write, truncate, sync)
  const std::string *Path = nullptr;    // pckOpen and the name operations
  const std::string *NewPath = nullptr; // pckRename
  bool Create = false;                  // pckOpen
  int64_t Pos = 0;                      // pckWrite: offset; pckTruncate: size
  const void *Data = nullptr;           // pckWrite
  int64_t Count = 0;                    // pckWrite: bytes (Done: bytes written)
};

class IPosixChangeObserver {
public:
  virtual ~IPosixChangeObserver() = default;
  // Before a change (not asked for pckClose, nor for a pckOpen without
  // Create, which changes nothing): false refuses it, and the operation
  // fails with an input/output error (31). Fd is -1 for pckOpen.
  virtual bool Allow(const TPosixChange &Change) = 0;
  // After a change that succeeded (pckWrite: Count is what was written).
  virtual void Done(const TPosixChange &Change) = 0;
};

// Installs Observer (null removes it). The caller keeps it alive while
// installed.
void PosixSetChangeObserver(IPosixChangeObserver *Observer);
// Asks the installed observer about Change: true when none is installed or
// it allows the change; false with the last error set to 31 otherwise.
bool PosixAllowChange(const TPosixChange &Change);
// Tells the installed observer that Change was made.
void PosixChangeDone(const TPosixChange &Change);
