// PowerLossDisk: a disk that loses its power. TPowerLossDisk watches every
// change the engine makes to the files and directories below one root
// directory (through the platform's change observer, PosixChangeObserver.h:
// so the operating-system file system, the single-file container and its
// journal are all seen): writes, size changes, creates, deletes, renames,
// file syncs and directory syncs. It keeps a model of the disk beside the
// real files:
//   - per file, the bytes as the last sync of the file left them (durable)
//     and every write and size change since (pending);
//   - the names below the root as the last sync of their directory left
//     them (durable) and every create, delete and rename since (pending).
// At a chosen crash point (the Nth change below the root) the power fails:
// that change and every later one are refused (the operation fails with an
// input/output error, as a dead disk would answer), so nothing that comes
// after reaches the model. WriteImage then produces, in a new directory,
// the disk as the power loss left it: what was synced stays; of what was
// not synced, nothing stays (plAllLost), everything stays (plAllKept: the
// process died, the machine did not), or a seeded random subset stays
// (plRandom): each pending write sector by sector (512-byte sectors of the
// file, so writes tear at sector boundaries), each size change, and each
// name change whole, in their order. The test then opens the database in
// that directory and checks what recovery made of it.
//
// Files opened before the disk was made are not watched; make it before the
// session opens the database. One disk at a time per process.
//
// Thread-safety: the changes may come from any thread (a container's
// background thread writes too); the model is guarded by one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/PosixChangeObserver.h"

enum class TPowerLoss : uint8_t {
  plAllLost, // only what was synced survives
  plRandom,  // a seeded random subset of what was not synced survives too
  plAllKept, // everything written survives (the death of the process)
};

class TPowerLossDisk : public IPosixChangeObserver {
public:
  // Watches Root (an existing directory); what it holds now is durable.
  // Installs itself as the process's change observer.
  explicit TPowerLossDisk(const std::string &Root);
  ~TPowerLossDisk() override;
  TPowerLossDisk(const TPowerLossDisk &) = delete;
  TPowerLossDisk &operator=(const TPowerLossDisk &) = delete;

  // The power fails just before change N (1 = the first change below the
  // root from now on); 0 never.
  void SetCrashPoint(int64_t N);
  // Changes below the root asked for so far (the refused one included).
  int64_t ChangeCount();
  bool Crashed();
  // What change N (1-based) was, e.g. "sync a.vlmd.vlmj"; for messages.
  std::string Describe(int64_t N);
  // Writes the disk as the power loss left it below Target (made here;
  // must not exist yet).
  void WriteImage(const std::string &Target, TPowerLoss Loss, uint32_t Seed);

  bool Allow(const TPosixChange &Change) override;
  void Done(const TPosixChange &Change) override;

private:
  struct TDataChange {
    bool Write; // else a size change to Pos
    int64_t Pos;
    std::vector<uint8_t> Bytes;
  };
  struct TNode {
    std::string Name; // as first opened or made (for messages)
    std::vector<uint8_t> Live, Durable;
    std::vector<TDataChange> Pending;
  };
  struct TEntry {
    bool IsDir = false;
    std::shared_ptr<TNode> Node; // files only
  };
  using TNames = std::map<std::string, TEntry>; // path below the root -> entry
  struct TNameChange {
    TPosixChangeKind Kind; // pckCreateNew / pckCreateDir (a name made), pckDelete, pckRename
    std::string Path, NewPath;
    TEntry Entry;
  };

  // Path relative to the root; false when it lies outside.
  bool Relative(const std::string &Path, std::string &Out) const;
  // Whether Change touches something below the root.
  bool Watched(const TPosixChange &Change);
  void Scan(const std::string &Dir, const std::string &Prefix);
  void OnOpen(const TPosixChange &Change);
  void OnNameChange(const TPosixChange &Change);
  void OnSyncDir(const std::string &Dir);
  static void Apply(const TNameChange &Change, TNames &Names);
  static std::vector<uint8_t> Content(const TNode &Node, TPowerLoss Loss, std::mt19937 &Random);

  std::string FRoot;
  std::mutex FMutex; // guards everything below
  TNames FLive, FDurable;
  std::vector<TNameChange> FPendingNames;
  std::map<int, std::shared_ptr<TNode>> FOpen; // descriptor -> file
  int64_t FCrashAt = 0;
  bool FCrashed = false;
  std::vector<std::string> FChanges; // descriptions, change i at i - 1
};
