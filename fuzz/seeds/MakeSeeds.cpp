// fuzz_make_seeds DIR: writes the binary seeds of the fuzzing corpora, made
// by the engine itself, into DIR/<harness>/. The text seeds (SQL, sort
// specifications) are kept by hand in the repository.
//
//   container  a small container with files in the root and a directory,
//              and one patched copy per line of the container damage
//              fixtures (tests/storage/fixtures/compound-damage.txt)
//   table      bundles of a table with memo, blob and index files, and of
//              a table of fixed columns only
//   index      the index files of those tables (B+ tree and B-tree)
//   locks      a lock file with two sessions, a move file and a redo log
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxMemory.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableFileSet.h"
#include "fuzz/FuzzBundle.h"
#include "tests/DamagePatch.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders, then writes Bytes, replacing any file already at Path.
void Write(const fs::path &Path, const std::string &Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadOsFile(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives a repeatable byte run where byte i is (i * 31 + Seed * 7) mod 256. For example, Seed 1
// gives 7, 38, 69, 100, and Seed 2 starts 14, 45.
std::string Pattern(size_t Size, int Seed) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i)
    s[i] = static_cast<char>((i * 31 + static_cast<size_t>(Seed) * 7) & 0xFF);
  return s;
}

void MakeContainers(const fs::path &Out, const fs::path &Source) {
  // The container is built as a real OS file whose name holds the process id, so parallel runs do
  // not collide. It is read back and removed afterwards.
  const fs::path path = fs::temp_directory_path() / ("vlm-seed-" + std::to_string(getpid()) + ".vlmd");
  {
    // The scope ends cf before the file is read, so the seed holds the closed container.
    TLxCompoundFileIntf cf(path);
    cf.NewFile();
    cf.Open();
    auto put = [&](const std::string &Name, const std::string &Content) {
      int32_t h = cf.CreateFile(Name);
      if (cf.FileWrite(h, 0, Content.data(), static_cast<int32_t>(Content.size())) !=
          static_cast<int32_t>(Content.size()))
        throw Exception("seed write failed");
      cf.CloseFile(h);
    };
    // File "a" is 3 * 8192 = 24,576 bytes and "d\\c" is 9000 bytes; the file in the directory is
    // named with a backslash separator.
    put("a", Pattern(3 * 8192, 1));
    put("b", "bbb");
    if (!cf.CreateDir("d"))
      throw Exception("seed directory failed");
    put("d\\c", Pattern(9000, 2));
    cf.Close();
  }
  const std::string base = ReadOsFile(path);
  fs::remove(path);
  Write(Out / "container" / "base.vlmd", base);
  // Each damage line yields one seed: the base bytes with that line's patch applied, named after
  // the line.
  for (const auto &line : DamagePatchLines((Source / "tests/storage/fixtures/compound-damage.txt").string()))
    Write(Out / "container" / ("damaged-" + DamagePatchName(line) + ".vlmd"), ApplyDamagePatch(base, line));
}

// Collects every memory file matching Pattern with its bytes. The partition below is stable, so
// the files other than the data file keep the order they were found in.
TVlmFuzzFiles FilesOf(TLxMemoryFileSystem &Fs, const std::string &Pattern) {
  TVlmFuzzFiles files;
  TLxFindFileRec rec;
  for (bool ok = Fs.FindFirstFile(Pattern, 0, rec); ok; ok = Fs.FindNextFile(rec)) {
    std::string bytes;
    Fs.GetFile(rec.Name, bytes);
    files.emplace_back(rec.Name, bytes);
  }
  // The data file first: the harness's default part.
  std::stable_partition(files.begin(), files.end(), [](const auto &F) { return F.first.ends_with(".vlmt"); });
  return files;
}

// Turns a failed engine call into an exception carrying the engine's last error message, which
// stops the seed run.
void Require(bool Ok, TVlmServices &Services, const char *What) {
  if (!Ok)
    throw Exception(std::string(What) + ": " + Services.LastErrorMsg());
}

