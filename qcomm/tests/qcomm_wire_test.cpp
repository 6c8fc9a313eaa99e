// The wire format seen from outside (frames written by hand), peers that break
// it, the frame codecs, callbacks and the test hooks.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "common/base/testing/wait_until.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/src/frames.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

using std::chrono::milliseconds;

// Expected bytes come from the hand builders in test_support.h, not from the encoders in frames.h,
// so an error shared by encoder and decoder would still show here.
TEST(QcommWire, HandWrittenFramesGetTheDocumentedReplies) {
  const uint32_t A = ip(127, 31, 20, 1), C = ip(127, 31, 20, 3);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  ASSERT_NE(a, nullptr);
  {
    // Each id picks a different ending: 101 is answered with -9, 200 is released without an
    // answer, 300 is answered with 5.
    Loop loop(a, {{101, {Act::answer, -9}}, {200, {Act::release}}, {300, {Act::answer, 5}}});
    RawClient raw(C, A, 8100);
    ASSERT_TRUE(raw.connected());
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    // Hello and the first message in one write, the second in pieces.
    ASSERT_TRUE(raw.write(hello_bytes(0x4D4F4351, 1, 0, 8300) + message_bytes(0x4D51, 1, 7, 101, data, 5)));
    // A reply is 12 bytes: marker 2, outcome 2, sequence 4, status 4. Outcome 1 carries the
    // answer, and the sequence 7 comes back unchanged.
    EXPECT_EQ(raw.read(12, 3000), reply_bytes(1, 7, -9));
    const auto second = message_bytes(0x4D51, 2, 8, 200, {}, 0);
    // Five bytes end inside the sequence field, after marker, kind and one byte of it. The pause
    // makes it likely that the endpoint reads the header in two parts and has to keep the first.
    ASSERT_TRUE(raw.write(std::vector<uint8_t>(second.begin(), second.begin() + 5)));
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(raw.write(std::vector<uint8_t>(second.begin() + 5, second.end())));
    // A release without an answer still produces a reply, with outcome 2 and status 0.
    EXPECT_EQ(raw.read(12, 3000), reply_bytes(2, 8, 0));
    // A message larger than the read buffer of a connection, then a small one.
    std::vector<uint8_t> large(10000);
    // The pattern repeats every 251 bytes, not every 256, so a block lost or repeated at a
    // power-of-two offset changes the data compared below.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(raw.write(message_bytes(0x4D51, 1, 9, 300, large, 10000) + message_bytes(0x4D51, 1, 10, 300, data, 5)));
    EXPECT_EQ(raw.read(24, 3000), reply_bytes(1, 9, 5) + reply_bytes(1, 10, 5));
    loop.join();
    const auto seen = loop.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].addr, C);
    // The port comes from the hello. The raw socket was bound without a port, so its TCP source
    // port is one the system picked.
    EXPECT_EQ(seen[0].port, 8300u);
    EXPECT_EQ(seen[0].data, data);
    EXPECT_EQ(seen[1].id, 200u);
    EXPECT_EQ(seen[2].data, large);
    EXPECT_EQ(seen[3].data, data);
  }
  QcommClose(a);
}

TEST(QcommWire, BrokenPeersAreDroppedWithoutHarmToOthers) {
  const uint32_t A = ip(127, 31, 21, 1), B = ip(127, 31, 21, 2), BAD = ip(127, 31, 21, 66);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  QcommHandle b = QcommOpenOn(B, 8300, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    // The broken messages below use id 1 as well, so one that got through would be answered and
    // recorded in seen().
    Loop loop(a, {{1, {Act::answer, 1}}});
    const auto good_hello = hello_bytes(0x4D4F4351, 1, 0, 8300);
    struct Case {
      const char* what;
      std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"text instead of a hello", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '\r', '\n'}},
        {"wrong magic", hello_bytes(0x4D4F4352, 1, 0, 8300)},
        {"wrong version", hello_bytes(0x4D4F4351, 2, 0, 8300)},
        {"unknown hello flag", hello_bytes(0x4D4F4351, 1, 0x80, 8300)},
        {"port beyond 65535", hello_bytes(0x4D4F4351, 1, 0, 70000)},
        {"wrong message marker", good_hello + message_bytes(0x4D52, 1, 1, 1, {}, 0)},
        {"unknown kind", good_hello + message_bytes(0x4D51, 9, 1, 1, {}, 0)},
        {"length beyond the largest data size", good_hello + message_bytes(0x4D51, 1, 1, 1, {}, 65537)},
        {"huge length", good_hello + message_bytes(0x4D51, 1, 1, 1, {}, 0xFFFFFFFFu)},
    };
    // A new connection for each case, as the endpoint is expected to close the one before. After
    // each, a send from b must still get the loop's answer 1.
    for (const Case& c : cases) {
      RawClient raw(BAD, A, 8100);
      ASSERT_TRUE(raw.connected()) << c.what;
      ASSERT_TRUE(raw.write(c.bytes)) << c.what;
      // A reset counts as closed too: RawClient::read sets the flag when recv returns 0 or an
      // error.
      EXPECT_TRUE(raw.peer_closes_within(3000)) << c.what;
      EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 1) << "after " << c.what;
    }
    // Truncated frames: the peer goes away in the middle, or stays silent.
    {
      RawClient gone(BAD, A, 8100);
      // A valid marker and kind, then one byte of the sequence. The end of this block closes the
      // socket in mid-header.
      ASSERT_TRUE(gone.write(good_hello + std::vector<uint8_t>{0x51, 0x4D, 1, 0, 5}));
    }
    RawClient silent(BAD, A, 8100);
    // The header itself is valid but announces 100 bytes and only 2 follow, so the endpoint is
    // left waiting for 98 while b's send must go through.
    ASSERT_TRUE(silent.write(good_hello + message_bytes(0x4D51, 1, 1, 1, {1, 2}, 100)));
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 1);
    EXPECT_TRUE(silent.read(12, 300).empty()) << "no reply to half a message";
    loop.join();
    const auto seen = loop.seen();
    // Nine cases with one send from b after each, and one more beside the silent client, make 10.
    // Nothing from BAD may be among them.
    ASSERT_EQ(seen.size(), cases.size() + 1);
    for (const auto& s : seen) EXPECT_EQ(s.addr, B);
  }
  QcommClose(b);
  QcommClose(a);
}

