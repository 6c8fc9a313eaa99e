// The Active Tasks page (see CPageActiveTasks.h).
#include "console/tasks/CPageActiveTasks.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/long_load.h"
#include "console/shell/ui/page_job.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/widget_text.h"
#include "console/tasks/task_detail_files.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/task_list_panes.h"

namespace vr::console {

namespace {

// The list's own widths: all ten columns, End Time included, fit a pane of
// 1,125 pixels (a 1280-pixel window); a divider's double click fits a column
// to its longest text.
constexpr int kColumnWidths[kTaskColumnCount] = {50, 130, 95, 150, 125, 125, 100, 100, 125, 125};

QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// What a detail job brings back to the GUI thread.
struct DetailFile {
  int result = kResultShown;
  bool description = false;  // the file is a description (the result could not be shown)
  // Null when nothing could be loaded; the GUI side tests it before adding rows.
  std::unique_ptr<IniTreeDb> file;
  ClientIdTable clients;
};

}  // namespace

CPageActiveTasks::CPageActiveTasks(TasksPagesEnv& env, QWidget* parent) : CPropertyViewPage(0, parent), m_env(env) {
  setWindowTitle(QStringLiteral("Active Tasks"));
}

// Covers a page destroyed while still active: OnSetActive handed the link a plain pointer to it,
// which must not stay behind.
CPageActiveTasks::~CPageActiveTasks() {
  if (m_env.link) m_env.link->Detach(this);
}

// Builds the page's controls once. The list's events are wired to the page's own methods, so a
// change of selection leads to ShowSelectedDetail and UpdateCommandState, and the delete key and
// the menu end in the same orders as the frame's commands.
bool CPageActiveTasks::OnInitDialog() {
  m_list = new ActiveTaskListModel(this);
  TaskListPanes panes = MakeTaskListPanes(this, m_list, QStringLiteral("activeTaskList"),
                                          QStringLiteral("activeTaskDetail"), kColumnWidths);
  m_splitter = panes.splitter;
  m_listView = panes.list;
  m_detail = panes.detail;
  WireTaskList(this, panes,
               {[this] { ShowSelectedDetail(); }, [this] { UpdateCommandState(); },
                [this] { return OnDeleteSelected(); }, [this](const QPoint& at) { ShowContextMenu(at); }});
  m_keys = panes.keys;
  // Gives the detail pane its columns before a row is selected.
  ResetDetailPane();

  m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
  m_refresh->setObjectName(QStringLiteral("activeTasksRefresh"));
  m_refresh->setGeometry(493, 349, 80, 24);
  connect(m_refresh, &QPushButton::clicked, this, &CPageActiveTasks::RefreshActiveTasks);

  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_splitter, 0, 100, 0, 100);
  (void)AddControl(m_refresh, 100, 100, 100, 100);
  return true;
}

// Also false while the page has no view. Commands and updates of the shared frame are held back by
// this test, so a page in the background does not touch the toolbar of the one in front.
bool CPageActiveTasks::IsCurrentPage() const { return View() != nullptr && View()->GetActivePage() == this; }

// ---- Page protocol ----

bool CPageActiveTasks::OnSetActive() {
  // Attached before the load starts, so the link already knows the page when the worker publishes
  // its rows.
  if (m_env.link) m_env.link->Attach(this);
  if (Frame()) {
    (void)Frame()->SetActiveTasksToolbar(true);
    Frame()->SetStatusText(ResText(kTextLoadingActiveTasksListWait));
  }
  // With the flag off the list stays empty until a refresh, because OnKillActive cleared it.
  if (m_env.ctx.load_on_activation.load()) Load(false);
  const bool active = CPropertyViewPage::OnSetActive();
  UpdateCommandState();
  return active;
}

// Undoes OnSetActive. Raising both serials first makes jobs still on their way drop their results,
// so they cannot refill the list or the detail pane after these are cleared.
bool CPageActiveTasks::OnKillActive() {
  ++m_loadSerial;  // a load still under way fills nothing
  ++m_detailSerial;
  if (m_env.link) m_env.link->Detach(this);
  if (m_list) m_list->Clear();
  m_env.ctx.active_tasks.update([](auto& table) { table.clear(); });
  ResetDetailPane();
  if (Frame()) {
    Frame()->ResetToolbarButtons(0);
    Frame()->SetStatusText(QString());
  }
  return CPropertyViewPage::OnKillActive();
}

