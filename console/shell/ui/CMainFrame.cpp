// The main window's creation, its services to the pages, the status bar and
// its progress display, the size rule and the close (the placement is
// window_placement.h's).
#include "console/shell/ui/CMainFrame.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <utility>
#include <QWindow>

#include "common/ini/ini_tree.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CProgressBar.h"
#include "console/shell/ui/CTxBar.h"
#include "console/shell/ui/CTxView.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/scripted_user.h"
#include "console/shell/ui/frame_images.h"
#include "console/shell/ui/splitters.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/widgets/CMyToolbar.h"
#include "console/shell/widgets/widget_text.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

constexpr const char* kPlacementSection = "MainFrame";
constexpr const char* kPlacementEntry = "WindowPlacement";
constexpr int kStatusLimit = 511;
constexpr int kUpdateIntervalMs = 250;

QString Res(uint32_t id) { return ResText(id); }

}  // namespace

QRect LimitFrameSizing(const QRect& proposed, const QRect& accepted, bool* refused) {
  QRect r = proposed;
  bool back = false;
  if (r.width() <= kMinFrameWidth && accepted.isValid()) {
    r.setLeft(accepted.left());
    r.setRight(accepted.right());
    back = true;
  }
  if (r.height() <= kMinFrameHeight && accepted.isValid()) {
    r.setTop(accepted.top());
    r.setBottom(accepted.bottom());
    back = true;
  }
  if (refused) *refused = back;
  return r;
}

CMainFrame::CMainFrame(ConsoleContext* ctx, const std::string& machine_root, ProcessLauncher* launcher,
                       QWidget* parent)
    : QMainWindow(parent), m_ctx(ctx), m_machineRoot(machine_root) {
  if (launcher == nullptr) {
    m_ownLauncher = std::make_unique<SystemLauncher>();
    launcher = m_ownLauncher.get();
  }
  m_tools = std::make_unique<COutsideTools>(RegistryStore(machine_root), *launcher);
  setWindowIcon(FrameImages::WindowIcon());
  setMinimumSize(kMinFrameWidth + 1, kMinFrameHeight + 1);
  CreateToolbar();
  CreateStatusBar();
  CreateClient();
  CreateMenus();
  ShowConnection(false, QString());

  m_activeTasksTimer = new QTimer(this);
  m_activeTasksTimer->setSingleShot(true);
  m_activeTasksTimer->setObjectName(QString::number(kActiveTasksTimerId));
  // Timer 7545: the Active Tasks page's refresh (command 152 of the Tasks view).
  connect(m_activeTasksTimer, &QTimer::timeout, this, [this] {
    if (m_hooks.refresh_active_tasks) {
      m_hooks.refresh_active_tasks();
    } else if (m_views.tasks) {
      (void)m_views.tasks->OnCmdMsg(152);
    }
  });
  m_updateTimer = new QTimer(this);
  connect(m_updateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandStates);
  m_updateTimer->start(kUpdateIntervalMs);

  // The placement of the last close; the first start shows the frame maximized.
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
  const IniTreeDb* ini = m_ctx ? m_ctx->ini.get() : nullptr;
  if (RestoreWindowPlacement(this, ini, kPlacementSection, kPlacementEntry, true, screen) != 0) {
    if (screen.isValid()) setGeometry(screen);
    setWindowState(Qt::WindowMaximized);
  }
  m_accepted = geometry();
  qApp->installEventFilter(this);
  UpdateCommandStates();
}

CMainFrame::~CMainFrame() { qApp->removeEventFilter(this); }

QString CMainFrame::TitleText(bool connected, const QString& server) {
  const QString second = connected ? server : Res(kTextTitleNotConnected);
  return QStringLiteral("%1 - [%2]").arg(Res(kTextConsoleCaption), second);
}

void CMainFrame::CreateToolbar() {
  m_toolbarWidget = new CMyToolbar(this);
  m_toolbarWidget->setObjectName(QStringLiteral("MainToolbar"));
  m_toolbarWidget->setIconSize(QSize(FrameImages::kWidth, FrameImages::kHeight));
  m_toolbarWidget->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, m_toolbarWidget);
  RebuildToolbar();
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  m_statusPane = new QLabel(Res(kTextIdleStatus), bar);
  m_statusPane->setObjectName(QStringLiteral("StatusPane"));
  m_statusPane->setTextFormat(Qt::PlainText);
  bar->addWidget(m_statusPane, 1);
}

