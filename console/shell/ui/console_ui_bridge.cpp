/*
 * Lets worker threads drive the main window by turning calls into functors that run on this
 * object's thread, the GUI thread. Post queues a call for the frame and drops it when there is
 * none; OnGuiThread needs no frame and runs at once when already on that thread. A worker's
 * question blocks it on a Handoff until the GUI thread answers or the request is dropped. Row
 * changes look up the attached page when they run, not when they are asked for.
 */
#include "console/shell/ui/console_ui_bridge.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/gui_handoff.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/wait_dialogs.h"

namespace vr::console {

namespace {

constexpr int kActiveTasksRefreshMs = 3000;

MessageIcon IconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kError: return MessageIcon::kError;
    case BoxIcon::kExclamation: return MessageIcon::kWarning;
    default: return MessageIcon::kInformation;
  }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CConsoleUiBridge::CConsoleUiBridge(QObject* parent) : QObject(parent), m_wait(new CWaitDialogHost(nullptr)) {
  // Makes the bridge the owner, so Qt deletes the host with it.
  m_wait->setParent(this);
}

CConsoleUiBridge::~CConsoleUiBridge() = default;

void CConsoleUiBridge::SetFrame(CMainFrame* frame) {
  m_frame = frame;
  m_hasWindow = frame != nullptr;
  if (frame) {
    // A closed frame may live on for a while, so the flag falls at closing or at destruction,
    // whichever comes first.
    connect(frame, &QObject::destroyed, this, [this] { m_hasWindow = false; });
    connect(frame, &CMainFrame::frameClosed, this, [this] { m_hasWindow = false; });
  }
}

// Queued even from the GUI thread, so posted calls keep their order and none runs inside its
// caller. The frame is looked up when the functor runs; without one, the call is dropped together
// with all that fn has captured, which the waiting questions rely on.
void CConsoleUiBridge::Post(std::function<void(CMainFrame&)> fn) {
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        if (m_frame) fn(*m_frame);
      },
      Qt::QueuedConnection);
}

void CConsoleUiBridge::show_box(const std::string& text, const std::string& caption, BoxIcon icon) {
  // Post would drop the box while there is no window, so on the GUI thread early_box shows it
  // directly. Calls from a worker still go through Post.
  if (!m_hasWindow.load() && early_box && QThread::currentThread() == thread()) {
    early_box(text, caption, icon);
    return;
  }
  Post([text, caption, icon](CMainFrame& f) { f.ShowBox(Q(text), Q(caption), IconOf(icon)); });
}

void CConsoleUiBridge::ask_disconnect(const std::string& text, const std::string& caption) {
  Post([text, caption](CMainFrame& f) {
    // The answer can come after the frame is gone; the pointer is null then and the answer is
    // ignored.
    QPointer<CMainFrame> frame(&f);
    f.ShowBox(Q(text), Q(caption), MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No,
              [frame](int answer) {
                if (frame && answer == QMessageBox::Yes) frame->DisconnectWithoutAsking();
              });
  });
}

void CConsoleUiBridge::set_status_text(const std::string& text) {
  // The text is captured by value, as the functor runs after the caller's string may be gone. The
  // other posted calls do the same.
  Post([text](CMainFrame& f) { f.SetStatusText(Q(text)); });
}

ServerChoice CConsoleUiBridge::ask_server(const std::vector<std::string>& servers, const std::string& last) {
  // The worker waits; the GUI thread shows the dialog without a nested wait
  // and hands the answer over (Cancel when the dialog or the call is dropped).
  auto handoff = std::make_shared<Handoff<ServerChoice>>();
  if (QThread::currentThread() == thread()) return ServerChoice{};  // never wait on the GUI thread
  // Shared by this function, the posted functor and the dialog's callback. When the last of them
  // lets go without an answer, the default choice is given and the wait ends.
  auto answer = std::make_shared<AnswerOnDrop<ServerChoice>>(handoff);
  Post([servers, last, answer](CMainFrame& f) {
    f.AskServer(servers, last, [answer](bool ok, const std::string& server, const std::string& password) {
      answer->Give(ServerChoice{ok, server, password});
    });
  });
  // The worker has to give up its own reference before it waits. Kept, it would hold the answer
  // alive, and after a dropped call Wait would never return.
  answer.reset();
  return handoff->Wait();
}

