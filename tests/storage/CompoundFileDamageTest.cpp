// Damaged containers: patched bytes give a clear ELxCompoundFileError (or
// the "not a container" input/output errors), PerformCheck names the
// defects, and a seeded mutation loop over opening, listing, reading,
// writing and checking never crashes, hangs or allocates without bound.
// The regression inputs are patches of one small base container, kept in
// fixtures/compound-damage.txt.
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "DamagePatch.h"
#include "TestDir.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxMemory.h"

namespace {

// The base container: tiles 2-4 "a" (3 tiles), 5 "b", 6-7 "d\c", 8 the
// directory "d"; root entries 0 "a", 1 "b", 2 "d".
std::string MakeBase(const TTestDir &Dir) {
  // The container is built in the test's own directory.
  std::string path = Dir / "base.vlmd";
  TLxCompoundFileIntf cf(path);
  // NewFile creates an empty container; Open is then needed before any file is written into it.
  cf.NewFile();
  cf.Open();
  // Each write must report the full length, or the fixtures' offsets would not match.
  auto put = [&](const std::string &Name, const std::string &Content) {
    int32_t h = cf.CreateFile(Name);
    EXPECT_EQ(cf.FileWrite(h, 0, Content.data(), static_cast<int32_t>(Content.size())),
              static_cast<int32_t>(Content.size()));
    cf.CloseFile(h);
  };
  // 3 * 8192 = 24,576 bytes, which fills exactly three tiles: 2, 3 and 4.
  put("a", TestBytes(3 * 8192, 1));
  put("b", "bbb");
  EXPECT_TRUE(cf.CreateDir("d"));
  // 9000 bytes is just over one tile, so "d\c" takes two tiles, 6 and 7.
  put("d\\c", TestBytes(9000, 2));
  // The container is closed before its bytes are read back, so the image is complete.
  cf.Close();
  return Dir.ReadFile("base.vlmd");
}

constexpr size_t kRoot = 8192;
// The FAT starts at byte 1024 and uses 4 bytes per tile. Fat(3) = 1036, the link of tile 3 that
// the fixture "fat-link-outside: 1036=5000" patches.
size_t Fat(int Tile) { return 1024 + 4 * static_cast<size_t>(Tile); }
// Root entries are 109 bytes apart. Entry(0, 105) = 8297 is the first entry's start tile, which
// "start-outside: 8297=9999" patches; Entry(1, 105) = 8406.
size_t Entry(int Index, size_t Field) { return kRoot + 109 * static_cast<size_t>(Index) + Field; }

// Opens, lists, reads every file and optionally writes; the first error's
// text, or "" when everything worked. Errors other than the container's
// own fail the test.
std::string Exercise(const std::string &Path, bool Write) {
  try {
    TLxCompoundFileIntf cf(Path);
    cf.SetSharedAccess(false);
    cf.Open();
    std::vector<std::string> files;
    // The listing stops after 1000 entries per directory and 8 levels of nesting, so a damaged
    // directory that repeats or contains itself cannot run without end.
    std::function<void(const std::string &, int)> list = [&](const std::string &Dir, int Depth) {
      TLxFindFileRec rec;
      int n = 0;
      for (bool ok = cf.FindFirstFile(Dir + "\\*", lfaAnyFile, rec); ok && n < 1000;
           ok = cf.FindNextFile(rec), ++n) {
        if (rec.Attr & lfaDirectory) {
          if (Depth < 8)
            list(Dir + "\\" + rec.Name, Depth + 1);
        } else {
          files.push_back(Dir + "\\" + rec.Name);
        }
      }
    };
    list("", 0);
    std::vector<char> buf(65536);
    for (const auto &f : files) {
      int32_t h = cf.OpenFile(f, 0);
      if (h < 0)
        continue;
      int64_t size = cf.GetFileSize(h);
      // Reading stops at the first read that returns 0 or less, so a claimed size far beyond the
      // data ends quickly.
      for (int64_t pos = 0; pos < size; pos += static_cast<int64_t>(buf.size()))
        if (cf.FileRead(h, pos, buf.data(), static_cast<int32_t>(buf.size())) <= 0)
          break;
      cf.CloseFile(h);
    }
    // The write step makes a 20,000-byte file, which needs new tiles, shrinks it to 100 bytes and
    // deletes "a". This makes a damaged FAT both hand out tiles and take them back.
    if (Write) {
      int32_t h = cf.CreateFile("new");
      std::string data = TestBytes(20000, 3);
      if (h >= 0 && cf.FileWrite(h, 0, data.data(), 20000) == 20000)
        cf.SetFileSize(h, 100);
      if (h >= 0)
        cf.CloseFile(h);
      (void)cf.DeleteFile("a");
    }
    cf.Close();
    return "";
  } catch (const ELxCompoundFileError &e) {
    return e.what();
  } catch (const EInOutError &e) {
    return e.what();
  }
}

// Each defect is returned as "path: message". A file that cannot be read as a container adds one
// "io: " entry, which the bad-magic and new-version cases expect.
std::vector<std::string> CheckDefects(const std::string &Path) {
  std::vector<std::string> defects;
  TLxCompoundFileIntf cf(Path);
  try {
    cf.PerformCheck([&](const std::string &P, const std::string &M) { defects.push_back(P + ": " + M); });
  } catch (const EInOutError &e) {
    defects.push_back(std::string("io: ") + e.what());
  }
  return defects;
}

std::string Joined(const std::vector<std::string> &V) {
  std::string s;
  for (const auto &x : V)
    s += x + "\n";
  return s;
}

std::vector<std::string> FixtureLines() {
  // The fixture path is built from this source file's directory, so it does not depend on the
  // working directory.
  std::string file = __FILE__;
  return DamagePatchLines(file.substr(0, file.find_last_of('/')) + "/fixtures/compound-damage.txt");
}

} // namespace

