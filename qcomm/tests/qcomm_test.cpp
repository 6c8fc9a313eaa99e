// Statuses of qcomm between endpoints on their own loopback addresses
// (127.31.N.x, one N per test so the cases can run in parallel).
#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/base/testing/wait_until.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

using std::chrono::milliseconds;

// The first four bytes hold the id, low byte first, and the filler depends on the id too, so data
// of two messages cannot be mixed up unnoticed. The total size is extra + 4: payload_for(5, 2)
// gives 05 00 00 00 05 0C.
std::vector<uint8_t> payload_for(uint32_t id, size_t extra) {
  std::vector<uint8_t> d;
  le32(d, id);
  for (size_t i = 0; i < extra; ++i) d.push_back(static_cast<uint8_t>(i * 7 + id));
  return d;
}

// Whether `ep` has queued `n` messages for its receives so far (they are
// there, their senders wait for the answer).
bool queued_at_least(QcommHandle ep, uint64_t n) {
  // Polls until the two counters together reach `n`, so it does not matter which of them a message
  // is counted in. A failing hook reads as "not yet", and the result is false once the 5 seconds
  // are over.
  return vr::testing::wait_until(
      [&] {
        uint64_t direct = 0, handed = 0;
        return qcomm_test_receive_counts(ep, &direct, &handed, nullptr) == 0 && direct + handed >= n;
      },
      milliseconds(5000));
}

// The constructor checks nothing, so a failed open leaves a null handle for the test to assert on.
// The destructor closes what was opened; a test may stop `a` or `b` itself but must leave the
// closing to this type. Declared ahead of the loops and futures that use the handles, it is
// destroyed after them.
struct Endpoints {
  Endpoints(uint32_t a_addr, uint32_t a_port, uint32_t b_addr, uint32_t b_port, uint32_t offset = 0)
      : a(QcommOpenOn(a_addr, a_port, offset)), b(QcommOpenOn(b_addr, b_port, offset)) {}
  ~Endpoints() {
    if (b) QcommClose(b);
    if (a) QcommClose(a);
  }
  QcommHandle a;
  QcommHandle b;
};

// Receiver callback of the status table: takes id 500 with 7, declines the rest.
struct CallbackLog {
  std::mutex mu;
  std::vector<Seen> seen;
};
// The return value decides who handles the message: 7 becomes the sender's status and the loop
// does not see the message, while QCOMM_RELEASED passes it on to the receive loop.
int32_t take_500(void* context, uint32_t addr, uint32_t port, uint32_t id, uint32_t length, const void* data) {
  auto* log = static_cast<CallbackLog*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  std::lock_guard lock(log->mu);
  // Logged before the decision, so declined messages are in the log as well as the taken ones.
  log->seen.push_back(Seen{addr, port, id, std::vector<uint8_t>(p, p + length)});
  return id == 500 ? 7 : QCOMM_RELEASED;
}

