// The user of `vrconsole --screenshot FILE [--connect ADDR --password-file F]`:
// plays the administrator for a screenshot or an end-to-end test. It fills the
// connect dialog once with ADDR and the password (typing as a person would),
// cancels it the next time (the console then ends), answers boxes with their
// first button (Yes, OK), and once connected and done with its first load (the
// ready check) saves the window to FILE and closes the console (logging off). Without FILE it stays connected until the
// console is asked to close. Each thing it sees is printed on standard output
// as one line "vrconsole: <what> <details>".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace vr::console {

class CMainFrame;
class ConnectServerDlg;

struct ScriptOptions {
  std::string screenshot;  // empty: none
  std::string connect;     // empty: cancel the connect dialog
  std::string password;
};

class CScriptedUser : public QObject {
  Q_OBJECT

 public:
  CScriptedUser(CMainFrame* frame, ScriptOptions options, QObject* parent = nullptr);

  // A box: printed, answered with Yes or OK.
  std::optional<int> AnswerBox(const QString& text, const QString& caption, QMessageBox::StandardButtons buttons);
  // The connect dialog: filled the first time (true: OK pressed), cancelled
  // later (false).
  bool FillConnectDialog(ConnectServerDlg& dialog);
  // The frame after a login or logoff.
  void OnConnection(bool connected);
  // Whether the connected window has done its first load (unset: at once).
  // The picture waits for it, 15 s at most.
  void SetReadyCheck(std::function<bool()> ready) { m_ready = std::move(ready); }
  // Saves the frame now and prints the line; false when it cannot be written.
  bool SaveScreenshot();

  static void Print(const QString& what, const QString& details = QString());

 private:
  void ShootWhenReady(int tries_left);

  QPointer<CMainFrame> m_frame;
  ScriptOptions m_options;
  int m_dialogs = 0;
  bool m_shotTaken = false;
  std::function<bool()> m_ready;
};

}  // namespace vr::console
