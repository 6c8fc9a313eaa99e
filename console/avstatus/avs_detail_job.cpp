// The report request of the Antivirus Status page (see avs_detail_job.h).
#include "console/avstatus/avs_detail_job.h"

#include <utility>

namespace vr::console {

AvsDetailJob::AvsDetailJob(ConsoleContext& ctx, ConsoleUi& ui, RequestWaits waits)
    : m_ctx(ctx), m_ui(ui), m_waits(waits), m_cancel(q_event_create(nullptr, 1, 0)) {}

AvsDetailJob::~AvsDetailJob() {
  if (m_cancel != 0) (void)q_event_set(m_cancel);
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
  if (m_cancel != 0) (void)q_handle_close(m_cancel);
}

bool AvsDetailJob::Running() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

bool AvsDetailJob::Cancel(std::chrono::milliseconds limit) {
  if (!m_thread.joinable()) return true;
  if (m_cancel != 0) (void)q_event_set(m_cancel);
  m_thread.request_stop();
  std::unique_lock lock(m_mutex);
  if (!m_ended.wait_for(lock, limit, [this] { return !m_running; })) return false;
  lock.unlock();
  m_thread.join();  // it has ended its work: the join does not wait
  return true;
}

bool AvsDetailJob::Start(uint32_t machine_id, Done done, std::chrono::milliseconds limit) {
  if (m_cancel == 0 || !Cancel(limit)) return false;
  (void)q_event_reset(m_cancel);
  {
    std::lock_guard lock(m_mutex);
    m_running = true;
  }
  try {
    m_thread = std::jthread([this, machine_id, waits = m_waits, done = std::move(done)](std::stop_token stop) {
      ServerRequests requests(m_ctx, m_ui, waits, stop);
      std::string path;
      const int result = requests.RequestAvsReportFile(machine_id, &path, m_cancel);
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
