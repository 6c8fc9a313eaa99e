// The "Create report" dialog (see CCreateReportDlg.h).
#include "console/reports/CCreateReportDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "console/reports/report_jobs.h"
#include "console/reports/report_step_model.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

QString Res(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

}  // namespace

CCreateReportDlg::CCreateReportDlg(ReportJobs& jobs, ReportWizardAnswers answers, QWidget* parent)
    : QDialog(parent), m_jobs(jobs) {
  setWindowTitle(QStringLiteral("Create report"));
  // Closing must not delete the dialog, since a worker of its job may still run; CloseWhenIdle
  // deletes it later.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setModal(false);
  m_status = new QLabel(QStringLiteral("Creating report... Please wait."), this);
  m_model = new ReportStepModel(style()->standardIcon(QStyle::SP_ArrowRight),
                                style()->standardIcon(QStyle::SP_DialogApplyButton), this);
  m_list = new QTreeView(this);
  m_list->setRootIsDecorated(false);
  // A list to read, not to pick from.
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setModel(m_model);
  m_list->setMinimumSize(330, 170);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Keeps the button from becoming the default one that Enter would press.
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, &CCreateReportDlg::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_status);
  layout->addWidget(m_list);
  layout->addLayout(buttons);

  // The hooks capture this dialog and reach the job through m_job, which is set only below; the
  // job is started later, in Start().
  CreateReportJob::Hooks hooks;
  hooks.rows_changed = [this] { m_model->SetRows(m_job->Steps().rows()); };
  hooks.failed = [this](uint32_t text) { OnFailed(text); };
  hooks.finished = [this](const std::string&) { OnFinished(); };
  hooks.worker_ended = [this] {
    if (m_closing) CloseWhenIdle();
  };
  m_job = std::make_unique<CreateReportJob>(jobs.Context(), jobs.Ui(), jobs.Link(), jobs.NextJobStem(),
                                            std::move(answers), std::move(hooks));
  // Fills the list with the steps as they stand before the job starts.
  m_model->SetRows(m_job->Steps().rows());
  m_list->header()->resizeSection(0, 200);
  m_list->header()->resizeSection(1, 100);
}

CCreateReportDlg::~CCreateReportDlg() {
  // Pairs with DialogShown in Start(): a dialog that was built but never started must not report
  // its end.
  if (m_shown) m_jobs.DialogGone();
}

void CCreateReportDlg::Start() {
  m_jobs.DialogShown();
  m_shown = true;
  show();
  (void)m_job->Start();
}

void CCreateReportDlg::OnFailed(uint32_t text) {
  // A failure that arrives after the user has begun closing is passed over without a box.
  if (!m_closing) (void)m_box(this, Res(text), Res(kTextConsoleCaption), MessageIcon::kError, QMessageBox::Ok);
  reject();
}

void CCreateReportDlg::OnFinished() {
  // The button still leads to reject() when it reads Ok; this flag is what makes CloseWhenIdle
  // announce the report.
  m_finished = true;
  m_cancel->setText(Res(kTextOkButton));
  m_status->setText(Res(kTextFinishedCreatingReport));
}

void CCreateReportDlg::keyPressEvent(QKeyEvent* event) {
  // Enter does not close the dialog; Escape cancels.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(event);
}

void CCreateReportDlg::closeEvent(QCloseEvent* event) {
  // The event is refused so that Qt does not close the window itself; reject() decides when it
  // goes.
  event->ignore();
  reject();
}

void CCreateReportDlg::reject() {
  // Set before the cancel, so that a worker ending from here on finds it and calls CloseWhenIdle.
  m_closing = true;
  m_job->Cancel();
  m_cancel->setEnabled(false);
  CloseWhenIdle();
}

void CCreateReportDlg::CloseWhenIdle() {
  // The window goes when no worker of the job runs any more; until then the
  // worker's end brings us back here.
  if (m_job->WorkerRunning() || m_gone) return;
  // Both reject() and the worker's end can lead here; the flag keeps the report from being
  // announced twice while the deletion is pending.
  m_gone = true;
  if (m_finished && m_jobs.Sink() != nullptr) m_jobs.Sink()->ShowCreatedReport(m_job->ReportFile());
  hide();
  // Deletion waits for the event loop because this may run inside a hook of the job, which the
  // dialog owns.
  deleteLater();
}

}  // namespace vr::console
