// CDlgMainPulseUpdate ("PulseUpdate Server Settings", dialog 944): when the
// server's update service last updated and checked, its update locations and
// whether it checks automatically; buttons to edit the settings, switch the
// automatic check and check for updates now.
//
// One worker (LiveSettingsJob) fetches the settings file through the server;
// while it runs the buttons are disabled and the dialog does not close (Close,
// Esc, the title bar). After a change it sends the change, pauses (3000 ms, a
// setting) so the service can apply it, and loads again.
//
// GUI thread only; results of the worker come back by queued calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "console/settings/dialog_boxes.h"
#include "console/settings/update_jobs.h"
#include "console/shell/core/server_requests.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vr::console {

class CDlgLiveCheckStatus;

struct UpdateDialogsEnv {
  ConsoleContext& ctx;
  ConsoleUi& ui;
  RequestWaits waits{};
  BoxAnswerHook hook;
  uint32_t reload_pause_ms = 3000;  // before a reload after a change
  uint32_t check_step_ms = 100;     // the check-status worker's step
  const char* locale = "";          // the time format's locale ("": the user's)
};

class CDlgMainPulseUpdate : public QDialog {
  Q_OBJECT

 public:
  CDlgMainPulseUpdate(UpdateDialogsEnv env, QWidget* parent = nullptr);
  ~CDlgMainPulseUpdate() override;

  // From the start of a load until the dialog shows what it brought (the
  // worker may be done while its answer is still on its way to the window).
  bool Loading() const { return m_loading; }
  const std::string& SettingsPath() const { return m_path; }
  QLabel* Field(int id) const;  // 1287-1290
  QPushButton* SettingsButton() const { return m_settings; }
  QPushButton* CheckButton() const { return m_check; }
  QPushButton* CloseButton() const { return m_close; }
  QCheckBox* AutomaticBox() const { return m_automatic; }
  // The settings editor or check dialog open now (null when none).
  QDialog* OpenChild() const { return m_child; }

 public slots:
  void reject() override;
  void accept() override {}  // Enter does nothing

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void DisableUpdateControls();
  void StartLoad(bool reload, std::function<void()> change = {});
  void OnLoaded(const LiveSettingsResult& result);
  void OnUpdateSettings();
  void OnAutomatic(bool on);
  void OnCheck();

  UpdateDialogsEnv m_env;
  std::string m_path;
  QLabel* m_fields[4] = {};
  QPushButton* m_settings = nullptr;
  QPushButton* m_check = nullptr;
  QPushButton* m_close = nullptr;
  QCheckBox* m_automatic = nullptr;
  QDialog* m_child = nullptr;
  bool m_loading = false;
  std::unique_ptr<LiveSettingsJob> m_job;
};

}  // namespace vr::console
