// What the report tests share: the console's windows as the report side sees
// them with a Qt loop (QtReportsUi), a recording Reports page (RecordingSink)
// and a wait that turns the Qt loop. Header-only, for test programs.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "console/reports/report_jobs.h"
#include "console/shell/core/reports_link.h"
#include "console/shell/core/testing/recording_console_ui.h"

namespace vr::console::testing {

// The dispatcher's report calls go to the link; run_on_gui to the Qt loop.
class QtReportsUi : public RecordingConsoleUi {
 public:
  ReportsLink link{[this](std::function<void()> fn) { run_on_gui(std::move(fn)); }};
  void run_on_gui(std::function<void()> fn) override {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  }
  int32_t report_progress(uint32_t id, std::span<const uint8_t> data) override { return link.Progress(id, data); }
  void start_report_download(const std::string& remote) override { link.FolderListReady(remote); }
  void request_report_folder_list() override { link.FoldersChanged(); }
};

// The Reports page as the report work sees it.
class RecordingSink : public ReportFoldersSink {
 public:
  void LoadFolderList(const proto::ReportFolderList& list) override { lists.push_back(list); }
  void ShowCreatedReport(const std::string& file) override { created.push_back(file); }
  std::vector<proto::ReportFolderList> lists;
  std::vector<std::string> created;
};

// Turns the Qt loop until `done` or the deadline; whether `done` held.
inline bool SpinUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // deleteLater() outside a running loop: the deletions are due now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace vr::console::testing