bool CPageActiveTasks::OnCommand(int command) {
  if (!IsCurrentPage()) return false;
  // The incoming id is first mapped to the page's own command. False tells the caller that the
  // command was not handled here, either because another page is in front or because the id is not
  // one of these.
  switch (ActiveTaskPageCommand(command)) {
    case kCmdStopTask: OnStopTask(); return true;
    case kCmdStopAllTasks: OnStopAllTasks(); return true;
    case kCmdRunTaskAgain: OnRunTaskAgain(); return true;
    case kCmdQueryRunningTasks: OnQueryRunningTasks(); return true;
    case kCmdDeleteSelectedTasks: (void)OnDeleteSelected(); return true;
    // The three kinds share one handler, which gets the mapped command and picks the request by
    // it.
    case kCmdDeleteRunningTasks:
    case kCmdDeleteFinishedTasks:
    case kCmdDeleteFailedTasks: OnDeleteAllOfKind(ActiveTaskPageCommand(command)); return true;
    case kCmdTaskProperties: OnProperties(); return true;
    case kCmdRefreshTasks: RefreshActiveTasks(); return true;
    default: return false;
  }
}


// ---- Loading ----

void CPageActiveTasks::RefreshActiveTasks() { Load(true); }

// Works in three stages: the GUI thread notes what to keep, a worker requests the list file,
// parses it and swaps it into the shared table, and a callback on the page fills the list. The
// worker captures the context and a few copies but not the page, so it touches no widget or member
// of it.
void CPageActiveTasks::Load(bool refresh) {
  CFrameServices* frame = Frame();
  // One load at a time: a second call while one is under way is ignored, not queued.
  if (m_loading || frame == nullptr || m_list == nullptr || !m_env.ctx.connected()) return;
  m_loading = true;
  const uint64_t serial = ++m_loadSerial;
  // What a refresh keeps: the selected row's task and the scroll position.
  struct Kept {
    bool selected = false;
    uint32_t task_id = 0, machine_id = 0;
    int scroll = 0;
  } kept;
  // The selection is kept as a pair of ids, since the same row number may belong to another task
  // after the reload.
  const std::vector<int> selected = SelectedRows();
  if (!selected.empty()) {
    kept.selected = true;
    kept.task_id = m_list->Row(selected.front()).task_id;
    kept.machine_id = m_list->Row(selected.front()).machine_id;
  }
  kept.scroll = m_listView->verticalScrollBar()->value();

  CWaitDialogHost* wait = m_env.wait;
  if (wait) wait->ShowWaitDialog(ResText(kTextRequestingActiveTasksList));
  // Shared by the two callbacks: the worker fills it, and the finishing callback reads it
  // afterwards.
  auto rows = std::make_shared<std::vector<ActiveTaskRow>>();
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  TasksPageLink* link = m_env.link;
  const RequestWaits waits = m_waits;
  const bool started = StartLongLoad(
      *frame, ctx.workers(), this,
      [&ctx, &ui, waits, wait, rows, link](LoadProgress& progress) {
        ServerRequests requests(ctx, ui, waits);
        const std::string path = requests.RequestActiveTasksList();
        if (path.empty()) {
          ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextFailedLoadActiveTasksList));
          return false;
        }
        if (wait) wait->ShowWaitDialog(ResText(kTextLoadingActiveTasks));
        proto::ActiveTasksHeader header;
        std::vector<proto::ActiveTaskRecord> table;
        const auto bytes = read_file(path);
        // A file that cannot be read or parsed counts as an empty list. The clear also drops
        // records that a failed parse may have left behind.
        if (!bytes || !ReadActiveTasksFile(*bytes, &header, &table)) table.clear();
        *rows = ActiveTaskRows(table, ClientIdTableOf(ctx));
        const int total = static_cast<int>(rows->size());
        progress.Report(total, total);
        std::vector<TasksPageLink::PublishedRow> published;
        published.reserve(rows->size());
        // Built before the table is moved away and outside the lock, which keeps the locked part
        // short.
        for (const ActiveTaskRow& r : *rows) published.push_back({r.task_id, r.machine_id, r.state});
        // The lock guards the swap alone, never the request.
        ctx.active_tasks.update([&](std::vector<proto::ActiveTaskRecord>& current) {
          current = std::move(table);
          // Done while the table is still locked, so the link's rows and the table change
          // together.
          if (link) link->Publish(published);
        });
        return true;
      },
      [this, serial, wait, rows, refresh, kept](bool ok) {
        if (wait) wait->CloseWaitDialog();
        m_loading = false;
        // Comes after the dialog is closed and m_loading is reset, so an abandoned load still
        // gives both back. Such a load does not emit loadFinished.
        if (serial != m_loadSerial) return;  // the page was left meanwhile
        if (ok) {
          // Notices that came while the rows were on their way are in the table.
          m_env.ctx.active_tasks.read([&rows](const std::vector<proto::ActiveTaskRecord>& table) {
            for (ActiveTaskRow& r : *rows) {
              // Slots count from 1, so slot 1 is table[0]. The ids are compared as well, because
              // the table may have been replaced since the rows were built and the slot may now
              // hold another task.
              const size_t i = static_cast<size_t>(r.slot - 1);
              if (i >= table.size()) break;
              if (table[i].task_id != r.task_id || table[i].machine_id != r.machine_id) continue;
              r.state = table[i].state();
              r.end_time = table[i].end_time;
            }
            return 0;
          });
          m_list->SetRows(std::move(*rows));
        }
        // Also runs after a failed load, with the counts of the rows the list still holds.
        ShowStatus(refresh ? kTextActiveTaskCountsRefreshed : kTextActiveTaskCounts);
        if (ok && refresh) {
          if (kept.selected) {
            // Negative when the task is gone from the new list; then no row is selected again.
            const int row = m_list->FindRow(kept.task_id, kept.machine_id);
            if (row >= 0) {
              const QModelIndex at = m_list->index(row, 0);
              m_listView->selectionModel()->setCurrentIndex(
                  at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
          }
          // Set after the selection, because making a row current can scroll the view to it. Qt
          // limits the value to the new range if the list became shorter.
          m_listView->verticalScrollBar()->setValue(kept.scroll);
          m_listView->setFocus();
          // Has to follow SetRows, since it picks the running tasks from the rows in the list.
          OnQueryRunningTasks();
        }
        UpdateCommandState();
        emit loadFinished(ok);
      });
  // Takes back here what the finishing callback otherwise would: with m_loading left true, each
  // later Load would return at once.
  if (!started) {
    if (wait) wait->CloseWaitDialog();
    m_loading = false;
  }
}

