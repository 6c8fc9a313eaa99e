// Fewer round trips and connections for senders with a steady stream: batches
// of messages in one round trip (the receiver takes them in order, each gets
// the result a single send would have got, answers that come out of order
// still reach their own message, a batch the library cannot take sends
// nothing), and a pooled connection kept as long as its endpoint asks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/base/testing/wait_until.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_batch.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/src/frames.h"
#include "qcomm/src/reply_read.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

// 127.31.40.x: this file's block.
const uint32_t kReceiver = ip(127, 31, 40, 1);
const uint32_t kSender = ip(127, 31, 40, 2);

std::vector<uint8_t> le32_data(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

TEST(ScaleFixBatch, EachMessageGetsItsOwnResultInOneBatch) {
  QcommHandle receiver = QcommOpenOn(kReceiver, 8300, 0);
  QcommHandle sender = QcommOpenOn(kSender, 8200, 0);
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);
  struct Case {
    uint32_t id;
    std::vector<uint8_t> data;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {108040, le32_data(7), 7},            // answered with its own value
      {108041, {}, QCOMM_RELEASED_WAIT},    // released without an answer
      {108040, le32_data(123456), 123456},  // the same id again, another value
      {8050, {1, 2, 3}, 1},                 // answered with a fixed status
      {108050, le32_data(0xFFFFFFFEu), -2},
  };
  {
    Loop loop(receiver, {{108040, {Act::echo}}, {108050, {Act::echo}}, {8050, {Act::answer, 1}}});
    // Every size from one message to the most a batch takes.
    for (uint32_t count : {1u, 5u, static_cast<uint32_t>(QCOMM_BATCH_MAX)}) {
      std::vector<QcommBatchItem> items(count);
      for (uint32_t i = 0; i < count; ++i) {
        const Case& c = cases[i % cases.size()];
        items[i] = QcommBatchItem{c.id, static_cast<uint32_t>(c.data.size()), c.data.empty() ? nullptr : c.data.data(),
                                  0x7777};
      }
      ASSERT_EQ(QcommSendBatch(sender, kReceiver, 8300, items.data(), count), 0);
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(items[i].result, cases[i % cases.size()].expected) << "message " << i << " of " << count;
      }
    }
    loop.join();
    // Taken in the order they were sent, with their own ids and bytes.
    const auto seen = loop.seen();
    ASSERT_EQ(seen.size(), 1u + 5u + QCOMM_BATCH_MAX);
    size_t k = 0;
    for (uint32_t count : {1u, 5u, static_cast<uint32_t>(QCOMM_BATCH_MAX)}) {
      for (uint32_t i = 0; i < count; ++i, ++k) {
        EXPECT_EQ(seen[k].id, cases[i % cases.size()].id) << k;
        EXPECT_EQ(seen[k].data, cases[i % cases.size()].data) << k;
        EXPECT_EQ(seen[k].addr, kSender) << k;
      }
    }
  }
  QcommClose(sender);
  QcommClose(receiver);
}

// Answers given in reverse order of arrival (a receiver with a backlog that
// answers the newest first) still reach their own messages.
int32_t hold_then_answer(QcommHandle ep, std::vector<int32_t>& handles) {
  std::vector<uint8_t> buffer(64);
  for (size_t i = 0; i < handles.size(); ++i) {
    uint32_t addr = 0, port = 0, id = 0, length = 0;
    handles[i] = QcommReceive(ep, &addr, &port, &id, &length, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (handles[i] < 0) return handles[i];
  }
  for (size_t i = handles.size(); i-- > 0;) {
    (void)QcommAnswer(ep, handles[i], static_cast<int32_t>(100 + i));
    (void)QcommRelease(ep, handles[i]);
  }
  return 0;
}

TEST(ScaleFixBatch, AnswersOutOfOrderReachTheirOwnMessages) {
  QcommHandle receiver = QcommOpenOn(kReceiver, 8301, 0);
  QcommHandle sender = QcommOpenOn(kSender, 8201, 0);
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);
  constexpr uint32_t kCount = 8;
  std::vector<int32_t> handles(kCount);
  int32_t loop_result = -1;
  std::thread loop([&] { loop_result = hold_then_answer(receiver, handles); });
  std::vector<QcommBatchItem> items(kCount);
  for (uint32_t i = 0; i < kCount; ++i) items[i] = QcommBatchItem{16500 + i, 0, nullptr, 0};
  EXPECT_EQ(QcommSendBatch(sender, kReceiver, 8301, items.data(), kCount), 0);
  loop.join();
  EXPECT_EQ(loop_result, 0);
  for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(items[i].result, static_cast<int32_t>(100 + i)) << i;
  QcommClose(sender);
  QcommClose(receiver);
}

