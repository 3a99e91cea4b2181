// The container harness. The container reads its operating-system file
// itself (not through a TLxFileSystem), so the input is written to a file
// of this process in the temporary directory (/dev/shm when there is one).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "engine/foundation/VlmCommon.h"
#include "engine/storage/lxCompoundFile.h"
#include "fuzz/FuzzTargets.h"

namespace {

std::string ScratchPath() {
  static const std::string path = [] {
    const char *dir =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    return std::string(dir) + "/vlm-fuzz-" + std::to_string(getpid()) + ".vlmd";
  }();
  return path;
}

constexpr int kMaxEntries = 1000;
constexpr int kMaxDepth = 8;
constexpr int64_t kMaxReadBytes = 4 << 20;

// Lists every file below the root (bounded), then reads each one.
void ReadEverything(TLxCompoundFileIntf &Cf) {
  std::vector<std::string> files;
  int entries = 0;
  std::function<void(const std::string &, int)> list = [&](const std::string &Dir, int Depth) {
    TLxFindFileRec rec;
    for (bool ok = Cf.FindFirstFile(Dir + "\\*", lfaAnyFile, rec); ok && ++entries < kMaxEntries;
         ok = Cf.FindNextFile(rec)) {
      if (!(rec.Attr & lfaDirectory))
        files.push_back(Dir + "\\" + rec.Name);
      else if (Depth < kMaxDepth)
        list(Dir + "\\" + rec.Name, Depth + 1);
    }
    Cf.FindFileClose(rec);
  };
  list("", 0);
  std::vector<char> buf(65536);
  int64_t budget = kMaxReadBytes;
  for (const auto &f : files) {
    int32_t h = Cf.OpenFile(f, lfmOpenRead | lfmShareDenyNone);
    if (h < 0)
      continue;
    int64_t size = Cf.GetFileSize(h);
    for (int64_t pos = 0; pos < size && budget > 0; pos += static_cast<int64_t>(buf.size())) {
      int32_t n = Cf.FileRead(h, pos, buf.data(), static_cast<int32_t>(buf.size()));
      budget -= buf.size();
      if (n <= 0)
        break;
    }
    Cf.CloseFile(h);
  }
}

} // namespace

int VlmFuzzContainer(const uint8_t *Data, size_t Size) {
  const std::string path = ScratchPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  }
  bool readable = false;
  try {
    TLxCompoundFileIntf cf(path);
    cf.SetSharedAccess(false);
    cf.SetReadOnly(true);
    cf.Open();
    ReadEverything(cf);
    cf.Close();
    readable = true;
  } catch (const Exception &) {
  }
  // A container that reads well is also written to: new tiles come from
  // the free list and the FAT, which the read did not touch.
  if (readable) {
    try {
      TLxCompoundFileIntf cf(path);
      cf.SetSharedAccess(false);
      cf.Open();
      int32_t h = cf.CreateFile("fuzz-new");
      std::string bytes(20000, 'x');
      if (h >= 0 && cf.FileWrite(h, 0, bytes.data(), 20000) == 20000)
        cf.SetFileSize(h, 100);
      if (h >= 0)
        cf.CloseFile(h);
      (void)cf.DeleteFile("fuzz-new");
      cf.Close();
    } catch (const Exception &) {
    }
  }
  try {
    TLxCompoundFileIntf cf(path);
    cf.PerformCheck();
  } catch (const Exception &) {
  }
  std::remove(path.c_str());
  return 0;
}