void CMainFrame::CreateClient() {
  m_splitter = new CPaneSplitterWnd(Qt::Horizontal, this);
  m_splitter->setObjectName(QStringLiteral("PaneSplitter"));
  m_txView = new CTxView(m_splitter);
  m_splitter->addWidget(m_txView);
  auto* clients = new CTabClients(this, m_splitter);
  (void)clients->Create();
  m_right = clients;
  m_rightIndex = 0;
  m_splitter->addWidget(clients);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({96, 800});
  setCentralWidget(m_splitter);
  connect(m_txView, &CTxView::sectionClicked, this, &CMainFrame::ActivateTabView);
}

void CMainFrame::RebuildToolbar() {
  if (!m_toolbarWidget) return;
  m_toolbarWidget->clear();
  for (const ToolButton& b : m_toolbar.Buttons()) {
    if (b.separator || b.command == 0) {
      m_toolbarWidget->addSeparator();
      continue;
    }
    QAction* action = Action(b.command);
    if (action == nullptr) action = MakeAction(b.command, QString());
    action->setIcon(FrameImages::ToolbarIcon(b.image));
    m_toolbarWidget->addAction(action);
  }
  // A page's buttons show the state of their commands at once, not at the next
  // look at a menu.
  UpdateCommandStates();
}

void CMainFrame::SetStatusText(const QString& text) {
  if (m_statusPane) m_statusPane->setText(text.left(kStatusLimit));
}

int CMainFrame::UpdateToolbarForPane(ToolbarPane pane, int state) {
  if (!m_toolbarWidget) return -1;
  const std::vector<int> now = m_toolbar.UpdateToolbarForPane(static_cast<int>(pane), state);
  // The toolbar and the menus follow the notice now (the menus again when shown).
  UpdateCommandStates();
  for (int command : now) {
    if (QAction* a = Action(command)) a->setEnabled(false);
  }
  return 0;
}

void CMainFrame::UpdateMenuForPane(int) { UpdateCommandStates(); }

void CMainFrame::ResetToolbarButtons(int count) {
  m_toolbar.ResetToolbarButtons(count);
  RebuildToolbar();
}

bool CMainFrame::SetToolbarButton(int index, int command, int style, int image) {
  if (!m_toolbar.SetButton(index, command, image, style != 0)) return false;
  RebuildToolbar();
  return true;
}

int CMainFrame::SetPageToolbar(int pane, bool entering) {
  if (!m_toolbarWidget) return -1;
  m_toolbar.SetPageToolbar(pane, entering);
  RebuildToolbar();
  return 0;
}

void CMainFrame::LaunchDeploymentTool(const QString& targets) {
  ShowToolResult(m_tools->LaunchDeploymentTool(targets.toStdString()));
}

void CMainFrame::ShowToolResult(const ToolResult& result) {
  if (result.started) return;
  ShowBox(Res(result.text), Res(result.caption), MessageIcon::kError);
}

void CMainFrame::ProgressStart() {
  m_progress = std::make_unique<CProgressBar>(statusBar(), m_statusPane);
  (void)m_progress->Create(Res(kTextFrameProgress), CProgressBar::kDefaultSize, 100);
}

void CMainFrame::ProgressRecords(int done, int total) {
  if (!m_progress) return;
  const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 0;
  char text[256];
  std::snprintf(text, sizeof text, LoadResText(kTextComplete), percent);
  m_progress->SetCaption(QString::fromUtf8(text));
}

void CMainFrame::ProgressPosition(int percent) {
  if (!m_progress) return;
  m_progress->show();
  m_progress->setValue(percent);
  m_progress->Resize();
}

void CMainFrame::ProgressEnd() {
  if (!m_progress) return;
  m_progress->Clear();
  m_progress.reset();
}