TEST(ScaleFixBatch, BatchesTheLibraryCannotTakeSendNothing) {
  QcommHandle receiver = QcommOpenOn(kReceiver, 8302, 0);
  QcommHandle sender = QcommOpenOn(kSender, 8202, 0);
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);
  std::vector<QcommBatchItem> items(QCOMM_BATCH_MAX + 1, QcommBatchItem{1, 0, nullptr, 0x7777});
  struct Case {
    const char* what;
    QcommHandle ep;
    QcommBatchItem* items;
    uint32_t count;
  };
  const Case cases[] = {
      {"no endpoint", nullptr, items.data(), 1},
      {"no items", sender, nullptr, 1},
      {"an empty batch", sender, items.data(), 0},
      {"more than a batch takes", sender, items.data(), QCOMM_BATCH_MAX + 1},
  };
  {
    Loop loop(receiver, {{1, {Act::answer, 1}}});
    for (const Case& c : cases) EXPECT_EQ(QcommSendBatch(c.ep, kReceiver, 8302, c.items, c.count), -1) << c.what;
    // Nobody listening: every message fails as a single send would.
    std::vector<QcommBatchItem> two(2, QcommBatchItem{1, 0, nullptr, 0x7777});
    EXPECT_EQ(QcommSendBatch(sender, ip(127, 31, 40, 9), 8300, two.data(), 2), 0);
    for (const auto& item : two) EXPECT_EQ(item.result, QCOMM_UNREACHABLE);
    // A message larger than any may be fails the whole batch before anything is sent.
    std::vector<uint8_t> big(65537);
    std::vector<QcommBatchItem> mixed = {{1, 0, nullptr, 0x7777}, {1, static_cast<uint32_t>(big.size()), big.data(), 0}};
    EXPECT_EQ(QcommSendBatch(sender, kReceiver, 8302, mixed.data(), 2), 0);
    for (const auto& item : mixed) EXPECT_EQ(item.result, QCOMM_FAILED);
    loop.join();
    EXPECT_TRUE(loop.seen().empty());
  }
  QcommClose(sender);
  QcommClose(receiver);
}