void CConsoleUiBridge::show_connection(bool connected, const std::string& server) {
  Post([connected, server](CMainFrame& f) { f.ShowConnection(connected, Q(server)); });
}

void CConsoleUiBridge::show_suspended(const std::string& text, const std::string& waiting) {
  Post([text, waiting](CMainFrame& f) { f.ShowSuspended(Q(text), Q(waiting)); });
}

void CConsoleUiBridge::set_suspended_text(const std::string& waiting) {
  Post([waiting](CMainFrame& f) { f.SetSuspendedText(Q(waiting)); });
}

void CConsoleUiBridge::close_suspended() {
  Post([](CMainFrame& f) { f.CloseSuspended(); });
}

void CConsoleUiBridge::show_main_window() {
  Post([](CMainFrame& f) {
    // raise() does not bring back a minimised window, so it is restored first.
    if (f.isMinimized()) f.showNormal();
    f.raise();
    f.activateWindow();
  });
}

void CConsoleUiBridge::request_close() {
  Post([](CMainFrame& f) { (void)f.OnSignalOut(); });
}

void CConsoleUiBridge::post_disconnect() {
  Post([](CMainFrame& f) { f.DisconnectWithoutAsking(); });
}

void CConsoleUiBridge::post_suspend() {
  // The frame is not used, but Post still brings the hook to the GUI thread and skips it when
  // there is no frame.
  Post([this](CMainFrame&) {
    if (on_suspend) on_suspend();
  });
}

void CConsoleUiBridge::post_report_notice(uint32_t id, const std::string& text) {
  Post([id, text](CMainFrame& f) {
    // Only 10097 and 10098 get the warning icon; 10096 and any other id show as information.
    const MessageIcon icon = id == 10096 ? MessageIcon::kInformation
                             : (id == 10097 || id == 10098) ? MessageIcon::kWarning
                                                            : MessageIcon::kInformation;
    f.ShowBox(Q(text), QString::fromStdString(LoadResCString(kTextConsoleCaption)), icon);
  });
}

void CConsoleUiBridge::restart_active_tasks_timer() {
  Post([](CMainFrame& f) {
    if (f.Views().tasks) f.StartActiveTasksTimer(kActiveTasksRefreshMs);
  });
}

// Goes straight to the host on the calling thread, so it does not depend on a frame;
// show_wait_dialog does the same.
void CConsoleUiBridge::close_wait_dialog() { m_wait->CloseWaitDialog(); }

// On the GUI thread fn has finished when this returns; from a worker it is only queued. It runs
// without a frame too, so fn has to check m_frame or its page itself.
void CConsoleUiBridge::OnGuiThread(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
  } else {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
}

template <typename T>
T CConsoleUiBridge::OnGuiThreadWait(std::function<T()> fn) {
  // A blocking queued call to one's own thread would deadlock, so fn is called directly here.
  if (QThread::currentThread() == thread()) return fn();
  T result{};
  // Capturing by reference works because the caller is held until the functor has finished, so fn
  // and result are still there.
  QMetaObject::invokeMethod(this, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

void CConsoleUiBridge::begin_wait_cursor() {
  // Qt keeps override cursors on a stack, so each begin needs exactly one end.
  OnGuiThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); });
}

void CConsoleUiBridge::end_wait_cursor() {
  OnGuiThread([] { QApplication::restoreOverrideCursor(); });
}

void CConsoleUiBridge::show_wait_dialog(const std::string& text) { m_wait->ShowWaitDialog(Q(text)); }

std::string CConsoleUiBridge::ask_save_path(const std::string& filter, const std::string& default_ext) {
  return OnGuiThreadWait<std::string>([this, filter, default_ext] {
    QString chosen;
    // The dialog does not ask before an existing file is chosen, and the extension is added only
    // afterwards, so the path returned can differ from the one picked. Cancel gives an empty
    // string.
    const QString path = QFileDialog::getSaveFileName(m_frame, QString(), QString(), QtFileFilter(filter), &chosen,
                                                      QFileDialog::DontConfirmOverwrite);
    return path.isEmpty() ? std::string() : WithDefaultExtension(path, chosen, default_ext).toStdString();
  });
}

