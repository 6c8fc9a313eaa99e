// CPageSchedTasks: the Scheduled Tasks page. The tasks the server's scheduler
// holds (name, description, next run, repetition) above the detail pane of
// the selected task's settings, in a splitter, and the buttons Refresh,
// Properties, Delete Task and New Task. From here the administrator starts a
// new scheduled task (through the Task Templates page and the new-task
// wizard), runs scheduled tasks at once, deletes and renames them and edits
// their schedule.
//
// The list (scheduler.dat) is fetched and read into the console's table
// (ctx.sched_tasks) on a worker while the wait dialog shows; the rows are made
// from the table on the GUI thread, so that a notice that came meanwhile is
// never undone. Every order goes out on a worker with a copy of the task's
// record; the table itself changes only by a reload (and by the server's
// notices, through the TasksPageLink). The detail pane shows the task's
// description ("%08x.tsk"), kept in the temp folder and fetched on a worker
// when missing. The page acts on commands only while it is the current page
// of its view. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QPointer>

#include "common/proto/task_records.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/tasks_page_link.h"
#include "console/shell/ui/CPropertyViewPage.h"
#include "console/shell/widgets/RenameTaskDlg.h"
#include "console/shell/widgets/TaskPropertiesDlg.h"
#include "console/tasks/sched_task_list.h"
#include "console/tasks/tasks_tab.h"

class QPushButton;
class QSplitter;

namespace vr::console {

class CListPane;
class ListKeys;

// The page's buttons.
inline constexpr int kSchedButtonRefresh = 1087, kSchedButtonProperties = 1088, kSchedButtonDelete = 1089,
                     kSchedButtonNewTask = 1090;

class CPageSchedTasks : public CPropertyViewPage, public SchedRowsTarget {
  Q_OBJECT

 public:
  explicit CPageSchedTasks(TasksPagesEnv& env, QWidget* parent = nullptr);
  ~CPageSchedTasks() override;

  // ---- The page's operations ----
  // Empties the list and loads it again; a load under way is not started twice.
  void RefreshSchedTasks();
  // 213: the new-task wizard is to start on a schedule; the Task Templates page is shown.
  void OnNewSchedTask();
  // 1090: the Task Templates page is shown (the wizard starts as usual).
  void OnNewTask();
  // Every selected task runs now (9060).
  void OnRunTasks();
  // The selected tasks are deleted (9020), after a question when `ask`; true
  // when the order went out (the list is then loaded anew).
  bool OnDeleteTasks(bool ask);
  // The first selected task gets a new name (RenameTaskDlg, 9030).
  void OnRenameTask();
  // The first selected task's schedule is edited (TaskPropertiesDlg, 9050).
  void OnProperties();
  // The detail pane emptied with its columns.
  void ResetDetailPane();

  // ---- SchedRowsTarget ----
  void SchedTaskRemoved(uint32_t task_id) override;
  void SchedTaskMoved(uint32_t old_task_id, const proto::SchedEventRecord& event) override;

  // ---- For tests and the frame ----
  [[nodiscard]] SchedTaskListModel* List() const { return m_list; }
  [[nodiscard]] CListPane* ListView() const { return m_listView; }
  [[nodiscard]] CListPane* Detail() const { return m_detail; }
  [[nodiscard]] QPushButton* Button(int id) const;
  [[nodiscard]] std::vector<int> SelectedRows() const;
  [[nodiscard]] bool Loading() const { return m_loading; }
  // The dialogs while they are open (null otherwise).
  [[nodiscard]] RenameTaskDlg* RenameDialog() const { return m_renameDialog; }
  [[nodiscard]] TaskPropertiesDlg* PropertiesDialog() const { return m_propertiesDialog; }
  // The waits of the page's requests (tests shorten them).
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }

  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnCommand(int command) override;
  // kUpdateNotConnected: the rows go and the commands are greyed.
  void OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) override;

 signals:
  // A load of the list ended (ok: the list came).
  void loadFinished(bool ok);
  // An order to the server came back (and its reload, if any, started).
  void ordersFinished();
  // The detail pane shows the selected task's settings (0) or its failure row.
  void detailShown(int result);

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsCurrentPage() const;
  void Load();
  void UpdateCommandState();
  void ShowContextMenu(const QPoint& at);
  // The detail of the first selected row (the pane emptied without one).
  void ShowSelectedDetail();
  void ShowDetail(uint32_t task_id);
  // The task ids of the selected rows, in list order.
  std::vector<uint32_t> SelectedTaskIds() const;
  // A copy of the table's record of that task; false when it is not there.
  bool FindRecord(uint32_t task_id, proto::SchedEventRecord* out) const;
  // Runs an order on a worker; `done` gets its result on the GUI thread.
  // False when no worker could start.
  bool RunOrder(std::function<int(ServerRequests&)> order, std::function<void(int)> done);

  TasksPagesEnv& m_env;
  SchedTaskListModel* m_list = nullptr;
  CListPane* m_listView = nullptr;
  CListPane* m_detail = nullptr;
  QSplitter* m_splitter = nullptr;
  QPushButton* m_refresh = nullptr;
  QPushButton* m_properties = nullptr;
  QPushButton* m_delete = nullptr;
  QPushButton* m_newTask = nullptr;
  ListKeys* m_keys = nullptr;  // owned by the list
  QPointer<RenameTaskDlg> m_renameDialog;
  QPointer<TaskPropertiesDlg> m_propertiesDialog;
  // The record the properties dialog edits: a copy, never the console's table.
  std::vector<proto::SchedEventRecord> m_propertiesRecord;
  uint32_t m_propertiesTask = 0;  // its task's id now (a notice may move it)
  RequestWaits m_waits;
  bool m_loading = false;
  uint64_t m_loadSerial = 0;    // a load's end is dropped when the page was left meanwhile
  uint64_t m_detailSerial = 0;  // a detail's end is dropped when another row was chosen meanwhile
  uint32_t m_detailTask = 0;    // the task the detail pane shows (0: none)
};

}  // namespace vr::console
