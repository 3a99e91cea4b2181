#include "engine/session/VlmAlterJournal.h"

#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmFileNames.h"

namespace {

constexpr const char *kJournalExt = ".vlmx";

// The extensions of the data, memo and blob files of every level.
bool IsTableFileExt(const std::string &Ext) {
  for (const char *ext : {".vlmt", ".vlmm", ".vlmb", ".dat", ".mmo", ".blb"})
    if (VlmSameText(Ext, ext))
      return true;
  return false;
}

// The files of the table with path Base (without extension) in its
// directory: its data, memo and blob file and its index files "Base!...";
// with All also its relation tables and the files sessions kept beside it
// (lock, move and log files). Names with their directory.
std::vector<std::string> FilesOf(TLxFileSystem &Fs, const std::string &Base, bool All) {
  const std::string dir = VlmDirOf(Base);
  const std::string stem = VlmFileOf(Base);
  std::vector<std::string> files;
  TLxFindFileRec rec;
  for (bool found = Fs.FindFirstFile(Base + "*", 0, rec); found; found = Fs.FindNextFile(rec)) {
    if ((rec.Attr & lfaDirectory) != 0 || rec.Name.size() <= stem.size() ||
        !VlmStartsWithText(rec.Name, stem))
      continue;
    const std::string rest = rec.Name.substr(stem.size());
    if (All              ? rest[0] == '.' || rest[0] == '!'
        : rest[0] == '.' ? IsTableFileExt(rest)
                         : rest[0] == '!' && !VlmStartsWithText(rest, "!rel_"))
      files.push_back(dir + rec.Name);
  }
  Fs.FindFileClose(rec);
  return files;
}

void DeleteFilesOf(TLxFileSystem &Fs, const std::string &Base) {
  for (const std::string &f : FilesOf(Fs, Base, true))
    (void)Fs.DeleteFile(f);
}

// Gives the files of From (without its relation tables) the name To; a file
// whose new name is taken stays.
void MoveFilesOf(TLxFileSystem &Fs, const std::string &From, const std::string &To) {
  const size_t stem = VlmFileOf(From).size();
  for (const std::string &f : FilesOf(Fs, From, false))
    (void)Fs.RenameFile(f, To + VlmFileOf(f).substr(stem));
}

} // namespace

TVlmAlterJournal::TVlmAlterJournal(TLxFileSystem &Fs, const std::string &DataFileName)
    : FFs(Fs), FPath(JournalName(DataFileName)) {}

TVlmAlterJournal::~TVlmAlterJournal() {
  if (TLxFileSystem::IsValidHandle(FHandle))
    FFs.CloseFile(FHandle);
}

std::string TVlmAlterJournal::JournalName(const std::string &DataFileName) {
  return VlmWithoutExt(DataFileName) + kJournalExt;
}

bool TVlmAlterJournal::Begin(const std::string &ScratchBase, const std::string &BackupBase, bool Sync) {
  FSync = Sync;
  if (!TLxFileSystem::IsValidHandle(FHandle)) {
    if (FFs.FileExists(FPath))
      (void)Settle(FFs, FPath, nullptr);
    FHandle = FFs.CreateNewFile(FPath, lfmOpenReadWrite | lfmShareExclusive);
    if (!TLxFileSystem::IsValidHandle(FHandle))
      return false;
  }
  const std::string text = "c\n" + ScratchBase + "\n" + BackupBase + "\n";
  FFs.SetFileSize(FHandle, 0);
  if (FFs.FileWrite(FHandle, 0, text.data(), static_cast<int32_t>(text.size())) !=
      static_cast<int32_t>(text.size()))
    return false;
  return !FSync || FFs.SyncFile(FHandle);
}

bool TVlmAlterJournal::SetPhase(char Phase) {
  if (!TLxFileSystem::IsValidHandle(FHandle) || FFs.FileWrite(FHandle, 0, &Phase, 1) != 1)
    return false;
  return !FSync || FFs.SyncFile(FHandle);
}

void TVlmAlterJournal::Finish() {
  if (!TLxFileSystem::IsValidHandle(FHandle))
    return;
  FFs.CloseFile(FHandle);
  FHandle = -1;
  (void)FFs.DeleteFile(FPath);
}

bool TVlmAlterJournal::Settle(TLxFileSystem &Fs, const std::string &JournalPath, const TForget &Forget) {
  const int32_t h = Fs.OpenFile(JournalPath, lfmOpenReadWrite | lfmShareExclusive);
  if (!TLxFileSystem::IsValidHandle(h))
    return false; // a running restructuring holds it (or it cannot be read)
  const int64_t size = Fs.GetFileSize(h);
  std::string text(static_cast<size_t>(size > 0 && size < 65536 ? size : 0), '\0');
  const bool read = !text.empty() && Fs.FileRead(h, 0, text.data(), static_cast<int32_t>(text.size())) ==
                                         static_cast<int32_t>(text.size());
  std::vector<std::string> lines;
  for (size_t from = 0, to; read && (to = text.find('\n', from)) != std::string::npos; from = to + 1)
    lines.push_back(text.substr(from, to - from));
  const std::string name = VlmWithoutExt(JournalPath);
  // The scratch and backup tables stand beside the table, whatever path the
  // restructuring named them by. A journal written only in part names
  // nothing yet: no file of the restructuring exists then.
  const bool wellFormed = lines.size() == 3 && lines[0].size() == 1 && !VlmFileOf(lines[1]).empty() &&
                          !VlmFileOf(lines[2]).empty();
  if (wellFormed) {
    const std::string scratch = VlmDirOf(name) + VlmFileOf(lines[1]);
    const std::string backup = VlmDirOf(name) + VlmFileOf(lines[2]);
    switch (lines[0][0]) {
    case 'n': // the old table is whole under the backup name
      MoveFilesOf(Fs, name, scratch);
      [[fallthrough]];
    case 'o':
      MoveFilesOf(Fs, backup, name);
      [[fallthrough]];
    case 'c':
      DeleteFilesOf(Fs, scratch);
      break;
    case 'd':
      DeleteFilesOf(Fs, backup);
      break;
    default:
      break;
    }
    if (Forget)
      Forget(VlmFileOf(scratch), VlmFileOf(backup));
  }
  Fs.CloseFile(h);
  (void)Fs.DeleteFile(JournalPath);
  return true;
}

void TVlmAlterJournal::SettleAll(TLxFileSystem &Fs, const std::string &Dir, const TForget &Forget) {
  std::vector<std::string> journals;
  TLxFindFileRec rec;
  const std::string dir = Dir.empty() || Dir.back() == '/' || Dir.back() == '\\' ? Dir : Dir + "/";
  for (bool found = Fs.FindFirstFile(dir + "*" + kJournalExt, 0, rec); found; found = Fs.FindNextFile(rec))
    // The commit records of transactions over several tables share the
    // extension ("~vlmtx<pid>-<n>.vlmx", VlmTransactionRecord.h): they are
    // settled by the recovery of the tables they name, never here.
    if ((rec.Attr & lfaDirectory) == 0 && VlmSameText(VlmExtOf(rec.Name), kJournalExt) &&
        rec.Name.rfind("~vlmtx", 0) != 0)
      journals.push_back(dir + rec.Name);
  Fs.FindFileClose(rec);
  for (const std::string &j : journals)
    (void)Settle(Fs, j, Forget);
}
