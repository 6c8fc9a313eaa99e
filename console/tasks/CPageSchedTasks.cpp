// The Scheduled Tasks page (see CPageSchedTasks.h).
#include "console/tasks/CPageSchedTasks.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>

#include "common/base/file_util.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/task_lookup.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/page_job.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/RenameTaskDlg.h"
#include "console/shell/widgets/TaskPropertiesDlg.h"
#include "console/shell/widgets/widget_text.h"
#include "console/tasks/sched_task_orders.h"
#include "console/tasks/task_detail_files.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/task_list_panes.h"

namespace vr::console {

namespace {

// These widths serve twice: as the list's starting columns and, in Load, as the least width each
// column may shrink to.
constexpr int kColumnWidths[kSchedColumnCount] = {95, 150, 220, 115};
constexpr int kDetailWidths[2] = {300, 200};

// Results of a load (the list's own codes).
constexpr int kLoadDone = 1, kLoadRequestFailed = 0, kLoadUnreadable = -2;

// The length is passed along, so the text needs no terminator and an embedded zero byte does not
// cut it short.
QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// What a detail job brings back to the GUI thread.
struct SchedDetailFile {
  int result = kResultShown;
  // Stays null when the description could not be had; the pane then gets one failure row instead
  // of the settings.
  std::unique_ptr<IniTreeDb> file;
  // Both id tables are filled on the worker and travel with the file, so that building the rows on
  // the GUI thread does not have to go back to the context for them.
  ClientIdTable clients;
  GroupIdTable groups;
};

}  // namespace

// Creates no controls: the list, pane and button pointers stay null until OnInitDialog, which is
// why several methods test them first.
CPageSchedTasks::CPageSchedTasks(TasksPagesEnv& env, QWidget* parent) : CPropertyViewPage(0, parent), m_env(env) {
  setWindowTitle(QStringLiteral("Scheduled Tasks"));
}

// The properties dialog holds a pointer to m_propertiesRecord. It is deleted in this body because
// Qt would delete the child dialogs only in the base destructor, after that member is gone. A
// dialog closed earlier has left its QPointer null, and deleting null does nothing.
CPageSchedTasks::~CPageSchedTasks() {
  if (m_env.link) m_env.link->DetachSched(this);
  // The dialog edits a member of this page.
  delete m_propertiesDialog;
  delete m_renameDialog;
}

bool CPageSchedTasks::OnInitDialog() {
  m_list = new SchedTaskListModel(this);
  TaskListPanes panes = MakeTaskListPanes(this, m_list, QStringLiteral("schedTaskList"),
                                          QStringLiteral("schedTaskDetail"), kColumnWidths);
  m_splitter = panes.splitter;
  m_listView = panes.list;
  m_detail = panes.detail;
  // Two filters are needed: key presses arrive at the list itself, while mouse events arrive at
  // its viewport.
  m_listView->installEventFilter(this);
  m_listView->viewport()->installEventFilter(this);
  WireTaskList(this, panes,
               {[this] { ShowSelectedDetail(); }, [this] { UpdateCommandState(); },
                [this] { return OnDeleteTasks(true); }, [this](const QPoint& at) { ShowContextMenu(at); }});
  m_keys = panes.keys;
  connect(m_listView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
    if (!at.isValid()) return;
    // The clicked row becomes the sole selection, because OnProperties edits the first selected
    // row and not the current one.
    m_listView->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    OnProperties();
  });
  ResetDetailPane();

  // The buttons differ only in text, name and x. At 90 wide, the three on the left start at 7, 103
  // and 199, which leaves 6 between neighbours (7 + 90 = 97, next at 103).
  auto button = [this](const char* text, const char* name, int x) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, 349, 90, 24);
    return b;
  };
  m_properties = button("&Properties", "schedTasksProperties", 7);
  m_delete = button("&Delete Task", "schedTasksDelete", 103);
  m_newTask = button("&New Task", "schedTasksNewTask", 199);
  m_refresh = button("Refresh", "schedTasksRefresh", 483);
  connect(m_refresh, &QPushButton::clicked, this, &CPageSchedTasks::RefreshSchedTasks);
  connect(m_properties, &QPushButton::clicked, this, &CPageSchedTasks::OnProperties);
  // The button deletes without a question; the Delete key and the menu command pass true and ask
  // first.
  connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteTasks(false); });
  connect(m_newTask, &QPushButton::clicked, this, &CPageSchedTasks::OnNewTask);

  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_splitter, 0, 100, 0, 100);
  (void)AddControl(m_refresh, 100, 100, 100, 100);
  for (QPushButton* b : {m_properties, m_delete, m_newTask}) (void)AddControl(b, 0, 0, 100, 100);
  UpdateCommandState();
  return true;
}

