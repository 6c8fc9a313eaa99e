// The "Create report" dialog: modeless, it runs one CreateReportJob and shows
// its seven steps. A failure shows its box and closes the dialog; the end
// shows "Finished creating report." and turns Cancel into "Ok". Closing
// (Cancel, Escape, the window's close) stops a transfer under way; the dialog
// goes once its worker has ended, without the GUI thread waiting for it, and
// deletes itself. After a finished job it tells the Reports page's sink which
// report was made.
#pragma once

#include <memory>

#include <QDialog>

#include "console/reports/create_report_job.h"
#include "console/shell/widgets/widget_messages.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace vr::console {

class ReportJobs;
class ReportStepModel;

class CCreateReportDlg : public QDialog {
  Q_OBJECT

 public:
  CCreateReportDlg(ReportJobs& jobs, ReportWizardAnswers answers, QWidget* parent = nullptr);
  ~CCreateReportDlg() override;

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // Shows the dialog and starts the job.
  void Start();

  const CreateReportJob& Job() const { return *m_job; }
  ReportStepModel* Steps() const { return m_model; }
  QTreeView* StepList() const { return m_list; }
  QPushButton* CancelButton() const { return m_cancel; }
  QLabel* StatusText() const { return m_status; }
  bool Finished() const { return m_finished; }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnFailed(uint32_t text);
  void OnFinished();
  void CloseWhenIdle();

  ReportJobs& m_jobs;
  MessageBoxFn m_box = DefaultMessageBox();
  ReportStepModel* m_model = nullptr;
  QTreeView* m_list = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_cancel = nullptr;
  bool m_finished = false;
  bool m_closing = false;
  bool m_gone = false;
  bool m_shown = false;
  std::unique_ptr<CreateReportJob> m_job;
};

}  // namespace vr::console
