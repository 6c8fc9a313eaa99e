#include "console/shell/ui/scripted_user.h"

#include <algorithm>
#include <cstdio>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/ConnectServerDlg.h"

namespace vr::console {

namespace {

// Time for the frame to lay out and paint before its picture is taken.
constexpr int kSettleMs = 400;
// How often and how long the ready check is asked.
constexpr int kReadyStepMs = 100;
constexpr int kReadyLimitMs = 15000;

// The window a command opened over the frame: the modal one, else the active
// window when it is not the frame.
QWidget* OpenedWindow(QWidget* frame) {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != frame) return modal;
  QWidget* active = QApplication::activeWindow();
  return active != nullptr && active != frame ? active : nullptr;
}

}  // namespace

CScriptedUser::CScriptedUser(CMainFrame* frame, ScriptOptions options, QObject* parent)
    : QObject(parent), m_frame(frame), m_options(std::move(options)) {}

void CScriptedUser::Print(const QString& what, const QString& details) {
  std::printf("vrconsole: %s%s%s\n", what.toUtf8().constData(), details.isEmpty() ? "" : " ",
              details.toUtf8().constData());
  std::fflush(stdout);
}

std::optional<int> CScriptedUser::AnswerBox(const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons) {
  Print(QStringLiteral("box"), QStringLiteral("[%1] %2").arg(caption, QString(text).replace('\n', ' ')));
  return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
}

bool CScriptedUser::FillConnectDialog(ConnectServerDlg& dialog) {
  ++m_dialogs;
  Print(QStringLiteral("dialog"), QStringLiteral("connect %1").arg(m_dialogs));
  if (m_dialogs > 1 || m_options.connect.empty()) return false;
  QComboBox* combo = dialog.ServerCombo();
  combo->setFocus();
  combo->clearEditText();
  QTest::keyClicks(combo, QString::fromStdString(m_options.connect));
  dialog.PasswordEdit()->setFocus();
  QTest::keyClicks(dialog.PasswordEdit(), QString::fromStdString(m_options.password));
  QTest::keyClick(dialog.PasswordEdit(), Qt::Key_Return);
  return dialog.result() == QDialog::Accepted;
}

void CScriptedUser::OnConnection(bool connected) {
  if (!m_frame) return;
  Print(connected ? QStringLiteral("connected") : QStringLiteral("disconnected"), m_frame->windowTitle());
  if (QAction* a = m_frame->Action(connected ? kCmdDisconnect : kCmdConnect)) {
    Print(QStringLiteral("button0"), a->text().remove('&'));
  }
  if (connected) Start();
}

void CScriptedUser::Start() {
  if (m_started) return;
  m_started = true;
  if (m_options.screenshot.empty() && m_options.pane == 0 && m_options.command == 0) {
    Leave();
    return;
  }
  WhenReady([this] { GoToPane(); });
}

void CScriptedUser::Leave() {
  if (!m_options.stay) {
    Print(QStringLiteral("user leaves"));
    if (m_frame) m_frame->SetScriptedUser(nullptr);
  }
  emit stepsDone();
}

bool CScriptedUser::Ready() const {
  return m_frame && !m_frame->InputBlocked() && (!m_ready || m_ready());
}

void CScriptedUser::WhenReady(std::function<void()> next) {
  // The first look comes after a pause: what the step asked for (a wait
  // dialog, a load) has started by then.
  QTimer::singleShot(kSettleMs, this, [this, next = std::move(next)]() mutable {
    PollReady(kReadyLimitMs / kReadyStepMs, std::move(next));
  });
}

void CScriptedUser::PollReady(int tries_left, std::function<void()> next) {
  if (!m_frame) return;
  if (!Ready() && tries_left > 0) {
    QTimer::singleShot(kReadyStepMs, this, [this, tries_left, next = std::move(next)]() mutable {
      PollReady(tries_left - 1, std::move(next));
    });
    return;
  }
  // What the load changed is laid out and painted first.
  QTimer::singleShot(kSettleMs, this, [this, next = std::move(next)] {
    if (m_frame) next();
  });
}

void CScriptedUser::GoToPane() {
  if (!m_frame) return;
  if (m_options.pane == 0) {
    RunCommand();
    return;
  }
  Print(QStringLiteral("pane"), QString::number(m_options.pane));
  (void)m_frame->OnCommand(GoToCommandOfPane(m_options.pane));
  WhenReady([this] { RunCommand(); });
}