// The pooled connection closes after the endpoint's idle limit, not before:
// each case's sender pools a connection beside a sender whose limit is
// 100 ms; once that one's connection was closed by its sweep, and the case's
// sender swept twice more, the case's connection is closed only when its
// limit is as short. The sweeps run every 20 ms here.
TEST(ScaleFixBatch, PooledConnectionStaysAsLongAsTheEndpointAsks) {
  struct Case {
    const char* what;
    uint32_t idle_ms;  // 0: the default
    bool closed;
  };
  const Case cases[] = {
      {"kept 100 ms", 100, true},
      {"kept the default 10 s", 0, false},
      {"kept 40 s", 40000, false},
  };
  // A sender on `from_port` with a pooled connection to a listener of the
  // test on `port`: the listener's end of it.
  struct Pooled {
    QcommHandle sender = nullptr;
    std::unique_ptr<RawClient> conn;
    ~Pooled() {
      if (sender) QcommClose(sender);
    }
  };
  auto pool_one = [](Pooled& p, RawListener& listener, uint32_t port, uint32_t from_port, uint32_t idle_ms) {
    p.sender = QcommOpenOn(kSender, from_port, 0);
    ASSERT_NE(p.sender, nullptr);
    ASSERT_EQ(qcomm_test_set_sweep_period(p.sender, 20), 0);
    if (idle_ms != 0) {
      ASSERT_EQ(QcommSetTimeout(p.sender, 2, idle_ms), 0);
    }
    std::thread receiver([&] {
      p.conn = listener.accept(5000);
      // Hello and a message without data, then its reply.
      if (p.conn->connected() && p.conn->read(12 + 16, 5000).size() == 28) (void)p.conn->write(reply_bytes(1, 1, 1));
    });
    EXPECT_EQ(QcommSend(p.sender, kReceiver, port, 1, 0, nullptr), 1);
    receiver.join();
    ASSERT_TRUE(p.conn->connected());
  };
  uint32_t port = 8310;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port += 2;
    RawListener listener(kReceiver, static_cast<uint16_t>(port));
    RawListener short_listener(kReceiver, static_cast<uint16_t>(port + 1));
    ASSERT_TRUE(listener.listening());
    ASSERT_TRUE(short_listener.listening());
    Pooled kept, short_lived;
    ASSERT_NO_FATAL_FAILURE(pool_one(kept, listener, port, port, c.idle_ms));
    ASSERT_NO_FATAL_FAILURE(pool_one(short_lived, short_listener, port + 1, port + 1000, 100));
    ASSERT_TRUE(short_lived.conn->peer_closes_within(5000)) << "a 100 ms connection outlived its limit";
    uint64_t sweeps = 0;
    ASSERT_EQ(qcomm_test_sweeps(kept.sender, &sweeps), 0);
    ASSERT_TRUE(vr::testing::wait_until(
        [&] {
          uint64_t now = 0;
          return qcomm_test_sweeps(kept.sender, &now) == 0 && now >= sweeps + 2;
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(c.closed ? kept.conn->peer_closes_within(5000) : kept.conn->peer_closed_now(), c.closed);
  }
}

// A connected pair of blocking TCP sockets on the loopback.
struct SocketPair {
  int reader = -1, writer = -1;
  SocketPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip(127, 31, 40, 3));
    socklen_t len = sizeof sa;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    reader = ::socket(AF_INET, SOCK_STREAM, 0);
    if (reader >= 0 && ::connect(reader, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      writer = ::accept(listener, nullptr, nullptr);
    }
    ::close(listener);
  }
  ~SocketPair() {
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
  }
  bool write_bytes(const std::vector<uint8_t>& bytes, size_t from, size_t to) const {
    return ::send(writer, bytes.data() + from, to - from, MSG_NOSIGNAL) == static_cast<ssize_t>(to - from);
  }
};

// Whether thread `tid` of this process sleeps (in a blocking call).
bool thread_sleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// The replies of a batch that come in two parts: the reader finds the first
// part already there, sleeps, and must wake when the rest comes (not at its
// time-out); a peer that closes after the first part ends the read at once.
TEST(ScaleFixBatch, TheReadOfABatchsRepliesWakesWhenTheLastComes) {
  constexpr size_t kWant = 64 * kReplySize;
  constexpr uint32_t kTimeoutMs = 60000;  // far beyond the waits below
  const struct {
    const char* what;
    size_t first;  // bytes there before the read
    bool close_after_first;
    ReplyRead::End end;
    size_t got;
  } cases[] = {
      {"nine replies first, then the rest", 9 * kReplySize, false, ReplyRead::whole, kWant},
      {"all but a byte first", kWant - 1, false, ReplyRead::whole, kWant},
      {"nothing first", 0, false, ReplyRead::whole, kWant},
      {"nine replies, then the peer closes", 9 * kReplySize, true, ReplyRead::closed, 9 * kReplySize},
  };
  std::vector<uint8_t> replies(kWant);
  for (size_t i = 0; i < replies.size(); ++i) replies[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    ASSERT_GE(pair.writer, 0);
    ASSERT_TRUE(pair.write_bytes(replies, 0, c.first));
    std::atomic<pid_t> reader_tid{0};
    std::vector<uint8_t> out(kWant);
    size_t got = 0;
    auto done = std::async(std::launch::async, [&] {
      reader_tid = ::gettid();
      uint32_t wake_bytes = 1;
      return read_replies(pair.reader, out.data(), kWant, &got, true, kTimeoutMs, &wake_bytes);
    });
    // The rest only once the reader sleeps, having found the first part.
    ASSERT_TRUE(vr::testing::wait_until([&] { return reader_tid != 0 && thread_sleeps(reader_tid); },
                                        std::chrono::seconds(20)));
    if (c.close_after_first) {
      ::shutdown(pair.writer, SHUT_WR);
    } else {
      ASSERT_TRUE(pair.write_bytes(replies, c.first, kWant));
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the read slept on though its replies had come";
    const ReplyRead r = done.get();
    EXPECT_EQ(r.end, c.end);
    ASSERT_EQ(got, c.got);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(got), replies.begin()));
  }
}

}  // namespace
}  // namespace vr::qcomm::test
