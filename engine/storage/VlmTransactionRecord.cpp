/*
 * Writes, reads and settles commit records: small files in a directory that list the log names one
 * commit spans. Write builds a 16-byte header (magic, version, entry count, CRC) followed by
 * entries made of a flag byte, a 16-bit name length and the name. It then gives the record a name
 * no other record uses, writes it and syncs it. IsCommitted and Resolve scan every record file
 * through ForEachRecord, load each with ReadAll and decode it with Parse. A log counts as
 * committed while a complete record lists it with a zero flag; Resolve sets those flags in place
 * and deletes records that are incomplete or have nothing else left open.
 */
#include "engine/storage/VlmTransactionRecord.h"

#include <atomic>
#include <unistd.h>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxMemory.h"

namespace {

// Magic at 0, version at 4, entry count at 8, CRC at 12.
constexpr int32_t kHeaderSize = 16;
// One flag byte, then the name length as a 16-bit value at offset 1.
constexpr int32_t kEntryHead = 3;
// A record larger than this is no record of ours.
constexpr int64_t kMaxRecordSize =
    kHeaderSize + int64_t{kVlmMaxRecordEntries} * (kEntryHead + kVlmMaxLogNameLength);

// Shared by all threads of the process; each increment yields a distinct suffix for record names.
std::atomic<uint32_t> GRecordCounter{0};

struct TEntry {
  int64_t FlagPos = 0;
  bool Resolved = false;
  std::string Name;
};

// A record as read: its entries (as many as could be read) and whether it
// is complete.
struct TParsed {
  bool Complete = false;
  std::vector<TEntry> Entries;
};

// Reading stops at the first entry whose length is out of range or runs past the end, and the
// entries read so far are still returned. For example, names "a.log" and "bb" give 16 + (3+5) +
// (3+2) = 29 bytes.
TParsed Parse(const std::vector<uint8_t> &Bytes) {
  TParsed result;
  if (Bytes.size() < static_cast<size_t>(kHeaderSize))
    return result;
  TLxMemory m(static_cast<const void *>(Bytes.data()), Bytes.size());
  const bool headerOk =
      m.ReadUInt32(0) == kVlmTransactionRecordMagic && m.ReadInt32(4) == kVlmTransactionRecordVersion;
  const int32_t count = m.ReadInt32(8);
  std::vector<uint8_t> entries;
  size_t pos = kHeaderSize;
  for (int32_t i = 0; i < kVlmMaxRecordEntries && pos + kEntryHead <= Bytes.size(); ++i) {
    const uint8_t flag = Bytes[pos];
    const uint16_t n = m.ReadUInt16(pos + 1);
    if (n < 1 || n > kVlmMaxLogNameLength || pos + kEntryHead + n > Bytes.size())
      break;
    TEntry e;
    e.FlagPos = static_cast<int64_t>(pos);
    e.Resolved = flag != 0;
    e.Name.assign(reinterpret_cast<const char *>(Bytes.data() + pos + kEntryHead), n);
    // The CRC covers each entry with its flag forced to 0, matching Write, so setting flags later
    // in Resolve never breaks it.
    entries.push_back(0);
    entries.insert(entries.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                   Bytes.begin() + static_cast<std::ptrdiff_t>(pos + kEntryHead + n));
    result.Entries.push_back(std::move(e));
    pos += kEntryHead + n;
  }
  // Complete requires a valid header, a count in range that matches the parsed entries, no
  // trailing bytes and a matching CRC.
  result.Complete = headerOk && count >= 1 && count <= kVlmMaxRecordEntries &&
                    static_cast<int32_t>(result.Entries.size()) == count && pos == Bytes.size() &&
                    LxCrc32(entries.data(), entries.size()) == m.ReadUInt32(12);
  return result;
}

// Reads the whole file Name; false when it cannot be read.
bool ReadAll(TLxFileSystem &Fs, const std::string &Name, std::vector<uint8_t> &Bytes) {
  const int32_t h = Fs.OpenFile(Name, lfmOpenRead | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(h))
    return false;
  bool ok = false;
  try {
    const int64_t size = Fs.GetFileSize(h);
    // A negative or oversized file fails before any buffer is allocated; an empty file reads as
    // success with no bytes.
    if (size >= 0 && size <= kMaxRecordSize) {
      Bytes.assign(static_cast<size_t>(size), 0);
      ok = size == 0 || Fs.FileRead(h, 0, Bytes.data(), static_cast<int32_t>(size)) == size;
    }
  } catch (const std::exception &) {
    ok = false;
  }
  Fs.CloseFile(h);
  return ok;
}

// Calls Body(record path) for every record file of Directory.
template <class F> void ForEachRecord(TLxFileSystem &Fs, const std::string &Directory, F Body) {
  // Names are gathered first and the search is closed before Body runs, so Body can delete or
  // rewrite records while no search is open. A search that throws still visits the names found so
  // far.
  std::vector<std::string> names;
  TLxFindFileRec rec;
  try {
    if (Fs.FindFirstFile(Directory + "*" + kVlmTransactionRecordExt, 0, rec)) {
      do
        if ((rec.Attr & lfaDirectory) == 0)
          names.push_back(Directory + rec.Name);
      while (Fs.FindNextFile(rec));
    }
  } catch (const std::exception &) {
  }
  Fs.FindFileClose(rec);
  for (const std::string &name : names)
    Body(name);
}

} // namespace

