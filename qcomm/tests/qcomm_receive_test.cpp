// How messages reach a receive loop: a waiting QcommReceive reads the
// connection of the last message itself, so a conversation with one sender
// costs no hand-over between threads; callbacks and the test filter still see
// every message first. And a batch's replies wake its sender once. Endpoints
// on 127.202.N.x, one N per test.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/qcomm_batch.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

struct Counts {
  uint64_t direct = 0, handed = 0, wakeups = 0;
};

Counts counts_of(QcommHandle ep) {
  Counts c;
  EXPECT_EQ(qcomm_test_receive_counts(ep, &c.direct, &c.handed, &c.wakeups), QCOMM_OK);
  return c;
}

std::vector<uint8_t> numbered(uint32_t n, size_t size) {
  std::vector<uint8_t> d;
  le32(d, n);
  while (d.size() < size) d.push_back(static_cast<uint8_t>(d.size() * 13 + n));
  return d;
}

struct Pair {
  Pair(uint32_t rx_addr, uint32_t tx_addr) : rx(QcommOpenOn(rx_addr, 8100, 0)), tx(QcommOpenOn(tx_addr, 8100, 0)) {}
  ~Pair() {
    if (tx) QcommClose(tx);
    if (rx) QcommClose(rx);
  }
  QcommHandle rx;
  QcommHandle tx;
};

int32_t decline_all(void* context, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  return QCOMM_RELEASED;
}
int32_t take_500(void* context, uint32_t, uint32_t, uint32_t id, uint32_t, const void*) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  return id == 500 ? 7 : QCOMM_RELEASED;
}
int32_t deliver_all(void* context, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  return QCOMM_TEST_DELIVER;
}

// One sender in conversation with a receive loop: with nothing else looking at
// the messages, every one after the first is read by the waiting receive
// (before, each was read by an event thread that then woke the receive).
TEST(ServerCostReceive, AConversationIsReadByTheWaitingReceiveUnlessCallbacksOrAFilterLook) {
  enum class Look { nothing, callback, filter };
  struct Case {
    const char* name;
    Look look;
  } cases[] = {{"nothing else looks", Look::nothing},
               {"a callback that declines", Look::callback},
               {"a filter that delivers", Look::filter}};
  constexpr uint32_t kMessages = 40;
  uint32_t host = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(ip(127, 202, 1, host), ip(127, 202, 1, host + 1));
    host += 2;
    ASSERT_TRUE(p.rx && p.tx);
    std::atomic<int> looked{0};
    if (c.look == Look::callback) {
      ASSERT_EQ(QcommSetCallback(p.rx, decline_all, &looked), QCOMM_RELEASED_WAIT);
    }
    if (c.look == Look::filter) {
      ASSERT_EQ(qcomm_test_set_drop_filter(p.rx, deliver_all, &looked), QCOMM_OK);
    }
    Loop loop(p.rx, {{1, {Act::echo}}});
    for (uint32_t i = 0; i < kMessages; ++i) {
      const auto data = numbered(1000 + i, 16);
      ASSERT_EQ(QcommSendWait(p.tx, ip(127, 202, 1, host - 2), 8100, 1, 16, data.data()), static_cast<int32_t>(1000 + i));
    }
    const Counts n = counts_of(p.rx);
    EXPECT_EQ(n.direct + n.handed, kMessages);
    if (c.look == Look::nothing) {
      EXPECT_GE(n.direct, kMessages - 1);
      EXPECT_LE(n.wakeups, 2u);
      EXPECT_EQ(looked.load(), 0);
    } else {
      EXPECT_EQ(n.direct, 0u);
      EXPECT_EQ(looked.load(), static_cast<int>(kMessages));
    }
    loop.join();
    EXPECT_EQ(loop.end_result(), QCOMM_STOPPED);
    const auto seen = loop.seen();
    ASSERT_EQ(seen.size(), kMessages);
    for (uint32_t i = 0; i < kMessages; ++i) EXPECT_EQ(seen[i].data, numbered(1000 + i, 16)) << i;
  }
}