void CPageActiveTasks::ShowStatus(uint32_t text_id) {
  if (Frame() && m_list) Frame()->SetStatusText(Local(ActiveTasksStatusText(text_id, m_list->Counts())));
}

// ---- Selection and command state ----

std::vector<int> CPageActiveTasks::SelectedRows() const { return SelectedListRows(m_listView); }

// `count` covers the whole selection, but `state` is that of the first selected row alone. With
// nothing selected `found` stays false and `state` must not be relied on.
ActiveTaskSelection CPageActiveTasks::Selection() const {
  ActiveTaskSelection s;
  const std::vector<int> rows = SelectedRows();
  s.count = static_cast<int>(rows.size());
  if (!rows.empty() && rows.front() < m_list->RowCount()) {
    s.found = true;
    s.state = m_list->Row(rows.front()).state;
  }
  return s;
}

void CPageActiveTasks::UpdateCommandState() {
  // An empty list has no row whose detail could still be shown.
  if (m_list == nullptr || m_list->RowCount() == 0) ResetDetailPane();
  if (m_list == nullptr) return;
  const int state = ActiveTaskCommandBits(m_list->Counts(), Selection());
  // The page's button, the frame's menu item and its toolbar button of a
  // command follow one rule; every command needs the server.
  if (m_refresh) {
    m_refresh->setEnabled(m_env.ctx.connected() && ActiveTaskCommandEnabled(kCmdRefreshTasks, m_list->Counts(), Selection()));
  }
  // The page's own button is updated above in any case; the toolbar and menu belong to the frame
  // and are left alone unless this page is in front.
  if (Frame() == nullptr || !IsCurrentPage()) return;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kActiveTasks, state);
  Frame()->UpdateMenuForPane(static_cast<int>(ToolbarPane::kActiveTasks));
}

// Losing the connection empties the page much as leaving it does, but the link stays attached.
// UpdateCommandState comes after the clear because it derives the commands from the list's counts.
// The base class gets every hint, this one included.
void CPageActiveTasks::OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) {
  if (hint == kUpdateNotConnected && m_list) {
    // The rows of the last session would read as current, and no order of
    // the page reaches a server: they go, and the commands with them.
    ++m_loadSerial;
    ++m_detailSerial;
    m_list->Clear();
    m_env.ctx.active_tasks.update([](auto& table) { table.clear(); });
    UpdateCommandState();
    if (Frame() && IsCurrentPage()) ShowStatus(kTextActiveTaskCounts);
  }
  CPropertyViewPage::OnUpdate(sender, hint, hint_object);
}