bool CConsoleUiBridge::ask_yes_no(const std::string& text, const std::string& caption) {
  if (QThread::currentThread() == thread()) {
    // A page's question on the GUI thread: the box runs modally there.
    if (m_frame && m_frame->CurrentBoxHook()) {
      // A hook on the frame is asked first; when it gives no answer, the real box is shown.
      if (const auto answer = m_frame->CurrentBoxHook()(Q(text), Q(caption), QMessageBox::Yes | QMessageBox::No)) {
        return *answer == QMessageBox::Yes;
      }
    }
    QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, m_frame);
    // Closing the box with Escape counts as No, its only rejecting button.
    return box.exec() == QMessageBox::Yes;
  }
  // A worker (the logoff question of the connect sequence) waits; the GUI
  // thread shows the frame's box without a nested wait and hands the answer
  // over (No when the box or the call is dropped).
  auto handoff = std::make_shared<Handoff<bool>>();
  auto answer = std::make_shared<AnswerOnDrop<bool>>(handoff);
  OnGuiThread([this, text, caption, answer] {
    auto done = [answer](int button) { answer->Give(button == QMessageBox::Yes); };
    if (m_frame) {
      m_frame->ShowBox(Q(text), Q(caption), MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No, done);
      return;
    }
    // Without a frame the box stands alone and deletes itself when closed. open() returns at once,
    // so the GUI thread goes on with its events.
    auto* box = new QMessageBox(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The connection holds a reference to the answer, so a box deleted without finishing releases
    // it and the worker gets No.
    QObject::connect(box, &QMessageBox::finished, box, done);
    box->open();
  });
  // Let go before the wait, for the same reason as in ask_server.
  answer.reset();
  return handoff->Wait();
}

QString QtFileFilter(const std::string& filter) {
  // The input alternates labels and patterns: "Text (*.txt)|*.txt|All (*.*)|*.*||" becomes "Text
  // (*.txt);;All (*.*)". The pattern halves are dropped, so each label has to carry its pattern in
  // brackets. A last label without a pattern is left out.
  const QStringList parts = Q(filter).split('|', Qt::SkipEmptyParts);
  QStringList labels;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) labels << parts[i];
  return labels.join(";;");
}

QString WithDefaultExtension(const QString& path, const QString& chosen_filter, const std::string& default_ext) {
  // A name with any suffix stays as it is. "report" with the filter "Text (*.txt)" becomes
  // "report.txt"; "All (*.*)" has no letters or digits after the dot, so default_ext is used,
  // which is given without a dot.
  if (!QFileInfo(path).suffix().isEmpty()) return path;
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
  const auto match = pattern.match(chosen_filter);
  const QString ext = match.hasMatch() ? match.captured(1) : Q(default_ext);
  return ext.isEmpty() ? path : path + "." + ext;
}

void CConsoleUiBridge::new_task_created(uint32_t, uint32_t) {}

void CConsoleUiBridge::start_network_builder() {
  Post([](CMainFrame& f) { (void)f.OnCommand(33023); });
}

std::optional<std::vector<std::string>> CConsoleUiBridge::ask_update_list(const std::string& list_path) {
  // A dispatcher worker waits; the GUI thread shows the dialog without a
  // nested wait. A dialog that goes unanswered (the frame closed) is a Cancel.
  using Choice = std::optional<std::vector<std::string>>;
  // Waiting here would block the thread that has to show the dialog, so the call counts as a
  // Cancel.
  if (QThread::currentThread() == thread()) return std::nullopt;
  auto handoff = std::make_shared<Handoff<Choice>>();
  auto answer = std::make_shared<AnswerOnDrop<Choice>>(handoff);
  OnGuiThread([this, list_path, answer] {
    // Leaving without a dialog drops the functor's reference to the answer, and the worker wakes
    // with a Cancel.
    if (!update_list_dialog) return;
    update_list_dialog(list_path, [answer](Choice chosen) { answer->Give(std::move(chosen)); });
  });
  answer.reset();
  return handoff->Wait();
}

