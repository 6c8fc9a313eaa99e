// The console's new-task wizard runner and the template launch (see sheet_wizard.h).
#include "console/tasks/sheet_wizard.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "common/base/peer_text.h"
#include "common/qft/qft.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/template_wizard.h"

namespace vr::console {

namespace {

// Shows the new-task sheet on the GUI thread for a worker that waits, and launches it for a
// template kept on the server. StartTemplateWizard moves the job to a console worker,
// LaunchTemplateWizard brings the template to its local path and fills the request, and RunWizard
// queues the sheet's creation and polls a promise until the sheet is destroyed. The promise and
// the sheet pointer are held jointly by the worker and the queued calls, so either side may finish
// first.
constexpr auto kClosingPoll = std::chrono::milliseconds(100);

}  // namespace

void SheetNewTaskWizard::RunWizard(const NewTaskWizardRequest& request) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Waiting on the promise here would block the event loop that has to create the sheet, so the
  // GUI thread runs exec() with its own nested loop.
  if (QThread::currentThread() == app->thread()) {
    CWizSheet sheet(services_, request);
    sheet.exec();
    return;
  }
  // The sheet lives on the GUI thread; this worker waits for it to close.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  // Written and read only on the GUI thread. The QPointer turns null when the sheet is destroyed,
  // so a late reject finds nothing to close.
  auto shown = std::make_shared<QPointer<CWizSheet>>();
  QMetaObject::invokeMethod(
      app,
      [this, request, closed, shown] {
        auto* sheet = new CWizSheet(services_, request);
        // Closing must delete the sheet: the promise is fulfilled by its destroyed signal, and a
        // sheet merely hidden would keep the worker waiting.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QObject::destroyed, [closed] { closed->set_value(); });
        *shown = sheet;
        sheet->show();
        sheet->raise();
        sheet->activateWindow();
      },
      Qt::QueuedConnection);
  while (done.wait_for(kClosingPoll) != std::future_status::ready) {
    if (!services_.ctx.IsConsoleRunning()) {
      // The console closes: so does the sheet; the worker does not wait for it.
      QMetaObject::invokeMethod(
          app,
          [shown] {
            if (*shown) (*shown)->reject();
          },
          Qt::QueuedConnection);
      return;
    }
  }
}

int LaunchTemplateWizard(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, NewTaskWizard& wizard,
                         const std::string& file_name) {
  const std::string local = TemplateCopyPath(ctx, file_name);
  if (local.empty()) {
    ui.show_box(LoadResCString(kTextCouldNotFetchTaskTemplate), LoadResCString2(kTextWizardErrorCaption),
                BoxIcon::kError);
    return kTemplateNotFetched;
  }
  const int32_t fetched = requests.GetServerFile(file_name, local);
  if (fetched != kQftOk) {
    ctx.log().log_stamped("CONSOLE: task template \"%s\" not fetched (%d).", printable_text(file_name).c_str(),
                          fetched);
    // A failed fetch ends the launch only when no regular file stands at the local path.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) {
      ui.show_box(LoadResCString(kTextCouldNotFetchTaskTemplate), LoadResCString2(kTextWizardErrorCaption),
                  BoxIcon::kError);
      return kTemplateNotFetched;
    }
  }
  NewTaskWizardRequest request;
  request.template_path = local;
  request.caption = LoadResCString(kTextNewTaskVestrelTasksWizard);
  request.watermark_bitmap = kWizardWatermarkBitmap;
  request.header_bitmap = kWizardHeaderBitmap;
  request.targets_page = true;
  wizard.RunWizard(request);
  return kTemplateWizardRan;
}

bool StartTemplateWizard(SheetNewTaskWizard& wizard, const std::string& file_name) {
  WizardServices& services = wizard.Services();
  ConsoleContext& ctx = services.ctx;
  ConsoleUi& ui = services.ui;
  // The waits are copied into the job, while ctx, ui and wizard go in by reference and must
  // outlive the worker.
  const RequestWaits waits = services.waits;
  return ctx.workers().start("template wizard", [&ctx, &ui, &wizard, waits, file_name](std::stop_token stop) {
    ServerRequests requests(ctx, ui, waits, stop);
    (void)LaunchTemplateWizard(ctx, ui, requests, wizard, file_name);
  });
}

}  // namespace vr::console