// An unknown id gives null, and so does a known one before OnInitDialog has made the buttons.
QPushButton* CPageSchedTasks::Button(int id) const {
  switch (id) {
    case kSchedButtonRefresh: return m_refresh;
    case kSchedButtonProperties: return m_properties;
    case kSchedButtonDelete: return m_delete;
    case kSchedButtonNewTask: return m_newTask;
    default: return nullptr;
  }
}

bool CPageSchedTasks::IsCurrentPage() const { return View() != nullptr && View()->GetActivePage() == this; }

// ---- Page protocol ----

bool CPageSchedTasks::OnSetActive() {
  // Notices reach the page only from here until OnKillActive or the destructor detaches it.
  // Attaching comes before the load, so the page is already listening while the list is fetched.
  if (m_env.link) m_env.link->AttachSched(this);
  if (Frame()) {
    (void)Frame()->SetScheduledTasksToolbar(true);
    Frame()->SetStatusText(ResText(kTextLoadingScheduledTasksListWait));
  }
  ResetDetailPane();
  // With the flag off nothing is fetched, and the list keeps the rows it had when the page was
  // last left.
  if (m_env.ctx.load_on_activation.load()) Load();
  const bool active = CPropertyViewPage::OnSetActive();
  // Repeated after the base class has activated the page, so the commands are also brought up to
  // date when no load was started.
  UpdateCommandState();
  return active;
}

bool CPageSchedTasks::OnKillActive() {
  ++m_loadSerial;  // a load still under way fills nothing
  // A detail job still running would otherwise write into the pane that is emptied just below.
  ++m_detailSerial;
  if (m_env.link) m_env.link->DetachSched(this);
  ResetDetailPane();
  if (Frame()) {
    Frame()->ResetToolbarButtons(0);
    Frame()->SetStatusText(QString());
  }
  return CPropertyViewPage::OnKillActive();
}

// Returns false both for a command that is not the page's own and while another page is current,
// so true means that the page took the command, not that an order was sent.
bool CPageSchedTasks::OnCommand(int command) {
  if (!IsCurrentPage()) return false;
  switch (SchedTaskPageCommand(command)) {
    case kCmdNewSchedTask: OnNewSchedTask(); return true;
    case kCmdRunSchedTasks: OnRunTasks(); return true;
    case kCmdDeleteSchedTasks: OnDeleteTasks(true); return true;
    case kCmdRenameSchedTask: OnRenameTask(); return true;
    case kCmdSchedTaskProperties: OnProperties(); return true;
    case kCmdRefreshSchedTasks: RefreshSchedTasks(); return true;
    default: return false;
  }
}

bool CPageSchedTasks::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_listView && event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Insert) {
      OnNewSchedTask();
      return true;
    }
  }
  // The filter sees the click before the view does. A click on a row is passed on and ends in the
  // doubleClicked handler; one on empty space is consumed here.
  if (m_listView != nullptr && watched == m_listView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // A double click beside the rows reloads the list.
    if (!m_listView->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
      RefreshSchedTasks();
      return true;
    }
  }
  return CPropertyViewPage::eventFilter(watched, event);
}

// ---- Loading ----

void CPageSchedTasks::RefreshSchedTasks() {
  if (m_loading) return;
  Load();
}

