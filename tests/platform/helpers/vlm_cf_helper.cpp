// vlm_cf_helper: a second process for the container tests.
//
//   vlm_cf_helper write PATH NAME SEED ROUNDS
//       appends ROUNDS chunks of 20000 bytes to the virtual file NAME of the
//       container PATH, one write per round (chunk r holds Chunk(SEED, r))
//   vlm_cf_helper read PATH NAME SEED ROUNDS
//       reads NAME ROUNDS times while others write and checks that every
//       whole chunk it sees holds Chunk(SEED, r)
//   vlm_cf_helper session PATH KILLAT
//       one write session on the files A, B and C of the container PATH (see
//       SessionChanges), committed; the process kills itself (SIGKILL) just
//       before its KILLAT-th write to the container file or its journal (0:
//       never) and prints "ok WRITES" when it was not killed
// Prints "ok", or "failed: REASON" and exits 1. A refused lock (another
// process holds the container) is tried again after a short pause until a
// generous deadline has passed: on a loaded machine the others may keep it
// for long. Any other failure ends the helper at once.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundJournal.h"

namespace {

constexpr int32_t kChunk = 20000;
constexpr auto kLockDeadline = std::chrono::seconds(60);
constexpr auto kRetryPause = std::chrono::milliseconds(5);
constexpr int32_t kLockRefused = 32; // the container's sharing violation

std::string Chunk(unsigned Seed, int Round) {
  std::string s(kChunk, '\0');
  unsigned x = (Seed * 1000u + static_cast<unsigned>(Round)) * 2654435761u + 12345u;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

int Fail(const std::string &Why) {
  std::printf("failed: %s\n", Why.c_str());
  return 1;
}

int GKillAt = 0;
int GWrites = 0;

void CountWrite() {
  if (++GWrites == GKillAt)
    std::raise(SIGKILL);
}

// The session: A (3 tiles) is overwritten in place with 'n', B is cut from
// 5 tiles to 1, C grows by 2 tiles of 'c'.
int Session(const std::string &Path) {
  TLxCompoundFileIntf cf(Path);
  cf.Open();
  LxCompoundFileSetWriteHook(&CountWrite);
  // One write session: the logical write lock keeps the background thread
  // and the closing of handles from committing part of it early.
  if (!cf.BeginWrite())
    return Fail("lock refused");
  const std::string a(3 * 8192, 'n'), c(2 * 8192, 'c');
  int32_t h = cf.OpenFile("A", 2);
  if (h < 0 || cf.FileWrite(h, 0, a.data(), static_cast<int32_t>(a.size())) != static_cast<int32_t>(a.size()))
    return Fail("A");
  cf.CloseFile(h);
  h = cf.OpenFile("B", 2);
  if (h < 0)
    return Fail("B");
  cf.SetFileSize(h, 100);
  cf.CloseFile(h);
  h = cf.OpenFile("C", 2);
  if (h < 0 || cf.FileWrite(h, cf.GetFileSize(h), c.data(), static_cast<int32_t>(c.size())) !=
                   static_cast<int32_t>(c.size()))
    return Fail("C");
  cf.CloseFile(h);
  cf.EndWrite();
  cf.Commit();
  std::printf("ok %d\n", GWrites);
  std::fflush(stdout);
  cf.Close();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "session") {
    GKillAt = std::atoi(argv[3]);
    try {
      return Session(argv[2]);
    } catch (const std::exception &e) {
      return Fail(e.what());
    }
  }
  if (argc != 6)
    return Fail("usage: vlm_cf_helper write|read PATH NAME SEED ROUNDS");
  const std::string mode = argv[1], name = argv[3];
  const unsigned seed = static_cast<unsigned>(std::atoi(argv[4]));
  const int rounds = std::atoi(argv[5]);
  try {
    TLxCompoundFileIntf cf(argv[2]);
    cf.Open();
    for (int r = 0; r < rounds; ++r) {
      const auto deadline = std::chrono::steady_clock::now() + kLockDeadline;
      for (;;) {
        int32_t error = 0;
        bool done = false;
        if (int32_t h = cf.OpenFile(name, 2); h < 0) {
          error = cf.GetLastError();
        } else {
          if (mode == "write") {
            std::string data = Chunk(seed, r);
            done = cf.FileWrite(h, int64_t{r} * kChunk, data.data(), kChunk) == kChunk;
          } else {
            int64_t size = cf.GetFileSize(h);
            done = size >= 0;
            std::string got(static_cast<size_t>(size > 0 ? size : 0), '\0');
            if (done && size > 0)
              done = cf.FileRead(h, 0, got.data(), static_cast<int32_t>(size)) == size;
            for (int64_t c = 0; done && (c + 1) * kChunk <= size; ++c)
              if (got.compare(static_cast<size_t>(c * kChunk), kChunk, Chunk(seed, static_cast<int>(c))) != 0)
                return Fail("chunk " + std::to_string(c) + " differs");
          }
          if (!done)
            error = cf.GetLastError(); // before CloseFile clears it
          cf.CloseFile(h);
        }
        if (done)
          break;
        const std::string what = "round " + std::to_string(r) + ": error " + std::to_string(error);
        if (error != kLockRefused)
          return Fail(what);
        if (std::chrono::steady_clock::now() >= deadline)
          return Fail(what + ", the lock stayed refused");
        std::this_thread::sleep_for(kRetryPause);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cf.Close();
  } catch (const std::exception &e) {
    return Fail(e.what());
  }
  std::printf("ok\n");
  return 0;
}
