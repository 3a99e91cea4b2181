// VlmPageJournal: appending before-images, finishing and restoring the page
// journal (the layout is in VlmPageJournal.h).
#include "engine/tables/VlmPageJournal.h"

#include <cstring>
#include <map>

#include "engine/foundation/VlmMessages.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmFileNames.h"

namespace {

constexpr char kJournalMagic[8] = {'V', 'l', 'm', 'P', 'g', 'J', 'n', '1'};
constexpr uint32_t kJournalVersion = 1;
// The header is the 8-byte magic, the version and a zero 32-bit word; Restore starts reading
// entries behind these 16 bytes.
constexpr int32_t kHeaderSize = 16;
constexpr uint32_t kEntryMagic = 0x454A5056;
// An entry holds either a file's old length, carried in its position field, or a before-image of
// the bytes at a position.
constexpr uint8_t kKindLength = 1;
constexpr uint8_t kKindBytes = 2;
constexpr int32_t kEntryFixed = 20; // magic, kind, pad, name length, position, count

// 32-bit FNV-1a hash. Each entry ends with it, computed over the whole entry body, so Restore can
// recognise a torn or damaged tail.
uint32_t Fnv1a(const uint8_t *Data, size_t Size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < Size; ++i)
    h = (h ^ Data[i]) * 16777619u;
  return h;
}

// Writes the value least significant byte first, whatever the host byte order; Get reads it back
// the same way.
template <typename T> void Put(std::vector<uint8_t> &Out, T Value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    Out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i)));
}

template <typename T> T Get(const uint8_t *In) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= uint64_t{In[i]} << (8 * i);
  return static_cast<T>(v);
}

// Entry layout: magic, kind, a zero pad byte, 16-bit name length, 64-bit position, 32-bit count,
// then the name, the bytes and the checksum. For example, name "a.dat" with 512 bytes takes 20 + 5
// + 512 + 4 = 541 bytes.
std::vector<uint8_t> MakeEntry(uint8_t Kind, const std::string &Name, int64_t Pos, const uint8_t *Bytes,
                               int32_t Count) {
  std::vector<uint8_t> e;
  e.reserve(static_cast<size_t>(kEntryFixed) + Name.size() + static_cast<size_t>(Count) + 4);
  Put<uint32_t>(e, kEntryMagic);
  Put<uint8_t>(e, Kind);
  Put<uint8_t>(e, 0);
  Put<uint16_t>(e, static_cast<uint16_t>(Name.size()));
  Put<int64_t>(e, Pos);
  Put<int32_t>(e, Count);
  e.insert(e.end(), Name.begin(), Name.end());
  if (Count > 0)
    e.insert(e.end(), Bytes, Bytes + Count);
  Put<uint32_t>(e, Fnv1a(e.data(), e.size()));
  return e;
}

// Returns the folder part with its trailing separator. An empty result makes VlmSyncFolder sync
// ".".
std::string FolderOf(const std::string &Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

void RaiseWrite(const std::string &Path) { RaiseEngineError(vecWriteError, TVlmArgs{Path}); }

} // namespace

bool VlmSyncFolder(TLxFileSystem &Fs, const std::string &DirPath) {
  return Fs.SyncDirectory(DirPath.empty() ? std::string(".") : DirPath);
}

TVlmPageJournal::~TVlmPageJournal() {
  if (FHandle >= 0 && FFs)
    FFs->CloseFile(FHandle);
}

std::string TVlmPageJournal::JournalName(const std::string &LogPath) {
  return VlmWithoutExt(LogPath) + ".vlmj";
}

// Runs on the first entry BeforeFlush must save. An invalid handle is reset to -1 before raising,
// so neither the destructor nor Finish closes it.
void TVlmPageJournal::Create() {
  if (!FFs)
    RaiseWrite(FPath);
  FHandle = FFs->CreateFile(FPath);
  if (!TLxFileSystem::IsValidHandle(FHandle)) {
    FHandle = -1;
    RaiseWrite(FPath);
  }
  std::vector<uint8_t> header(kJournalMagic, kJournalMagic + sizeof(kJournalMagic));
  Put<uint32_t>(header, kJournalVersion);
  Put<uint32_t>(header, 0);
  FEnd = 0;
  Append(header);
  // The name must outlive a power loss as surely as the bytes in it.
  if (FSync && !VlmSyncFolder(*FFs, FolderOf(FPath)))
    RaiseWrite(FPath);
}

// Entries go at FEnd, which moves only after a complete write. After a short write, the next
// append overwrites the partial entry.
void TVlmPageJournal::Append(const std::vector<uint8_t> &Entry) {
  const auto size = static_cast<int32_t>(Entry.size());
  if (FFs->FileWrite(FHandle, FEnd, Entry.data(), size) != size)
    RaiseWrite(FPath);
  FEnd += size;
}