// Empties the list at once, fetches and reads the file on a worker, then fills the rows on the GUI
// thread. Does nothing while a load runs, before the controls exist or without a connection.
void CPageSchedTasks::Load() {
  if (m_loading || m_list == nullptr || !m_env.ctx.connected()) return;
  m_loading = true;
  // The job keeps this number and compares it when it ends. If it started as 4 and leaving the
  // page raised the member to 5, its result is dropped.
  const uint64_t serial = ++m_loadSerial;
  // The rows are about to go, so a detail still being fetched for one of them must not appear
  // afterwards.
  ++m_detailSerial;
  m_list->Clear();
  ResetDetailPane();
  UpdateCommandState();
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  // Copied here so that the worker never reads a member of the page; it gets only the context, the
  // UI and this copy.
  const RequestWaits waits = m_waits;
  const bool started = RunPageJob<int>(
      ctx, m_env.wait, this, ResText(kTextRequestingScheduledTasks),
      [&ctx, &ui, waits](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        const std::string path = requests.RequestSchedTasksList();
        // An empty path means the request failed. It is logged on the worker, while the status bar
        // is left to the end handler on the GUI thread.
        if (path.empty()) {
          ctx.log().log_stamped("%s", LoadResText(kTextSchedFailedLoadScheduledTasksList));
          return kLoadRequestFailed;
        }
        const auto bytes = read_file(path);
        if (!bytes) return kLoadUnreadable;
        (void)LoadSchedTasksTable(ctx, *bytes);  // the rows are made from the table at the end
        return kLoadDone;
      },
      [this, serial](int result) {
        // Cleared before the serial is compared: a load whose result is dropped must still let the
        // next one start. Such a load emits no loadFinished.
        m_loading = false;
        if (serial != m_loadSerial) return;  // the page was left meanwhile
        if (result == kLoadDone) {
          // The rows of the table as it stands now: a notice that came after
          // the file was read is already in it.
          m_list->SetRows(m_env.ctx.sched_tasks.read(
              [](const std::vector<proto::SchedEventRecord>& table) { return SchedTaskRows(table); }));
          // The texts shown whole, the columns never narrower than at the start.
          for (int c = 0; c < kSchedColumnCount; ++c) {
            // The content width plus 12 is used unless it falls below the start width. For the
            // first column (95), content of 80 gives 92 and so stays at 95, while content of 120
            // gives 132.
            m_listView->resizeColumnToContents(c);
            QHeaderView* header = m_listView->header();
            header->resizeSection(c, std::max(kColumnWidths[c], header->sectionSize(c) + 12));
          }
          if (Frame()) Frame()->SetStatusText(Local(SchedTasksStatusText(m_list->RowCount())));
        } else if (result == kLoadRequestFailed && Frame()) {
          Frame()->SetStatusText(ResText(kTextSchedFailedLoadScheduledTasksListPress));
        }
        UpdateCommandState();
        emit loadFinished(result == kLoadDone);
      });
  // No end handler will run for a job that did not start, and a flag left set would block every
  // later load.
  if (!started) m_loading = false;
}

// ---- Selection and command state ----

std::vector<int> CPageSchedTasks::SelectedRows() const { return SelectedListRows(m_listView); }

// Orders work with task ids rather than row numbers, since a notice or a reload can shift the rows
// before the worker gets to them.
std::vector<uint32_t> CPageSchedTasks::SelectedTaskIds() const {
  std::vector<uint32_t> ids;
  for (int row : SelectedRows()) ids.push_back(m_list->Row(row).task_id);
  return ids;
}

// The record is copied inside the read call, so the caller holds nothing that points into the
// shared table. When the task is not found, `out` is left as it was.
bool CPageSchedTasks::FindRecord(uint32_t task_id, proto::SchedEventRecord* out) const {
  return m_env.ctx.sched_tasks.read([task_id, out](const std::vector<proto::SchedEventRecord>& table) {
    const int32_t i = FindSchedTaskIndex(table, task_id);
    if (i < 0) return false;
    *out = table[static_cast<size_t>(i)];
    return true;
  });
}

