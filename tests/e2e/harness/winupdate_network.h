// The network of the update-report scenarios: vrserver with the "WinUpdate.tsi"
// template, its folder served to the console's machine and to the agents; the
// console's machine with its agent ("DESK-<address>"), which serves the
// console's folder to the server; agents on simulated Windows machines holding
// an update state ("vrproduct-sim winupdate"), registered as "WU-<address>";
// the console in this process logged in, and the template's task run on every
// agent with its results on the server.
//
// Start and Stop report through GoogleTest: call them inside
// ASSERT_NO_FATAL_FAILURE. Header-only: the scenarios link the console's
// libraries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/file_util.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "tests/e2e/harness/console_machine.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {

class WinUpdateNetwork {
 public:
  WinUpdateNetwork(const TempDir& tmp, uint32_t server, uint32_t console, std::vector<uint32_t> agents)
      : tmp_(tmp),
        server_(server),
        agents_(std::move(agents)),
        home_(tmp.sub("server")),
        console_(tmp, console, server, ConsoleMachine::Folder::kInAgentHome) {}
  WinUpdateNetwork(const WinUpdateNetwork&) = delete;
  WinUpdateNetwork& operator=(const WinUpdateNetwork&) = delete;

  // Everything started, the console logged in with its dispatcher working for
  // `ui`, and the task's results of every agent on the server.
  void Start(console::ConsoleUi& ui) {
    const Machines machines(tmp_);
    std::filesystem::create_directories(home_ + "/Task Templates");
    // The report's resolver names "winupdate.tsi"; the catalogue spells it otherwise.
    ASSERT_TRUE(write_file_atomic(home_ + "/Task Templates/WinUpdate.tsi",
                                  std::string_view("[Task]\nType = getwinupdate\nName = WinUpdate\n"
                                                   "Template = \"WinUpdate.tsi\"\n"
                                                   "[Script]\nName = \"Windows Update\"\n[Display]\nGroup = Checks\n")));
    std::vector<uint32_t> fetchers = {console_.addr()};
    fetchers.insert(fetchers.end(), agents_.begin(), agents_.end());
    server_machine_ = start_server_machine(tmp_, home_, server_, fetchers);
    ASSERT_TRUE(server_machine_.ok());
    ASSERT_TRUE(console_.StartAgent("DESK-"));
    for (const uint32_t a : agents_) {
      const auto r = run_tool(bin_path("vrproduct-sim"), {"winupdate", "--root", machines.root(a)});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    for (const uint32_t a : agents_) {
      windows_.push_back(start_agent_machine(tmp_, a, server_, "WU-"));
      ASSERT_TRUE(windows_.back()) << addr_text(a);
    }
    ids_ = wait_for_agent_ids(tmp_, agents_, Ms(30000));
    ASSERT_EQ(ids_.size(), agents_.size());

    std::filesystem::create_directories(console_.folder() + "/Task Results");
    ASSERT_TRUE(console_.LogIn(ui));
    ASSERT_TRUE(RunWinUpdateNow(ctx(), server_, console_.folder(), home_, ids_, Ms(60000)))
        << read_text(home_ + "/vrserver.log");
  }

  // The console stopped, then every program, each ending cleanly.
  void Stop() {
    EXPECT_TRUE(console_.Stop());
    for (auto& a : windows_) EXPECT_EQ(a->stop(Ms(20000)), 0);
    if (console_.agent()) {
      EXPECT_EQ(console_.agent()->stop(Ms(20000)), 0);
    }
    if (server_machine_.server) {
      EXPECT_EQ(server_machine_.server->stop(Ms(20000)), 0) << server_machine_.server->output();
    }
    if (server_machine_.files) server_machine_.files->stop(Ms(5000));
  }

  console::ConsoleContext& ctx() { return console_.ctx(); }
  // The server's folder.
  const std::string& home() const { return home_; }
  // The console's folder.
  const std::string& console_dir() const { return console_.folder(); }
  // The agents' machine ids, in the order of their addresses.
  const std::vector<uint32_t>& ids() const { return ids_; }

 private:
  const TempDir& tmp_;
  uint32_t server_;
  std::vector<uint32_t> agents_;
  std::string home_;
  ServerMachine server_machine_;
  std::vector<std::unique_ptr<Process>> windows_;
  std::vector<uint32_t> ids_;
  ConsoleMachine console_;  // last: the console stops first
};

}  // namespace vr::e2e
