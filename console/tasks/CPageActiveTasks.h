// CPageActiveTasks: the Active Tasks page. The running-task list (one row per
// task and machine the server sent a task to) above the detail pane of the
// selected row, in a splitter, and a Refresh button. The administrator stops
// running tasks, asks for their state, deletes entries from the server's
// table, runs a finished or failed task again on the same client, and reads a
// task's result or description below the list.
//
// The list is fetched and read on a worker while the frame shows progress;
// the console's table (ctx.active_tasks) is swapped in by one update, its lock held
// only for the swap. The server's task notices change rows as they come
// (through the TasksPageLink). Every order to the server and every file the
// detail pane needs runs on a worker; the page acts on commands only while it
// is the current page of its view. The list's navigation keys (and Delete,
// after its question) show the detail of the row they stop at when they are
// let go. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/proto/task_records.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/tasks_page_link.h"
#include "console/shell/ui/CPropertyViewPage.h"
#include "console/tasks/active_task_list.h"
#include "console/tasks/tasks_tab.h"

class QPushButton;
class QSplitter;

namespace vr::console {

class CListPane;
class ListKeys;

class CPageActiveTasks : public CPropertyViewPage, public TaskRowsTarget {
  Q_OBJECT

 public:
  explicit CPageActiveTasks(TasksPagesEnv& env, QWidget* parent = nullptr);
  ~CPageActiveTasks() override;

  // ---- The page's operations ----
  // Loads the list again, keeping the selected row and the scroll position,
  // then asks the server for the state of every running task. A load under
  // way is not started twice.
  void RefreshActiveTasks();
  void OnStopTask();
  void OnStopAllTasks();
  void OnQueryRunningTasks();
  void OnRunTaskAgain();
  // True when the deletion went to a worker (the administrator said Yes).
  bool OnDeleteSelected();
  // 203, 204, 265: the server's question, its order, then a refresh.
  void OnDeleteAllOfKind(int command);
  void OnProperties();
  // The detail pane emptied with its result columns.
  void ResetDetailPane();

  // ---- TaskRowsTarget ----
  void TaskRowState(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time) override;
  void TaskRowProgress(uint32_t task_id, uint32_t machine_id, const std::string& text) override;

  // ---- For tests and the frame ----
  [[nodiscard]] ActiveTaskListModel* List() const { return m_list; }
  [[nodiscard]] CListPane* ListView() const { return m_listView; }
  [[nodiscard]] CListPane* Detail() const { return m_detail; }
  [[nodiscard]] std::vector<int> SelectedRows() const;
  [[nodiscard]] bool Loading() const { return m_loading; }
  [[nodiscard]] ActiveTaskSelection Selection() const;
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
  // An order to the server came back.
  void ordersFinished();
  // The detail pane shows the selected row's file (or its failure).
  void detailShown(int result);

 protected:
  bool OnInitDialog() override;

 private:
  enum class DetailKind { kResult, kFailure, kDescription };
  bool IsCurrentPage() const;
  void Load(bool refresh);
  void UpdateCommandState();
  void ShowStatus(uint32_t text_id);
  void ShowContextMenu(const QPoint& at);
  // The first selected row's result, failure result or description; the
  // pane emptied when no row is selected.
  void ShowSelectedDetail();
  void ShowDetail(int row, DetailKind detail);
  void Tell(uint32_t text, uint32_t caption);
  // Sends `order` with each task pair on a worker, one after the other.
  using PairOrder = int32_t (ServerRequests::*)(const proto::TaskPair&);
  void SendPairs(PairOrder order, std::vector<proto::TaskPair> pairs);
  // The table's record of a row (found by task and machine), copied under the mutex.
  bool FindRecord(int row, proto::ActiveTaskRecord* out) const;

  TasksPagesEnv& m_env;
  ActiveTaskListModel* m_list = nullptr;
  CListPane* m_listView = nullptr;
  CListPane* m_detail = nullptr;
  QSplitter* m_splitter = nullptr;
  QPushButton* m_refresh = nullptr;
  RequestWaits m_waits;
  bool m_loading = false;
  uint64_t m_loadSerial = 0;    // a load's end is dropped when the page was left meanwhile
  uint64_t m_detailSerial = 0;  // a detail's end is dropped when another row was chosen meanwhile
  ListKeys* m_keys = nullptr;  // owned by the list
};

}  // namespace vr::console