void CPageActiveTasks::ShowSelectedDetail() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    // Without this a detail job still running for the former row would fill the pane although
    // nothing is selected.
    ++m_detailSerial;
    ResetDetailPane();
    return;
  }
  const uint32_t state = m_list->Row(rows.front()).state;
  // Failure is tested first, so it wins should a state count as both failed and finished. A task
  // that is neither, such as one still running, shows its description.
  const DetailKind detail = TaskStateFailed(state)     ? DetailKind::kFailure
                            : TaskStateFinished(state) ? DetailKind::kResult
                                                       : DetailKind::kDescription;
  ShowDetail(rows.front(), detail);
}

void CPageActiveTasks::ShowContextMenu(const QPoint& at) {
  if (!m_env.ctx.connected()) return;
  const ActiveTaskCounts counts = m_list->Counts();
  const ActiveTaskSelection selection = Selection();
  const int chosen = ExecTaskListMenu(
      this, *m_listView, at, ActiveTaskMenu(),
      [&counts, &selection](int command) { return ActiveTaskCommandEnabled(command, counts, selection); },
      [this](int command) {
        if (Frame()) Frame()->SetStatusText(ResText(ActiveTaskCommandHint(command)));
      });
  // The hints shown while moving through the menu have replaced the status text, so the counts are
  // put back before a command runs.
  ShowStatus(kTextActiveTaskCountsAfterDelete);
  // 0 stands for a menu closed without a choice. A chosen command takes the same way as one from
  // the frame, including the test for the current page.
  if (chosen != 0) (void)OnCommand(chosen);
}

// ---- The notices ----

void CPageActiveTasks::TaskRowState(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time) {
  // A new state changes the counts and perhaps the selected row's state, on which the commands
  // depend, so they are worked out again when the list took the change.
  if (m_list == nullptr || !m_list->ApplyState(task_id, machine_id, state, end_time)) return;
  UpdateCommandState();
}

void CPageActiveTasks::TaskRowProgress(uint32_t task_id, uint32_t machine_id, const std::string& text) {
  // Progress text has no bearing on the commands; just its column is fitted to the new text.
  if (m_list == nullptr || !m_list->ApplyProgress(task_id, machine_id, text)) return;
  m_listView->resizeColumnToContents(kTaskColProgress);
}

// ---- The detail pane ----

void CPageActiveTasks::ResetDetailPane() {
  if (m_detail && m_detail->Rows()) ResetDetailColumns(*m_detail->Rows(), 400, 300);
}

// Copies the record while the table is locked, so the caller can use it afterwards without the
// lock. False means that the row has no matching record any more; `out` is then unchanged.
bool CPageActiveTasks::FindRecord(int row, proto::ActiveTaskRecord* out) const {
  if (row < 0 || row >= m_list->RowCount()) return false;
  const ActiveTaskRow& r = m_list->Row(row);
  return m_env.ctx.active_tasks.read([&r, out](const std::vector<proto::ActiveTaskRecord>& table) {
    const size_t i = static_cast<size_t>(r.slot - 1);
    // A slot of 0 becomes a huge index and fails the size test. The ids guard against a table that
    // was replaced after the row was made.
    if (i >= table.size() || table[i].task_id != r.task_id || table[i].machine_id != r.machine_id) return false;
    *out = table[i];
    return true;
  });
}