TEST(QcommStatus, SenderGetsTheReceiversStatus) {
  const uint32_t A = ip(127, 31, 1, 1), B = ip(127, 31, 1, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  ASSERT_NE(ep.b, nullptr);
  CallbackLog log;
  // Registering a callback returns -3 here, not 0, so a check for zero would take this success for
  // a failure.
  ASSERT_EQ(QcommSetCallback(ep.a, take_500, &log), -3);
  // The script maps a message id to what the loop does with it, each time that id arrives: 101,
  // 105 and 200 are sent twice below. Id 500 has no entry because the callback takes it first.
  Loop loop(ep.a, {{101, {Act::answer, 1}},
                   {102, {Act::answer, 2}},
                   {103, {Act::answer, 1111}},
                   {104, {Act::answer, -1}},
                   {105, {Act::answer, 9095}},
                   {200, {Act::release}},
                   {501, {Act::answer, 1111}}});
  struct Case {
    const char* what;
    uint32_t id;
    bool wait;
    // Bytes after the four of the id, so the row with 2040 sends 2044 bytes.
    size_t extra;
    int32_t expect;
  };
  const Case cases[] = {
      {"answer 1", 101, false, 0, 1},
      {"answer 2", 102, false, 12, 2},
      {"answer 1111", 103, false, 2040, 1111},
      {"answer -1", 104, false, 1, -1},
      {"answer 9095", 105, false, 0, 9095},
      {"send-and-wait gets the answer", 101, true, 3, 1},
      {"send-and-wait gets 9095", 105, true, 0, 9095},
      {"released unanswered", 200, false, 0, QCOMM_RELEASED},
      {"released unanswered, send-and-wait", 200, true, 5, QCOMM_RELEASED_WAIT},
      {"callback takes", 500, false, 4, 7},
      {"callback takes, send-and-wait", 500, true, 0, 7},
      {"callback declines, loop answers", 501, false, 9, 1111},
  };
  std::vector<Seen> expect_loop, expect_callback;
  for (const Case& c : cases) {
    const auto data = payload_for(c.id, c.extra);
    const auto size = static_cast<uint32_t>(data.size());
    const int32_t got = c.wait ? QcommSendWait(ep.b, A, 8100, c.id, size, data.data())
                               : QcommSend(ep.b, A, 8100, c.id, size, data.data());
    EXPECT_EQ(got, c.expect) << c.what;
    expect_callback.push_back(Seen{B, 8300, c.id, data});
    // The two messages with id 500 end in the callback, so of the twelve cases the loop sees ten.
    // Each send returns before the next one starts, which makes the order of both logs the order
    // of the table.
    if (c.id != 500) expect_loop.push_back(Seen{B, 8300, c.id, data});
  }
  loop.join();
  // An ASSERT inside the lambda leaves just the lambda: a wrong count skips the element
  // comparison, which could otherwise index past `want`, and the other log is still checked.
  auto check = [](const std::vector<Seen>& got, const std::vector<Seen>& want, const char* who) {
    ASSERT_EQ(got.size(), want.size()) << who;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].addr, want[i].addr) << who << " message " << i;
      EXPECT_EQ(got[i].port, want[i].port) << who << " message " << i;
      EXPECT_EQ(got[i].id, want[i].id) << who << " message " << i;
      EXPECT_EQ(got[i].data, want[i].data) << who << " message " << i;
    }
  };
  check(loop.seen(), expect_loop, "loop");
  std::lock_guard lock(log.mu);
  check(log.seen, expect_callback, "callback");
}

TEST(QcommStatus, TimeOutThenAFreshSendIsNotConfusedByTheLateAnswer) {
  const uint32_t A = ip(127, 31, 2, 1), B = ip(127, 31, 2, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  // The loop gives 777 after 600 ms, well past the 200 ms limit set next. If that answer were
  // taken for a later send's, that send would return 777 instead of 1.
  Loop loop(ep.a, {{300, {Act::answer_late, 777, 600}}, {101, {Act::answer, 1}}});
  ASSERT_EQ(QcommSetTimeout(ep.b, 1, 200), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 300, 0, nullptr), QCOMM_TIMEOUT);
  // 550 ms lies between the 200 ms limit and the 600 ms of the late answer, so staying below it
  // shows that the limit ended the send.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(550));
  // The loop is still busy with the late answer for some 400 ms, and the next send has to wait
  // behind it. With the limit left at 200 ms that send would time out too.
  ASSERT_EQ(QcommSetTimeout(ep.b, 1, 5000), 0);
  // Sent while the late answer is still to come, and again after it came
  // (the loop answers in turn: the first one's answer follows the late one).
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 101, 0, nullptr), 1);
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 101, 0, nullptr), 1);
  // 3 is not a known kind of timeout. Kind 2 does not accept 0, whereas kind 1 does and takes it
  // as no limit.
  EXPECT_EQ(QcommSetTimeout(ep.b, 3, 100), QCOMM_FAILED);
  EXPECT_EQ(QcommSetTimeout(ep.b, 2, 0), QCOMM_FAILED);
}

