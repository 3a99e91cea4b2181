// vlm_cf_helper: a second process for the container tests.
//
//   vlm_cf_helper write PATH NAME SEED ROUNDS
//       appends ROUNDS chunks of 20000 bytes to the virtual file NAME of the
//       container PATH, one write per round (chunk r holds Chunk(SEED, r))
//   vlm_cf_helper read PATH NAME SEED ROUNDS
//       reads NAME ROUNDS times while others write and checks that every
//       whole chunk it sees holds Chunk(SEED, r)
// Prints "ok", or "failed: REASON" and exits 1. A refused lock is retried.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/storage/lxCompoundFile.h"

namespace {

constexpr int32_t kChunk = 20000;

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

} // namespace

int main(int argc, char **argv) {
  if (argc != 6)
    return Fail("usage: vlm_cf_helper write|read PATH NAME SEED ROUNDS");
  const std::string mode = argv[1], name = argv[3];
  const unsigned seed = static_cast<unsigned>(std::atoi(argv[4]));
  const int rounds = std::atoi(argv[5]);
  try {
    TLxCompoundFileIntf cf(argv[2]);
    cf.Open();
    for (int r = 0; r < rounds; ++r) {
      int tries = 0;
      for (;; ++tries) {
        if (tries > 50)
          return Fail("lock refused too often");
        int32_t h = cf.OpenFile(name, 2);
        if (h < 0)
          continue;
        bool done;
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
        cf.CloseFile(h);
        if (done)
          break;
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