int16_t TVlmTransactionRecord::Write(TLxFileSystem &FileSystem, const std::string &Directory,
                                     const std::vector<std::string> &LogNames, std::string &RecordName) {
  RecordName.clear();
  // An empty list or one with too many names writes nothing.
  if (LogNames.empty() || LogNames.size() > static_cast<size_t>(kVlmMaxRecordEntries))
    return -vecWriteError;
  std::vector<uint8_t> bytes(kHeaderSize, 0), entries;
  for (const std::string &name : LogNames) {
    if (name.empty() || name.size() > static_cast<size_t>(kVlmMaxLogNameLength))
      return -vecWriteError;
    // The flag starts at 0, which marks the entry unresolved.
    uint8_t head[kEntryHead] = {};
    VlmStore<uint16_t>(head + 1, static_cast<uint16_t>(name.size()));
    bytes.insert(bytes.end(), head, head + kEntryHead);
    bytes.insert(bytes.end(), name.begin(), name.end());
    entries.insert(entries.end(), head, head + kEntryHead);
    entries.insert(entries.end(), name.begin(), name.end());
  }
  TLxMemory m(bytes.data(), bytes.size());
  m.WriteUInt32(0, kVlmTransactionRecordMagic);
  m.WriteInt32(4, kVlmTransactionRecordVersion);
  m.WriteInt32(8, static_cast<int32_t>(LogNames.size()));
  m.WriteUInt32(12, LxCrc32(entries.data(), entries.size()));
  // A name nobody else uses: this process's id and a counter; a name left
  // by a dead process with the same id is passed over.
  int32_t h = -1;
  std::string name;
  // Any failure with an error code other than 183 stops at once; after 1000 names that are all
  // refused, the write fails.
  for (int attempt = 0; attempt < 1000 && !TLxFileSystem::IsValidHandle(h); ++attempt) {
    name = Directory + "~vlmtx" + std::to_string(::getpid()) + "-" + std::to_string(++GRecordCounter) +
           kVlmTransactionRecordExt;
    h = FileSystem.CreateNewFile(name, lfmOpenReadWrite | lfmShareDenyNone);
    if (!TLxFileSystem::IsValidHandle(h) && FileSystem.GetLastError() != 183)
      return -vecWriteError;
  }
  if (!TLxFileSystem::IsValidHandle(h))
    return -vecWriteError;
  // The record counts only once all bytes are written and synced; otherwise the partial file is
  // deleted and RecordName stays empty.
  const bool ok = FileSystem.FileWrite(h, 0, bytes.data(), static_cast<int32_t>(bytes.size())) ==
                      static_cast<int32_t>(bytes.size()) &&
                  FileSystem.SyncFile(h);
  FileSystem.CloseFile(h);
  if (!ok) {
    (void)FileSystem.DeleteFile(name);
    return -vecWriteError;
  }
  RecordName = name;
  return 0;
}

void TVlmTransactionRecord::Remove(TLxFileSystem &FileSystem, const std::string &RecordName) {
  // An empty name, as Write leaves after a failure, deletes nothing.
  if (!RecordName.empty())
    (void)FileSystem.DeleteFile(RecordName);
}

bool TVlmTransactionRecord::IsCommitted(TLxFileSystem &FileSystem, const std::string &Directory,
                                        const std::string &LogName) {
  bool committed = false;
  // Once one record has answered, later records are skipped without being read.
  ForEachRecord(FileSystem, Directory, [&](const std::string &Record) {
    std::vector<uint8_t> bytes;
    if (committed || !ReadAll(FileSystem, Record, bytes))
      return;
    TParsed parsed = Parse(bytes);
    if (!parsed.Complete)
      return;
    for (const TEntry &e : parsed.Entries)
      if (!e.Resolved && e.Name == LogName)
        committed = true;
  });
  return committed;
}

void TVlmTransactionRecord::Resolve(TLxFileSystem &FileSystem, const std::string &Directory,
                                    const std::string &LogName) {
  ForEachRecord(FileSystem, Directory, [&](const std::string &Record) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(FileSystem, Record, bytes))
      return;
    TParsed parsed = Parse(bytes);
    bool names = false, open = false;
    std::vector<int64_t> flags;
    for (const TEntry &e : parsed.Entries) {
      if (e.Name == LogName) {
        names = true;
        if (!e.Resolved)
          flags.push_back(e.FlagPos);
      } else if (!e.Resolved) {
        open = true;
      }
    }
    // Records that do not name LogName are left untouched.
    if (!names)
      return;
    // A record that is no commit never was one: its writer died before it
    // erased any log, and this table's part of it is settled by the caller.
    if (!parsed.Complete || !open) {
      (void)FileSystem.DeleteFile(Record);
      return;
    }
    const int32_t h = FileSystem.OpenFile(Record, lfmOpenReadWrite | lfmShareDenyNone);
    if (!TLxFileSystem::IsValidHandle(h))
      return;
    const uint8_t resolved = 1;
    bool ok = true;
    for (int64_t pos : flags)
      ok = FileSystem.FileWrite(h, pos, &resolved, 1) == 1 && ok;
    if (ok)
      (void)FileSystem.SyncFile(h);
    FileSystem.CloseFile(h);
  });
}
