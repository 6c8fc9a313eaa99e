// The agent link over qcomm: a machine that takes the connection but never
// answers must not hold up the sends to the others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qcomm/qcomm.h"
#include "server/delivery/delivery_handlers.h"

namespace vr::delivery {
namespace {

// 127.88.<30..49>.x, the third part from the process id: another build tree
// on the machine may run this test at the same moment, on the same ports.
const uint32_t kBase = 0x7F580000 | ((30 + static_cast<uint32_t>(::getpid()) % 20) << 8);
const uint32_t kServer = kBase | 1;
const uint32_t kStuck = kBase | 2;
const uint32_t kGood = kBase | 3;

int32_t count_message(void* ctx, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  ++*static_cast<std::atomic<int>*>(ctx);
  return 1;
}

uint32_t port_offset() { return 21000; }

TEST(AgentLinkTest, UnansweringMachineDoesNotHoldUpTheOthers) {
  QcommHandle server = QcommOpenOn(kServer, 8200, port_offset());
  // Takes messages into its queue and never receives or answers them.
  QcommHandle stuck = QcommOpenOn(kStuck, 8100, port_offset());
  QcommHandle good = QcommOpenOn(kGood, 8100, port_offset());
  ASSERT_TRUE(server && stuck && good);
  std::atomic<int> received{0};
  ASSERT_EQ(QcommSetCallback(good, &count_message, &received), -3);

  QcommAgentLink link([server] { return server; });
  const uint8_t data[4] = {1, 2, 3, 4};
  link.post(kGood, 8100, 8000, data);  // before start(): dropped
  ASSERT_TRUE(link.start());
  EXPECT_FALSE(link.start());
  for (int i = 0; i < 3; ++i) link.post(kStuck, 8100, 8000, data);
  const auto t0 = std::chrono::steady_clock::now();
  link.post(kGood, 8100, 8000, data);
  while (received.load() == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(received.load(), 1);
  // Well below the 10 s the sends to the stuck machine wait for their answer.
  EXPECT_LT(waited, std::chrono::seconds(5));

  // A post to address 0 or after stop() is dropped, never sent.
  link.post(0, 8100, 8000, data);
  (void)QcommStop(server);  // the stuck sends end at once
  link.stop();
  link.post(kGood, 8100, 8000, data);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.load(), 1);
  (void)QcommRemoveCallback(good, &count_message, &received);
  QcommClose(good);
  QcommClose(stuck);
  QcommClose(server);
}

}  // namespace
}  // namespace vr::delivery