TEST(CompoundFileDamage, BaseLayoutIsAsTheFixturesAssume) {
  TTestDir dir;
  std::string b = MakeBase(dir);
  TLxMemory m(static_cast<const void *>(b.data()), b.size());
  // The first root entries start at tiles 2, 5 and 8. Tile 2 links to 3, and tile 4 ends its chain
  // with -1. Header offset 12 holds 9, the tile count that "count-beyond-length: 12=1000" patches.
  EXPECT_EQ(m.ReadInt32(Entry(0, 105)), 2);
  EXPECT_EQ(m.ReadInt32(Entry(1, 105)), 5);
  EXPECT_EQ(m.ReadInt32(Entry(2, 105)), 8);
  EXPECT_EQ(m.ReadInt32(Fat(2)), 3);
  EXPECT_EQ(m.ReadInt32(Fat(4)), -1);
  EXPECT_EQ(m.ReadInt32(12), 9);
  // The undamaged base must check clean and survive the write step.
  EXPECT_EQ(CheckDefects(dir / "base.vlmd"), std::vector<std::string>{});
  EXPECT_EQ(Exercise(dir / "base.vlmd", true), "");
}

// Each fixture line names what the error or the check must say.
TEST(CompoundFileDamage, PatchedContainersGiveClearErrors) {
  TTestDir dir;
  const std::string base = MakeBase(dir);
  struct TCase {
    const char *Patch;
    const char *Error;  // in the error of opening/reading ("" = none)
    const char *Defect; // in the check's report ("" = no defect)
  } cases[] = {
      {"count-beyond-length: 12=1000", "tile count 1000", "tile count 1000"},
      {"cut-short: truncate=20000", "does not fit the file length", "does not fit"},
      {"root-size-huge: 16=0x7fffffff", "root directory size", "root directory size"},
      {"free-head-outside: 20=77", "free list starts at tile 77", "free list"},
      {"bad-magic: 0=0x12345678", "not a valid ostrand Compound file", "io: "},
      {"new-version: 4=2", "Do not support ostrand Compound file version 2", "io: "},
      {"fat-link-outside: 1036=5000", "points to tile 5000", "links to tile 5000"},
      {"fat-link-to-header: 1036=0", "points to tile 0", "links to tile 0"},
      {"chain-cycle: 1040=2", "", "cycle"},
      {"chain-cycle-read: 1040=2 8273=40000/8", "runs in a cycle", "cycle"},
      {"chain-ends-early: 1036=-1", "ends after 2 tiles",
       "File size is different for directory (24576) and FAT (16384)."},
      {"start-outside: 8297=9999", "starts at tile 9999", "Start tile 9999"},
      {"size-huge: 8273=0x10000000000/8", "impossible size",
       "File size is different for directory (1099511627776)"},
      {"name-without-end: 8192=0x41414141 8196=0x41414141 8200=0x41414141 8204=0x41414141 8208=0x41414141 "
       "8212=0x41414141 8216=0x41414141 8220=0x41414141 8224=0x41414141 8228=0x41414141 8232=0x41414141 "
       "8236=0x41414141 8240=0x41414141 8244=0x41414141 8248=0x41414141 8252=0x41414141 8256=0x41414141 "
       "8260=0x41414141 8264=0x41414141 8268=0x41414141",
       "name without end", "name without end"},
      {"shared-tile: 1044=3", "", "File shares tile 3 with file \\a."},
      {"two-entries-one-start: 8406=2", "", "Two directory entries use the same start page."},
      {"lost-chain: 8406=-1 8382=0/8", "",
       "Tile chain starting at tile no 5 has no corresponding directory entry."},
      {"pure-cycle: 1044=5", "", "Tile 5 lies in a cycle of the FAT."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Patch);
    // Every case patches a fresh copy of the base.
    dir.WriteFile("t.vlmd", ApplyDamagePatch(base, c.Patch));
    std::string error = Exercise(dir / "t.vlmd", false);
    if (*c.Error)
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
    // The file is written again so the check reads exactly the patched bytes, whatever opening did
    // to the file.
    dir.WriteFile("t.vlmd", ApplyDamagePatch(base, c.Patch));
    std::string defects = Joined(CheckDefects(dir / "t.vlmd"));
    EXPECT_NE(defects.find(c.Defect), std::string::npos) << defects;
  }
}

