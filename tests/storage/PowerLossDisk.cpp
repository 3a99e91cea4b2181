/*
 * Simulates a disk losing power under a root directory: as the POSIX change observer, it logs each
 * change made there, can refuse every change from a chosen step on, and writes a directory image
 * of what could survive. Each file is a shared TNode holding its live bytes, its durable bytes as
 * of the last file sync, and the writes and truncations made since. Names are kept in FLive for
 * the current tree and FDurable for what directory syncs have made lasting, with FPendingNames
 * holding namespace changes still waiting for a sync. Allow counts a change toward the crash
 * point, Done folds a completed change into the model, and WriteImage merges durable state with
 * none, some or all of what is pending.
 */
#include "storage/PowerLossDisk.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Pending writes are split at 512-byte boundaries, each piece kept or lost on its own; a 1000-byte
// write at 300 splits into 300-512, 512-1024 and 1024-1300.
constexpr int64_t kSectorSize = 512;

std::vector<uint8_t> ReadWhole(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A write past the end grows the buffer with zeros first, as a file written beyond its end reads
// zeros in the gap; a count of 0 or less changes nothing.
void Put(std::vector<uint8_t> &Bytes, int64_t Pos, const uint8_t *Data, int64_t Count) {
  if (Count <= 0)
    return;
  if (static_cast<int64_t>(Bytes.size()) < Pos + Count)
    Bytes.resize(static_cast<size_t>(Pos + Count), 0);
  std::copy(Data, Data + Count, Bytes.begin() + Pos);
}

// Path made absolute and normal, without a trailing delimiter.
std::string Normal(const std::string &Path) {
  // Trailing slashes are stripped so that prefix tests against FRoot line up; the size check keeps
  // a lone "/" intact.
  std::string full = fs::absolute(Path).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/')
    full.pop_back();
  return full;
}

// The directory part of a path below the root ("" for the root).
std::string ParentOf(const std::string &Path) {
  // "a/b.dat" gives "a" and "b.dat" gives "", matching the "" that OnSyncDir receives for the root
  // itself.
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash);
}

// Labels for the change log that Describe returns.
const char *KindName(TPosixChangeKind Kind) {
  switch (Kind) {
  case TPosixChangeKind::pckOpen:
    return "create";
  case TPosixChangeKind::pckClose:
    return "close";
  case TPosixChangeKind::pckWrite:
    return "write";
  case TPosixChangeKind::pckTruncate:
    return "resize";
  case TPosixChangeKind::pckSync:
    return "sync";
  case TPosixChangeKind::pckCreateNew:
    return "create new";
  case TPosixChangeKind::pckDelete:
    return "delete";
  case TPosixChangeKind::pckRename:
    return "rename";
  case TPosixChangeKind::pckCreateDir:
    return "make directory";
  case TPosixChangeKind::pckRemoveDir:
    return "remove directory";
  case TPosixChangeKind::pckSyncDir:
    return "sync directory";
  }
  return "?";
}

} // namespace

// Whatever already exists under the root is scanned and counted as durable before the disk starts
// observing changes.
TPowerLossDisk::TPowerLossDisk(const std::string &Root) : FRoot(Normal(Root)) {
  Scan(FRoot, "");
  FDurable = FLive;
  PosixSetChangeObserver(this);
}

TPowerLossDisk::~TPowerLossDisk() { PosixSetChangeObserver(nullptr); }

// Names are relative to the root and joined with '/'; directories get an entry with no node, and
// files start with live and durable bytes equal.
void TPowerLossDisk::Scan(const std::string &Dir, const std::string &Prefix) {
  for (const fs::directory_entry &e : fs::directory_iterator(Dir)) {
    const std::string name = Prefix + e.path().filename().string();
    if (e.is_directory()) {
      FLive[name] = TEntry{true, nullptr};
      Scan(e.path().string(), name + "/");
    } else {
      auto node = std::make_shared<TNode>();
      node->Name = name;
      node->Live = node->Durable = ReadWhole(e.path());
      FLive[name] = TEntry{false, node};
    }
  }
}

// A crash point of 0 or less never triggers (Allow tests FCrashAt > 0).
void TPowerLossDisk::SetCrashPoint(int64_t N) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCrashAt = N;
}

int64_t TPowerLossDisk::ChangeCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  return static_cast<int64_t>(FChanges.size());
}

bool TPowerLossDisk::Crashed() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCrashed;
}

// Changes are numbered from 1, the same count the crash point is compared with.
std::string TPowerLossDisk::Describe(int64_t N) {
  std::lock_guard<std::mutex> lock(FMutex);
  return N >= 1 && N <= static_cast<int64_t>(FChanges.size()) ? FChanges[static_cast<size_t>(N - 1)]
                                                              : std::string("no change");
}