// Both tables share one memory file system, so the patterns must keep them apart. "T*" and
// "*.vlmi" are collected before table U exists, so they see only T's files.
void MakeTables(const fs::path &Out) {
  TLxMemoryFileSystem mfs;
  TVlmPageManager pm;
  pm.RegisterClient(1, 4096);
  TVlmServices services(1);
  services.SetDataFileSystem(&mfs);
  services.SetOSFileSystem(&mfs);
  services.StationId = 11;
  services.StationName = "S11";
  const std::string coll = "Hungarian_ci_as";
  {
    // The lexicon's shape: three strings, a memo, a blob; three records.
    TVlmTableDefs defs;
    defs.CollationName = coll;
    for (const char *name : {"NEV", "SZULETETT", "ELHUNYT"})
      defs.ColumnDefs.Add(name, TVlmDataType::GetStringType(ctString, true, 50, coll, 6), 0);
    // Columns count from 0, so the memo is column 3 and the blob column 4, as SetMemo and SetBlob
    // use below.
    defs.ColumnDefs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
    defs.ColumnDefs.Add("FOTO", TVlmDataType::GetDataType(ctBlob, true, 6), 0);
    TVlmTableFileSet t(services, pm, mfs, "", "T");
    TVlmTableFileOptions opts;
    // Every blob below, 102 to 302 bytes, is larger than one 64-byte blob block.
    opts.BlobBlockSize = 64;
    Require(t.Create(defs, opts) == 0, services, "create");
    for (int n = 1; n <= 3; ++n) {
      TVlmRecord r = t.NewRecord();
      r.SetAnsiString(0, "N\xE9v " + std::to_string(n));
      r.SetAnsiString(1, "Pest, 18" + std::to_string(n));
      // Memo n is n * 40 letters plus 6 more bytes: 46, 86 and 126 bytes.
      Require(t.SetMemo(r, 3, std::string(static_cast<size_t>(n) * 40, 'm') + "\r\nv\xE9ge") == 0, services,
              "memo");
      // Each blob starts with two zero bytes, followed by 100 * n pattern bytes.
      Require(t.SetBlob(r, 4, std::string(2, '\0') + Pattern(static_cast<size_t>(n) * 100, n)) == 0, services,
              "blob");
      // AppendRecord must return the new record's number, which runs 1, 2, 3.
      Require(t.AppendRecord(r) == n, services, "append");
    }
    Require(t.Close() == 0, services, "close");
  }
  {
    // Reopens table T as a base table to add a user index on NEV; its index files join the bundle
    // below.
    TVlmBaseTable b(services, pm);
    b.SetFileName("T.vlmt");
    b.SetRights(0x0F);
    Require(b.Open(false) == 0, services, "open");
    Require(b.CreateUserIndex("ixNev", "-NEV", false, 0, {}) >= 0, services, "index");
    Require(b.Close() == 0, services, "close");
  }
  // The bundle takes every T file with the data file first. The index files also go into the index
  // corpus on their own.
  Write(Out / "table" / "lexicon.bundle", VlmFuzzJoinBundle(FilesOf(mfs, "T*")));
  for (const auto &[name, bytes] : FilesOf(mfs, "*.vlmi"))
    Write(Out / "index" / name, bytes);

  {
    TVlmTableDefs defs;
    defs.CollationName = coll;
    defs.ColumnDefs.Add("X", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 0, 6, true), 0);
    defs.ColumnDefs.Add("F", TVlmDataType::GetFloatType(ctFloat, true, -1, 6), 0);
    TVlmTableFileSet t(services, pm, mfs, "", "U");
    Require(t.Create(defs) == 0, services, "create");
    for (int n = 1; n <= 20; ++n) {
      TVlmRecord r = t.NewRecord();
      TVlmValueHolder v;
      // Only X is set. (n * 37) % 11 gives 4, 8, 1 for n = 1, 2, 3, so the 20 records share the
      // values 0..10 and the index on X holds duplicates.
      t.Columns()[0].DataType->SetInteger(*v, (n * 37) % 11);
      r.SetValue(0, *v);
      Require(t.AppendRecord(r) == n, services, "append");
    }
    Require(t.Close() == 0, services, "close");
  }
  {
    TVlmBaseTable b(services, pm);
    b.SetFileName("U.vlmt");
    b.SetRights(0x0F);
    Require(b.Open(false) == 0, services, "open");
    Require(b.CreateUserIndex("ixX", "X", false, 0, {}) >= 0, services, "index");
    Require(b.Close() == 0, services, "close");
  }
  // The U files are renamed, "U.vlmt" becoming "T.vlmt", because the harness opens table T. The
  // index corpus keeps the U names.
  TVlmFuzzFiles fixed = FilesOf(mfs, "U*");
  for (auto &f : fixed)
    f.first = "T" + f.first.substr(1); // the harness reads table T
  Write(Out / "table" / "fixed.bundle", VlmFuzzJoinBundle(fixed));
  for (const auto &[name, bytes] : FilesOf(mfs, "U*.vlmi"))
    Write(Out / "index" / name, bytes);
}

// The files are copied inside the scope while both sessions are still logged in. The seed
// therefore holds two live sessions, a table read lock, a record lock and two record moves.
void MakeLocks(const fs::path &Out) {
  TLxMemoryFileSystem mfs;
  TVlmFuzzFiles files;
  {
    TVlmLockFile a(mfs), b(mfs);
    a.SetSessionId(1);
    a.SetSessionName("elso");
    b.SetSessionId(2);
    b.SetSessionName("masodik");
    a.LogIn("T", 6, false);
    b.LogIn("T", 6, false);
    if (!a.LockTable(tltNone, tltRead, true) || !b.LockRecord(3))
      throw Exception("seed locks refused");
    a.AddRecordMove(7, 3);
    a.AddRecordMove(9, 4);
    for (const char *name : {"T.vlml", "T.vlmv"}) {
      std::string bytes;
      mfs.GetFile(name, bytes);
      files.emplace_back(name, bytes);
    }
  }
  {
    // The last argument, 24, matches the 24-byte record image used by the update and delete
    // entries.
    TVlmRedoLog log(mfs, "T.vlmt", 6, false, 24);
    if (log.NewFile() != 0)
      throw Exception("seed redo log failed");
    std::string rec = Pattern(24, 3);
    // The update carries two blob values: ANSI text for field 4 and wide text for field 5.
    TVlmBlobDataList blobs(2);
    blobs[0].FieldNo = 4;
    blobs[0].AnsiData = "memo text";
    blobs[1].FieldNo = 5;
    blobs[1].WideData = u"wide";
    if (log.LogInsert(1) != 0 || log.LogUpdate(2, rec.data(), blobs) != 0 ||
        log.LogDelete(3, rec.data(), {}) != 0)
      throw Exception("seed redo log entries failed");
    log.Close();
    std::string bytes;
    mfs.GetFile("T.vlmr", bytes);
    files.emplace_back("T.vlmr", bytes);
  }
  Write(Out / "locks" / "two-sessions.bundle", VlmFuzzJoinBundle(files));
}

} // namespace

// Returns 2 on a wrong argument count, 1 when a step throws a std::exception (later seed sets are
// then not written), and 0 once all three sets are written.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUTPUT-DIR SOURCE-DIR\n");
    return 2;
  }
  try {
    MakeContainers(argv[1], argv[2]);
    MakeTables(argv[1]);
    MakeLocks(argv[1]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
