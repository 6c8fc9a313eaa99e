// AvsDetailJob: the Antivirus Status page's one request at a time for a
// machine's status report (31001 through ServerRequests::RequestAvsReportFile),
// on a thread of its own that it starts and joins.
//
// Start cancels the request under way first: it asks that request's thread to
// stop (the request's waits end at once) and waits at most the given time for it to
// end; a request that did not end in time keeps running and the new one is not
// started (false). `done` runs on the job's thread with the machine id, the
// request's result and the report's path; the page hands it to the GUI thread.
// The destructor cancels and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

class AvsDetailJob {
 public:
  using Done = std::function<void(uint32_t machine_id, int result, const std::string& path)>;
  static constexpr std::chrono::milliseconds kCancelWait{1000};

  // `ctx` and `ui` outlive the job.
  AvsDetailJob(ConsoleContext& ctx, ConsoleUi& ui, RequestWaits waits = {});
  ~AvsDetailJob();
  AvsDetailJob(const AvsDetailJob&) = delete;
  AvsDetailJob& operator=(const AvsDetailJob&) = delete;

  // Cancels the request under way (if any) and starts one for `machine_id`.
  // False when the request under way did not end within `limit` or no thread
  // could start.
  [[nodiscard]] bool Start(uint32_t machine_id, Done done, std::chrono::milliseconds limit = kCancelWait);
  // Cancels the request under way; true when none runs afterwards.
  bool Cancel(std::chrono::milliseconds limit = kCancelWait);
  [[nodiscard]] bool Running() const;
  // The waits of the next request (tests shorten them).
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }

 private:
  ConsoleContext& m_ctx;
  ConsoleUi& m_ui;
  RequestWaits m_waits;  // GUI thread; copied by each request

  mutable std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_running = false;  // guarded by m_mutex
  std::jthread m_thread;   // GUI thread only
};

}  // namespace vr::console
