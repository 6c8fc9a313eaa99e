// CDlgLiveCheckStatus ("Downloading updates", dialog 945): starts a check for
// updates on the server's update service and shows each status it reports
// ("Status : %s") until the administrator closes it. Close Window, Esc and the
// title bar stop the worker and close the dialog once it has ended (its wait
// ends at once); the GUI thread never waits for it.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>

#include "console/settings/update_jobs.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vr::console {

class CDlgLiveCheckStatus : public QDialog {
  Q_OBJECT

 public:
  // `send` asks the server for the check (50000), on the worker.
  CDlgLiveCheckStatus(SignalledBlock<kUpdateStatusBlockSize>& block, std::function<bool()> send,
                      uint32_t step_ms = 100, QWidget* parent = nullptr);
  ~CDlgLiveCheckStatus() override;

  QLabel* StatusLine() const { return m_status; }
  bool WorkerRunning() const { return m_job && m_job->Running(); }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowLiveStatus(int32_t code);
  void CloseWhenStopped();

  QLabel* m_status = nullptr;
  QPushButton* m_close = nullptr;
  QTimer* m_poll = nullptr;
  bool m_closing = false;
  std::unique_ptr<LiveCheckJob> m_job;
};

}  // namespace vr::console
