// The console relay: posting never waits on a stalled console, a machine's
// newer notice replaces its waiting one in place, a full queue drops its
// oldest notice, a machine's notices in order are held to its share, and the
// sender goes on once the console answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/console_relay.h"

namespace vr::server {
namespace {

class StalledConsole {
 public:
  void send(std::span<const ConsoleRelay::Notice> batch) {
    std::unique_lock lock(mu_);
    for (const auto& n : batch) got_.push_back(std::to_string(n.id) + ":" + std::string(n.data.begin(), n.data.end()));
    ++batches_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  size_t batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_for_count(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::string> got_;
  size_t batches_ = 0;
};

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ConsoleRelayTest, StalledConsoleKeepsEachMachinesNewestNoticeAndDropsTheOldestWhenFull) {
  StalledConsole console;
  ConsoleRelay relay([&](std::span<const ConsoleRelay::Notice> b) { console.send(b); }, 2);
  // A failed assertion must not leave the sender stuck on the console.
  struct OpenAtExit {
    StalledConsole& c;
    ~OpenAtExit() { c.open(); }
  } open_at_exit{console};
  ASSERT_TRUE(relay.start());
  EXPECT_FALSE(relay.start());
  const auto key = [](uint32_t id) { return ConsoleRelay::machine_key(id, "", 0); };
  relay.post(key(1), 108041, bytes("a"));
  ASSERT_TRUE(console.wait_for_count(1));  // the sender now waits on the console

  const auto before = std::chrono::steady_clock::now();
  relay.post(key(2), 108040, bytes("b1"));
  relay.post(key(3), 108040, bytes("c"));
  relay.post(key(2), 108050, bytes("b2"));  // replaces b1 in its place
  EXPECT_EQ(relay.waiting(), 2u);
  relay.post(key(4), 108040, bytes("d"));   // full: machine 2's notice goes
  // None of the posts waited on the console.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(relay.replaced(), 1u);
  EXPECT_EQ(relay.dropped(), 1u);

  console.open();
  ASSERT_TRUE(console.wait_for_count(3));
  relay.stop();
  EXPECT_EQ(console.got(), (std::vector<std::string>{"108041:a", "108040:c", "108040:d"}));
  // What waited while the console stalled went in one batch.
  EXPECT_EQ(console.batches(), 2u);
}

// A stream of notices wakes the sender twice a batch at most: for the first
// notice and when the batch is full (the gathering moment is made an hour, so
// only a full batch can end it here); a machine's newer notice wakes nobody,
// nor do the notices that follow a sent batch.
TEST(ServerCostConsoleRelay, ABatchWakesTheSenderForItsFirstNoticeAndWhenFull) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<size_t> batches;
  ConsoleRelay relay(
      [&](std::span<const ConsoleRelay::Notice> b) {
        std::lock_guard lock(mu);
        batches.push_back(b.size());
        cv.notify_all();
      },
      ConsoleRelay::kDefaultCapacity, std::chrono::hours(1));
  ASSERT_TRUE(relay.start());
  const auto key = [](uint32_t id) { return ConsoleRelay::machine_key(id, "", 0); };
  for (uint32_t m = 1; m < ConsoleRelay::kBatch; ++m) relay.post(key(m), 108040, bytes("r"));
  for (uint32_t m = 1; m < ConsoleRelay::kBatch; ++m) relay.post(key(m), 108040, bytes("newer"));
  EXPECT_EQ(relay.wakeups(), 1u);
  EXPECT_EQ(relay.replaced(), ConsoleRelay::kBatch - 1);
  relay.post(key(ConsoleRelay::kBatch), 108040, bytes("r"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !batches.empty(); }));
    EXPECT_EQ(batches, std::vector<size_t>{ConsoleRelay::kBatch});
  }
  EXPECT_EQ(relay.wakeups(), 2u);
  // The stream goes on: the sender, sending or gathering the next batch, is
  // not woken for these.
  for (uint32_t m = 1; m <= 3; ++m) relay.post(key(1000 + m), 108040, bytes("r"));
  EXPECT_EQ(relay.wakeups(), 2u);
  relay.stop();
  EXPECT_EQ(relay.sent(), ConsoleRelay::kBatch);
}