// What can happen to the connection a receive is reading: a callback or a
// filter registered meanwhile, a message too large for the read buffer, the
// sender going away, a second sender, the receiver's stop. Every message is
// answered as before.
TEST(ServerCostReceive, TheDirectConnectionGoesBackWhenItMustAndNoMessageIsLost) {
  const uint32_t R = ip(127, 202, 2, 1), A = ip(127, 202, 2, 2), B = ip(127, 202, 2, 3);
  QcommHandle rx = QcommOpenOn(R, 8100, 0);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  QcommHandle b = QcommOpenOn(B, 8100, 0);
  ASSERT_TRUE(rx && a && b);
  Loop loop(rx, {{1, {Act::echo}}});
  uint32_t next = 1;
  std::vector<std::vector<uint8_t>> sent;
  auto send = [&](QcommHandle from, size_t size) {
    const auto data = numbered(next++, size);
    sent.push_back(data);
    return QcommSendWait(from, R, 8100, 1, static_cast<uint32_t>(data.size()), data.data()) ==
           static_cast<int32_t>(next - 1);
  };
  // A conversation, then large messages on the same connection and back.
  for (size_t size : {16, 16, 16, 10000, 16, 60000, 2048, 16}) EXPECT_TRUE(send(a, size)) << size;
  // A second sender while the receive reads the first one's connection.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(send(b, 16)) << i;
    EXPECT_TRUE(send(a, 16)) << i;
  }
  const Counts mixed = counts_of(rx);
  EXPECT_GE(mixed.direct, 6u);
  EXPECT_GE(mixed.wakeups, 1u);  // the other sender's messages woke the reading receive
  // The direct sender goes away; the other one carries on.
  QcommClose(a);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(send(b, 16)) << i;
  // A callback registered while the receive reads b's connection sees the
  // next message, and takes the one it wants.
  std::atomic<int> offered{0};
  ASSERT_EQ(QcommSetCallback(rx, take_500, &offered), QCOMM_RELEASED_WAIT);
  const uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(QcommSendWait(b, R, 8100, 500, sizeof four, four), 7);
  EXPECT_TRUE(send(b, 16));
  EXPECT_EQ(offered.load(), 2);
  ASSERT_EQ(QcommRemoveCallback(rx, take_500, &offered), QCOMM_OK);
  // Read directly again, then stopped while the receive waits on it: the
  // sender hears that nobody listens, as from any stopped endpoint.
  const uint64_t direct_before = counts_of(rx).direct;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(send(b, 16)) << i;
  EXPECT_GE(counts_of(rx).direct, direct_before + 3);
  loop.join();
  EXPECT_EQ(loop.end_result(), QCOMM_STOPPED);
  EXPECT_EQ(QcommSendWait(b, R, 8100, 1, sizeof four, four), QCOMM_UNREACHABLE);
  const auto seen = loop.seen();
  ASSERT_EQ(seen.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(seen[i].data, sent[i]) << i;
  QcommClose(b);
  QcommClose(rx);
}

int32_t echo_first_word(void*, uint32_t, uint32_t, uint32_t, uint32_t length, const void* data) {
  const auto* p = static_cast<const uint8_t*>(data);
  return length < 4 ? -1 : static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

uint64_t reply_reads(QcommHandle ep) {
  uint64_t n = 0;
  EXPECT_EQ(qcomm_test_reply_reads(ep, &n), QCOMM_OK);
  return n;
}

// The receiver's callback answers the messages of a batch one by one, each
// reply written as it is given: the sender reads them all with one read, and
// a single send after a batch is read as before.
TEST(ServerCostBatch, ABatchsRepliesAreReadTogetherWhateverTheirPace) {
  const uint32_t R = ip(127, 202, 3, 1), S = ip(127, 202, 3, 2);
  Pair p(R, S);
  ASSERT_TRUE(p.rx && p.tx);
  ASSERT_EQ(QcommSetCallback(p.rx, echo_first_word, nullptr), QCOMM_RELEASED_WAIT);
  uint32_t next = 1;
  for (uint32_t count : {16u, 3u, 64u, 2u, 1u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<uint8_t>> data;
    std::vector<QcommBatchItem> items;
    for (uint32_t i = 0; i < count; ++i) data.push_back(numbered(next + i, 8 + i));
    for (uint32_t i = 0; i < count; ++i) {
      items.push_back(QcommBatchItem{1, static_cast<uint32_t>(data[i].size()), data[i].data(), 0});
    }
    const uint64_t before = reply_reads(p.tx);
    ASSERT_EQ(QcommSendBatch(p.tx, R, 8100, items.data(), count), 0);
    EXPECT_EQ(reply_reads(p.tx), before + 1);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(items[i].result, static_cast<int32_t>(next + i)) << i;
    next += count;
    const auto single = numbered(next, 4);
    EXPECT_EQ(QcommSendWait(p.tx, R, 8100, 1, 4, single.data()), static_cast<int32_t>(next));
    ++next;
  }
}

}  // namespace
}  // namespace vr::qcomm::test
