// The "Download report" dialog: fetches one report from the server into its
// local copy on a worker while a bar and "N %" show the progress. Run() shows
// it modally: Accepted when the file arrived, Rejected otherwise (after the
// box "Error during download!" when the transfer failed). Cancel stops the
// transfer by its stop token; the dialog ends when the worker has ended,
// without the GUI thread waiting for it.
#pragma once

#include <memory>
#include <string>

#include <QDialog>

#include "console/reports/report_jobs.h"
#include "console/shell/widgets/widget_messages.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vr::console {

class CReportDownloadDlg : public QDialog {
  Q_OBJECT

 public:
  CReportDownloadDlg(ReportJobs& jobs, std::string remote_path, std::string local_path, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // Starts the transfer and shows the dialog until it ends.
  int Run();
  // Starts the transfer without a modal loop (the dialog shown; tests).
  bool Begin();

  QProgressBar* Bar() const { return m_bar; }
  QLabel* Percent() const { return m_percent; }
  QPushButton* CancelButton() const { return m_cancel; }
  bool Running() const { return m_running; }

 public slots:
  void reject() override;

 private:
  void OnDone(int32_t rc);

  ReportJobs& m_jobs;
  std::string m_remote, m_local;
  MessageBoxFn m_box = DefaultMessageBox();
  QProgressBar* m_bar = nullptr;
  QLabel* m_percent = nullptr;
  QPushButton* m_cancel = nullptr;
  std::shared_ptr<ReportJobs::Fetch> m_fetch;
  bool m_running = false;
  bool m_cancelled = false;
};

}  // namespace vr::console
