// An expansion with more objects than the queue may hold waits for the scan
// threads rather than queuing everything, and whatever ends the activity while it
// waits (the scan threads catching up, a cancel, a teardown) lets it go.
#include <chrono>
#include <future>

#include "tests/kernel/KernelFixture.h"

namespace vxtest {
namespace {

using namespace std::chrono_literals;

// Watch on an expansion that must stay blocked; fails only if it goes on.
constexpr auto kStillBlockedProbe = 50ms;
constexpr std::size_t kTotal = 3 * kPendingObjectLimit + 7;

class PendingLimitTest : public KernelTest {
 protected:
  // Starts a scan of kTotal objects whose scans block, and waits until the
  // expansion has filled the queue.
  void startBlockedScan() {
    init();
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < kTotal; ++i) names.push_back(L"/tree/file-" + std::to_wstring(i));
    setSources(std::move(names));
    doubles.scan->setDefault({.block = true});
    ASSERT_TRUE(kernel->Scan(false).ok);
    ASSERT_TRUE(doubles.scan->waitBlocked(SCAN_THREAD_COUNT));
    ASSERT_TRUE(doubles.config->waitOffered(kPendingObjectLimit - 1));
  }
  // The objects queued never pass the limit plus the ones being scanned.
  void expectExpansionHeld() {
    EXPECT_FALSE(doubles.config->waitOffered(kPendingObjectLimit + SCAN_THREAD_COUNT, kStillBlockedProbe))
        << "the expansion queued " << doubles.config->offeredCount() << " objects while the scan threads were busy";
  }
};

TEST_F(PendingLimitTest, TheExpansionWaitsForTheScanThreadsAndEveryObjectIsScanned) {
  startBlockedScan();
  expectExpansionHeld();
  doubles.scan->release();
  ASSERT_TRUE(client->waitTerminals(1));
  EXPECT_EQ(client->terminals(), std::vector{completed(AV_OPERATION_RESULT_COMPLETED)});
  // Offered by the profile pass's expansion and queued again by the scan pass.
  EXPECT_EQ(doubles.config->offeredCount(), kTotal);
  EXPECT_EQ(doubles.scan->scannedNames().size(), 2 * kTotal);
  EXPECT_EQ(doubles.scan->scansOf(L"/tree/file-" + std::to_wstring(kTotal - 1)), 2u);
}

TEST_F(PendingLimitTest, ACancelLetsAWaitingExpansionGoAndEndsTheScan) {
  startBlockedScan();
  ASSERT_TRUE(kernel->Cancel().ok);
  ASSERT_TRUE(client->waitTerminals(1));
  EXPECT_EQ(client->terminals(), std::vector{completed(AV_OPERATION_RESULT_CANCELLED)});
  EXPECT_LT(doubles.config->offeredCount(), kTotal);
}

TEST_F(PendingLimitTest, ATeardownLetsAWaitingExpansionGo) {
  startBlockedScan();
  auto deinit = std::async(std::launch::async, [&] { return kernel->DeInit(true).ok; });
  ASSERT_EQ(deinit.wait_for(kDeadline), std::future_status::ready) << "DeInit waits for a blocked expansion";
  EXPECT_TRUE(deinit.get());
  // Stopped where it waited: the rest of the tree is not walked into a queue
  // that no scan thread reads any more.
  EXPECT_LT(doubles.config->offeredCount(), kPendingObjectLimit + SCAN_THREAD_COUNT);
}

}  // namespace
}  // namespace vxtest
