// One container shared by real processes: two writers of different virtual
// files and a reader, all at once (helper program vlm_cf_helper); afterwards
// the check finds no defect and every byte is where it was written.
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestDir.h"
#include "engine/storage/lxCompoundFile.h"

namespace {

// Builds a 20000-byte block from Seed and Round: both are mixed into the start state of a linear
// congruential generator, and each byte takes bits 16 to 23 of the next state, so the same pair
// always yields the same bytes.
std::string Chunk(unsigned Seed, int Round) {
  std::string s(20000, '\0');
  // Unsigned arithmetic wraps modulo 2^32, so these products never overflow into undefined
  // behaviour.
  unsigned x = (Seed * 1000u + static_cast<unsigned>(Round)) * 2654435761u + 12345u;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

} // namespace

TEST(CompoundFileProcesses, TwoWritersAndAReaderAtOnce) {
  TTestDir dir;
  const std::string path = dir / "shared.vlmd";
  const int rounds = 12;
  {
    TLxCompoundFileIntf cf(path);
    cf.NewFile();
    cf.Open();
    for (const char *name : {"w1", "w2"})
      cf.CloseFile(cf.CreateFile(name));
    cf.Close();
  }
  {
    TChildProcess w1({"vlm_cf_helper", "write", path, "w1", "1", std::to_string(rounds)});
    TChildProcess w2({"vlm_cf_helper", "write", path, "w2", "2", std::to_string(rounds)});
    TChildProcess r1({"vlm_cf_helper", "read", path, "w1", "1", std::to_string(rounds)});
    // This process reads too, through its own implementation.
    TLxCompoundFileIntf cf(path);
    cf.Open();
    // Only whole chunks inside the size seen are compared: a size of 50000 checks chunks 0 and 1
    // and skips the partial third.
    for (int i = 0; i < 5; ++i) {
      int32_t h = cf.OpenFile("w2", 0);
      if (h < 0)
        continue;
      int64_t size = cf.GetFileSize(h);
      std::string got(static_cast<size_t>(size > 0 ? size : 0), '\0');
      if (size > 0 && cf.FileRead(h, 0, got.data(), static_cast<int32_t>(size)) == size) {
        for (int64_t c = 0; (c + 1) * 20000 <= size; ++c)
          EXPECT_EQ(got.compare(static_cast<size_t>(c * 20000), 20000, Chunk(2, static_cast<int>(c))), 0);
      }
      cf.CloseFile(h);
    }
    cf.Close();
    // ReadLine waits for each child to report "ok", so all three children have finished their
    // work.
    EXPECT_EQ(w1.ReadLine(), "ok");
    EXPECT_EQ(w2.ReadLine(), "ok");
    EXPECT_EQ(r1.ReadLine(), "ok");
  }
  TLxCompoundFileIntf cf(path);
  std::string defects;
  // PerformCheck runs on a facade that is not open; each defect is collected as one line and
  // printed only on failure.
  EXPECT_EQ(
      cf.PerformCheck([&](const std::string &P, const std::string &M) { defects += P + ": " + M + "\n"; }), 0)
      << defects;
  cf.Open();
  for (unsigned seed : {1u, 2u}) {
    int32_t h = cf.OpenFile("w" + std::to_string(seed), 0);
    // Each writer appended all its rounds: 12 times 20000 gives 240000 bytes.
    ASSERT_EQ(cf.GetFileSize(h), rounds * 20000);
    std::string got(rounds * 20000, '\0');
    ASSERT_EQ(cf.FileRead(h, 0, got.data(), rounds * 20000), rounds * 20000);
    for (int r = 0; r < rounds; ++r)
      EXPECT_EQ(got.substr(static_cast<size_t>(r) * 20000, 20000), Chunk(seed, r)) << seed << " " << r;
    cf.CloseFile(h);
  }
}
