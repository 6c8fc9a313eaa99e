/*
 * Splits a page's slow job between a worker and the GUI thread. Progress reports and the end of
 * the load are queued from the worker to one receiver, the application object, so the end cannot
 * overtake a report.
 */
#include "console/shell/ui/long_load.h"

#include <QCoreApplication>

#include "common/base/worker_pool.h"
#include "console/shell/ui/frame_services.h"

namespace vr::console {

namespace {

// Runs `fn` on the GUI thread; the application object outlives every queued call.
void PostToGui(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace

void LoadProgress::Report(int done, int total) {
  // Copied out so that the queued call holds no `this`: the LoadProgress lives on the worker's
  // stack and may be gone when the call runs.
  CFrameServices* frame = m_frame;
  PostToGui([frame, done, total] {
    frame->ProgressRecords(done, total);
    // Widened before multiplying, as `done` above 21,474,836 would overflow an int; 150 of 600
    // gives 25, and a total of 0 gives 0.
    frame->ProgressPosition(total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0);
  });
}

void PostToPage(QObject* page, std::function<void()> fn) {
  if (!page) return;
  QMetaObject::invokeMethod(page, std::move(fn), Qt::QueuedConnection);
}

bool StartLongLoad(CFrameServices& frame, WorkerPool& workers, QObject* page,
                   std::function<bool(LoadProgress&)> work, std::function<void(bool)> done) {
  CFrameServices* frame_ptr = &frame;
  QPointer<QObject> target(page);
  frame.ProgressStart();
  frame.SetInputBlocked(true);
  const bool started =
      workers.start("page load", [frame_ptr, target, work = std::move(work), done = std::move(done)](
                                     std::stop_token stop) {
        LoadProgress progress(frame_ptr, stop);
        const bool ok = work ? work(progress) : false;
        PostToGui([frame_ptr, target, done, ok] {
          frame_ptr->ProgressEnd();
          frame_ptr->SetInputBlocked(false);
          if (target && done) done(ok);
        });
      });
  if (!started) {
    // No worker will post the end, so the frame is released here; `done` is not called.
    frame.SetInputBlocked(false);
    frame.ProgressEnd();
  }
  return started;
}

}  // namespace vr::console