void CPageSchedTasks::UpdateCommandState() {
  const int selected = static_cast<int>(SelectedRows().size());
  // The page's buttons, the frame's menu items and its toolbar buttons follow
  // one rule; every command needs the server.
  const bool connected = m_env.ctx.connected();
  // Each button takes the enabling rule of a menu command. New Task uses that of kCmdNewSchedTask,
  // although its click runs OnNewTask.
  const std::pair<QPushButton*, int> buttons[] = {{m_refresh, kCmdRefreshSchedTasks},
                                                  {m_properties, kCmdSchedTaskProperties},
                                                  {m_delete, kCmdDeleteSchedTasks},
                                                  {m_newTask, kCmdNewSchedTask}};
  for (const auto& [button, command] : buttons) {
    if (button) button->setEnabled(connected && SchedTaskCommandEnabled(command, selected));
  }
  // The toolbar and menu belong to the frame, so a page that is not current must not set them; its
  // own buttons are already up to date by now.
  if (Frame() == nullptr || !IsCurrentPage()) return;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kSchedTasks, SchedTaskCommandBits(selected));
  Frame()->UpdateMenuForPane(static_cast<int>(ToolbarPane::kSchedTasks));
}

void CPageSchedTasks::OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) {
  if (hint == kUpdateNotConnected && m_list) {
    // The rows of the last session would read as current, and no order of
    // the page reaches a server: they go, and the commands with them.
    ++m_loadSerial;
    ++m_detailSerial;
    m_list->Clear();
    ResetDetailPane();
    // The table goes as well as the rows, so FindRecord cannot find a task of the lost session.
    m_env.ctx.sched_tasks.update([](auto& table) { table.clear(); });
    UpdateCommandState();
    if (Frame() && IsCurrentPage()) Frame()->SetStatusText(Local(SchedTasksStatusText(0)));
  }
  CPropertyViewPage::OnUpdate(sender, hint, hint_object);
}

// With several rows selected, the first one decides what the pane shows.
void CPageSchedTasks::ShowSelectedDetail() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    // ResetDetailPane does not raise the serial itself, so a fetch under way has to be made stale
    // here.
    ++m_detailSerial;
    ResetDetailPane();
  } else {
    ShowDetail(m_list->Row(rows.front()).task_id);
  }
}

void CPageSchedTasks::ShowContextMenu(const QPoint& at) {
  if (!m_env.ctx.connected()) return;
  const int selected = static_cast<int>(SelectedRows().size());
  const int chosen = ExecTaskListMenu(
      this, *m_listView, at, SchedTaskMenu(),
      [selected](int command) { return SchedTaskCommandEnabled(command, selected); },
      [this](int command) {
        if (Frame()) Frame()->SetStatusText(ResText(SchedTaskCommandHint(command)));
      });
  // Hovering over the menu's entries put their hints in the status bar; the last one is removed
  // once the menu closes.
  if (Frame()) Frame()->SetStatusText(QString());
  // Zero means nothing was chosen. A choice goes through OnCommand, so it meets the same
  // current-page test as a command from the frame.
  if (chosen != 0) (void)OnCommand(chosen);
}

// ---- The notices ----

void CPageSchedTasks::SchedTaskRemoved(uint32_t task_id) {
  // An open properties dialog of the task says so and closes.
  if (m_propertiesDialog && m_propertiesTask == task_id) m_propertiesDialog->TaskVanished();
  if (m_list == nullptr || !m_list->RemoveTask(task_id)) return;
  // True as well while the task's description is still being fetched, because ShowDetail sets the
  // id before its job starts; raising the serial then discards that fetch.
  if (m_detailTask == task_id) {
    ++m_detailSerial;
    ResetDetailPane();
  }
  UpdateCommandState();
}

void CPageSchedTasks::SchedTaskMoved(uint32_t old_task_id, const proto::SchedEventRecord& event) {
  if (m_list == nullptr || !m_list->UpdateTask(old_task_id, event)) return;
  // The pane's content stays valid under the new id. Without this step, a later removal notice for
  // that id would not empty the pane.
  if (m_detailTask == old_task_id) m_detailTask = event.task_id;
  // The open properties dialog's changes go to the task under its new id.
  if (m_propertiesDialog && m_propertiesTask == old_task_id) m_propertiesTask = event.task_id;
}

// ---- The detail pane ----