void CMainFrame::SetInputBlocked(bool blocked) { m_inputBlocked = blocked; }

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (m_inputBlocked && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Shortcut: return true;
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::ShowConnection(bool connected, const QString& server) {
  m_connected = connected;
  m_server = connected ? server : QString();
  setWindowTitle(TitleText(connected, server));
  if (m_toolbar.Connected() != connected) {
    m_toolbar.SetConnected(connected);
    RebuildToolbar();
  }
  // After a login the section bar's first button shows the Clients view. After
  // a logoff or a server stop the lists of that session are not current: they
  // go, and the pages shown say so until the next login fills them again.
  if (connected) {
    ShowPane(Pane::kClients);
  } else {
    if (m_ctx) {
      m_ctx->tables.update([](ClientTables& t) {
        t.clients.clear();
        t.groups.clear();
      });
    }
    if (m_right) m_right->OnUpdate(this, kUpdateNotConnected, nullptr);
  }
  UpdateCommandStates();
  if (m_user) m_user->OnConnection(connected);
}

void CMainFrame::SetScriptedUser(CScriptedUser* user) {
  m_user = user;
  if (user == nullptr) {
    m_boxHook = nullptr;
    return;
  }
  m_boxHook = [user](const QString& text, const QString& caption, QMessageBox::StandardButtons buttons) {
    return user->AnswerBox(text, caption, buttons);
  };
}

namespace {

// Answers a connect question exactly once: Cancel when the dialog goes unanswered.
struct ServerAnswer {
  CMainFrame::ServerReply reply;
  bool given = false;
  void Give(bool ok, const std::string& server, const std::string& password) {
    if (given) return;
    given = true;
    if (reply) reply(ok, server, password);
  }
  ~ServerAnswer() { Give(false, std::string(), std::string()); }
};

}  // namespace

void CMainFrame::AskServer(const std::vector<std::string>& servers, const std::string& last, ServerReply reply) {
  auto answer = std::make_shared<ServerAnswer>();
  answer->reply = std::move(reply);
  if (m_closing && m_leaveWithoutAsking) return;  // closing: the answer is Cancel
  if (OpenBoxes() > 0) {
    // The box that tells why (a wrong password, a stopped server) is read first.
    m_afterBoxes = [this, servers, last, answer] { AskServer(servers, last, [answer](bool ok, const std::string& s,
                                                                                   const std::string& p) {
                                                   answer->Give(ok, s, p);
                                                 }); };
    return;
  }
  auto* dialog = new ConnectServerDlg(servers, last, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_connectDialog = dialog;
  connect(dialog, &QDialog::finished, this, [dialog, answer](int result) {
    answer->Give(result == QDialog::Accepted, dialog->Server(), dialog->Password());
  });
  // The answer also goes when the dialog is destroyed without finishing.
  connect(dialog, &QObject::destroyed, this, [answer] { answer->Give(false, std::string(), std::string()); });
  dialog->open();
  if (m_user) {
    QPointer<ConnectServerDlg> guard(dialog);
    QTimer::singleShot(100, this, [this, guard] {
      if (!guard || !m_user) return;
      if (!m_user->FillConnectDialog(*guard) && guard && guard->isVisible()) guard->reject();
    });
  }
}

void CMainFrame::ShowSuspended(const QString& text, const QString& waiting) {
  if (m_suspended) m_suspended->close();
  auto* dialog = new CSuspendedConsole(text, waiting, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_suspended = dialog;
  dialog->open();
  if (m_user) CScriptedUser::Print(QStringLiteral("suspended"), waiting);
}

void CMainFrame::SetSuspendedText(const QString& waiting) {
  if (m_suspended) m_suspended->SetWaitingText(waiting);
}

void CMainFrame::CloseSuspended() {
  if (m_suspended) m_suspended->done(QDialog::Accepted);
}

void CMainFrame::StartActiveTasksTimer(int ms) { m_activeTasksTimer->start(ms); }

bool CMainFrame::ActiveTasksTimerRunning() const { return m_activeTasksTimer->isActive(); }

void CMainFrame::ShowBox(const QString& text, const QString& caption, MessageIcon icon,
                         QMessageBox::StandardButtons buttons, std::function<void(int)> done) {
  if (m_boxHook) {
    if (const auto answer = m_boxHook(text, caption, buttons)) {
      if (done) done(*answer);
      return;
    }
  }
  QMessageBox::Icon qicon = QMessageBox::Information;
  if (icon == MessageIcon::kWarning) qicon = QMessageBox::Warning;
  if (icon == MessageIcon::kError) qicon = QMessageBox::Critical;
  if (icon == MessageIcon::kQuestion) qicon = QMessageBox::Question;
  // Over the dialog shown now (its own modal window), else over the frame.
  QWidget* parent = this;
  if (QWidget* modal = QApplication::activeModalWidget(); modal && isAncestorOf(modal)) {
    parent = modal;
  } else if (m_connectDialog && m_connectDialog->isVisible()) {
    parent = m_connectDialog;
  }
  auto* box = new QMessageBox(qicon, caption, text, buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  std::erase_if(m_openBoxes, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
  m_openBoxes.emplace_back(box);
  connect(box, &QMessageBox::finished, this, [this, done = std::move(done)](int result) {
    if (done) done(result);
    QTimer::singleShot(0, this, [this] {
      if (OpenBoxes() > 0 || !m_afterBoxes) return;
      auto next = std::move(m_afterBoxes);
      m_afterBoxes = nullptr;
      next();
    });
  });
  box->open();
}

int CMainFrame::OpenBoxes() const {
  int n = 0;
  for (const auto& b : m_openBoxes) n += (b && b->isVisible()) ? 1 : 0;
  return n;
}

QRect CMainFrame::OnSizing(const QRect& proposed) {
  bool refused = false;
  const QRect r = LimitFrameSizing(proposed, m_accepted, &refused);
  if (refused) {
    char text[512];
    std::snprintf(text, sizeof text, LoadResText(kTextShouldNotResizeVestrelDuridovada), kMinFrameWidth,
                  kMinFrameHeight);
    qDebug("%s", text);
  }
  m_accepted = r;
  return r;
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  m_accepted = OnSizing(geometry());
  if (m_progress) m_progress->Resize();
}

void CMainFrame::ConnectToServer() {
  if (m_connectRunning || !m_connectRunner) return;
  m_connectRunning = true;
  m_connectedBeforeRun = IsConnected();
  const bool closing = m_closing, leave = m_leaveWithoutAsking;
  const bool started = m_connectWorkers.start("ConnectToServer", [this, closing, leave](std::stop_token) {
    m_connectRunner(closing, leave);
    QMetaObject::invokeMethod(this, [this] { OnConnectRunEnded(); }, Qt::QueuedConnection);
  });
  if (!started) m_connectRunning = false;
}

void CMainFrame::OnConnectRunEnded() {
  m_connectRunning = false;
  // A close that waited for this run keeps the way it was asked for.
  if (!m_closePending) m_leaveWithoutAsking = false;
  const bool disconnect = std::exchange(m_disconnectPending, false);
  const bool close_logoff = std::exchange(m_closeLogoff, false);
  if (close_logoff) {
    if (IsConnected()) {  // the logoff question was answered No
      m_closing = false;
      return;
    }
    // The close was decided before its logoff: it ends now, even while a
    // page's list load blocks the input.
    FinishClose();
    close();
    return;
  }
  if (!m_closePending && disconnect && IsConnected()) {
    // The server went away while the login ended: log off now.
    DisconnectWithoutAsking();
    return;
  }
  if (m_closePending) {
    // A close that came during a login or logoff goes on now.
    m_closePending = false;
    close();
    return;
  }
  // After a login the Clients page fetches the client list.
  if (!m_connectedBeforeRun && IsConnected() && qobject_cast<CTabClients*>(m_right)) (void)m_right->OnCmdMsg(136);
}

bool CMainFrame::IsConnected() const { return m_ctx ? m_ctx->connection.load() == kConnected : m_connected; }

void CMainFrame::DisconnectWithoutAsking() {
  // During a login or logoff run the request waits for its end (a login that
  // is still ending would otherwise stay connected to a server that is gone).
  if (m_connectRunning) {
    m_disconnectPending = true;
    return;
  }
  if (!IsConnected()) return;
  m_leaveWithoutAsking = true;
  ConnectToServer();
}

qint64 CMainFrame::OnSignalOut() {
  m_leaveWithoutAsking = true;
  m_closing = true;
  if (m_connectDialog) m_connectDialog->reject();
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  return static_cast<qint64>(::getpid());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_closed) {
    event->accept();
    return;
  }
  event->ignore();
  // No closing by the user during a long load; a close already under way (a
  // request of another program, or one that waited for a login) goes on.
  if (m_inputBlocked && !m_leaveWithoutAsking && !m_closing) return;
  if (m_ctx) m_ctx->log().log("Onclose");
  if (m_connectRunning) {  // a login or logoff runs: the close comes back at its end
    m_closing = true;
    m_closePending = true;
    return;
  }
  if (IsConnected()) {
    m_closing = true;
    m_closeLogoff = true;
    ConnectToServer();
    if (!m_connectRunning) {
      m_closeLogoff = false;
      m_closing = false;
    }
    return;
  }
  FinishClose();
  event->accept();
}

void CMainFrame::FinishClose() {
  m_closed = true;
  m_closing = true;
  setWindowTitle(TitleText(false, QString()));
  m_updateTimer->stop();
  m_activeTasksTimer->stop();
  (void)m_connectWorkers.stop_and_join(std::chrono::milliseconds(5000));
  if (m_ctx) {
    m_ctx->closing.set(true);
    m_ctx->stop = true;
    (void)QcommStop(m_ctx->endpoint.load());
    if (m_ctx->ini && SaveWindowPlacement(this, m_ctx->ini.get(), kPlacementSection, kPlacementEntry)) {
      (void)m_ctx->ini->Save();
    }
  }
  emit frameClosed();
}

}  // namespace vr::console
