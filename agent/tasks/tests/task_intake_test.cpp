// The task intake: storing 8000, fetching the package, the hand-over messages,
// the retry of a failed fetch, and a whole task run from its package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agent/tasks/task_intake.h"
#include "agent/tasks/tests/task_fixture.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"

namespace vr::agent::tasks {
namespace {

using testing::two_words;
using namespace std::chrono_literals;

constexpr uint32_t kTask = 0x1000002a;
constexpr uint32_t kMachine = 0x0000beef;
constexpr uint32_t kServer = 0x7F2A0001;
const std::string kRemote = "/srv/vr/Pending Tasks/1000002a0000beef.xip";

class TaskIntakeTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // A task package as the server builds it: the task file first, then its
    // dependencies.
    const std::string src = root_ + "/server";
    std::filesystem::create_directories(src);
    ASSERT_TRUE(write_file_atomic(src + "/prog", "#!/bin/sh\necho ran > ran.txt\nexit 0\n"));
    ASSERT_TRUE(write_file_atomic(
        src + "/1000002a0000beef.tsk",
        "[Task]\nName\t= \"hello\"\nType\t= run\nqCommID\t= 8100\nTemplate\t= \"Run\"\n"
        "[Data]\nRun\t= prog\n[Settings]\nEndMessage\t= 1\nEndMessageText\t= \"All done\"\n"
        "[Dependencies]\n0000\t= prog\n"));
    ASSERT_EQ(BuildTaskPackage(src + "/1000002a0000beef.tsk", src + "/1000002a0000beef.xip"), 1);
    link_.files[kRemote] = src + "/1000002a0000beef.xip";
    // The executors' folders are made by the intake.
    std::filesystem::remove_all(folder_);
    intake_ = std::make_unique<TaskIntake>(env_, [] { return kMachine; });
  }
  void TearDown() override {
    intake_.reset();
    TaskFixture::TearDown();
  }
  std::vector<uint8_t> exec_payload(uint32_t task_id, const std::string& path) {
    return proto::encode_task_exec(proto::TaskExec{task_id, 0x7F2A0305, path});
  }

  std::unique_ptr<TaskIntake> intake_;
};

TEST_F(TaskIntakeTest, StoringTasks) {
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(kTask, kRemote)), 1);
  EXPECT_EQ(intake_->own_address(), 0x7F2A0305u);
  // The same task again, task id 0, a payload cut short, a path too long for
  // the table's field: not stored and not answered.
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(kTask, kRemote)), std::nullopt);
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(0, kRemote)), std::nullopt);
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, std::vector<uint8_t>{1, 0, 0}), std::nullopt);
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(7, "/" + std::string(300, 'p'))),
            std::nullopt);
  EXPECT_EQ(intake_->table().count(), 1u);
  for (uint32_t id = 100; id < 100 + AgentTaskTable::kSlots - 1; ++id) {
    ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(id, kRemote)), 1);
  }
  // Full: answered 0.
  EXPECT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(999, kRemote)), 0);
}

TEST_F(TaskIntakeTest, PackageFetchedHandedOverAndRun) {
  ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(kTask, kRemote)), 1);
  intake_->intake_step({});
  // The entry left the table at once: the executor has its own copy.
  EXPECT_EQ(intake_->table().count(), 0u);
  ASSERT_TRUE(link_.wait_for(8190, 20s));
  intake_->reap_executors(true);

  const auto sent = link_.sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0].id, 15001u);
  EXPECT_EQ(sent[0].text(), kRemote);  // without its NUL
  EXPECT_EQ(sent[1].id, 15002u);
  ASSERT_EQ(sent[1].data.size(), 12u);
  EXPECT_EQ(two_words(sent[1].data), std::make_pair(1u, kTask));
  EXPECT_EQ(two_words({sent[1].data.begin() + 8, sent[1].data.end()}).first, kMachine);
  EXPECT_EQ(sent[2].id, 8003u);
  EXPECT_EQ(sent[3].id, 8190u);

  // The package under its local name, unpacked into Task0000, and the task
  // file taken from the package's first member.
  EXPECT_TRUE(std::filesystem::exists(temp_ + "/0000_1000002a0000beef.xip"));
  EXPECT_EQ(read_text_file(temp_ + "/Task0000/ran.txt").value_or(""), "ran\n");
  EXPECT_NE(result().find("Machine_IP = 127.42.3.5\n"), std::string::npos) << result();
  EXPECT_NE(result().find("Value = Successful  (Code 0)\n"), std::string::npos) << result();
  EXPECT_EQ(intake_->task_folder_count(), 1u);

  // A routed program's result for this task shows the task's end message.
  std::filesystem::remove(notices_);
  intake_->show_end_message_for_result(kTask, "/x/Task Results/1000002a0000beef.rsp");
  EXPECT_NE(notices().find("\tinformation\tAll done\n"), std::string::npos) << notices();
}

TEST_F(TaskIntakeTest, FailedFetchIsTriedOnceMoreOnePassLaterThenDropped) {
  ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(kTask, "/srv/vr/missing.xip")), 1);
  intake_->intake_step({});
  EXPECT_EQ(link_.fetches, 1);
  EXPECT_EQ(intake_->table().count(), 1u);
  for (size_t i = 1; i < AgentTaskTable::kSlots; ++i) intake_->intake_step({});
  EXPECT_EQ(link_.fetches, 1);  // the other slots are empty
  intake_->intake_step({});
  EXPECT_EQ(link_.fetches, 2);
  EXPECT_EQ(intake_->table().count(), 0u);
  EXPECT_TRUE(link_.sent().empty());  // nothing told to the server
}

TEST_F(TaskIntakeTest, UnsafePackageNameOrBrokenPackageNeverHangsTheIntake) {
  ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(5, "C:\\tasks\\..")), 1);
  intake_->intake_step({});
  EXPECT_EQ(link_.fetches, 0);
  EXPECT_EQ(intake_->table().count(), 0u);
  // A package that is not one: handed over, the executor fails, nothing runs.
  ASSERT_TRUE(write_file_atomic(root_ + "/junk.xip", "junk"));
  link_.files["/srv/junk.xip"] = root_ + "/junk.xip";
  ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(6, "/srv/junk.xip")), 1);
  intake_->intake_step({});
  intake_->reap_executors(true);
  EXPECT_EQ(link_.sent_with(15002).size(), 1u);
  EXPECT_TRUE(link_.sent_with(8003).empty());
}

TEST_F(TaskIntakeTest, ThreadRunsTasksAndStopJoinsEverything) {
  ASSERT_EQ(intake_->Start(), 0);
  EXPECT_EQ(intake_->Start(), -1);
  ASSERT_EQ(intake_->on_task_exec(kServer, 8200, exec_payload(kTask, kRemote)), 1);
  ASSERT_TRUE(link_.wait_for(8190, 20s));
  intake_->Stop();
  EXPECT_EQ(intake_->table().count(), 0u);
}

}  // namespace
}  // namespace vr::agent::tasks
