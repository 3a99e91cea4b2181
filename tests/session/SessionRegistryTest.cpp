// The session registry under several threads: handles stay unique while
// sessions are created and ended at once, and ended handles are found no
// more.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"

namespace {

// Stresses the process-wide session registry from several threads at once. In the first test, four
// threads start together on a latch and run 25 rounds, each round creating three sessions and then
// deleting them, while an atomic table records which thread holds each handle. A handle outside
// 1..kVlmMaxSessions, or one already marked as held, counts as a fault. In the second test, two
// threads delete the same session together, and exactly one may succeed. Both tests end by
// checking that the registry is empty and that ended handles are refused.
TEST(SessionRegistryTest, HandlesStayUniqueWhileThreadsCreateAndEndSessions) {
  constexpr int kThreads = 4, kRounds = 25, kHeld = 3;
  // Indexed by the handle itself, so slot 0 is never used; the empty braces start every entry at
  // 0, meaning free.
  std::array<std::atomic<int>, kVlmMaxSessions + 1> owner{}; // handle -> thread + 1, 0 free
  std::atomic<int> faults{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int16_t> held;
        for (int i = 0; i < kHeld; ++i) {
          const int16_t h = VlmCreateSession(u"");
          if (h < 1 || h > kVlmMaxSessions || owner[static_cast<size_t>(h)].exchange(t + 1) != 0)
            ++faults; // out of range, or given to two threads at once
          else
            held.push_back(h);
        }
        for (int16_t h : held) {
          if (VlmSessSetLogLevel(h, 0) != vrcOk || VlmSessClearLastError(h) != vrcOk)
            ++faults;
          // Cleared before the delete: once VlmSessDelete returns, another thread may be given
          // this handle, and its exchange must then find 0 or the reuse would count as a fault.
          owner[static_cast<size_t>(h)] = 0; // before it is free for the others
          if (VlmSessDelete(h) != vrcOk)
            ++faults;
        }
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(TSessionList::Instance().Count(), 0);
  for (int16_t h = 1; h <= kVlmMaxSessions; ++h) {
    int16_t reason = 0;
    std::string message;
    EXPECT_EQ(VlmSessGetLastError(h, reason, message), vrcInvalidSessionHandle) << h;
    EXPECT_EQ(VlmSessSetLogLevel(h, 0), vrcInvalidSessionHandle) << h;
    EXPECT_EQ(VlmSessDelete(h), vrcInvalidSessionHandle) << h;
  }
}

TEST(SessionRegistryTest, ASessionEndedByTwoThreadsAtOnceEndsOnce) {
  for (int round = 0; round < 20; ++round) {
    const int16_t h = VlmCreateSession(u"");
    ASSERT_GT(h, 0);
    std::array<int16_t, 2> results{};
    std::latch start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      results[0] = VlmSessDelete(h);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      results[1] = VlmSessDelete(h);
    });
    a.join();
    b.join();
    // After sorting, which thread ran first no longer matters: one result must be the refusal and
    // the other vrcOk.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results[0], vrcInvalidSessionHandle);
    EXPECT_EQ(results[1], vrcOk);
    EXPECT_EQ(VlmSessSetLogLevel(h, 0), vrcInvalidSessionHandle);
  }
  EXPECT_EQ(TSessionList::Instance().Count(), 0);
}

} // namespace