void CPageSchedTasks::ResetDetailPane() {
  // Forgets the task as well as the rows, so a caller that wants to keep the id has to save it and
  // put it back.
  m_detailTask = 0;
  if (m_detail && m_detail->Rows()) ResetDetailColumns(*m_detail->Rows(), kDetailWidths[0], kDetailWidths[1]);
}

// Loads the description on a worker and builds the rows when it returns. Choosing rows quickly
// starts several jobs: if the first took serial 7 and the second 8, the first finds 8 at its end
// and shows nothing, whichever finishes first.
void CPageSchedTasks::ShowDetail(uint32_t task_id) {
  if (!m_env.ctx.connected()) return;
  const uint64_t serial = ++m_detailSerial;
  m_detailTask = task_id;  // a notice that removes the task drops this detail too
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  // No wait object or text is passed, unlike in Load: the worker opens the wait dialog itself, and
  // only around a transfer from the server.
  const bool started = RunPageJob<std::shared_ptr<SchedDetailFile>>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, waits, task_id](std::stop_token stop) {
        auto out = std::make_shared<SchedDetailFile>();
        out->clients = ClientIdTableOf(ctx);
        out->groups = GroupIdTableOf(ctx);
        ServerRequests requests(ctx, ui, waits, stop);
        const std::string name = TaskDescriptionName(task_id);
        LoadedTaskFile loaded = LoadTaskDescriptionFile(ctx.temp_folder() + name, name, [&](const std::string& remote) {
          ui.show_wait_dialog(LoadResCString(kTextSchedTransferringFileWait));
          // Only a result of 1 counts as transferred. The outcome is kept in a variable so that
          // the wait dialog is closed on failure too.
          const bool ok = requests.RequestTaskTemplate(remote) == 1;
          ui.close_wait_dialog();
          return ok;
        });
        out->result = loaded.result;
        out->file = std::move(loaded.file);
        return out;
      },
      [this, serial](std::shared_ptr<SchedDetailFile> shown) {
        if (serial != m_detailSerial || m_detail == nullptr || m_detail->Rows() == nullptr) return;
        // Read before ResetDetailPane sets it to 0, then restored, so that later notices still
        // recognise the task on show.
        const uint32_t shown_task = m_detailTask;  // the task's id now (a notice may have moved it)
        ResetDetailPane();
        m_detailTask = shown_task;
        ListPaneModel& pane = *m_detail->Rows();
        if (shown->file) {
          AddSchedTaskDescriptionRows(pane, *shown->file, shown->clients, shown->groups);
        } else {
          const int row = pane.InsertRow(ListPaneModel::kAppend, ResText(kTextTaskFileCannotTransferredServer));
          (void)pane.SetCellBold(row, 0, true);
        }
        FitDetailColumns(*m_detail, kDetailWidths[0], kDetailWidths[1]);
        emit detailShown(shown->result);
      });
  // Takes back the task id set above, since no rows will arrive for it.
  if (!started) ResetDetailPane();
}

// ---- Orders ----

bool CPageSchedTasks::RunOrder(std::function<int(ServerRequests&)> order, std::function<void(int)> done) {
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  // The order runs on the worker, so callers let it capture only the context, the UI and copies of
  // ids or records; `done` runs on the GUI thread and may use the page.
  const bool started = RunPageJob<int>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, waits, order = std::move(order)](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        return order(requests);
      },
      [this, done](int result) {
        // `done` comes before the signal, so a reload it starts is already under way when
        // listeners hear ordersFinished.
        done(result);
        emit ordersFinished();
      });
  // Listeners get the signal even when no worker started; `done` is not called in that case.
  if (!started) emit ordersFinished();
  return started;
}

void CPageSchedTasks::OnNewSchedTask() {
  // Set before the page changes, so the flag already stands when the Task Templates page becomes
  // active.
  m_env.ctx.new_task_wizard_flag = 1;
  OnNewTask();
}

void CPageSchedTasks::OnNewTask() {
  if (View()) (void)View()->SetActivePage(0);
}

void CPageSchedTasks::OnRunTasks() {
  const std::vector<uint32_t> ids = SelectedTaskIds();
  if (ids.empty() || !m_env.ctx.connected()) return;
  ConsoleContext& ctx = m_env.ctx;
  // The number sent is ignored and the list is not reloaded.
  RunOrder([&ctx, ids](ServerRequests& requests) { return RunSchedTasks(ctx, requests, ids).sent; }, [](int) {});
}