// Only paths strictly below the root qualify: with root /tmp/r, /tmp/r itself and /tmp/r2 are
// rejected, the latter because the character after the prefix is not '/'.
bool TPowerLossDisk::Relative(const std::string &Path, std::string &Out) const {
  const std::string full = Normal(Path);
  if (full.size() <= FRoot.size() + 1 || full.compare(0, FRoot.size(), FRoot) != 0 ||
      full[FRoot.size()] != '/')
    return false;
  Out = full.substr(FRoot.size() + 1);
  return true;
}

// A change is watched if its path or rename target lies below the root or it syncs the root
// directory; changes by descriptor are watched only if the descriptor was opened on a watched
// file. Callers hold FMutex.
bool TPowerLossDisk::Watched(const TPosixChange &Change) {
  std::string rel;
  if (Change.Path)
    return Relative(*Change.Path, rel) || (Change.NewPath && Relative(*Change.NewPath, rel)) ||
           (Change.Kind == TPosixChangeKind::pckSyncDir && Normal(*Change.Path) == FRoot);
  return FOpen.count(Change.Fd) != 0;
}

// Unwatched changes always go ahead and are not counted; a watched one is logged, e.g. "write
// t.dat at 8192". With FCrashAt 3, the third watched change and every one after it are refused,
// since FCrashed never resets.
bool TPowerLossDisk::Allow(const TPosixChange &Change) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Watched(Change))
    return true;
  std::string what = KindName(Change.Kind);
  if (Change.Path) {
    std::string rel;
    what += " " + (Relative(*Change.Path, rel) ? rel : std::string("."));
  } else {
    what += " " + FOpen[Change.Fd]->Name;
  }
  if (Change.Kind == TPosixChangeKind::pckWrite || Change.Kind == TPosixChangeKind::pckTruncate)
    what += " at " + std::to_string(Change.Pos);
  FChanges.push_back(what);
  if (FCrashAt > 0 && static_cast<int64_t>(FChanges.size()) >= FCrashAt)
    FCrashed = true;
  return !FCrashed;
}

// Writes and truncations change the live bytes at once and are queued as pending, a truncation
// keeping its new size in Pos; a file sync makes the live bytes durable and clears the queue, but
// says nothing about whether the file's name survives.
void TPowerLossDisk::Done(const TPosixChange &Change) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (Change.Kind == TPosixChangeKind::pckOpen) {
    OnOpen(Change);
    return;
  }
  if (Change.Kind == TPosixChangeKind::pckSyncDir) {
    std::string rel;
    if (Relative(*Change.Path, rel))
      OnSyncDir(rel);
    else if (Normal(*Change.Path) == FRoot)
      OnSyncDir("");
    return;
  }
  if (Change.Path) {
    OnNameChange(Change);
    return;
  }
  auto it = FOpen.find(Change.Fd);
  // Descriptors not opened on a watched file are ignored.
  if (it == FOpen.end())
    return;
  TNode &node = *it->second;
  switch (Change.Kind) {
  case TPosixChangeKind::pckClose:
    FOpen.erase(it);
    break;
  case TPosixChangeKind::pckWrite: {
    const auto *data = static_cast<const uint8_t *>(Change.Data);
    Put(node.Live, Change.Pos, data, Change.Count);
    node.Pending.push_back({true, Change.Pos, std::vector<uint8_t>(data, data + Change.Count)});
    break;
  }
  case TPosixChangeKind::pckTruncate:
    node.Live.resize(static_cast<size_t>(Change.Pos), 0);
    node.Pending.push_back({false, Change.Pos, {}});
    break;
  case TPosixChangeKind::pckSync:
    node.Durable = node.Live;
    node.Pending.clear();
    break;
  default:
    break;
  }
}

// An open with Create on a known file empties its live bytes and queues a truncation to 0, so a
// crash image may still show the old durable bytes.
void TPowerLossDisk::OnOpen(const TPosixChange &Change) {
  std::string rel;
  if (!Relative(*Change.Path, rel))
    return;
  auto it = FLive.find(rel);
  if (it != FLive.end() && !it->second.IsDir) {
    if (Change.Create) {
      it->second.Node->Live.clear();
      it->second.Node->Pending.push_back({false, 0, {}});
    }
    FOpen[Change.Fd] = it->second.Node;
    return;
  }
  // A file made by this open, or one this disk never saw (made before it,
  // behind its back): the latter counts as durable as it is.
  auto node = std::make_shared<TNode>();
  node->Name = rel;
  TEntry entry{false, node};
  FLive[rel] = entry;
  if (Change.Create) {
    FPendingNames.push_back({TPosixChangeKind::pckCreateNew, rel, {}, entry});
  } else {
    node->Live = node->Durable = ReadWhole(*Change.Path);
    FDurable[rel] = entry;
  }
  FOpen[Change.Fd] = node;
}

