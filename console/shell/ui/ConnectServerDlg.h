// "Connect to Vestrel Duridovada Server": the server (a combo box of the
// servers used before, editable) and its password (at most 32 characters).
// OK refuses an empty server (text 229) and turns "localhost" into 127.0.0.1.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QComboBox;
class QLineEdit;

namespace vr::console {

class ConnectServerDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxPassword = 32;

  // `servers` in their order; `last` preselected (added when absent).
  ConnectServerDlg(const std::vector<std::string>& servers, const std::string& last, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  std::string Server() const { return m_server; }
  std::string Password() const;
  QComboBox* ServerCombo() const { return m_combo; }
  QLineEdit* PasswordEdit() const { return m_password; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  QComboBox* m_combo;
  QLineEdit* m_password;
  std::string m_server;
};

// The suspended console: shown while the server stops for a settings import
// or export; the connect sequence drives its waiting text and closes it.
class CSuspendedConsole : public QDialog {
  Q_OBJECT

 public:
  CSuspendedConsole(const QString& text, const QString& waiting, QWidget* parent = nullptr);
  void SetWaitingText(const QString& waiting);
  QString WaitingText() const;

 private:
  class QLabel* m_waiting;
};

}  // namespace vr::console
