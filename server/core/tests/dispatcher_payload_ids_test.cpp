// The machine ids in the payloads of registered machines.
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

// A registered machine speaks only for itself: a task answer, a stop notice,
// an antivirus report or a package deletion that names another machine, or a
// task the server never sent to the sender's machine, is refused (-1) and
// changes nothing; what names the sender's own machine and its task is taken.
class SecurityPayloadIds : public DispatcherTest {
 protected:
  static int32_t register_from(QcommHandle ep, uint32_t server, const char* name, uint32_t id) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = id;
    const auto data = proto::encode_inform(inform);
    return QcommSend(ep, server, proto::kServerPort, proto::kMsgClientRegister, static_cast<uint32_t>(data.size()),
                     data.data());
  }
};

TEST_F(SecurityPayloadIds, ARegisteredMachineSpeaksOnlyForItself) {
  constexpr uint32_t kA = 0x00A11CE0, kB = 0x00000B0B;
  constexpr uint32_t kTaskA = 0x10000050, kTaskB = 0x10000051;
  QcommHandle from_a = QcommOpenOn(agent_addr_, 9310, 0);
  QcommHandle from_b = QcommOpenOn(other_addr_, 9311, 0);
  ASSERT_NE(from_a, nullptr);
  ASSERT_NE(from_b, nullptr);
  ASSERT_EQ(register_from(from_a, server_addr_, "ALPHA", kA), 1);
  ASSERT_EQ(register_from(from_b, server_addr_, "BRAVO", kB), 1);
  auto& table = server_->active_tasks();
  ASSERT_EQ(table.AddActiveTask(kA, kTaskA, 8100, proto::SchedEventRecord{}, 10, "Scan", agent_addr_), 0);
  ASSERT_EQ(table.AddActiveTask(kB, kTaskB, 8100, proto::SchedEventRecord{}, 10, "Scan", other_addr_), 0);

  auto pair = [](uint32_t task, uint32_t machine) { return proto::encode_task_pair({task, machine}); };
  auto result = [](uint32_t task, uint32_t machine) {
    char name[40];
    std::snprintf(name, sizeof name, "/results/%08x%08x.rsp", task, machine);
    return proto::encode_result_ready({task, name});
  };
  auto package = [&](uint32_t task, uint32_t machine) {
    char name[40];
    std::snprintf(name, sizeof name, "/%08x%08x.xip", task, machine);
    const std::string path = server_->paths().pending_tasks_dir + name;
    std::vector<uint8_t> data(path.begin(), path.end());
    data.push_back(0);
    return data;
  };
  auto stop_notice = [](uint32_t machine, const char* name) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = machine;
    return proto::encode_inform(inform);
  };
  // An older agent's full body: the record without its address.
  auto old_stop_notice = [](uint32_t machine, const char* name) {
    proto::MachineRecord rec;
    rec.name = name;
    rec.machine_id = machine;
    auto data = proto::encode_machine(rec);
    data.resize(320);
    return data;
  };
  constexpr int32_t kRefused = proto::kStatusFailed;
  constexpr int32_t kUnanswered = QCOMM_RELEASED;
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> data;
    int32_t answer;  // kRefused, or what a taken message is answered
  };
  // Every case is sent by machine A.
  const Case cases[] = {
      {"8002 for B's task", proto::kMsgTaskSentToClient, pair(kTaskB, kB), kRefused},
      {"8002 for B's task under A", proto::kMsgTaskSentToClient, pair(kTaskB, kA), kRefused},
      {"8003 for B's task", proto::kMsgTaskStarted, pair(kTaskB, kB), kRefused},
      {"8001 for B's task", proto::kMsgTaskNotSentToClient, pair(kTaskB, kB), kRefused},
      {"8004 for B's task", proto::kMsgTaskFailedClientBusy, pair(kTaskB, kB), kRefused},
      {"20100 for B's task", proto::kMsgTaskRoutedRunning, pair(kTaskB, kB), kRefused},
      {"8900 for B's task", proto::kMsgTaskProgressForward, pair(kTaskB, kB), kRefused},
      {"8900 for a task nobody was sent", proto::kMsgTaskProgressForward, pair(0x777, kA), kRefused},
      {"15002 for B's task", proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, kTaskB, kB}), kRefused},
      {"8190 with B's result", proto::kMsgTaskResultReady, result(kTaskB, kB), kRefused},
      {"8192 for B's task under A", proto::kMsgTaskResultReadyErrors, result(kTaskB, kA), kRefused},
      {"15001 deleting B's package", proto::kMsgDeletePackageFile, package(kTaskB, kB), kRefused},
      {"15001 deleting a file of no machine", proto::kMsgDeletePackageFile, {'/', 'e', 't', 'c', '/', 'x', 0}, kRefused},
      {"31002 with B's report", proto::kMsgAvsReportReady, proto::encode_machine_path({kB, "/r/b.xip"}), kRefused},
      {"108050 stopping B", proto::kMsgClientDown, stop_notice(kB, "BRAVO"), kRefused},
      {"8050 stopping B", proto::kMsgClientDownOld, old_stop_notice(kB, "BRAVO"), kRefused},
      // What A says of itself is taken.
      {"8001 for A's task", proto::kMsgTaskNotSentToClient, pair(kTaskA, kA), kUnanswered},
      {"8002 for A's task", proto::kMsgTaskSentToClient, pair(kTaskA, kA), 1},
      {"8003 for A's task", proto::kMsgTaskStarted, pair(kTaskA, kA), 1},
      {"8900 for A's task", proto::kMsgTaskProgressForward, pair(kTaskA, kA), kUnanswered},
      {"15002 for A's task", proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, kTaskA, kA}), 1},
      {"15001 deleting A's package", proto::kMsgDeletePackageFile, package(kTaskA, kA), 1},
      {"31002 with A's report", proto::kMsgAvsReportReady, proto::encode_machine_path({kA, "/r/a.xip"}), kUnanswered},
      {"8190 with A's result", proto::kMsgTaskResultReady, result(kTaskA, kA), 1},
      {"8190 with A's result again", proto::kMsgTaskResultReady, result(kTaskA, kA), kRefused},
      // A notice naming no machine (id 0) stops the sender's own, whatever name it gives.
      {"8050 naming no machine", proto::kMsgClientDownOld, old_stop_notice(0, "BRAVO"), 1},
      {"108050 naming no machine", proto::kMsgClientDown, stop_notice(0, "BRAVO"), 1},
  };
  const uint64_t reports_before = server_->avs_report_serial();
  for (const auto& c : cases) {
    EXPECT_EQ(send_from(from_a, c.id, c.data), c.answer) << c.what;
  }
  // B's task and B are as they were; A's task finished and A went offline.
  for (const auto& r : table.records()) {
    if (r.machine_id == kB) {
      EXPECT_EQ(r.state(), 0xC04u);
      EXPECT_EQ(r.countdown, 10);
    } else {
      EXPECT_EQ(r.state(), 0xC20u);
    }
  }
  EXPECT_TRUE(server_->machines().IsMachineOnline(kB));
  EXPECT_FALSE(server_->machines().IsMachineOnline(kA));
  EXPECT_EQ(server_->avs_report_serial(), reports_before + 1);
  // B's own stop notice is taken.
  EXPECT_EQ(send_from(from_b, proto::kMsgClientDown, stop_notice(kB, "BRAVO")), 1);
  EXPECT_FALSE(server_->machines().IsMachineOnline(kB));
  // A result A may send, from a folder whose name would forge a log line: the
  // fetch fails (A serves no files), and its line keeps the name on one line.
  constexpr uint32_t kTaskA2 = 0x10000052;
  ASSERT_EQ(table.AddActiveTask(kA, kTaskA2, 8100, proto::SchedEventRecord{}, 10, "Scan", agent_addr_), 0);
  EXPECT_EQ(send_from(from_a, proto::kMsgTaskResultReady,
                      proto::encode_result_ready({kTaskA2, "/r\nVRSERVER: forged/1000005200a11ce0.rsp"})),
            1);
  EXPECT_TRUE(vr::testing::wait_until([&] { return log_count("1000005200a11ce0.rsp\" from") > 0; },
                                      std::chrono::seconds(10)));
  EXPECT_EQ(log_count("result file \"/r\\x0aVRSERVER: forged/1000005200a11ce0.rsp\" from"), 1u);
  EXPECT_EQ(log_count("\nVRSERVER: forged"), 0u);
  // One line per handler and minute for all of A's refusals.
  const std::string a = format_ipv4(agent_addr_);
  EXPECT_EQ(log_count("task answer 8002 from " + a + " refused: it names another machine"), 1u);
  EXPECT_EQ(log_count("message 15001 from " + a + " refused: it names machine 00000B0B, registered there: 00A11CE0"),
            1u);
  EXPECT_EQ(log_count("stop notice 108050 from " + a + " refused: it names machine 00000B0B"), 1u);
  EXPECT_EQ(log_count("from " + a + " refused"), 3u);
  (void)QcommClose(from_a);
  (void)QcommClose(from_b);
}