TEST(QcommFrames, CodecsWriteTheDocumentedBytesAndRejectBadFrames) {
  uint8_t h[kHelloSize];
  encode_hello(Hello{kHelloLocalAlias, 8300}, h);
  EXPECT_EQ(std::vector<uint8_t>(h, h + kHelloSize), hello_bytes(0x4D4F4351, 1, 1, 8300));
  uint8_t m[kMessageHeaderSize];
  // 65536 is the largest length that passes; the test above has a connection dropped for 65537.
  encode_message_header(MessageHeader{Kind::send_wait, 3, 16500, 65536}, m);
  EXPECT_EQ(std::vector<uint8_t>(m, m + kMessageHeaderSize), message_bytes(0x4D51, 2, 3, 16500, {}, 65536));
  uint8_t r[kReplySize];
  // The busy outcome is 3 on the wire, and -7 travels as two's complement, bytes F9 FF FF FF.
  encode_reply(Reply{Outcome::busy, 9, -7}, r);
  EXPECT_EQ(std::vector<uint8_t>(r, r + kReplySize), reply_bytes(3, 9, -7));

  auto dm = decode_message_header(m);
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->kind, Kind::send_wait);
  EXPECT_EQ(dm->sequence, 3u);
  EXPECT_EQ(dm->id, 16500u);
  EXPECT_EQ(dm->length, 65536u);
  auto dr = decode_reply(r);
  ASSERT_TRUE(dr);
  EXPECT_EQ(dr->outcome, Outcome::busy);
  EXPECT_EQ(dr->status, -7);

  // Zero, 6 and the largest 16-bit value must be refused, not turned into an Outcome without a
  // name.
  for (uint16_t outcome : {0, 6, 0xFFFF}) {
    EXPECT_FALSE(decode_reply(reply_bytes(outcome, 1, 1).data())) << "outcome " << outcome;
  }
  auto bad_marker = reply_bytes(1, 1, 1);
  // Turns the first byte from 0x51 into 0x50. The rest of the frame stays valid, so the marker
  // alone can cause the refusal.
  bad_marker[0] ^= 1;
  EXPECT_FALSE(decode_reply(bad_marker.data()));
  for (uint16_t kind : {0, 3}) {
    EXPECT_FALSE(decode_message_header(message_bytes(0x4D51, kind, 1, 1, {}, 0).data())) << "kind " << kind;
  }
}

// A callback that takes its messages slowly and records when it ran.
struct SlowTaker {
  // Atomics, because the callback runs on another thread than the test that reads them.
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};
int32_t slow_take(void* context, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  auto* s = static_cast<SlowTaker*>(context);
  s->calls++;
  // Set before the sleep, so the test can start the removal while the callback is still inside;
  // finished follows 300 ms later.
  s->entered = true;
  std::this_thread::sleep_for(milliseconds(300));
  s->finished = true;
  return 1;
}

struct SelfRemover {
  QcommHandle ep;
  std::atomic<int> calls{0};
  // Starts at a value the test does not expect, so the later check for 0 passes only if the
  // callback stored its result.
  std::atomic<int32_t> removed{99};
};
int32_t remove_self(void* context, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  auto* s = static_cast<SelfRemover*>(context);
  s->calls++;
  // Called from inside the callback being removed: a removal that waited for this very call to end
  // would never return.
  s->removed = QcommRemoveCallback(s->ep, remove_self, s);
  return 4;
}