QAbstractItemView* CScriptedUser::CheckRows() {
  QAbstractItemView* found = nullptr;
  if (!m_frame || m_options.check.empty()) return nullptr;
  for (QAbstractItemView* view : m_frame->findChildren<QAbstractItemView*>()) {
    QAbstractItemModel* model = view->model();
    // A header shows its list's model: the rows are the list's own.
    if (!view->isVisible() || model == nullptr || qobject_cast<QHeaderView*>(view) != nullptr) continue;
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, 0);
      const std::string text = index.data().toString().toStdString();
      if (std::find(m_options.check.begin(), m_options.check.end(), text) == m_options.check.end()) continue;
      if (model->setData(index, Qt::Checked, Qt::CheckStateRole)) {
        Print(QStringLiteral("checked"), index.data().toString());
        found = view;
      } else if (QItemSelectionModel* selection = view->selectionModel()) {
        // A list without check marks: the row is selected, as a click with Ctrl would.
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Print(QStringLiteral("selected"), index.data().toString());
        found = view;
      }
    }
  }
  return found;
}

void CScriptedUser::OpenContextMenu() {
  QAbstractItemView* list = nullptr;
  for (QAbstractItemView* view : m_frame->findChildren<QAbstractItemView*>()) {
    if (view->isVisible() && view->model() && view->model()->rowCount() > 0) {
      list = view;
      break;
    }
  }
  if (list == nullptr) {
    Print(QStringLiteral("context-menu-without-list"));
    return;
  }
  const QRect first = list->visualRect(list->model()->index(0, 0));
  const QPoint at = first.center();
  Print(QStringLiteral("context-menu"), list->model()->index(0, 0).data().toString());
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &event);
}

void CScriptedUser::RunCommand() {
  if (!m_frame) return;
  QAbstractItemView* marked = CheckRows();
  if (m_options.context_menu) {
    WhenReady([this] { Shoot(); });
    OpenContextMenu();
    return;
  }
  if (m_options.command == 0) {
    // What a selection shows (a detail pane) is loaded first.
    if (marked != nullptr) {
      WhenReady([this] { Shoot(); });
    } else {
      Shoot();
    }
    return;
  }
  Print(QStringLiteral("command"), QString::number(m_options.command));
  // The picture is taken while the command waits for its dialog: the wait
  // for it is started before the command runs (without one, the user leaves
  // the dialog to the person).
  WhenReady([this] { Shoot(); });
  m_commandRunning = true;
  const bool handled = m_frame ? m_frame->OnCommand(m_options.command) : false;
  m_commandRunning = false;
  if (!handled) Print(QStringLiteral("command-not-handled"), QString::number(m_options.command));
}

void CScriptedUser::Shoot() {
  if (!m_frame) return;
  if (m_options.screenshot.empty()) {
    Leave();
    return;
  }
  if (QWidget* popup = QApplication::activePopupWidget()) {
    // The window with the menu over it where the menu shows.
    QPixmap picture = m_frame->grab();
    {
      QPainter painter(&picture);
      painter.drawPixmap(m_frame->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    popup->close();
    (void)SavePicture(picture, QStringLiteral("menu"));
  } else if (QWidget* dialog = OpenedWindow(m_frame)) {
    const QPixmap picture = dialog->grab();
    const QString title = dialog->windowTitle();
    if (auto* d = qobject_cast<QDialog*>(dialog)) {
      d->reject();
    } else {
      dialog->close();
    }
    (void)SavePicture(picture, QStringLiteral("dialog ") + title);
  } else {
    (void)SavePicture(m_frame->grab(), QStringLiteral("window"));
  }
  CloseFrame();
}

void CScriptedUser::CloseFrame() {
  // A dialog's own loop ends before the window closes.
  QTimer::singleShot(kSettleMs, this, [this] {
    if (!m_frame) return;
    if (m_commandRunning) {
      CloseFrame();
      return;
    }
    m_frame->close();
  });
}

bool CScriptedUser::SavePicture(const QPixmap& picture, const QString& what) {
  const bool saved = picture.save(QString::fromStdString(m_options.screenshot), "PNG");
  Print(QStringLiteral("pictured"), what);
  Print(saved ? QStringLiteral("screenshot") : QStringLiteral("screenshot-failed"),
        QStringLiteral("%1 %2x%3").arg(QString::fromStdString(m_options.screenshot)).arg(picture.width()).arg(
            picture.height()));
  PrintShownLists();
  return saved;
}

void CScriptedUser::PrintShownLists() {
  // What the picture shows in words: the first column of every list in view.
  for (QAbstractItemView* view : m_frame->findChildren<QAbstractItemView*>()) {
    QAbstractItemModel* model = view->model();
    if (!view->isVisible() || model == nullptr || model->rowCount() == 0) continue;
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    Print(QStringLiteral("list"), QStringLiteral("%1 rows: %2").arg(names.size()).arg(names.join(QStringLiteral(" | "))));
  }
  Print(QStringLiteral("status"), m_frame->StatusPane()->text());
}

}  // namespace vr::console