// A steady stream of notices: each batch after the first costs the posts one
// wake-up call at most (when it is full before its gathering moment ends),
// never one for its first notice, since the sender gathers the next batch
// right after each send.
TEST(ServerCostConsoleRelay, AStreamWakesTheSenderOnceABatchAfterItsFirst) {
  std::mutex mu;
  std::condition_variable cv;
  size_t sent = 0;
  ConsoleRelay relay(
      [&](std::span<const ConsoleRelay::Notice> b) {
        std::lock_guard lock(mu);
        sent += b.size();
        cv.notify_all();
      },
      ConsoleRelay::kDefaultCapacity, std::chrono::hours(1));
  ASSERT_TRUE(relay.start());
  const auto key = [](uint32_t id) { return ConsoleRelay::machine_key(id, "", 0); };
  constexpr uint32_t kBatches = 4;
  for (uint32_t b = 0; b < kBatches; ++b) {
    for (uint32_t m = 0; m < ConsoleRelay::kBatch; ++m) relay.post(key(b * 1000 + m + 1), 108040, bytes("r"));
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return sent == (b + 1) * ConsoleRelay::kBatch; }))
        << "batch " << b;
  }
  // The first batch: its first notice and its end; every later one: its end.
  EXPECT_EQ(relay.wakeups(), kBatches + 1);
  relay.stop();
  EXPECT_EQ(relay.sent(), kBatches * ConsoleRelay::kBatch);
}

TEST(ConsoleRelayTest, MachinesWithoutAnIdAreKeptApartByNameAndAddress) {
  struct Case {
    uint32_t id_a;
    const char* name_a;
    uint32_t ip_a;
    uint32_t id_b;
    const char* name_b;
    uint32_t ip_b;
    bool same;
  } cases[] = {
      {7, "PC", 1, 7, "OTHER", 2, true},    // one id: one machine
      {7, "PC", 1, 8, "PC", 1, false},      // two ids
      {0, "PC", 1, 0, "PC", 2, false},      // no id: the address tells them apart
      {0, "PC", 1, 0, "PC2", 1, false},     // ... and the name
      {0, "PC", 1, 0, "PC", 1, true},
      {0, "1", 0x100, 0x100, "1", 0, false},  // an id never meets a name key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleRelay::machine_key(c.id_a, c.name_a, c.ip_a) == ConsoleRelay::machine_key(c.id_b, c.name_b, c.ip_b),
              c.same)
        << c.id_a << " " << c.name_a << " / " << c.id_b << " " << c.name_b;
  }
}