TEST(QcommCallbacks, RegistrationAndRemovalWhileRunning) {
  const uint32_t A = ip(127, 31, 22, 1), B = ip(127, 31, 22, 2);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  QcommHandle b = QcommOpenOn(B, 8300, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    // The loop answers 9 while the callbacks return 1 and 4, so the status a sender gets tells who
    // took its message.
    Loop loop(a, {{1, {Act::answer, 9}}});
    SlowTaker slow;
    // A successful registration returns -3, not 0.
    EXPECT_EQ(QcommSetCallback(a, slow_take, &slow), -3);
    EXPECT_EQ(QcommSetCallback(a, slow_take, &slow), QCOMM_FAILED) << "the same pair twice";
    EXPECT_EQ(QcommSetCallback(a, nullptr, &slow), QCOMM_FAILED);
    // Function and context are matched as a pair; the right function with another context removes
    // nothing.
    EXPECT_EQ(QcommRemoveCallback(a, slow_take, nullptr), QCOMM_FAILED) << "never registered";

    // The send blocks until slow_take returns, so it runs on its own thread and leaves this one
    // free to remove the callback meanwhile.
    auto sent = std::async(std::launch::async, [&] { return QcommSend(b, A, 8100, 1, 0, nullptr); });
    ASSERT_TRUE(vr::testing::wait_until([&] { return slow.entered.load(); }, milliseconds(5000)));
    // Must return only once the running call has ended, since a caller may destroy the context
    // right after it.
    EXPECT_EQ(QcommRemoveCallback(a, slow_take, &slow), 0);
    EXPECT_TRUE(slow.finished) << "removal returned while the callback was still running";
    EXPECT_EQ(sent.get(), 1);
    // Removed: the next message goes to the loop.
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 9);
    EXPECT_EQ(slow.calls.load(), 1);

    // A callback may remove itself.
    SelfRemover self{a};
    EXPECT_EQ(QcommSetCallback(a, remove_self, &self), -3);
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 4);
    EXPECT_EQ(self.removed.load(), 0);
    // The removal made inside the callback holds from the next message on, which reaches the loop
    // again.
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 9);
    EXPECT_EQ(self.calls.load(), 1);
  }
  QcommClose(b);
  QcommClose(a);
}

struct FilterPlan {
  std::atomic<int> looked{0};
};
// Runs before the loop sees a message: 600 is swallowed, 601 dropped, and other ids pass through.
int32_t filter_by_id(void* context, uint32_t, uint32_t, uint32_t id, uint32_t, const void*) {
  static_cast<FilterPlan*>(context)->looked++;
  if (id == 600) return QCOMM_TEST_SWALLOW;
  if (id == 601) return QCOMM_TEST_DROP;
  return QCOMM_TEST_DELIVER;
}

TEST(QcommTestHooks, SwallowedAndDroppedMessages) {
  const uint32_t A = ip(127, 31, 23, 1), B = ip(127, 31, 23, 2);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  QcommHandle b = QcommOpenOn(B, 8300, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    Loop loop(a, {{600, {Act::answer, 1}}, {601, {Act::answer, 1}}, {602, {Act::answer, 2}}});
    FilterPlan plan;
    ASSERT_EQ(qcomm_test_set_drop_filter(a, filter_by_id, &plan), 0);
    // Has to come before the send of 601, which gets no reply and ends by b's timeout.
    QcommSetTimeout(b, 1, 300);
    EXPECT_EQ(QcommSend(b, A, 8100, 600, 0, nullptr), QCOMM_RELEASED);
    // A swallowed message looks like a released one to its sender, and the waiting send has its
    // own code for that.
    EXPECT_EQ(QcommSendWait(b, A, 8100, 600, 0, nullptr), QCOMM_RELEASED_WAIT);
    EXPECT_EQ(QcommSend(b, A, 8100, 601, 0, nullptr), QCOMM_TIMEOUT);
    EXPECT_EQ(QcommSend(b, A, 8100, 602, 0, nullptr), 2);
    // 600 twice, 601 and 602: the filter is asked once for each message, including those it lets
    // through.
    EXPECT_EQ(plan.looked.load(), 4);
    // The filter holds a pointer to plan, a local of this block, so it is taken out before the
    // block ends. The next 600 then reaches the loop.
    ASSERT_EQ(qcomm_test_set_drop_filter(a, nullptr, nullptr), 0);
    EXPECT_EQ(QcommSend(b, A, 8100, 600, 0, nullptr), 1);
    loop.join();
    const auto seen = loop.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 602u);
    EXPECT_EQ(seen[1].id, 600u);
  }
  QcommClose(b);
  QcommClose(a);
}

}  // namespace
}  // namespace vr::qcomm::test