TEST(QcommStatus, StoppedEndpoints) {
  const uint32_t A = ip(127, 31, 3, 1), B = ip(127, 31, 3, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  ASSERT_NE(ep.b, nullptr);
  ASSERT_EQ(QcommSetTimeout(ep.b, 1, 0), 0);  // no limit: only the stop ends it

  // A message queued at a receiver that stops: its sender hears nobody listening.
  auto queued = std::async(std::launch::async, [&] { return QcommSend(ep.b, A, 8100, 1, 0, nullptr); });
  // Makes sure message 1 is in the queue before the send of `c` starts, so the count of 2 awaited
  // below means that both are there.
  EXPECT_TRUE(queued_at_least(ep.a, 1));
  // A send of the stopping endpoint that waits for a reply ends with -16.
  QcommHandle c = QcommOpenOn(ip(127, 31, 3, 3), 8100, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(QcommSetTimeout(c, 1, 0), 0);
  auto own = std::async(std::launch::async, [&] { return QcommSend(c, A, 8100, 2, 0, nullptr); });
  // Without this wait the stop could come before the send had begun, and the send would then
  // return the same status without having been interrupted.
  EXPECT_TRUE(queued_at_least(ep.a, 2));  // the send waits for its reply
  QcommStop(c);
  // This send has no time limit, so get() would hang if the stop did not end it.
  EXPECT_EQ(own.get(), QCOMM_STOPPED);
  EXPECT_EQ(QcommSend(c, A, 8100, 3, 0, nullptr), QCOMM_STOPPED);
  EXPECT_EQ(QcommSendWait(c, A, 8100, 3, 0, nullptr), QCOMM_STOPPED);
  uint32_t addr, port, id, len;
  uint8_t buf[16];
  EXPECT_EQ(QcommReceive(c, &addr, &port, &id, &len, buf, sizeof buf), QCOMM_STOPPED);
  QcommClose(c);

  // A waiting receive ends with -16 when its endpoint is stopped.
  Loop loop(ep.a, {});
  // (the loop took the queued message 1 and released it: -12)
  EXPECT_EQ(queued.get(), QCOMM_RELEASED);
  // Message 2 is still delivered although its sender was stopped and closed meanwhile, so the loop
  // sees two messages.
  EXPECT_TRUE(vr::testing::wait_until([&] { return loop.seen().size() == 2; }, milliseconds(5000)));
  QcommStop(ep.a);
  loop.join();
  EXPECT_EQ(loop.end_result(), QCOMM_STOPPED);
  // Nobody listens at a stopped endpoint.
  ASSERT_EQ(QcommSetTimeout(ep.b, 1, 2000), 0);
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 4, 0, nullptr), QCOMM_UNREACHABLE);
}

// No loop runs here, so the message stays queued until the stop. The sender is then told at once
// that nobody listens and does not have to wait for its time-out.
TEST(QcommStatus, QueuedMessagesOfAStoppedReceiverGetNobodyListening) {
  const uint32_t A = ip(127, 31, 3, 11), B = ip(127, 31, 3, 12);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  auto queued = std::async(std::launch::async, [&] { return QcommSend(ep.b, A, 8100, 1, 0, nullptr); });
  // If the stop came before the message was queued, the send would find no listener and return the
  // same status, and the queued case would go untested.
  EXPECT_TRUE(queued_at_least(ep.a, 1));
  QcommStop(ep.a);
  EXPECT_EQ(queued.get(), QCOMM_UNREACHABLE);
}

