// The console's shared tables as owned state: lookups that read while another
// thread replaces the tables, and page edits that wait for a holder instead
// of being dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/core/client_tables.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/core/testing/records.h"

namespace vr::console {
namespace {

using testing::group;
using testing::machine;

// Two generations of the tables, of different sizes so that a replacement
// moves the vectors' storage: `n` clients in `n / 4 + 1` groups, names ending
// in the generation's letter.
ClientTables generation(char letter, uint32_t n) {
  ClientTables t;
  const std::string end(1, letter);
  for (uint32_t g = 1; g <= n / 4 + 1; ++g) t.groups.push_back(group(g, "group-" + end));
  for (uint32_t id = 1; id <= n; ++id) {
    t.clients.push_back(machine(id, "pc-" + end, id, 10, id % (n / 4 + 1) + 1));
  }
  return t;
}

TEST(ConsoleState, LookupsReadWhileAnotherThreadReplacesTheTables) {
  vr::testing::TempDir dir("console_state");
  ConsoleContext ctx(dir.path());
  ctx.tables.assign(generation('a', 40));
  constexpr int kRounds = 400;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      ctx.tables.assign(generation(i % 2 == 0 ? 'b' : 'a', i % 2 == 0 ? 200 : 40));
      // A change in place as the notices make it.
      ctx.tables.update([i](ClientTables& t) { t.clients[static_cast<size_t>(i) % t.clients.size()].countdown = i; });
    }
    done = true;
  });
  testing::RecordingConsoleUi ui;
  int reads = 0;
  // Every answer is one of a whole generation, never a torn or freed one.
  while (!done || reads < 100) {
    const std::string group_name = GetGroupNameById(ctx, 1);
    EXPECT_TRUE(group_name == "group-a" || group_name == "group-b") << group_name;
    const std::string client_name = GetClientNameById(ctx, 30);
    EXPECT_TRUE(client_name == "pc-a" || client_name == "pc-b") << client_name;
    EXPECT_EQ(GetClientIpById(ctx, 30), 30u);
    EXPECT_EQ(CountGroupClients(ctx, 2), 4);  // ids 1, 12, 23, 34 of 40; 1, 52, 103, 154 of 200
    const auto snapshot = TakeClientListSnapshot(ctx, ui);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->clients.size() == 40 || snapshot->clients.size() == 200) << snapshot->clients.size();
    EXPECT_EQ(snapshot->groups.size(), snapshot->clients.size() / 4 + 1);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(ctx.tables.version(), 1u + 2u * kRounds);
}

// Each edit a page makes once the server agreed, with what it leaves.
struct Edit {
  const char* what;
  std::function<void(ConsoleContext&)> edit;
  std::function<void(const ClientTables&)> check;
};

TEST(ConsoleState, AnEditMadeWhileAnotherThreadHoldsTheTablesIsKept) {
  const proto::MachineRecord one = machine(1, "one", 0x0A000001, 10, 3);
  const Edit edits[] = {
      {"a new group", [](ConsoleContext& c) { AddGroup(c, group(9, "New")); },
       [](const ClientTables& t) {
         ASSERT_EQ(t.groups.size(), 3u);
         EXPECT_EQ(t.groups[0].name, "New");
       }},
      {"a group deleted", [](ConsoleContext& c) { DeleteGroup(c, 3); },
       [](const ClientTables& t) {
         ASSERT_EQ(t.groups.size(), 1u);
         EXPECT_EQ(t.groups[0].group_id, 4u);
         EXPECT_EQ(t.clients[0].group_id, 0u);
       }},
      {"a group renamed", [](ConsoleContext& c) { ReplaceGroup(c, group(3, "Renamed", "new text")); },
       [](const ClientTables& t) {
         EXPECT_EQ(t.groups[0].name, "Renamed");
         EXPECT_EQ(t.groups[0].description, "new text");
       }},
      {"a client moved", [](ConsoleContext& c) { MoveClientToGroup(c, 2, "two", 3); },
       [](const ClientTables& t) { EXPECT_EQ(t.clients[1].group_id, 3u); }},
      {"a client deleted", [](ConsoleContext& c) { MarkClientDeleted(c, 2, "two"); },
       [](const ClientTables& t) { EXPECT_EQ(t.clients[1].deleted, 1u); }},
      {"a client out of its group",
       [one](ConsoleContext& c) {
         const auto removed = RemoveClientFromGroup(c, one, 3);
         ASSERT_TRUE(removed.has_value());
         EXPECT_EQ(removed->name, "one");
       },
       [](const ClientTables& t) { EXPECT_EQ(t.clients[0].group_id, 0u); }},
  };
  for (const Edit& e : edits) {
    vr::testing::TempDir dir("console_state");
    ConsoleContext ctx(dir.path());
    ClientTables start;
    start.groups = {group(3, "Lab", "desk"), group(4, "Sales")};
    start.clients = {one, machine(2, "two", 0x0A000002, 0, 4)};
    ctx.tables.assign(start);
    // The holder lets go only once the edit is seen waiting for the lock.
    std::thread editor;
    ctx.tables.read([&](const ClientTables&) {
      editor = std::thread([&] { e.edit(ctx); });
      while (ctx.tables.waiting() == 0) std::this_thread::yield();
      return 0;
    });
    editor.join();
    SCOPED_TRACE(e.what);
    e.check(ctx.tables.snapshot());
  }
}

}  // namespace
}  // namespace vr::console
