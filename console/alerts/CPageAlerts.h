// CPageAlerts: the Alerts page. The alert list (the alerts the server keeps,
// newest data fetched each time the page is shown) above the detail pane of
// the current alert, in a splitter. The administrator marks alerts read or
// unread, deletes them, restricts the list to the clients checked on the
// Clients page and exports it as an HTML page.
//
// The list is loaded on a worker while the frame shows progress; the model is
// filled on the GUI thread. A row current for 1000 ms has its alert file shown
// below (from the temp folder, else fetched); an unread row current for
// 2000 ms is marked read on the server. Every order to the server runs on a
// worker, and a row changes only when the server answered 1; answers for a
// row that is no longer current are dropped.
//
// The page acts on commands only while it is the current page of its view.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/alerts/alert_details.h"
#include "console/alerts/alert_focus_watch.h"
#include "console/alerts/alert_list_model.h"
#include "console/alerts/alert_orders.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyViewPage.h"

class QSplitter;
class QTimer;

namespace vr::console {

class CListPane;

class CPageAlerts : public CPropertyViewPage {
  Q_OBJECT

 public:
  explicit CPageAlerts(ClientsPagesEnv& env, QWidget* parent = nullptr);
  ~CPageAlerts() override;

  // ---- The page's operations ----
  // Loads the list from the server (the client filter of the context goes
  // with the request). A load under way is not started twice.
  void RefreshAlerts();
  void OnMarkAsRead();
  void OnMarkAsUnread();
  void OnDeleteSelected();
  void OnDeleteRead();
  void OnDeleteAll();
  void OnShowAllClients();
  // 33047 / 33042: the list (every row, or the selected ones) exported to a
  // path the user chooses; a path not ending in ".html", ".HTML", ".htm" or
  // ".HTM" writes nothing. The outcome in a box (931 / 932).
  void OnExportAlerts(bool selected_only);
  // Writes the rows (all, or the selected ones, in list order) as HTML to
  // `path`; the missing alert files are fetched on a worker first. `done`
  // gets whether the page was written, on the GUI thread. False when nothing
  // could be started (`done` is not called then).
  bool ExportTo(const std::string& path, bool selected_only, std::function<void(bool)> done);
  // The detail pane emptied (no rows).
  void ResetAlertDetailPane();

  // ---- For tests and the frame ----
  [[nodiscard]] AlertListModel* List() const { return m_list; }
  [[nodiscard]] CListPane* ListView() const { return m_listView; }
  [[nodiscard]] CListPane* Detail() const { return m_detail; }
  [[nodiscard]] AlertFocusWatch& Watch() { return m_watch; }
  [[nodiscard]] std::vector<int> SelectedRows() const;
  [[nodiscard]] bool Loading() const { return m_loading; }
  // The waits of the page's requests (tests shorten them).
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }
  // The save dialog of the export (tests answer it); an empty path: cancelled.
  void SetExportPathChooser(std::function<QString(QWidget*)> choose) { m_choosePath = std::move(choose); }
  // The clock of the focus timers (milliseconds); tests give their own.
  void SetClock(std::function<int64_t()> now) { m_now = std::move(now); }
  // What the focus timer does when it fires: the detail and the read mark
  // that are due at the clock's time.
  void TickFocus();

  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnCommand(int command) override;

 signals:
  // A load of the list ended (ok: the list came).
  void loadFinished(bool ok);
  // An order to the server came back and the rows show its outcome.
  void ordersFinished();
  // The detail pane shows an alert (or its failure text).
  void detailShown();
  // An export ended (written or not).
  void exportFinished(bool written);

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsCurrentPage() const;
  void ShowStatus();
  void UpdateToolbarState();
  // The state the page's commands follow (AlertCommandState).
  int CommandState() const;
  void OnCurrentRowChanged(const QModelIndex& current);
  void ScheduleFocusTimer();
  void ShowContextMenu(const QPoint& at);
  // Sends `order` for each alert path on a worker (AlertOrders); `done` runs
  // on the GUI thread with the paths the server took.
  void SendOrders(AlertOrder order, std::vector<std::string> paths,
                  std::function<void(const std::vector<std::string>& taken)> done);
  // Applies marks the server took and tells about the ones it did not.
  void ApplyMarks(AlertOrder order, size_t asked, const std::vector<std::string>& taken, uint32_t status_text);
  void MarkSelected(bool read);
  bool Ask(uint32_t text);
  void Tell(const QString& text, const QString& caption = {});
  // Detail pane; its files come through AlertDetailLoader.
  void LoadAlertDetails(const std::string& path);
  void ShowAlertFile(const std::string& local, uint64_t generation);
  void ShowDetailRows(const std::vector<DetailRow>& rows);
  void ShowDetailFailure();
  void LoadTaskSummary(const std::string& task, std::vector<DetailRow> rows, uint64_t generation);
  std::vector<std::string> SelectedPaths() const;

  ClientsPagesEnv& m_env;
  AlertListModel* m_list = nullptr;
  CListPane* m_listView = nullptr;
  CListPane* m_detail = nullptr;
  QSplitter* m_splitter = nullptr;
  QTimer* m_focusTimer = nullptr;
  AlertFocusWatch m_watch;
  std::function<int64_t()> m_now;
  RequestWaits m_waits;
  std::function<QString(QWidget*)> m_choosePath;
  bool m_loading = false;
  uint64_t m_loadSerial = 0;  // a load's end is dropped when the page was left meanwhile
  bool m_filtered = false;  // the list shown was asked for with a client filter
};

}  // namespace vr::console