// Inputs that once broke the container, replayed; then fresh seeded
// mutations of the base. A failing mutation is written to the build
// directory as a fixture line.
TEST(CompoundFileDamage, MutationsNeverCrashOrHang) {
  TTestDir dir;
  const std::string base = MakeBase(dir);
  // Every fixture line is replayed with writing on; only crashes, hangs or stray exceptions count
  // as failures here.
  for (const auto &line : FixtureLines()) {
    SCOPED_TRACE(line);
    dir.WriteFile("f.vlmd", ApplyDamagePatch(base, line));
    (void)Exercise(dir / "f.vlmd", true);
    dir.WriteFile("f.vlmd", ApplyDamagePatch(base, line));
    (void)CheckDefects(dir / "f.vlmd");
  }
  // A fixed seed makes each run produce the same 1000 mutations, so a failing line can be
  // replayed.
  std::mt19937 rng(20261212);
  // These are boundary values: the -1 chain end, tile 0 (the header), tile numbers around the
  // count of 9, the int32 extremes, the entry size 109 and the tile size 8192.
  const int32_t interesting[] = {-1, 0, 1, 2, 5, 8, 9, 10, INT32_MIN, INT32_MAX, 109, 8192, 65536};
  // The targets are the header fields, the FAT link of each tile in use, fields 80, 81 and 105 of
  // root entries, and the same fields of the first entry in directory "d" at tile 8.
  const size_t fields[] = {12,
                           16,
                           20,
                           24,
                           Fat(2),
                           Fat(3),
                           Fat(4),
                           Fat(5),
                           Fat(6),
                           Fat(7),
                           Fat(8),
                           Entry(0, 81),
                           Entry(0, 105),
                           Entry(1, 81),
                           Entry(1, 105),
                           Entry(2, 80),
                           Entry(2, 81),
                           Entry(2, 105),
                           8 * 8192 + 80,
                           8 * 8192 + 81,
                           8 * 8192 + 105};
  for (int i = 0; i < 1000; ++i) {
    std::ostringstream patch;
    patch << "mutation-" << i << ":";
    // Kind 0 truncates the file. Kind 1 writes boundary values at random offsets in the first
    // 16,384 bytes. Kind 2 writes boundary values into the listed fields, and kind 3 writes random
    // values into them.
    int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      patch << " truncate=" << rng() % base.size();
    } else {
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t offset = kind == 1 ? rng() % (2 * 8192) : fields[rng() % std::size(fields)];
        int32_t value = kind == 3 ? static_cast<int32_t>(rng()) : interesting[rng() % std::size(interesting)];
        // The patch uses the same "offset=value" form as the fixture file, so a failing line can
        // be added there as it is.
        patch << " " << offset << "=" << value;
      }
    }
    const std::string line = patch.str();
    dir.WriteFile("m.vlmd", ApplyDamagePatch(base, line));
    bool ok = false;
    try {
      (void)Exercise(dir / "m.vlmd", i % 3 == 0);
      // The write step changed the file, so the patched base is restored before the check.
      if (i % 3 == 0)
        dir.WriteFile("m.vlmd", ApplyDamagePatch(base, line));
      (void)CheckDefects(dir / "m.vlmd");
      ok = true;
    } catch (const std::exception &e) {
      ADD_FAILURE() << line << ": " << e.what();
    }
    if (!ok) {
      // The line is appended in the working directory, and the loop stops at the first failure.
      std::ofstream("compound-damage-failed.txt", std::ios::app) << line << "\n";
      break;
    }
  }
}
