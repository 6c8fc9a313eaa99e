// Routing rounds against a fake local product: the probe, the start of its
// program from the products database, the delivery and its answers.
#include <gtest/gtest.h>

#include "agent/tasks/task_router.h"
#include "agent/tasks/tests/task_fixture.h"

namespace vr::agent::tasks {
namespace {

using testing::Sent;
using testing::two_words;

// Plays a local product whose answers the tests steer through a few flags. The answer rule makes
// the probe succeed only while listening_ is set, and the start hook sets it, so a start in one
// round lets the next probe get through to the delivery. The tests then compare the full order of
// sends, written as short strings, and the programs started. A task is routed here by its qCommID,
// 8400 or 8555, where the fixture's default of 8100 is run by the agent itself.
class RoutingTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    ASSERT_TRUE(write_file_atomic(products_->path(),
                                  "[Root]\nName\t= InstalledProducts\n\n[Product]\nParent\t= root\n"
                                  "Name\t= \"Product\"\nImage\t= /opt/product/bin/product\n"
                                  "qCommID\t= 8400\n"));
    ASSERT_TRUE(products_->Reload());
    env_.start_program = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      // A failed start is still recorded, but leaves listening_ as it was, so later probes go on
      // failing.
      if (start_fails_) return -1;
      listening_ = true;  // the product opens its endpoint once started
      return 0;
    };
    link_.answer = [this](const Sent& s) -> int32_t {
      if (s.kind != Sent::kLocal) return 1;
      // The probe is answered with 1 when the product listens and -8 when nobody does, the same -8
      // the link gives for local ports by default.
      if (s.id == kMsgRoutedProbe) return listening_ ? 1 : -8;
      if (s.id == 8000) return delivery_answer_;
      return -8;
    };
  }
  // The sends of one kind, in order, as "id" or "id@port".
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& s : link_.sent()) {
      // Local sends get "@port", sends that wait for the server get "w", and plain server sends
      // stay bare, so "8001w" and "8001" count as different.
      out.push_back(std::to_string(s.id) + (s.kind == Sent::kLocal ? "@" + std::to_string(s.port)
                                            : s.kind == Sent::kServerWait ? "w" : ""));
    }
    return out;
  }

  bool listening_ = false;
  bool start_fails_ = false;
  int32_t delivery_answer_ = 3;
  std::vector<std::vector<std::string>> started_;
};

// Each row gives the product's state and the exact sends expected. When the start works, the first
// probe fails, the program is started, the second probe succeeds and answer 3 to the delivery
// leads to 8002. When it fails, there is one start attempt, one 8001 and two more probes before
// the result is 4.
TEST_F(RoutingTest, Rounds) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    uint32_t port;
    bool listening;
    bool start_fails;
    int32_t answer;
    int result;
    V sends;
    size_t starts;
  } cases[] = {
      {"listening: delivered, accepted", 8400, true, false, 3, 0, V{"8170@8400", "8000@8400", "8002"}, 0},
      {"listening: delivered, busy", 8400, true, false, 1, 0, V{"8170@8400", "8000@8400", "8004"}, 0},
      {"listening: other answer, nothing told", 8400, true, false, -5, 0, V{"8170@8400", "8000@8400"}, 0},
      {"started from the products database", 8400, false, false, 3, 0,
       V{"8170@8400", "8170@8400", "8000@8400", "8002"}, 1},
      {"program cannot be started: 8001, rounds run out", 8400, false, true, 3, 4,
       V{"8170@8400", "8001w", "8170@8400", "8170@8400"}, 1},
      {"no program for the port: 20100 once, three rounds", 8555, false, false, 3, 4,
       V{"8170@8555", "20100w", "8170@8555", "8170@8555"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link_.reset();
    listening_ = c.listening;
    start_fails_ = c.start_fails;
    delivery_answer_ = c.answer;
    started_.clear();
    const std::string file = task("run", "", c.port);
    EXPECT_EQ(run(file), c.result);
    EXPECT_EQ(trace(), c.sends);
    ASSERT_EQ(started_.size(), c.starts);
    if (c.starts > 0) {
      EXPECT_EQ(started_[0], (V{"/opt/product/bin/product", "/qcomm"}));
    }
    // Never run by the agent itself: no 8003 and no result of its own.
    EXPECT_TRUE(link_.sent_with(8003).empty());
    EXPECT_FALSE(std::filesystem::exists(result_path()));
  }
}

// The payload is the task id in four bytes followed by the path of the task file with its closing
// zero byte, which is why a '\0' is added to the expected text.
TEST_F(RoutingTest, DeliveryCarriesTaskIdAndTaskFilePath) {
  listening_ = true;
  const std::string file = task("run", "", 8400);
  EXPECT_EQ(run(file), 0);
  const auto delivered = link_.sent_with(8000);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(two_words(delivered[0].data).first, 0x1000002au);
  EXPECT_EQ(std::string(delivered[0].data.begin() + 4, delivered[0].data.end()), file + '\0');
  EXPECT_EQ(two_words(link_.sent_with(8002)[0].data), std::make_pair(0x1000002au, 0xbeefu));
}

TEST_F(RoutingTest, NoProductsDatabaseEndsTheRoutingAtOnce) {
  // With the database freed there is nothing to look a program up in. One probe goes out, no round
  // follows and the result is 0, not the 4 of rounds that ran out.
  products_->Free();
  EXPECT_EQ(run(task("run", "", 8400)), 0);
  EXPECT_EQ(trace(), std::vector<std::string>{"8170@8400"});
  EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace vr::agent::tasks
