// How every network wait of a page runs: on a worker of the console while the
// wait dialog shows, the result handed back to the GUI thread by a queued call
// (dropped when the page is gone by then).
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include "console/shell/core/console_context.h"
#include "console/shell/ui/wait_dialogs.h"

namespace vr::console {

// Runs `work` on a worker of `ctx` while `wait` shows `wait_text` (empty text
// or no host: no dialog); then, on the GUI thread, closes the dialog and runs
// `done` with the work's result, unless `page` is gone. False when no worker
// could start (nothing runs then, and the dialog is not shown).
template <typename R>
bool RunPageJob(ConsoleContext& ctx, CWaitDialogHost* wait_host, QObject* page, const QString& wait_text,
                std::function<R(std::stop_token)> work, std::function<void(R)> done) {
  CWaitDialogHost* wait = wait_text.isEmpty() ? nullptr : wait_host;
  if (wait) wait->ShowWaitDialog(wait_text);
  QPointer<QObject> target(page);
  const bool started = ctx.workers().start(
      "page job", [wait, target, work = std::move(work), done = std::move(done)](std::stop_token stop) mutable {
        auto result = std::make_shared<R>(work(stop));
        if (wait) wait->CloseWaitDialog();
        // The page is looked at on the GUI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done = std::move(done), result] {
              if (target) done(std::move(*result));
            },
            Qt::QueuedConnection);
      });
  if (!started && wait) wait->CloseWaitDialog();
  return started;
}

}  // namespace vr::console
