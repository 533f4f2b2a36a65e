// The gate the vexora extension passes every callback through before it takes
// the GIL: built here without Python, so the sanitizer builds run it too.
#include "python/native/EntryGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using vexora::EntryGate;

TEST(EntryGate, AClosedGateLetsNobodyIn) {
  EntryGate gate;
  EXPECT_TRUE(gate.enter());
  gate.close();
  EXPECT_TRUE(gate.closed());
  EXPECT_FALSE(gate.enter());
  gate.close();  // a second close finds nobody inside
}

TEST(EntryGate, CloseWaitsForEveryPassHandedOutBeforeIt) {
  EntryGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> insideAfterClose{false};
  std::atomic<int> entered{0};
  std::atomic<bool> closed{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        const EntryGate::Pass pass = gate.enter();
        if (!pass) return;
        ++inside;
        if (closed.load()) insideAfterClose = true;
        ++entered;
        --inside;
      }
    });
  }
  // Let the threads in before closing: the close must meet passes held.
  while (entered.load() < 1000) std::this_thread::yield();
  gate.close();
  closed = true;
  EXPECT_EQ(inside.load(), 0);
  threads.clear();
  EXPECT_FALSE(insideAfterClose.load());
}

TEST(EntryGate, PassesMoveWithoutLeavingTwice) {
  EntryGate gate;
  EntryGate::Pass first = gate.enter();
  EntryGate::Pass second = std::move(first);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from pass is empty
  EXPECT_TRUE(second);
  second = EntryGate::Pass();
  gate.close();  // returns: the one pass was given back once
  EXPECT_FALSE(gate.enter());
}

}  // namespace