TEST(QcommStatus, NobodyListeningAndBadArguments) {
  const uint32_t A = ip(127, 31, 4, 1), B = ip(127, 31, 4, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  Loop loop(ep.a, {{9, {Act::echo}}});
  uint32_t max_data = 0;
  ASSERT_EQ(QcommGetLimits(ep.a, nullptr, nullptr, nullptr, &max_data), 0);
  EXPECT_EQ(max_data, 65536u);
  // payload_for adds four bytes for the id, so this is exactly the 65536 allowed. The loop's echo
  // answers with the number in those first four bytes, which is why the send of `big` is expected
  // to return 0x01020304.
  std::vector<uint8_t> big = payload_for(0x01020304, max_data - 4);
  std::vector<uint8_t> too_big(max_data + 1, 1);
  struct Case {
    const char* what;
    QcommHandle from;
    uint32_t addr, port;
    const std::vector<uint8_t>* data;
    int32_t expect;
  };
  const std::vector<uint8_t> four = payload_for(5, 0);
  // Of these rows the largest data size alone reaches the loop; the count of one message after the
  // join confirms that the refused sends delivered nothing.
  const Case cases[] = {
      {"no endpoint on that address", ep.b, ip(127, 31, 4, 9), 8100, &four, QCOMM_UNREACHABLE},
      {"no endpoint on that port", ep.b, A, 8101, &four, QCOMM_UNREACHABLE},
      {"address 0", ep.b, 0, 8100, &four, QCOMM_FAILED},
      {"port beyond 65535", ep.b, A, 70000, &four, QCOMM_FAILED},
      {"null endpoint", nullptr, A, 8100, &four, QCOMM_FAILED},
      {"largest data size", ep.b, A, 8100, &big, 0x01020304},
      {"one byte more", ep.b, A, 8100, &too_big, QCOMM_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QcommSend(c.from, c.addr, c.port, 9, static_cast<uint32_t>(c.data->size()), c.data->data()), c.expect)
        << c.what;
  }
  // Null data is refused because the length is 4; with length 0, as in the other tests, null is
  // accepted.
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 9, 4, nullptr), QCOMM_FAILED) << "length without data";
  loop.join();
  const auto seen = loop.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, big);
  // A port in use cannot be opened a second time.
  EXPECT_EQ(QcommOpenOn(B, 8300, 0), nullptr);
}

TEST(QcommStatus, BusyWhenTheReceiveQueueIsFull) {
  const uint32_t A = ip(127, 31, 5, 1), B = ip(127, 31, 5, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  ASSERT_EQ(qcomm_test_set_queue_limit(ep.a, 1), 0);
  uint32_t queue_limit = 0;
  QcommGetLimits(ep.a, nullptr, &queue_limit, nullptr, nullptr);
  EXPECT_EQ(queue_limit, 1u);
  auto first = std::async(std::launch::async, [&] { return QcommSend(ep.b, A, 8100, 1, 0, nullptr); });
  // The first message must hold the single place before the second is sent, otherwise the second
  // could take it and the first would be the one refused.
  EXPECT_TRUE(queued_at_least(ep.a, 1));
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 2, 0, nullptr), QCOMM_BUSY);
  // Started after the busy check, since a running loop would empty the queue. Message 2 was
  // refused and not kept, so the loop sees 1 and 3, which also shows that the queue takes messages
  // again.
  Loop loop(ep.a, {{1, {Act::answer, 1}}, {3, {Act::answer, 3}}});
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 3, 0, nullptr), 3);
  loop.join();
  ASSERT_EQ(loop.seen().size(), 2u);
}

TEST(QcommStatus, TooLargeForTheLoopsBufferLeavesTheLoopRunning) {
  const uint32_t A = ip(127, 31, 5, 11), B = ip(127, 31, 5, 12);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  // The last argument is the size of the loop's receive buffer. Both sends use id 1, so size alone
  // separates them: 17 bytes are refused with a status to the sender and do not show up in the
  // loop's log, 16 just fit.
  Loop loop(ep.a, {{1, {Act::answer, 1}}}, 16);
  std::vector<uint8_t> d17(17, 0xAB), d16(16, 0xCD);
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 1, 17, d17.data()), QCOMM_TOO_LARGE);
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 1, 16, d16.data()), 1);
  loop.join();
  const auto seen = loop.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, d16);
  EXPECT_EQ(loop.end_result(), QCOMM_STOPPED);
}