// Fetches and parses the file in a job, then fills the pane on the GUI side. `detail` is what the
// caller wants; for a failed task the job may come back with the description instead, which
// `description` in the result tells.
void CPageActiveTasks::ShowDetail(int row, DetailKind detail) {
  if (row < 0 || row >= m_list->RowCount()) return;
  const uint64_t serial = ++m_detailSerial;
  const ActiveTaskRow& r = m_list->Row(row);
  // Copied out of the row, since the job may outlast the model's row that `r` refers to.
  const uint32_t task_id = r.task_id, machine_id = r.machine_id;
  proto::ActiveTaskRecord record;
  // Empty when the shared table no longer holds the task.
  const std::string folder = FindRecord(row, &record) ? record.template_name : std::string();
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  const bool started = RunPageJob<std::shared_ptr<DetailFile>>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, waits, detail, task_id, machine_id, folder](std::stop_token stop) {
        auto out = std::make_shared<DetailFile>();
        out->clients = ClientIdTableOf(ctx);
        ServerRequests requests(ctx, ui, waits, stop);
        // A fetch shows the wait dialog only while it runs.
        auto fetching = [&ui](auto&& fetch) {
          ui.show_wait_dialog(LoadResCString(kTextActiveTransferringFileWait));
          const bool ok = fetch();
          ui.close_wait_dialog();
          return ok;
        };
        if (detail != DetailKind::kDescription) {
          LoadedTaskFile loaded = LoadTaskResultFile(
              ctx.server_results_folder() + TaskResultName(task_id, machine_id),
              TaskResultRemoteName(folder, task_id, machine_id), [&](const std::string& remote) {
                return fetching([&] { return requests.RequestTaskResults(remote) == 1; });
              });
          out->result = loaded.result;
          out->file = std::move(loaded.file);
          // A failure result that cannot be shown gives way to the description.
          if (detail == DetailKind::kResult || out->result == kResultShown) return out;
        }
        out->description = true;
        const std::string name = TaskDescriptionName(task_id);
        LoadedTaskFile loaded =
            LoadTaskDescriptionFile(ctx.temp_folder() + name, name, [&](const std::string& remote) {
              return fetching([&] { return requests.RequestTaskTemplate(remote) == 1; });
            });
        out->result = loaded.result;
        out->file = std::move(loaded.file);
        return out;
      },
      [this, serial, detail](std::shared_ptr<DetailFile> shown) {
        // Only the latest request may fill the pane. Selecting one row and then another gives,
        // say, serials 7 and 8; when job 7 ends, the member is already 8 and its result is
        // dropped.
        if (serial != m_detailSerial || m_detail == nullptr || m_detail->Rows() == nullptr) return;
        ListPaneModel& pane = *m_detail->Rows();
        int result = shown->result;
        if (shown->description) {
          ResetDetailColumns(pane, 400, 100);
          if (shown->file) AddTaskDescriptionRows(pane, *shown->file, shown->clients);
          if (result != kResultShown) Tell(kTextTaskFileCannotTransferred, kTextMissingTemplateFile);
        } else {
          ResetDetailColumns(pane, 400, 300);
          if (shown->file) {
            // The outcome of adding the rows replaces that of the load, so detailShown reports
            // what the pane really shows.
            result = AddTaskResultRows(pane, *shown->file, shown->clients,
                                       detail == DetailKind::kFailure ? ResultRowsKind::kFailure : ResultRowsKind::kResult);
          } else {
            Tell(kTextActiveTaskResultsFileCannotTransferred, kTextActiveMissingResponseFile);
          }
        }
        // Runs after the rows are added, with the same base widths as the reset above: 400 and 100
        // for a description, 400 and 300 for a result.
        FitDetailColumns(*m_detail, 400, shown->description ? 100 : 300);
        emit detailShown(result);
      });
  // Clears the pane, so it does not go on showing the detail of the row selected before.
  if (!started) ResetDetailPane();
}

void CPageActiveTasks::Tell(uint32_t text, uint32_t caption) {
  (void)m_env.box(this, ResText(text), ResText(caption), MessageIcon::kError, QMessageBox::Ok);
}

// ---- Orders ----

void CPageActiveTasks::SendPairs(PairOrder order, std::vector<proto::TaskPair> pairs) {
  // Nothing to send means no job, and so no ordersFinished either.
  if (pairs.empty()) return;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  (void)RunPageJob<int>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, order, pairs = std::move(pairs)](std::stop_token stop) {
        ServerRequests requests(ctx, ui, {}, stop);
        int taken = 0;
        for (const proto::TaskPair& p : pairs) {
          // Tested before each pair, so a stop or a lost connection ends the run there and the
          // remaining pairs are not sent. Requests already made are not taken back.
          if (stop.stop_requested() || !ctx.connected()) break;
          // `order` points to a member of ServerRequests, which lets stop and status requests
          // share this loop.
          if ((requests.*order)(p) == 1) ++taken;
        }
        return taken;
      },
      [this](int) { emit ordersFinished(); });
}

void CPageActiveTasks::OnStopTask() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // Acts on the first selected row even when several are selected.
  const ActiveTaskRow& r = m_list->Row(rows.front());
  SendPairs(&ServerRequests::RequestStopTask, {{r.task_id, r.machine_id}});
}

