// The "Download report" dialog (see CReportDownloadDlg.h).
#include "console/reports/CReportDownloadDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/reports/report_steps.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Shows the progress of one report transfer and turns its outcome into a dialog result. Begin()
// starts the fetch, whose callbacks move the bar and finally call OnDone(), the place where a
// started transfer closes the dialog. While m_running is set, reject() only asks the fetch to stop
// and leaves the closing to OnDone(). m_cancelled silences late progress and decides the result.
CReportDownloadDlg::CReportDownloadDlg(ReportJobs& jobs, std::string remote_path, std::string local_path,
                                       QWidget* parent)
    : QDialog(parent), m_jobs(jobs), m_remote(std::move(remote_path)), m_local(std::move(local_path)) {
  setWindowTitle(QStringLiteral("Download report"));
  auto* text = new QLabel(QStringLiteral("Downloading report from server. Please wait..."), this);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_percent = new QLabel(QStringLiteral("0 %"), this);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, &CReportDownloadDlg::reject);
  auto* progress = new QHBoxLayout;
  progress->addWidget(new QLabel(QStringLiteral("Progress: "), this));
  progress->addWidget(m_percent);
  progress->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(m_bar);
  layout->addLayout(progress);
  layout->addLayout(buttons);
  setMinimumWidth(360);
}

bool CReportDownloadDlg::Begin() {
  // The callbacks hold a guarded pointer, which turns null when the dialog is destroyed, so a late
  // call does nothing.
  QPointer<CReportDownloadDlg> self(this);
  // Set before the fetch starts, so that its callbacks and reject() find the transfer marked as
  // running; taken back below if there is no fetch.
  m_running = true;
  m_fetch = m_jobs.FetchReport(
      m_remote, m_local,
      [self](uint64_t done, uint64_t total) {
        if (!self || self->m_cancelled) return;
        // Multiplying before dividing keeps the integer result useful: 150 of 200 bytes gives
        // 15000 / 200 = 75. The cap on done keeps the value at 100 or less, and an unknown total
        // of 0 shows 0 instead of dividing by zero.
        const int percent = total == 0 ? 0 : static_cast<int>(std::min(done, total) * 100 / total);
        self->m_bar->setValue(percent);
        self->m_percent->setText(QString::fromStdString(PercentText(std::min(done, total), total)));
      },
      [self](int32_t rc) {
        if (self) self->OnDone(rc);
      });
  if (!m_fetch) {
    m_running = false;
    (void)m_box(this, QString::fromStdString(LoadResCString(kTextErrorDownloadingReport)),
                QString::fromStdString(LoadResCString(kTextConsoleCaption)), MessageIcon::kError, QMessageBox::Ok);
    return false;
  }
  return true;
}

int CReportDownloadDlg::Run() {
  if (!Begin()) return QDialog::Rejected;
  return exec();
}

void CReportDownloadDlg::OnDone(int32_t rc) {
  m_running = false;
  // Tested before rc: once the user has cancelled, the dialog ends as Rejected without an error
  // box, even if the file arrived in full.
  if (m_cancelled) {
    QDialog::reject();
    return;
  }
  if (rc == 0) {
    m_bar->setValue(100);
    m_percent->setText(QStringLiteral("100 %"));
    accept();
    return;
  }
  (void)m_box(this, QString::fromStdString(LoadResCString(kTextErrorDuringDownload)),
              QString::fromStdString(LoadResCString(kTextConsoleCaption)), MessageIcon::kError, QMessageBox::Ok);
  QDialog::reject();
}

void CReportDownloadDlg::reject() {
  // Escape and the window's close button also come through here, so they too cannot close the
  // dialog in mid-transfer.
  if (!m_running) {
    QDialog::reject();
    return;
  }
  // The worker ends the dialog when the transfer has stopped.
  m_cancelled = true;
  m_cancel->setEnabled(false);
  if (m_fetch) m_fetch->Stop();
}

}  // namespace vr::console
