// CPageAVStats: the Antivirus Status page, the Clients tab's third page. One
// row per shown client with the state of its antivirus product as the server
// last heard it (the rules are in av_status.h): the statistics are fetched
// (25002, its answer 25003, the packed file) and joined with the client list
// each time the page becomes active and on Refresh, which fetches the client
// list first. Rows sort by any column; Search (Ctrl+F) selects rows; the list,
// or the selected rows, export as HTML.
//
// Selecting the row of a machine of type 1 shows its own status report in a
// detail view below the list (one request at a time, AvsDetailJob; a request
// for a row no longer selected is cancelled and its answer dropped). A failed
// request shows the error page there; an older report comes after a box
// saying so.
//
// Threads: everything here runs on the GUI thread; every network wait runs on
// a worker (the list behind the wait dialog, page_jobs.h; the report on the
// detail job's thread) and its result comes back by a queued call.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/pages/CClientsPageBase.h"
#include "console/avstatus/av_status.h"
#include "console/avstatus/avs_detail_job.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/widgets/CSearchClients.h"

class QProgressBar;

namespace vr::console {

class CDHtmlDialogEx;

class CPageAVStats : public CClientsPageBase {
  Q_OBJECT

 public:
  // Commands of the page (its menu, context menu and toolbar button).
  static constexpr int kCmdSearch = 33044, kCmdExportList = 33021, kCmdExportSelected = 33050,
                       kCmdRefresh = 33022, kCmdRefreshButton = 819;

  explicit CPageAVStats(ClientsPagesEnv& env, QWidget* parent = nullptr);
  ~CPageAVStats() override;

  // ---- The page's operations ----
  // Rebuilds the list from a new request (with `refresh_clients`, the client
  // list is fetched first); the rows come on the GUI thread later.
  void LoadAVStats(bool refresh_clients = false);
  void OnRefresh() { LoadAVStats(true); }
  void OnSearch();
  // The export of every row, or of the selected rows, to a file the user
  // names (the save dialog; `path` given: no dialog).
  void OnExport(bool selected_only, const std::string& path = {});
  void ShowStatusCounts();
  // The report of the selected row's machine when it is of type 1; else the
  // detail view goes.
  void ShowSelectedDetails();

  // ---- For tests ----
  // The waits of the report requests.
  void SetRequestWaits(const RequestWaits& waits) { m_job->SetWaits(waits); }
  [[nodiscard]] const AvStatusCounts& Counts() const { return m_counts; }
  [[nodiscard]] CDHtmlDialogEx* DetailView() const { return m_detail; }
  [[nodiscard]] bool DetailShown() const;
  [[nodiscard]] bool DetailBusy() const;
  // The machine whose report the detail view shows or waits for (0: none).
  [[nodiscard]] uint32_t DetailMachine() const { return m_detailMachine; }
  [[nodiscard]] QString StatusText() const { return QString::fromStdString(AvStatusCountsText(m_counts)); }

  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnCommand(int command) override;

 signals:
  // The detail view shows a report or an error page (tests wait on it).
  void detailShown();

 protected:
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Loaded;
  void Fill(const Loaded& loaded);
  void LayoutPanes();
  void ShowContextMenu(QPoint global);
  void OnKey(int key, Qt::KeyboardModifiers modifiers);
  void OnReport(uint32_t machine_id, int result, const std::string& path);
  void HideDetail();
  [[nodiscard]] const proto::MachineRecord* ClientOf(uint32_t machine_id) const;

  std::vector<proto::MachineRecord> m_clients;  // the client list of the last load
  AvStatusCounts m_counts;
  SearchSession m_search;
  CDHtmlDialogEx* m_detail = nullptr;
  QProgressBar* m_busyBar = nullptr;
  bool m_columnsFitted = false;
  int m_detailTop = -1;  // the view's top edge the user chose (-1: not yet)
  uint32_t m_detailMachine = 0;
  std::unique_ptr<AvsDetailJob> m_job;
};

}  // namespace vr::console