bool CPageSchedTasks::OnDeleteTasks(bool ask) {
  // Taken before the question is shown, so the order covers the tasks selected when the
  // administrator was asked, even if a notice changes the rows meanwhile.
  const std::vector<uint32_t> ids = SelectedTaskIds();
  if (ids.empty()) return false;
  if (ask && m_env.box(this, ResText(kTextReallyWantDeleteSelectedTask), ResText(kTextSchedDelete),
                       MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  ++m_detailSerial;
  ResetDetailPane();
  ConsoleContext& ctx = m_env.ctx;
  // The list is reloaded whatever the count, so after a partly failed deletion it shows what the
  // server still holds.
  return RunOrder([&ctx, ids](ServerRequests& requests) { return DeleteSchedTasks(ctx, requests, ids).sent; },
                  [this](int) { RefreshSchedTasks(); });
}

void CPageSchedTasks::OnRenameTask() {
  const std::vector<uint32_t> ids = SelectedTaskIds();
  proto::SchedEventRecord record;
  // FindRecord stands last because ids.front() needs a non-empty list. An open rename dialog
  // blocks a second one.
  if (ids.empty() || m_renameDialog || !m_env.ctx.connected() || !FindRecord(ids.front(), &record)) return;
  auto* dialog = new RenameTaskDlg(this);
  m_renameDialog = dialog;
  // The dialog deletes itself on closing, which sets the QPointer to null and so lets the command
  // open a new one.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->SetMessageBox(m_env.box);
  dialog->SetName(Local(record.name));
  const uint32_t task_id = record.task_id;
  connect(dialog, &QDialog::finished, this, [this, dialog, task_id](int result) {
    if (result != QDialog::Accepted) return;
    const std::string name = dialog->Name().toStdString();
    ConsoleContext& ctx = m_env.ctx;
    RunOrder([&ctx, task_id, name](ServerRequests& requests) { return RenameSchedTask(ctx, requests, task_id, name) ? 1 : 0; },
             [this](int renamed) {
               if (renamed == 1) RefreshSchedTasks();
             });
  });
  // Returns at once; the rename happens in the finished handler above, and a cancelled dialog
  // sends nothing.
  dialog->open();
}

void CPageSchedTasks::OnProperties() {
  const std::vector<uint32_t> ids = SelectedTaskIds();
  proto::SchedEventRecord before;
  // Refusing a second dialog also protects m_propertiesRecord, which the open one is editing
  // through a pointer and which the next step overwrites.
  if (ids.empty() || m_propertiesDialog || !m_env.ctx.connected() || !FindRecord(ids.front(), &before)) return;
  // A vector of one, because the dialog takes a table and an index, here 0.
  m_propertiesRecord = {before};
  m_propertiesTask = before.task_id;
  auto* dialog = new TaskPropertiesDlg(&m_propertiesRecord, 0, this);
  m_propertiesDialog = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->SetMessageBox(m_env.box);
  dialog->SetPrompt(ResText(kTextSelectTaskProperties));
  connect(dialog, &QDialog::finished, this, [this, before](int result) {
    if (result != QDialog::Accepted || m_propertiesRecord.size() != 1) return;
    proto::SchedEventRecord after = m_propertiesRecord.front();
    // The id may have changed while the dialog was open. If it was opened on task 16 and a notice
    // moved that task to 20, the edited record goes out with 20.
    after.task_id = m_propertiesTask;
    ConsoleContext& ctx = m_env.ctx;
    ConsoleUi& ui = m_env.ui;
    // Both records are captured by value, so opening the dialog again while the order runs cannot
    // alter what is sent.
    RunOrder([&ctx, &ui, before, after](ServerRequests& requests) {
               return SendSchedProperties(ctx, ui, requests, before, after) ? 1 : 0;
             },
             [this](int sent) {
               // Only a successful order reloads the list; after a failure the rows stay as they
               // are.
               if (sent == 1) RefreshSchedTasks();
             });
  });
  dialog->open();
}

}  // namespace vr::console