// Twelve threads share one sending endpoint, and each message carries a number of its own that the
// loop echoes as the status. A reply given to the wrong send therefore shows as a wrong number.
TEST(QcommStatus, ConcurrentSendersEachGetTheirOwnAnswer) {
  const uint32_t A = ip(127, 31, 5, 21), B = ip(127, 31, 5, 22);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  Loop loop(ep.a, {{42, {Act::echo}}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The numbers are distinct because i stays below 1000: thread 3 at i = 5 sends 3005 and
        // expects 3005 back, in a message of 254 bytes. The growing sizes vary how long each
        // exchange takes.
        const auto data = payload_for(static_cast<uint32_t>(t * 1000 + i), static_cast<size_t>(i * 50));
        if (QcommSend(ep.b, A, 8100, 42, static_cast<uint32_t>(data.size()), data.data()) != t * 1000 + i) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(QcommMessages, AnswerOnceFromAnyThreadThenRelease) {
  const uint32_t A = ip(127, 31, 6, 1), B = ip(127, 31, 6, 2);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  auto sent = std::async(std::launch::async, [&] { return QcommSendWait(ep.b, A, 8100, 77, 0, nullptr); });
  uint32_t addr, port, id, len;
  uint8_t buf[8];
  // A result of 1 or more is the handle of the message, to be used for its answer and release;
  // failures are the negative statuses.
  const int32_t msg = QcommReceive(ep.a, &addr, &port, &id, &len, buf, sizeof buf);
  ASSERT_GE(msg, 1);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(len, 0u);
  int32_t first = 0;
  // The join comes before `first` is read, so the write on the other thread is finished by then.
  std::thread([&] { first = QcommAnswer(ep.a, msg, 2); }).join();
  EXPECT_EQ(first, 0);
  // The first answer stands: the sender below gets 2, not 3.
  EXPECT_EQ(QcommAnswer(ep.a, msg, 3), QCOMM_FAILED);
  EXPECT_EQ(sent.get(), 2);  // returned with the answer, before the release
  EXPECT_EQ(QcommRelease(ep.a, msg), 0);
  // The release ends the handle, so a second release and a further answer both fail, just like a
  // handle that was not given out.
  EXPECT_EQ(QcommRelease(ep.a, msg), QCOMM_FAILED);
  EXPECT_EQ(QcommAnswer(ep.a, msg, 4), QCOMM_FAILED);
  EXPECT_EQ(QcommAnswer(ep.a, 12345, 4), QCOMM_FAILED);
}

TEST(QcommMessages, ManyMessagesHeldAtOnceKeepTheirDataAndHandles) {
  // More messages taken and not yet released than the handle table first
  // holds, with sizes that vary, so blocks of earlier messages are used again.
  const uint32_t A = ip(127, 31, 6, 11), B = ip(127, 31, 6, 12);
  Endpoints ep(A, 8100, B, 8300);
  ASSERT_NE(ep.a, nullptr);
  std::vector<uint8_t> buf(1024, 0xEE);
  // First the handles count past the table's first size, so held handles
  // spread over slots the way a long-running loop's do.
  for (int i = 0; i < 70; ++i) {
    // The send blocks until its message is released, so it needs a thread of its own while this
    // one receives. One message is held at a time in this part.
    auto one = std::async(std::launch::async, [&] { return QcommSend(ep.b, A, 8100, 8, 0, nullptr); });
    uint32_t addr, port, id, len;
    const int32_t msg = QcommReceive(ep.a, &addr, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(msg, 1);
    EXPECT_EQ(QcommRelease(ep.a, msg), 0);
    EXPECT_EQ(one.get(), QCOMM_RELEASED);
  }
  constexpr int kSenders = 100;
  // Sizes jump up and down: sender 18 adds 666 bytes, sender 19 only 3 (703 % 700). With the four
  // id bytes a message has at most 703 bytes and fits the buffer of 1024.
  auto size_of = [](int t) { return static_cast<size_t>((t * 37) % 700); };
  std::vector<std::future<int32_t>> sends;
  for (int t = 0; t < kSenders; ++t) {
    // `t` is captured by value because the loop variable has moved on by the time the thread reads
    // it.
    sends.push_back(std::async(std::launch::async, [&, t] {
      const auto data = payload_for(static_cast<uint32_t>(t), size_of(t));
      return QcommSend(ep.b, A, 8100, 9, static_cast<uint32_t>(data.size()), data.data());
    }));
  }
  std::vector<std::pair<int32_t, int>> held;  // handle, sender
  for (int i = 0; i < kSenders; ++i) {
    uint32_t addr, port, id, len;
    const int32_t msg = QcommReceive(ep.a, &addr, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(msg, 1);
    ASSERT_GE(len, 4u);
    // The senders run at the same time, so messages arrive in no fixed order. The sender's number
    // is read back from the payload, low byte first, to know which size and filler to expect.
    const int t = static_cast<int>(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (buf[3] << 24));
    ASSERT_LT(t, kSenders);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), payload_for(static_cast<uint32_t>(t), size_of(t)))
        << "sender " << t;
    // None of the earlier messages has been released yet, so each handle must differ from all
    // those held.
    for (const auto& h : held) ASSERT_NE(h.first, msg) << "a handle given twice";
    held.emplace_back(msg, t);
  }
  // Answered last first, each with its own status.
  for (auto it = held.rbegin(); it != held.rend(); ++it) EXPECT_EQ(QcommAnswer(ep.a, it->first, 1000 + it->second), 0);
  // Sender 7 must get 1007 whatever order its message arrived or was answered in. The sends return
  // here although no message has been released yet: the answer alone ends the wait.
  for (int t = 0; t < kSenders; ++t) EXPECT_EQ(sends[static_cast<size_t>(t)].get(), 1000 + t);
  for (const auto& h : held) EXPECT_EQ(QcommRelease(ep.a, h.first), 0);
  for (const auto& h : held) EXPECT_EQ(QcommRelease(ep.a, h.first), QCOMM_FAILED);
  // Handles go on being valid after the table was emptied.
  auto again = std::async(std::launch::async, [&] { return QcommSendWait(ep.b, A, 8100, 9, 0, nullptr); });
  uint32_t addr, port, id, len;
  const int32_t msg = QcommReceive(ep.a, &addr, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
  ASSERT_GE(msg, 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(QcommRelease(ep.a, msg), 0);
  EXPECT_EQ(again.get(), QCOMM_RELEASED_WAIT);
}

TEST(QcommLocalAlias, SendersOnTheSameMachineMeetThrough127001) {
  const uint32_t M = ip(127, 31, 7, 1), OTHER = ip(127, 31, 7, 2);
  QcommHandle agent = QcommOpenOn(M, 8100, 0);
  QcommHandle console = QcommOpenOn(M, 8300, 0);
  QcommHandle remote = QcommOpenOn(OTHER, 8300, 0);
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(console, nullptr);
  ASSERT_NE(remote, nullptr);
  {
    // The inner scope ends both loops before the endpoints they receive on are closed below.
    Loop agent_loop(agent, {{1, {Act::answer, 11}}});
    Loop console_loop(console, {{2, {Act::answer, 22}}});
    EXPECT_EQ(QcommSend(console, ip(127, 0, 0, 1), 8100, 1, 0, nullptr), 11);   // console -> local agent
    EXPECT_EQ(QcommSend(agent, ip(127, 0, 0, 1), 8300, 2, 0, nullptr), 22);     // agent -> local console
    EXPECT_EQ(QcommSend(remote, M, 8100, 1, 0, nullptr), 11);                 // another machine, directly
    EXPECT_EQ(QcommSend(remote, ip(127, 0, 0, 1), 8100, 1, 0, nullptr), QCOMM_UNREACHABLE)
        << "127.0.0.1 of another machine is that machine, where nobody listens";
    // A peer of another machine that claims the alias is reported as itself.
    {
      // Written byte by byte so that the local-alias flag can be set on a connection that really
      // comes from OTHER.
      RawClient raw(OTHER, M, 8100);
      ASSERT_TRUE(raw.connected());
      std::vector<uint8_t> f;
      le32(f, 0x4D4F4351);
      le16(f, 1);
      le16(f, 1);  // local-alias flag
      le32(f, 8300);
      le16(f, 0x4D51);
      le16(f, 1);
      le32(f, 1);
      le32(f, 1);
      le32(f, 0);
      ASSERT_TRUE(raw.write(f));
      EXPECT_EQ(raw.read(12, 3000).size(), 12u);
    }
    agent_loop.join();
    console_loop.join();
    const auto at_agent = agent_loop.seen();
    // The exchanges ran one after another, so the order is fixed: the console, the remote
    // endpoint, the hand-written client. The unreachable send leaves no entry.
    ASSERT_EQ(at_agent.size(), 3u);
    // A local sender is reported under the alias and its own port, an address the receiver can
    // send back to, as the agent does with the console.
    EXPECT_EQ(at_agent[0].addr, ip(127, 0, 0, 1));
    EXPECT_EQ(at_agent[0].port, 8300u);
    EXPECT_EQ(at_agent[1].addr, OTHER);
    // The flag did not help the hand-written client: the address reported is the one it connected
    // from.
    EXPECT_EQ(at_agent[2].addr, OTHER);
    const auto at_console = console_loop.seen();
    ASSERT_EQ(at_console.size(), 1u);
    EXPECT_EQ(at_console[0].addr, ip(127, 0, 0, 1));
    EXPECT_EQ(at_console[0].port, 8100u);
  }
  QcommClose(remote);
  QcommClose(console);
  QcommClose(agent);
}

TEST(QcommPortOffset, PortsOnTheWireMoveApplicationPortsStay) {
  const uint32_t A = ip(127, 31, 8, 1), B = ip(127, 31, 8, 2);
  // Both endpoints add 20000 to the port they use on the wire, so 8100 becomes 28100, while
  // callers go on naming 8100 and 8300.
  Endpoints ep(A, 8100, B, 8300, 20000);
  ASSERT_NE(ep.a, nullptr);
  ASSERT_NE(ep.b, nullptr);
  Loop loop(ep.a, {{1, {Act::answer, 1}}});
  EXPECT_TRUE(RawClient(B, A, 28100).connected());
  EXPECT_FALSE(RawClient(B, A, 8100).connected());
  EXPECT_EQ(QcommSend(ep.b, A, 8100, 1, 0, nullptr), 1);
  QcommHandle plain = QcommOpenOn(ip(127, 31, 8, 3), 8300, 0);
  ASSERT_NE(plain, nullptr);
  // With offset 0 this endpoint dials 8100 itself, where nobody listens. Two endpoints meet when
  // their offsets agree.
  EXPECT_EQ(QcommSend(plain, A, 8100, 1, 0, nullptr), QCOMM_UNREACHABLE);
  QcommClose(plain);
  loop.join();
  const auto seen = loop.seen();
  // The bare connection to 28100 sent nothing and is not counted as a message.
  ASSERT_EQ(seen.size(), 1u);
  // The receiver is told the application port 8300, not 28300.
  EXPECT_EQ(seen[0].port, 8300u);
}

// `b` stays open over all rounds while the receiver is closed and opened again on the same
// address. From round 2 on, the first send finds connections in the pool whose other end is gone,
// and must still succeed.
TEST(QcommPool, AReceiverThatRestartedIsReachedOnAFreshConnection) {
  const uint32_t A = ip(127, 31, 9, 1), B = ip(127, 31, 9, 2);
  QcommHandle b = QcommOpenOn(B, 8300, 0);
  ASSERT_NE(b, nullptr);
  for (int round = 1; round <= 3; ++round) {
    QcommHandle a = QcommOpenOn(A, 8100, 0);
    ASSERT_NE(a, nullptr) << "round " << round;
    {
      // Answering with the round number shows that the reply comes from the receiver opened in
      // this round.
      Loop loop(a, {{1, {Act::answer, round}}});
      EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), round);
      EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), round);  // on the pooled connection
      // Several senders at once leave several connections in the pool, all of
      // which the next restart closes.
      std::vector<std::future<int32_t>> many;
      for (int i = 0; i < 4; ++i) {
        many.push_back(std::async(std::launch::async, [&] { return QcommSend(b, A, 8100, 1, 0, nullptr); }));
      }
      for (auto& f : many) EXPECT_EQ(f.get(), round);
    }
    // Closed within the round, after its loop has ended, so that the next round can open the same
    // address and port.
    QcommClose(a);
  }
  QcommClose(b);
}

}  // namespace
}  // namespace vr::qcomm::test