// An older agent's alert becomes a box on the administrator's screen: one per
// machine and minute, however often the machine sends it.
TEST_F(SecurityPayloadIds, AnOlderAgentsAlertBoxIsShownAtMostOncePerMinute) {
  start_console(ConsoleMode::kAnswer);
  ASSERT_EQ(login(console_), 1);
  QcommHandle from_a = QcommOpenOn(agent_addr_, 9312, 0);
  QcommHandle from_b = QcommOpenOn(other_addr_, 9313, 0);
  ASSERT_NE(from_a, nullptr);
  ASSERT_NE(from_b, nullptr);
  ASSERT_EQ(register_from(from_a, server_addr_, "ALPHA", 0x00A11CE1), 1);
  ASSERT_EQ(register_from(from_b, server_addr_, "BRAVO", 0x00000B0C), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_from(from_a, proto::kMsgAlertFromOldAgent), 1) << i;
  EXPECT_EQ(send_from(from_b, proto::kMsgAlertFromOldAgent), 1);
  // The boxes reach the console in the order of the notices: once B's has
  // come, every box of A's has too.
  auto last_names_b = [&] {
    const auto data = last_data(proto::kMsgOldAgentAlertNotice);
    if (!data) return false;
    const std::string text(data->begin(), data->end());
    return text.find(format_ipv4(other_addr_)) != std::string::npos;
  };
  ASSERT_TRUE(vr::testing::wait_until(last_names_b, std::chrono::seconds(10)));
  EXPECT_EQ(count_of(proto::kMsgOldAgentAlertNotice), 2);
  (void)QcommClose(from_a);
  (void)QcommClose(from_b);
}

}  // namespace
}  // namespace vr::server