void CConsoleUiBridge::run_on_gui(std::function<void()> fn) {
  // Queued even from the GUI thread, unlike OnGuiThread, and run without a frame, unlike Post.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

int32_t CConsoleUiBridge::report_progress(uint32_t id, std::span<const uint8_t> data) {
  // Handled on the calling thread, as are the two report calls below; nothing is queued here.
  return m_reports.Progress(id, data);
}

void CConsoleUiBridge::start_report_download(const std::string& remote_name) {
  m_reports.FolderListReady(remote_name);
}

void CConsoleUiBridge::request_report_folder_list() { m_reports.FoldersChanged(); }

// The Clients page's rows: each change runs on the GUI thread with the page
// attached then (none: dropped, the page's next refill shows the list).
void CConsoleUiBridge::client_row_online(const ClientRowKey& key, const std::string& name,
                                         const std::string& ipv4_text, const std::string& os_name,
                                         const std::string& online_text) {
  OnGuiThread([this, key, name, ipv4_text, os_name, online_text] {
    if (ClientRowsTarget* page = m_clientsPage.Page()) {
      page->ClientRowOnline(key, name, ipv4_text, os_name, online_text);
    }
  });
}

void CConsoleUiBridge::client_row_offline(const ClientRowKey& key, const std::string& offline_text) {
  OnGuiThread([this, key, offline_text] {
    if (ClientRowsTarget* page = m_clientsPage.Page()) page->ClientRowOffline(key, offline_text);
  });
}

// Answered on the calling thread, since the caller needs the value at once.
int CConsoleUiBridge::client_image(uint32_t machine_id) { return m_clientsPage.Image(machine_id); }

void CConsoleUiBridge::set_client_image(uint32_t machine_id, int image) {
  OnGuiThread([this, machine_id, image] {
    if (ClientRowsTarget* page = m_clientsPage.Page()) page->SetClientRowImage(machine_id, image);
  });
}

void CConsoleUiBridge::refresh_clients_page() {
  OnGuiThread([this] {
    if (ClientRowsTarget* page = m_clientsPage.Page()) page->RereadClientList();
  });
}

bool CConsoleUiBridge::clients_page_exists() { return m_clientsPage.Exists(); }

// False means m_tasksPage did not take the change, and nothing is queued. True means it was taken;
// a worker can get it before the row on the page has changed.
bool CConsoleUiBridge::set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time,
                                      const std::string&, const std::string&) {
  // The counters move at once; the rows change on the GUI thread.
  if (!m_tasksPage.SetState(task_id, machine_id, state)) return false;
  OnGuiThread([this, task_id, machine_id, state, end_time] {
    if (TaskRowsTarget* page = m_tasksPage.Page()) page->TaskRowState(task_id, machine_id, state, end_time);
  });
  return true;
}

bool CConsoleUiBridge::set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) {
  // Tested on the calling thread to give an answer at once. The page is looked up again in the
  // functor, as it may have gone by then.
  if (!m_tasksPage.HasRow(task_id, machine_id)) return false;
  OnGuiThread([this, task_id, machine_id, text] {
    if (TaskRowsTarget* page = m_tasksPage.Page()) page->TaskRowProgress(task_id, machine_id, text);
  });
  return true;
}

ActiveTaskCounters CConsoleUiBridge::active_task_counters() { return m_tasksPage.Counters(); }

void CConsoleUiBridge::set_active_tasks_status(const std::string& text) {
  // The status line belongs to the page shown.
  if (m_tasksPage.Exists()) set_status_text(text);
}

void CConsoleUiBridge::remove_sched_task_row(uint32_t task_id) {
  OnGuiThread([this, task_id] {
    if (SchedRowsTarget* page = m_tasksPage.SchedPage()) page->SchedTaskRemoved(task_id);
  });
}

void CConsoleUiBridge::update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                                             const std::string&) {
  // The page makes the row's texts from the event, as a load does.
  OnGuiThread([this, old_task_id, event] {
    if (SchedRowsTarget* page = m_tasksPage.SchedPage()) page->SchedTaskMoved(old_task_id, event);
  });
}

void CConsoleUiBridge::set_sched_tasks_status(const std::string& text) {
  // The status line belongs to the page shown.
  if (m_tasksPage.SchedPage() != nullptr) set_status_text(text);
}

}  // namespace vr::console
