// The fixture of the scenarios whose console is vrconsole-cli: the server's
// machine as installed (its registry store names the server's folder, so the
// machine's agent, registering nowhere, serves the files peers fetch there;
// vrserver and that agent started), and the console's machine with its agent
// where the console looks for it, the console's folder and the empty password
// of a new server in a password file. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {

class CliConsoleScenario : public ::testing::Test {
 protected:
  // The scenario's folder (`prefix` names it), the server on `server` (with
  // `server_env` added to its environment), the console on `console`.
  CliConsoleScenario(const std::string& prefix, uint32_t server, uint32_t console, Env server_env = {})
      : tmp_(prefix), server_addr_(server), console_addr_(console), server_env_(std::move(server_env)) {}

  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    std::filesystem::create_directories(server_home_ + "/Task Templates");
    std::filesystem::create_directories(console_home_);
    // The server's machine: the registry names the server's folder, so its
    // agent serves the files peers fetch there to every sender.
    Machines::InstalledServer installed = machines_.start_installed_server(server_addr_, server_home_, server_env_);
    ASSERT_TRUE(installed.ok());
    server_ = std::move(installed.server);
    server_agent_ = std::move(installed.agent);
    // The console's machine: its agent where the console looks for it (the
    // common files folder of its registry store).
    console_agent_ = machines_.start_console_machine_agent(console_addr_);
    ASSERT_TRUE(console_agent_);
    std::ofstream(password_file_) << "\n";  // the empty password of a new server
  }

  // vrconsole-cli's arguments: the server, `password_file`, `options`, then
  // `commands`.
  std::vector<std::string> cli_args(const std::string& password_file, const std::vector<std::string>& commands,
                                    const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {"--server", addr_text(server_addr_), "--password-file", password_file};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), commands.begin(), commands.end());
    return args;
  }
  // vrconsole-cli run to its end (30 s at most) on the console's machine with
  // the console's folder; the empty password unless `password_file` is given.
  ToolResult cli(const std::vector<std::string>& commands, const std::string& password_file = "") const {
    Env env = machines_.env(console_addr_);
    env["VR_HOME"] = console_home_;
    return run_tool(bin_path("vrconsole-cli"),
                    cli_args(password_file.empty() ? password_file_ : password_file, commands), env, Ms(30000));
  }
  // vrconsole-cli started on the console's machine with the console's folder
  // and the empty password, left running; null when it cannot be started.
  std::unique_ptr<Process> start_cli(const std::vector<std::string>& commands) const {
    return machines_.start("vrconsole-cli", cli_args(password_file_, commands), console_addr_,
                           {{"VR_HOME", console_home_}});
  }
  // One message from the machine `from` to the server; the status vrpeer printed.
  std::string send(uint32_t from, uint32_t id, const std::vector<std::string>& items = {}) const {
    return machines_.send_to_server(from, server_addr_, id, items);
  }

  TempDir tmp_;
  Machines machines_{tmp_};
  const uint32_t server_addr_, console_addr_;
  const Env server_env_;
  const std::string server_home_ = tmp_.sub("server");
  const std::string console_home_ = tmp_.sub("console");
  const std::string password_file_ = tmp_.sub("password.txt");
  std::unique_ptr<Process> server_, server_agent_, console_agent_;
};

}  // namespace vr::e2e
