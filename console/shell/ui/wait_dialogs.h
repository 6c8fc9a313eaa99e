// Wait dialogs: a text and a running bar while the console waits.
//
// CWaitDlg is the console's one wait dialog, shown and closed by
// CWaitDialogHost from any thread: the calls are queued to the GUI thread, which
// never blocks for them. CWaitDlgEx runs a work function on a worker while it
// shows its text and bar, and lets the user cancel after a question.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>

#include "console/shell/widgets/widget_messages.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vr {
class WorkerPool;
}

namespace vr::console {

class ColorPanelWnd;

inline constexpr int kWaitTickMs = 100;

// The bar as both dialogs set it up: button-face colours, length 50, step 5.
ColorPanelWnd* MakeWaitBar(QWidget* parent);

class CWaitDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CWaitDlg(const QString& text, QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const;
  ColorPanelWnd* Bar() const { return m_bar; }

 public slots:
  // Ends the dialog with 1 (how CloseWaitDialog closes it).
  void EndWait() { done(1); }

 private:
  QLabel* m_text;
  ColorPanelWnd* m_bar;
  QTimer* m_timer;
};

// ShowWaitDialog / CloseWaitDialog. Either may be called from any thread; the
// last call wins: a show followed by a close before the GUI thread got to it
// leaves no dialog, and a close arriving before its dialog exists takes effect
// once it does. While a pop-up menu is open the dialog waits for it to close:
// showing a modal window would close the menu under the user's mouse (a
// detail pane's fetch started by the right-click's own selection would take
// the menu away), and a wait that ends meanwhile shows nothing.
class CWaitDialogHost : public QObject {
  Q_OBJECT

 public:
  // Lives on the GUI thread; the dialog is centred over `main_window`.
  explicit CWaitDialogHost(QWidget* main_window = nullptr);
  ~CWaitDialogHost() override;

  // Shows the dialog with `text`, or replaces the text of the one shown.
  void ShowWaitDialog(const QString& text);
  void CloseWaitDialog();

  // GUI thread: the dialog shown now (null when none).
  CWaitDlg* Dialog() const { return m_dialog; }
  // GUI thread: how often the host has looked at what is wanted so far (once
  // per show or close that reached it, once per retry while a menu is open).
  int Looks() const { return m_looks; }

 private:
  void Apply();  // GUI thread
  void Schedule();
  // Looks again, after a short while, whether the pop-up menu has closed.
  void RetryAfterPopup();

  QPointer<QWidget> m_mainWindow;
  QPointer<CWaitDlg> m_dialog;
  QTimer* m_popupRetry = nullptr;  // GUI thread
  int m_looks = 0;                 // GUI thread
  std::mutex m_mutex;
  bool m_wanted = false;  // guarded by m_mutex
  QString m_text;         // guarded by m_mutex
};

// What a CWaitDlgEx shares with its worker. It outlives the dialog when the
// user cancelled and the work has not seen it yet.
class WaitWork {
 public:
  // Cleared when the user cancels, and when the work ends.
  std::atomic<bool> running{false};
  // Any thread: the dialog's text (nothing once the dialog is gone).
  void SetText(const QString& text);

 private:
  friend class CWaitDlgEx;
  std::mutex m_mutex;
  QPointer<QLabel> m_label;    // guarded by m_mutex
};

using WaitWorkFn = std::function<void(WaitWork&)>;

// Flag bit 0: the Cancel button is disabled.
inline constexpr uint32_t kWaitNoCancel = 1;

class CWaitDlgEx : public QDialog {
  Q_OBJECT

 public:
  // Results of Run.
  static constexpr int kFinished = 1;
  static constexpr int kCancelled = 2;
  static constexpr int kNotStarted = 0;

  CWaitDlgEx(WorkerPool& workers, WaitWorkFn work, const QIcon& icon, const QString& caption,
             const QString& cancel_question, uint32_t flags, const QString& text, QWidget* parent = nullptr);
  ~CWaitDlgEx() override;

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }

  // Starts the work on a worker and shows the dialog modally until the work ends
  // (kFinished, at the next tick) or the user cancels (kCancelled; the work sees
  // `running` cleared and ends on its own). kNotStarted when no worker started.
  int Run();

  QPushButton* CancelButton() const { return m_cancel; }
  QLabel* TextLabel() const { return m_text; }
  const std::shared_ptr<WaitWork>& Work() const { return m_work; }
  ColorPanelWnd* Bar() const { return m_bar; }

 public slots:
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();

  WorkerPool& m_workers;
  WaitWorkFn m_fn;
  QIcon m_icon;
  QString m_caption, m_question;
  uint32_t m_flags;
  std::shared_ptr<WaitWork> m_work;
  MessageBoxFn m_box = DefaultMessageBox();
  QLabel* m_text;
  ColorPanelWnd* m_bar;
  QPushButton* m_cancel;
  QTimer* m_timer;
};

}  // namespace vr::console
