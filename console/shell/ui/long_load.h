// A page's long load: the work runs on a worker while the frame shows progress,
// keeps painting and takes no input; progress and the end come back to the GUI
// thread by queued calls, and the page's completion runs there (skipped when
// the page is gone by then).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include <QObject>
#include <QPointer>

namespace vr {
class WorkerPool;
}

namespace vr::console {

class CFrameServices;

// What the work sees: progress reports and whether the console is stopping.
class LoadProgress {
 public:
  LoadProgress(CFrameServices* frame, std::stop_token stop) : m_frame(frame), m_stop(std::move(stop)) {}
  // Records done out of total ("N% complete." and the bar's position).
  void Report(int done, int total);
  bool StopRequested() const { return m_stop.stop_requested(); }

 private:
  CFrameServices* m_frame;
  std::stop_token m_stop;
};

// Queues `fn` to run on the GUI thread in the context of `page` (dropped when
// the page is gone). How a worker hands its results to a page.
void PostToPage(QObject* page, std::function<void()> fn);

// Starts `work` on a worker of `workers`. The frame is told ProgressStart and
// SetInputBlocked(true) at once, then ProgressRecords/ProgressPosition as the
// work reports, then ProgressEnd and SetInputBlocked(false) when it returns;
// then `done` (with the work's result) runs on the GUI thread for `page`.
// False when no worker could start (the frame is then told the load ended).
// The frame outlives the loads it runs: it stops the workers before it goes.
[[nodiscard]] bool StartLongLoad(CFrameServices& frame, WorkerPool& workers, QObject* page,
                                 std::function<bool(LoadProgress&)> work, std::function<void(bool)> done);

}  // namespace vr::console
