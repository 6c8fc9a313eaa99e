// One run of the settings tool: wait for the server that started it to end,
// export or import, record the result in vrserver.ini ([Export] ArchiveName or
// [Import] Result, reported at the next console login), then start the server
// again. Every step goes to "impexp.log" in the server folder.
//
// When the server has not ended within the wait, the failure is recorded and
// no second server is started. Bad arguments are recorded as a failure of the
// mode asked for (an export when the mode itself is bad), and the server is
// started again all the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vr::impexp {

struct ToolContext {
  std::string home;                          // the server folder (absolute)
  uint32_t server_pid = 0;                   // the server to wait for; 0: none
  std::chrono::milliseconds stop_wait{30000};
  std::function<std::time_t()> now;          // default: the system clock
  std::function<void(std::string_view)> log;
  // Starts the server again; true when it was started.
  std::function<bool()> restart;
};

// Waits until the process has ended (a zombie counts as ended). True when it
// did within `limit`.
[[nodiscard]] bool wait_for_process_end(uint32_t pid, std::chrono::milliseconds limit);

// The run; the process exit status: 0 the job was done, 1 it failed, 2 the
// server did not stop.
[[nodiscard]] int run_impexp(const std::vector<std::string>& words, const ToolContext& ctx);

}  // namespace vr::impexp
