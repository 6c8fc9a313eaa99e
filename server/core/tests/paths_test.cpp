// Names and paths from messages are confined to their folders; task ids found on
// disk raise the counter.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/file_util.h"
#include "common/proto/task_records.h"
#include "server/core/server_paths.h"
#include "server/core/task_ids.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// Both kinds of slash separate folders in the input, and an accepted name comes back joined to the
// folder with forward slashes. Refusal is an empty optional, with no attempt to repair the name:
// "Scan//x.rsp" is refused, not collapsed.
TEST(ConfineToFolder, Table) {
  struct Case {
    const char* input;
    bool single;
    const char* expect;  // nullptr: refused
  } cases[] = {
      {"0000000a.tsk", true, "/srv/F/0000000a.tsk"},
      {"Scan\\0000000a00000001.rsp", false, "/srv/F/Scan/0000000a00000001.rsp"},
      {"Scan/0000000a00000001.rsp", false, "/srv/F/Scan/0000000a00000001.rsp"},
      {"Scan\\0000000a00000001.rsp", true, nullptr},  // one name only
      {"..\\vrserver.ini", false, nullptr},
      {"Scan/../../etc/passwd", false, nullptr},
      {"..", true, nullptr},
      {".", true, nullptr},
      {"/etc/passwd", false, nullptr},
      {"\\\\host\\share\\x", false, nullptr},
      {"C:\\x.tsk", false, nullptr},
      {"a:b", true, nullptr},
      {"Scan//x.rsp", false, nullptr},
      {"Scan/", false, nullptr},
      {"", true, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = confine_to_folder("/srv/F", c.input, c.single);
    if (c.expect == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.input << " gave " << got.value_or("");
    } else {
      // The fallback text makes an unexpected refusal a readable mismatch instead of a read of an
      // empty optional.
      EXPECT_EQ(got.value_or("<refused>"), c.expect) << c.input;
    }
  }
  // Outside the table because a const char* would end at the zero byte and test only "a"; the
  // explicit length keeps all three bytes.
  EXPECT_FALSE(confine_to_folder("/srv/F", std::string("a\0b", 3), true).has_value());
}

// Absolute paths and drive prefixes are accepted here, unlike above, because only the last name is
// kept. A path whose last part is empty or ".." has no usable name and is refused.
TEST(PeerFileBaseName, Table) {
  struct Case {
    const char* input;
    const char* expect;
  } cases[] = {
      {"C:\\Program Files\\agent\\products.dat", "products.dat"},
      {"/var/lib/vr/agent/0000000a00000001.rsp", "0000000a00000001.rsp"},
      {"D:report.xip", "report.xip"},
      {"C:\\dir\\", nullptr},
      {"C:\\dir\\..", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = peer_file_base_name(c.input);
    if (c.expect == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.input;
    } else {
      EXPECT_EQ(got.value_or("<refused>"), c.expect) << c.input;
    }
  }
}

TEST(TaskIds, HighestIdOnDiskRaisesTheCounter) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id left.
  const fs::path dir = fs::temp_directory_path() / ("vr_taskids_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const ServerPaths p = ServerPaths::build(dir.string());
  fs::create_directories(p.pending_tasks_dir);
  fs::create_directories(p.results_dir + "/Scan");
  auto touch = [](const std::string& path) { ASSERT_TRUE(write_file_atomic(path, std::string_view("x"))); };

  // Empty folders and no scheduler file yet give 0.
  EXPECT_EQ(highest_task_id_on_disk(p), 0u);
  touch(p.pending_tasks_dir + "/10000005.tsk");
  touch(p.pending_tasks_dir + "/1000000300000001.xip");
  touch(p.pending_tasks_dir + "/notes.txt");
  touch(p.pending_tasks_dir + "/zz000009.tsk");  // not hexadecimal: ignored
  // The first eight hex digits of a name are the task id, so 1000000300000001.xip counts as
  // 0x10000003 and 10000005.tsk wins.
  EXPECT_EQ(highest_task_id_on_disk(p), 0x10000005u);
  touch(p.results_dir + "/Scan/1000002000000001.rsp");
  // Results lie one folder deeper, under Scan, and are searched too.
  EXPECT_EQ(highest_task_id_on_disk(p), 0x10000020u);
  touch(p.pending_tasks_dir + "/ffffffff.tsk");  // beyond the signed counter: ignored
  EXPECT_EQ(highest_task_id_on_disk(p), 0x10000020u);

  proto::SchedEventRecord ev;
  ev.task_id = 0x10000100;
  ASSERT_TRUE(write_file_atomic(p.scheduler_file, proto::encode_sched_event(ev)));
  // Ids in the scheduler's records count as well, even with no file named after them.
  EXPECT_EQ(highest_task_id_on_disk(p), 0x10000100u);

  // The floor is the larger of the two values, so the counter never moves back: 0x10000200 stays
  // although the disk holds only 0x10000100. 268435456 is 0x10000000.
  struct Case {
    int32_t current;
    uint32_t on_disk;
    int32_t expect;
  } floors[] = {{268435456, 0, 268435456}, {268435456, 0x10000100, 0x10000100},
                {0x10000200, 0x10000100, 0x10000200}, {0, 5, 5}};
  for (const auto& c : floors) EXPECT_EQ(task_id_floor(c.current, c.on_disk), c.expect) << c.current;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vr::server
