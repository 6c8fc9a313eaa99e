// One run of the settings tool: it waits for its server, records its result
// where the next login finds it, and starts the server again (or not, when the
// server never stopped).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/port/process.h"
#include "tools/impexp/impexp_run.h"
#include "tools/impexp/settings_import.h"
#include "tools/impexp/tests/impexp_fixture.h"

namespace vr::impexp {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int status = -1;
  int restarts = 0;
  std::string log;
  std::string archive;  // [Export] ArchiveName, "" when missing
  std::string result;   // [Import] Result, "" when missing
};

// `on_log`, when given, sees each log line as the tool writes it.
ToolRun run(const std::string& home, const std::vector<std::string>& words, uint32_t server_pid = 0,
            std::chrono::milliseconds wait = 30000ms,
            const std::function<void(std::string_view)>& on_log = nullptr) {
  ToolRun r;
  ToolContext ctx;
  ctx.home = home;
  ctx.server_pid = server_pid;
  ctx.stop_wait = wait;
  ctx.now = [] { return std::time_t{1700000000}; };
  ctx.log = [&r, &on_log](std::string_view t) {
    r.log += std::string(t) + "\n";
    if (on_log) on_log(t);
  };
  ctx.restart = [&r] {
    ++r.restarts;
    return true;
  };
  r.status = run_impexp(words, ctx);
  if (auto ini = IniTreeDb::Load(home + "/vrserver.ini")) {
    (void)ini->GetValue("Export", "ArchiveName", r.archive);
    (void)ini->GetValue("Import", "Result", r.result);
  }
  return r;
}

TEST(ImpExpRun, ResultsAreRecordedForTheLoginAndTheServerStartsAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    int status;
    std::string archive;  // "path": an archive's path
    std::string result;
  } cases[] = {
      {"export", {"000004E3", "1"}, 0, "path", ""},
      {"export of an unknown category only", {"00000200", "1"}, 1, "2", ""},
      {"import without a backup", {"00000023", "2"}, 1, "", std::to_string(kImportNoArchive)},
      {"no arguments", {}, 1, "1", ""},
      {"bad mask of an import", {"xyz", "2"}, 1, "", "-1"},
      {"bad mode", {"00000001", "9"}, 1, "1", ""},
  };
  for (const Case& c : cases) {
    vr::testing::TempDir home("impexp-run");
    testing::make_server_folder(home.path());
    const ToolRun r = run(home.path(), c.words);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.log;
    EXPECT_EQ(r.restarts, 1) << c.what;
    if (c.archive == "path") {
      EXPECT_EQ(r.archive.rfind(home / "Temp/export-20231114-221320", 0), 0u) << c.what << ": " << r.archive;
    } else {
      EXPECT_EQ(r.archive, c.archive) << c.what;
    }
    EXPECT_EQ(r.result, c.result) << c.what;
  }
}

TEST(ImpExpRun, WaitsForItsServerAndStartsNoSecondOneWhenItDoesNotStop) {
  vr::testing::TempDir home("impexp-run");
  testing::make_server_folder(home.path());
  // A stand-in server that ends once the tool says it waits for it (the
  // test writes to its pipe then, or closes the pipe when it fails early).
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(go[1]);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);
    _exit(0);
  }
  ::close(go[0]);
  std::thread reaper([server] { ::waitpid(server, nullptr, 0); });
  ToolRun r = run(home.path(), {"00000001", "1"}, static_cast<uint32_t>(server), 30000ms, [&](std::string_view line) {
    if (line.find("waiting for the server") != std::string_view::npos) (void)!::write(go[1], "x", 1);
  });
  EXPECT_EQ(q_process_is_running(static_cast<uint32_t>(server)), 0) << "the export did not wait for the server";
  ::close(go[1]);
  reaper.join();
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.restarts, 1);
  EXPECT_NE(r.log.find("the server has ended"), std::string::npos) << r.log;

  // One that does not stop within the wait.
  server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::pause();
    _exit(0);
  }
  r = run(home.path(), {"00000023", "2"}, static_cast<uint32_t>(server), 200ms);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.restarts, 0) << "no second server";
  EXPECT_EQ(r.result, std::to_string(kImportServerRunning));
  EXPECT_NE(r.log.find("did not stop"), std::string::npos) << r.log;
}

}  // namespace
}  // namespace vr::impexp
