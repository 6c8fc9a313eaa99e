// The check-for-updates status dialog (see CDlgLiveCheckStatus.h).
#include "console/settings/CDlgLiveCheckStatus.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/shell/core/small_services.h"

namespace vr::console {

// Runs one update check on a worker and shows each status code it reports as text. Codes travel
// from the worker to the label by queued calls. Closing is done in two steps: a stop request goes
// to the worker, then a timer watches until it has ended and only then closes the window.
CDlgLiveCheckStatus::CDlgLiveCheckStatus(SignalledBlock<kUpdateStatusBlockSize>& block, std::function<bool()> send,
                                         uint32_t step_ms, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Downloading updates"));
  auto* intro = new QLabel(
      QStringLiteral("The server's update service checks for updates and installs them. Its progress shows below."),
      this);
  intro->setWordWrap(true);
  m_status = new QLabel(QStringLiteral("Please wait..."), this);
  m_status->setObjectName(QStringLiteral("status1282"));
  m_close = new QPushButton(QStringLiteral("Close Window"), this);
  connect(m_close, &QPushButton::clicked, this, &CDlgLiveCheckStatus::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(m_status);
  layout->addLayout(row);
  resize(380, 130);

  m_poll = new QTimer(this);
  // A step of 0 becomes 1 ms, because a zero interval would fire on every pass of the event loop.
  m_poll->setInterval(static_cast<int>(step_ms == 0 ? 1 : step_ms));
  connect(m_poll, &QTimer::timeout, this, [this] {
    if (!WorkerRunning()) {
      m_poll->stop();
      // The base version is called because this class's own reject would return at once while
      // m_closing is set.
      QDialog::reject();
    }
  });

  QPointer<CDlgLiveCheckStatus> self(this);
  m_job = std::make_unique<LiveCheckJob>(
      block, std::move(send),
      [self](int32_t code) {
        // Widgets belong to the GUI thread, so the code is posted there. The pointer is tested
        // again when the call runs, as the dialog may have gone by then.
        QMetaObject::invokeMethod(
            self, [self, code] { if (self) self->ShowLiveStatus(code); }, Qt::QueuedConnection);
      },
      step_ms);
  (void)m_job->Start();
}

CDlgLiveCheckStatus::~CDlgLiveCheckStatus() {
  // The worker ends before the dialog's callbacks could reach a freed window.
  m_job.reset();
}

void CDlgLiveCheckStatus::ShowLiveStatus(int32_t code) {
  m_status->setText(QStringLiteral("Status : ") + QString::fromStdString(UpdateStatusText(code)));
}

void CDlgLiveCheckStatus::reject() { CloseWhenStopped(); }

void CDlgLiveCheckStatus::closeEvent(QCloseEvent* event) {
  // Qt must not close the window yet; QDialog::reject closes it later.
  event->ignore();
  CloseWhenStopped();
}

void CDlgLiveCheckStatus::CloseWhenStopped() {
  // A second Esc or click during the wait changes nothing.
  if (m_closing) return;
  m_closing = true;
  m_close->setEnabled(false);
  m_job->RequestStop();
  if (!WorkerRunning()) {
    QDialog::reject();
    return;
  }
  m_poll->start();
}

}  // namespace vr::console