// A machine's notice of one kind has a key of its own: apart from its
// reports, from its other kinds and from other machines; machine 0 is one key
// for all.
TEST(ConsoleRelayTest, ANoticeKeyIsOneMachinesOneKind) {
  using K = ConsoleRelay;
  const struct {
    ConsoleRelay::Key a, b;
    bool same;
  } cases[] = {
      {K::notice_key(7, 50006), K::notice_key(7, 50006), true},
      {K::notice_key(7, 50006), K::notice_key(7, 50003), false},
      {K::notice_key(7, 50006), K::notice_key(8, 50006), false},
      {K::notice_key(7, 50006), K::machine_key(7, "PC", 1), false},
      {K::notice_key(0, 25001), K::notice_key(0, 25001), true},
      {K::notice_key(0, 25001), K::machine_key(0, "", 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.same) << c.a.machine_id << "/" << c.a.kind << " " << c.b.machine_id << "/" << c.b.kind;
    if (c.same) {
      EXPECT_EQ(ConsoleRelay::KeyHash{}(c.a), ConsoleRelay::KeyHash{}(c.b));
    }
  }
}

// Notices posted in order for a machine take a place of its share: beyond it
// they are dropped and counted, while the other machines' notices and those of
// no machine still join in their order; a sent notice gives its place back.
TEST(SecurityConsoleRelay, AMachinesNoticesInOrderAreHeldToItsShare) {
  StalledConsole console;
  ConsoleRelay relay([&](std::span<const ConsoleRelay::Notice> b) { console.send(b); }, 100, std::chrono::milliseconds(0),
                     2);
  struct OpenAtExit {
    StalledConsole& c;
    ~OpenAtExit() { c.open(); }
  } open_at_exit{console};
  ASSERT_TRUE(relay.start());
  relay.post_in_order(8179, bytes("a0"), 0xA);
  ASSERT_TRUE(console.wait_for_count(1));  // sent: machine A's share is free again
  const struct {
    const char* data;
    uint32_t machine;
  } posts[] = {{"a1", 0xA}, {"a2", 0xA}, {"a3", 0xA}, {"b1", 0xB}, {"n1", 0}, {"n2", 0}, {"n3", 0}, {"a4", 0xA}};
  for (const auto& p : posts) relay.post_in_order(8179, bytes(p.data), p.machine);
  EXPECT_EQ(relay.dropped(), 2u);  // a3 and a4
  console.open();
  ASSERT_TRUE(console.wait_for_count(7));
  relay.post_in_order(8179, bytes("a5"), 0xA);
  ASSERT_TRUE(console.wait_for_count(8));
  relay.stop();
  EXPECT_EQ(console.got(), (std::vector<std::string>{"8179:a0", "8179:a1", "8179:a2", "8179:b1", "8179:n1", "8179:n2",
                                                     "8179:n3", "8179:a5"}));
}

// The relay is bounded by its notices' data too: a notice larger than the
// whole bound is dropped, a queue over it drops its oldest notices, and a
// machine's notices in order take at most their part of it.
TEST(SecurityConsoleRelay, TheDataWaitingIsBoundedInAllAndPerMachine) {
  StalledConsole console;
  constexpr size_t kMaxBytes = 640;  // a machine's part: 640 / kOwnerBytesPart = 10 bytes
  static_assert(kMaxBytes / ConsoleRelay::kOwnerBytesPart == 10);
  ConsoleRelay relay([&](std::span<const ConsoleRelay::Notice> b) { console.send(b); }, 100, std::chrono::milliseconds(0),
                     100, kMaxBytes);
  struct OpenAtExit {
    StalledConsole& c;
    ~OpenAtExit() { c.open(); }
  } open_at_exit{console};
  ASSERT_TRUE(relay.start());
  const auto key = [](uint32_t id) { return ConsoleRelay::machine_key(id, "", 0); };
  relay.post(key(1), 108040, bytes("x"));
  ASSERT_TRUE(console.wait_for_count(1));
  relay.post(key(2), 108040, bytes(std::string(641, 'h')));  // larger than the bound: dropped
  relay.post(key(3), 108040, bytes("c" + std::string(299, '.')));
  relay.post(key(4), 108040, bytes("d" + std::string(299, '.')));
  relay.post(key(5), 108040, bytes("e" + std::string(29, '.')));  // 630 bytes wait
  relay.post(key(6), 108040, bytes("f" + std::string(29, '.')));  // 660: machine 3's goes
  EXPECT_EQ(relay.waiting_bytes(), 360u);
  relay.post_in_order(8179, bytes("a1234"), 0xA);
  relay.post_in_order(8179, bytes("a5678"), 0xA);
  relay.post_in_order(8179, bytes("a9"), 0xA);  // 12 bytes of machine A: over its part
  EXPECT_EQ(relay.dropped(), 3u);
  EXPECT_EQ(relay.waiting_bytes(), 370u);
  console.open();
  ASSERT_TRUE(console.wait_for_count(6));
  relay.stop();
  std::vector<std::string> heads;
  for (const auto& g : console.got()) heads.push_back(g.substr(0, g.find(':') + 2));
  EXPECT_EQ(heads, (std::vector<std::string>{"108040:x", "108040:d", "108040:e", "108040:f", "8179:a", "8179:a"}));
}

}  // namespace
}  // namespace vr::server