void CPageActiveTasks::OnStopAllTasks() {
  std::vector<proto::TaskPair> pairs;
  for (const ActiveTaskRow& r : m_list->Rows()) {
    // Tasks that are not running are skipped. With none running the list of pairs is empty and
    // SendPairs does nothing.
    if (TaskStateRunning(r.state)) pairs.push_back({r.task_id, r.machine_id});
  }
  SendPairs(&ServerRequests::RequestStopTask, std::move(pairs));
}

// Asks the server about each running task in the list. Besides the command itself, a successful
// refresh ends with this call.
void CPageActiveTasks::OnQueryRunningTasks() {
  std::vector<proto::TaskPair> pairs;
  for (const ActiveTaskRow& r : m_list->Rows()) {
    if (TaskStateRunning(r.state)) pairs.push_back({r.task_id, r.machine_id});
  }
  SendPairs(&ServerRequests::RequestTaskStatus, std::move(pairs));
}

void CPageActiveTasks::OnRunTaskAgain() {
  // The next line takes the first selected row without a test of its own, so this rule has to
  // refuse an empty selection.
  if (!ActiveTaskRunAgainAllowed(Selection())) return;
  // A copy and not a reference, because the job reads the name and description on another thread
  // while the list may change.
  const ActiveTaskRow r = m_list->Row(SelectedRows().front());
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  (void)RunPageJob<int>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, waits, r](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        return requests.RequestRunTaskAgain(r.task_id, r.machine_id, r.name, r.description);
      },
      [this](int) { emit ordersFinished(); });
}

// True means that the delete job was started, not that the server has deleted anything; the
// outcome arrives in the callback. No selection or any answer but Yes gives false.
bool CPageActiveTasks::OnDeleteSelected() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return false;
  if (m_env.box(this, ResText(kTextReallyWantDeleteSelectedTask), ResText(kTextActiveDelete), MessageIcon::kQuestion,
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  // A detail job still under way must not fill the pane again after it is cleared.
  ++m_detailSerial;
  ResetDetailPane();
  std::vector<proto::TaskPair> pairs;
  for (int row : rows) pairs.push_back({m_list->Row(row).task_id, m_list->Row(row).machine_id});
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  const bool started = RunPageJob<int>(
      ctx, m_env.wait, this, ResText(kTextDeletingTasks),
      [&ctx, &ui, waits, pairs = std::move(pairs)](std::stop_token stop) {
        const std::string path = ctx.temp_folder() + "activetasks_del.tmp";
        // The pairs travel to the server as a file. If it cannot be written, 0 takes the same path
        // as a refused request and ends in the error message.
        if (!WriteTasksToDelete(path, pairs)) return 0;
        ServerRequests requests(ctx, ui, waits, stop);
        return requests.RequestActiveTasksDelete(path);
      },
      [this](int done) {
        if (done == 1) {
          // Cleared before the refresh because Load notes the selected row to select it again; the
          // deleted tasks should not be looked for.
          m_listView->clearSelection();
          RefreshActiveTasks();
          m_listView->setFocus();
        } else {
          Tell(kTextCouldNotDeleteSelectedTasks, kTextConsoleCaption);
        }
        emit ordersFinished();
      });
  // The callback reports a failure of the job itself; a job that could not start is reported here.
  if (!started) Tell(kTextCouldNotDeleteSelectedTasks, kTextConsoleCaption);
  return started;
}

void CPageActiveTasks::OnDeleteAllOfKind(int command) {
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  (void)RunPageJob<int>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, waits, command](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        // OnCommand passes just three commands here, so the default stands for the failed tasks.
        switch (command) {
          case kCmdDeleteRunningTasks: return requests.RequestDeleteRunningTasks(kDeleteAndRefresh);
          case kCmdDeleteFinishedTasks: return requests.RequestDeleteFinishedTasks(kDeleteAndRefresh);
          default: return requests.RequestDeleteFailedTasks(kDeleteAndRefresh);
        }
      },
      [this](int done) {
        // The list is reloaded for an answer of 2 alone. Any other answer leaves it as it is, and
        // ordersFinished is emitted either way.
        if (done == 2) RefreshActiveTasks();
        emit ordersFinished();
      });
}

void CPageActiveTasks::OnProperties() {
  const std::vector<int> rows = SelectedRows();
  // Shows the description whatever the state, whereas selecting a finished or failed task asks for
  // its result first.
  if (!rows.empty()) ShowDetail(rows.front(), DetailKind::kDescription);
}

}  // namespace vr::console
