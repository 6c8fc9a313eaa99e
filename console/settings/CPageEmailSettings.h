// CPageEmailSettings: the Alerts tab's Email Settings page. The administrator
// edits how the server mails its alerts: the sender (From), a greeting text,
// the SMTP server and port, and the recipients with the alert levels mailed
// to each. The page fetches the server's settings (alerts_email.dat) each
// time it is shown, on Refresh (F5) and on Discard Changes, and sends them
// back whole (email_settings.tmp) on Save Changes; Test Settings asks the
// server for one test alert of each level.
//
// The address list's first row adds an address; a click near the centre of
// a level cell switches that level. The rules of the file, the checks before
// a save and the list are widget-free (email_settings.h,
// email_address_model.h); this class only wires them to the controls.
//
// Threads: the GUI thread. Every server request runs on a worker of the
// console (RunPageJob); one load runs at a time, behind the wait dialog.
// Commands act only while the page is the current page of its view.
#pragma once

#include <cstdint>
#include <functional>

#include "console/settings/email_address_model.h"
#include "console/settings/email_settings.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyViewPage.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vr::console {

class CPageEmailSettings : public CPropertyViewPage {
  Q_OBJECT

 public:
  // Menu commands and their toolbar twins.
  static constexpr int kCmdAddAddress = 340;
  static constexpr int kCmdDeleteAddress = 341;
  static constexpr int kCmdRefresh = 3445;
  static constexpr int kToolRefresh = 1990;
  static constexpr int kToolAdd = 2000;
  static constexpr int kToolDelete = 2140;

  // The add-address dialog: true on OK with the address and the level flags.
  using AddDialogFn = std::function<bool(QWidget* parent, QString* address, uint32_t* flags)>;

  explicit CPageEmailSettings(ClientsPagesEnv& env, QWidget* parent = nullptr);

  // ---- The page's operations ----
  // Fetches the settings again unless a load runs (Save and Discard go off).
  void Reload();
  // Checks and writes the settings, then sends them; `then` (optional) gets,
  // on the GUI thread, whether the server applied them.
  void OnSaveChanges(std::function<void(bool)> then = {});
  void OnDiscardChanges() { Reload(); }
  void OnTestSettings();
  void OnAddAddress();
  void OnDeleteAddress();

  // ---- For tests and the frame ----
  [[nodiscard]] EmailAddressModel* Model() const { return m_model; }
  [[nodiscard]] QTableView* List() const { return m_list; }
  [[nodiscard]] QLineEdit* FromEdit() const { return m_from; }
  [[nodiscard]] QLineEdit* GreetingsEdit() const { return m_greetings; }
  [[nodiscard]] QLineEdit* ServerEdit() const { return m_server; }
  [[nodiscard]] QLineEdit* PortEdit() const { return m_port; }
  [[nodiscard]] QPushButton* SaveButton() const { return m_save; }
  [[nodiscard]] QPushButton* DiscardButton() const { return m_discard; }
  [[nodiscard]] QPushButton* TestButton() const { return m_test; }
  [[nodiscard]] bool Loading() const { return m_loading; }
  // The settings as the controls hold them.
  [[nodiscard]] EmailSettings CollectSettings() const;
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }
  void SetAddDialog(AddDialogFn dialog) { m_addDialog = std::move(dialog); }

  bool OnSetActive() override;
  bool OnCommand(int command) override;

 signals:
  void loadFinished(bool ok);
  void saveFinished(bool applied);
  void testFinished(bool sent);

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Loaded {
    bool ok = false;
    EmailSettings settings;
  };
  bool IsCurrentPage() const;
  // Save on; Test on when an address is listed and the server and port are given.
  void MarkEmailSettingsModified();
  void SetControlsEnabled(bool on);
  void ShowLoaded(const Loaded& loaded);
  void RunTest();
  void UpdateToolbarState();
  void ShowContextMenu(const QPoint& at);
  void Status(uint32_t text);
  int Box(const QString& text, MessageIcon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

  ClientsPagesEnv& m_env;
  EmailAddressModel* m_model = nullptr;
  QLineEdit* m_from = nullptr;
  QLineEdit* m_greetings = nullptr;
  QLineEdit* m_server = nullptr;
  QLineEdit* m_port = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_discard = nullptr;
  QPushButton* m_test = nullptr;
  QGroupBox* m_group = nullptr;
  QTableView* m_list = nullptr;
  RequestWaits m_waits;
  AddDialogFn m_addDialog;
  bool m_loading = false;
  bool m_sending = false;  // a save or a test is with the server
};

}  // namespace vr::console