// Changes outside the root are ignored, except a rename across its edge, which raises. Deletions
// of files and directories are both queued as pckDelete so Apply can erase either; a rename moves
// the same entry, and so the same node, to its new name, and renaming an unknown name is ignored.
void TPowerLossDisk::OnNameChange(const TPosixChange &Change) {
  std::string rel, to;
  const bool inside = Relative(*Change.Path, rel);
  TNameChange change{Change.Kind, rel, {}, {}};
  switch (Change.Kind) {
  case TPosixChangeKind::pckCreateNew:
  case TPosixChangeKind::pckCreateDir:
    if (!inside)
      return;
    change.Entry.IsDir = Change.Kind == TPosixChangeKind::pckCreateDir;
    if (!change.Entry.IsDir) {
      change.Entry.Node = std::make_shared<TNode>();
      change.Entry.Node->Name = rel;
    }
    FLive[rel] = change.Entry;
    break;
  case TPosixChangeKind::pckDelete:
  case TPosixChangeKind::pckRemoveDir:
    if (!inside)
      return;
    change.Kind = TPosixChangeKind::pckDelete;
    FLive.erase(rel);
    break;
  case TPosixChangeKind::pckRename: {
    if (!inside || !Relative(*Change.NewPath, to))
      throw std::logic_error("a rename into or out of the watched directory");
    auto it = FLive.find(rel);
    if (it == FLive.end())
      return;
    change.Entry = it->second;
    change.NewPath = to;
    FLive.erase(it);
    FLive[to] = change.Entry;
    break;
  }
  default:
    return;
  }
  FPendingNames.push_back(change);
}

// Commits, in recorded order, every queued name change whose old or new path has Dir as its
// parent; a rename from "a/x" to "b/y" becomes durable on a sync of either "a" or "b". The rest
// stay queued in order.
void TPowerLossDisk::OnSyncDir(const std::string &Dir) {
  std::vector<TNameChange> still;
  for (const TNameChange &c : FPendingNames) {
    if (ParentOf(c.Path) == Dir || (!c.NewPath.empty() && ParentOf(c.NewPath) == Dir))
      Apply(c, FDurable);
    else
      still.push_back(c);
  }
  FPendingNames.swap(still);
}

// The default case covers pckCreateNew and pckCreateDir, which add the entry under its path.
void TPowerLossDisk::Apply(const TNameChange &Change, TNames &Names) {
  switch (Change.Kind) {
  case TPosixChangeKind::pckDelete:
    Names.erase(Change.Path);
    break;
  case TPosixChangeKind::pckRename:
    Names.erase(Change.Path);
    Names[Change.NewPath] = Change.Entry;
    break;
  default:
    Names[Change.Path] = Change.Entry;
    break;
  }
}

// plAllKept yields the live bytes and plAllLost the durable ones; otherwise each pending
// truncation and each 512-byte piece of each pending write is kept with even odds, replayed in
// recorded order over the durable bytes.
std::vector<uint8_t> TPowerLossDisk::Content(const TNode &Node, TPowerLoss Loss, std::mt19937 &Random) {
  if (Loss == TPowerLoss::plAllKept)
    return Node.Live;
  std::vector<uint8_t> bytes = Node.Durable;
  if (Loss == TPowerLoss::plAllLost)
    return bytes;
  for (const TDataChange &c : Node.Pending) {
    if (!c.Write) {
      if (Random() % 2 == 0)
        bytes.resize(static_cast<size_t>(c.Pos), 0);
      continue;
    }
    const int64_t end = c.Pos + static_cast<int64_t>(c.Bytes.size());
    for (int64_t at = c.Pos; at < end;) {
      const int64_t next = std::min(end, (at / kSectorSize + 1) * kSectorSize);
      if (Random() % 2 == 0)
        Put(bytes, at, c.Bytes.data() + (at - c.Pos), next - at);
      at = next;
    }
  }
  return bytes;
}

// Starts from the durable names and applies each pending name change with the same odds under
// plRandom; the target directory must not exist yet, or the call raises.
void TPowerLossDisk::WriteImage(const std::string &Target, TPowerLoss Loss, uint32_t Seed) {
  std::lock_guard<std::mutex> lock(FMutex);
  std::mt19937 random(Seed);
  TNames names = FDurable;
  for (const TNameChange &c : FPendingNames)
    if (Loss == TPowerLoss::plAllKept || (Loss == TPowerLoss::plRandom && random() % 2 == 0))
      Apply(c, names);
  if (!fs::create_directory(Target))
    throw std::runtime_error("cannot make " + Target);
  std::map<const TNode *, std::vector<uint8_t>> contents; // a file under two names gets one content
  for (const auto &[name, entry] : names) {
    const fs::path path = fs::path(Target) / name;
    fs::create_directories(entry.IsDir ? path : path.parent_path());
    if (entry.IsDir)
      continue;
    // Contents are drawn once per node, so a file reachable under two names gets the same bytes
    // under both and uses its random draws only once.
    auto it = contents.find(entry.Node.get());
    if (it == contents.end())
      it = contents.emplace(entry.Node.get(), Content(*entry.Node, Loss, random)).first;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(it->second.data()),
              static_cast<std::streamsize>(it->second.size()));
    if (!out)
      throw std::runtime_error("cannot write " + path.string());
  }
}
