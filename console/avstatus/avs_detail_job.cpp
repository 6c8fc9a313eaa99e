// The report request of the Antivirus Status page (see avs_detail_job.h).
#include "console/avstatus/avs_detail_job.h"

#include <utility>

namespace vr::console {

AvsDetailJob::AvsDetailJob(ConsoleContext& ctx, ConsoleUi& ui, RequestWaits waits)
    : m_ctx(ctx), m_ui(ui), m_waits(waits) {}

// Unlike Cancel, this waits without a limit: the thread uses the mutex, the condition and `m_ctx`
// through `this`, so it must end before they go.
AvsDetailJob::~AvsDetailJob() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
}

bool AvsDetailJob::Running() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

bool AvsDetailJob::Cancel(std::chrono::milliseconds limit) {
  if (!m_thread.joinable()) return true;
  m_thread.request_stop();
  std::unique_lock lock(m_mutex);
  // After a timeout the stop request stands and the thread stays joinable, so the next Cancel or
  // Start waits for the same request again.
  if (!m_ended.wait_for(lock, limit, [this] { return !m_running; })) return false;
  lock.unlock();
  m_thread.join();  // it has ended its work: the join does not wait
  return true;
}

bool AvsDetailJob::Start(uint32_t machine_id, Done done, std::chrono::milliseconds limit) {
  if (!Cancel(limit)) return false;
  {
    std::lock_guard lock(m_mutex);
    m_running = true;
  }
  try {
    m_thread = std::jthread([this, machine_id, waits = m_waits, done = std::move(done)](std::stop_token stop) {
      ServerRequests requests(m_ctx, m_ui, waits, stop);
      std::string path;
      const int result = requests.RequestAvsReportFile(machine_id, &path);
      // `done` runs without the lock and before `m_running` falls, so once Cancel has returned
      // true no late callback can follow.
      if (done) done(machine_id, result, path);
      std::lock_guard lock(m_mutex);
      m_running = false;
      m_ended.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(m_mutex);
    m_running = false;
    return false;
  }
  return true;
}

}  // namespace vr::console
