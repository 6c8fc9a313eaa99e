// The user of `vrconsole --screenshot FILE [--connect ADDR --password-file F]
// [--pane N] [--command ID]`: plays the administrator for a screenshot or an
// end-to-end test. It fills the connect dialog once with ADDR and the password
// (typing as a person would), cancels it the next time (the console then
// ends) and answers boxes with their first button (Yes, OK).
//
// Once connected it waits until the window is ready (the ready check: no wait
// dialog, no login run; and no long load), 15 s at most, then goes to pane N
// as the Go-to command does and waits for it again, then runs command ID as
// the menu would and waits again (the rows named by --check checked, or
// selected where a list has no check marks, first; with
// --context-menu the list's right-click menu opens instead of a command). With FILE it then saves a picture and closes
// the console (logging off): the dialog the command opened when there is one
// (it is closed first, with Cancel), else the window with the pop-up menu the
// command opened over it (closed first), else the window. Without FILE, once
// its steps are done (at once after the login when it has none), it leaves
// the window to the person in front of it: it prints "vrconsole: user leaves",
// and from then on every box and connect dialog waits for that person (with
// --stay it stays for the whole session, answering as before: a test of the
// console's own boxes). Each
// thing it sees is printed on standard output as one line
// "vrconsole: <what> <details>".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class QAbstractItemView;

namespace vr::console {

class CMainFrame;
class ConnectServerDlg;

struct ScriptOptions {
  std::string screenshot;  // empty: none
  std::string connect;     // empty: cancel the connect dialog
  std::string password;
  int pane = 0;            // 1..10 in the Go-to order; 0: the Clients page as it starts
  int command = 0;         // a command to run once the pane is ready; 0: none
  // Before the command: the rows of the shown lists whose first column reads
  // one of these get their check mark (in a list without check marks they
  // are selected).
  std::vector<std::string> check;
  // Instead of a command: the right-click menu of the shown list, at its first row.
  bool context_menu = false;
  // Stays after its steps, answering every box and connect dialog; false:
  // leaves the window to the person once its steps are done.
  bool stay = false;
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
  // The frame after a login or logoff: the first login starts the steps.
  void OnConnection(bool connected);
  // Starts the steps (pane, command, picture) once the window is ready.
  void Start();
  // Whether the connected window is done loading (unset: at once). Each step
  // waits for it, 15 s at most.
  void SetReadyCheck(std::function<bool()> ready) { m_ready = std::move(ready); }

  static void Print(const QString& what, const QString& details = QString());

 signals:
  // Its steps are done and it left the window (or stays, with --stay); not
  // sent when it closes the console after a picture.
  void stepsDone();

 private:
  bool Ready() const;
  // Runs `next` once the window is ready or the wait is over, after a pause
  // for what changed to be laid out and painted.
  void WhenReady(std::function<void()> next);
  void PollReady(int tries_left, std::function<void()> next);
  void GoToPane();
  void RunCommand();
  // The check marks of ScriptOptions::check; the list they were set in (null: none).
  QAbstractItemView* CheckRows();
  void OpenContextMenu();
  void Shoot();
  // Hands the window over: the frame no longer asks this user anything
  // (with --stay it only says its steps are done).
  void Leave();
  // Saves the picture and prints its line, then the first column of every list
  // in view ("list N rows: a | b") and the status bar's text.
  bool SavePicture(const QPixmap& picture, const QString& what);
  void PrintShownLists();
  void CloseFrame();

  QPointer<CMainFrame> m_frame;
  ScriptOptions m_options;
  int m_dialogs = 0;
  bool m_started = false;
  bool m_commandRunning = false;  // inside the command (a dialog's own loop runs)
  std::function<bool()> m_ready;
};

}  // namespace vr::console