// Must run before the flush writes Ranges. It saves each file's old length once and the old bytes
// at each range position once. It then syncs the journal, so the before-images are durable before
// the data is overwritten.
void TVlmPageJournal::BeforeFlush(TLxFileSystem &FileSystem, int32_t Handle, const std::string &Name,
                                  int64_t OldSize, int64_t NewSize,
                                  const std::vector<TVlmFlushRange> &Ranges) {
  FTouched.insert(Name);
  std::vector<std::vector<uint8_t>> entries;
  if (NewSize != OldSize && !FSized.count(Name))
    entries.push_back(MakeEntry(kKindLength, Name, OldSize, nullptr, 0));
  std::vector<uint8_t> old;
  for (const TVlmFlushRange &r : Ranges) {
    // Bytes past the old length are cut away by a restore.
    if (r.Pos >= OldSize || FSaved.count({Name, r.Pos}))
      continue;
    // Only the part inside the old length is saved. For example, a 4096-byte range at 8192 in a
    // 10000-byte file saves 1808 bytes.
    const auto count = static_cast<int32_t>(std::min<int64_t>(r.Size, OldSize - r.Pos));
    old.resize(static_cast<size_t>(count));
    const int32_t got = FileSystem.FileRead(Handle, r.Pos, old.data(), count);
    if (got < 0)
      RaiseEngineError(vecReadError, TVlmArgs{Name});
    entries.push_back(MakeEntry(kKindBytes, Name, r.Pos, old.data(), got));
  }
  if (entries.empty())
    return;
  if (FHandle < 0)
    Create();
  for (const auto &e : entries)
    Append(e);
  if (FSync && !FFs->SyncFile(FHandle))
    RaiseWrite(FPath);
  // Noted only once they are in the journal (a failure above saves them
  // again at the next attempt).
  if (NewSize != OldSize)
    FSized.insert(Name);
  // Ranges starting past the old length are not noted, matching the ones skipped above.
  for (const TVlmFlushRange &r : Ranges)
    if (r.Pos < OldSize)
      FSaved.insert({Name, r.Pos});
}

// Forgets all saved positions and lengths, then closes and deletes the journal. Answers false only
// when the delete or the folder sync fails.
bool TVlmPageJournal::Finish() {
  FSaved.clear();
  FSized.clear();
  FTouched.clear();
  if (FHandle < 0)
    return true;
  FFs->CloseFile(FHandle);
  FHandle = -1;
  return Drop(*FFs, FPath, FSync);
}

// A journal that does not exist counts as dropped.
bool TVlmPageJournal::Drop(TLxFileSystem &Fs, const std::string &Path, bool Sync) {
  if (!Fs.FileExists(Path))
    return true;
  if (!Fs.DeleteFile(Path))
    return false;
  return !Sync || VlmSyncFolder(Fs, FolderOf(Path));
}

// Answers false only when no journal exists. Otherwise it reads the whole file, replays the valid
// entries through the callbacks and answers true, even when no entry was valid.
bool TVlmPageJournal::Restore(TLxFileSystem &Fs, const std::string &Path, const TPutBytes &PutBytes,
                              const TSetLength &SetLength) {
  if (!Fs.FileExists(Path))
    return false;
  const int32_t h = Fs.OpenFile(Path, lfmOpenRead | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(h))
    RaiseEngineError(vecReadError, TVlmArgs{Path});
  const int64_t size = Fs.GetFileSize(h);
  std::vector<uint8_t> all(static_cast<size_t>(std::max<int64_t>(size, 0)));
  const int32_t got = all.empty() ? 0 : Fs.FileRead(h, 0, all.data(), static_cast<int32_t>(all.size()));
  Fs.CloseFile(h);
  if (got < 0)
    RaiseEngineError(vecReadError, TVlmArgs{Path});
  all.resize(static_cast<size_t>(got));
  // A journal whose header never reached the disk protected nothing.
  if (all.size() < static_cast<size_t>(kHeaderSize) ||
      std::memcmp(all.data(), kJournalMagic, sizeof(kJournalMagic)) != 0)
    return true;
  std::set<std::pair<std::string, int64_t>> done;
  std::map<std::string, int64_t> lengths;
  std::vector<std::string> lengthOrder;
  // Stops at the first entry with a wrong magic, a negative count, a short body or a checksum
  // mismatch; everything before it is replayed.
  for (size_t at = kHeaderSize; at + kEntryFixed + 4 <= all.size();) {
    const uint8_t *e = all.data() + at;
    if (Get<uint32_t>(e) != kEntryMagic)
      break;
    const uint8_t kind = e[4];
    const size_t nameLen = Get<uint16_t>(e + 6);
    const int64_t pos = Get<int64_t>(e + 8);
    const int32_t count = Get<int32_t>(e + 16);
    if (count < 0)
      break;
    const size_t body = kEntryFixed + nameLen + static_cast<size_t>(count);
    if (at + body + 4 > all.size() || Fnv1a(e, body) != Get<uint32_t>(e + body))
      break; // a torn tail
    const std::string name(reinterpret_cast<const char *>(e + kEntryFixed), nameLen);
    // Only the first length per file and the first before-image per file and position are used,
    // since the earliest entry holds the state before any flush wrote.
    if (kind == kKindLength && !lengths.count(name)) {
      lengths[name] = pos;
      lengthOrder.push_back(name);
    } else if (kind == kKindBytes && done.insert({name, pos}).second) {
      PutBytes(name, pos, std::vector<uint8_t>(e + kEntryFixed + nameLen, e + body));
    }
    at += body + 4;
  }
  // Lengths are set after all bytes are put back, in the order the files first appeared, so bytes
  // added past an old length are cut away last.
  for (const std::string &name : lengthOrder)
    SetLength(name, lengths[name]);
  return true;
}
