// CPageClients: the Clients page, the console's first page. One checkable row
// per client that the server knows (deleted clients are not shown); the checked
// rows are the clients that its commands apply to: delete, add to a group, the
// selection commands and the alert filter. The rules behind the rows are in
// client_rows.h.
//
// Threads: everything here runs on the GUI thread. Every network wait (the
// client and group lists, the antivirus statistics, the delete and group
// sends) runs on a worker while the wait dialog shows (page_jobs.h); the page
// takes no second command while one runs. The client list is read and changed
// only under "MutexToProtectClients", never held across a network wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <QMenu>
#include <QPoint>
#include <QPointer>

#include "common/proto/machine_records.h"
#include "console/clients/client_commands.h"
#include "console/shell/pages/client_rows.h"
#include "console/clients/client_rows_feed.h"
#include "console/shell/pages/page_jobs.h"
#include "console/clients/template_menu.h"
#include "console/shell/pages/CClientsPageBase.h"
#include "console/shell/widgets/CSearchClients.h"

namespace vr::console {

class CTreeListWnd;
class CPageGroups;

class CPageClients : public CClientsPageBase {
  Q_OBJECT

 public:
  // Command ids of the page (both menus' ids reach the same handlers).
  static constexpr int kRefreshButton = 1012, kDeleteButton = 1015, kAddToGroupButton = 1064,
                       kCheckAllButton = 1065, kUncheckAllButton = 1066, kPropertiesButton = 1014,
                       kNewButton = 2018;

  explicit CPageClients(ClientsPagesEnv& env, QWidget* parent = nullptr);
  ~CPageClients() override;

  // The Groups page that runs "New Group" for the add-to-group dialog (found in
  // the view when not set).
  void SetGroupsPage(CPageGroups* groups) { m_groups = groups; }

  // ---- The page's operations ----
  // Refills the tree; with `reload` the client and group lists are fetched
  // first. The antivirus statistics are asked for either way. 0 when the
  // client-list mutex could not be taken, else 1 (the refill ends on the GUI
  // thread later; `done` then runs with that result).
  int LoadClientsTree(bool reload, std::function<void(int)> done = {});
  void OnRefresh();
  void OnDeleteClients();
  void OnAddToGroup();
  void CheckAll();
  void UncheckAll();
  void SelectOnline();
  void SelectOffline();
  void SelectUnsupported();
  void OnShowAlertsOfChecked();
  void OnSearchClients();
  void ShowClientCounts();
  [[nodiscard]] int CountCheckedClients() const;
  [[nodiscard]] int CountCheckedUnsupportedClients() const;

  // ---- Commands on the checked clients (clients_page_commands.cpp) ----
  void OnClientProperties();
  void OnPing();
  void OnManageServices();
  void OnInstallProducts();
  void OnRestoreDeleted();
  void OnImportTemplates();
  // The right-click menu at a point of the screen (nothing while the restore
  // dialog is open).
  void ShowClientsContextMenu(QPoint global);
  // A double click at a point of the tree's viewport: a refill when nothing
  // is checked, the template menu when every checked client is supported.
  void OnTreeDoubleClick(QPoint pos);
  // How the template menu was asked for.
  enum class MenuUse { kContext, kDoubleClick, kCommand };
  // The catalogue fetched on a worker (the wait cursor shows; the wait dialog
  // 63141 for a double click), then the menu opens at the point.
  void TrackTaskTemplatesMenu(QPoint global, MenuUse use);
  // A task from the template (its file name) for the checked clients that
  // have a machine id, through the new-task wizard.
  void StartTaskFromTemplate(const std::string& template_file);
  // What the menu rules look at now.
  [[nodiscard]] ClientsSelection Selection() const;
  // The menu open now (null when none), and the template menu last loaded.
  [[nodiscard]] QMenu* OpenMenu() const { return m_menu; }
  [[nodiscard]] const TemplateMenu& LastTemplateMenu() const { return m_templateMenu; }
  [[nodiscard]] bool RestoreDialogOpen() const { return m_restoreOpen; }

  // ---- What the dispatcher's notices change (through the console's ConsoleUi) ----
  // The rows' feed, attached to the environment's link while the page exists.
  [[nodiscard]] ClientRowsFeed* Feed() const { return m_feed.get(); }

  // ---- For tests and the main frame ----
  // The record shown by a top-level row.
  [[nodiscard]] const proto::MachineRecord* RecordOf(const QModelIndex& row) const;
  const std::vector<ClientAvStatsEntry>& AvTable() const { return m_avTable; }

  bool OnSetActive() override;
  bool OnKillActive() override;
  // kUpdateNotConnected: the rows go and the status bar says why.
  void OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) override;
  bool OnCommand(int command) override;

 protected:
  bool OnInitDialog() override;

 private:
  struct ListSnapshot;
  void Fill(const ListSnapshot& lists);
  void UpdateToolbarState();
  void EnableServerButtons(bool on);
  // The checked rows: each row's value and the record it shows.
  [[nodiscard]] std::vector<std::pair<quint64, proto::MachineRecord>> CheckedRows() const;
  // The group sends for the checked rows; `handover` gives the texts of the
  // New Group road.
  void AddCheckedToGroup(uint32_t group_id, bool handover);
  void OnKey(int key, Qt::KeyboardModifiers modifiers);
  CPageGroups* GroupsPage() const;
  // The checked clients' records in tree order.
  [[nodiscard]] std::vector<proto::MachineRecord> CheckedRecords() const;
  // A copy of the console's client list.
  [[nodiscard]] std::vector<proto::MachineRecord> ClientList() const;
  int RunDialog(QDialog& dialog);
  // Builds and opens the menu of `use` from m_templateMenu.
  void ShowMenu(QPoint global, MenuUse use);
  void RunMenuCommand(int command);

  CPageGroups* m_groups = nullptr;
  // The figures of the console's client list and the part of the selection
  // made from the checked rows: made again only when the list, the rows or
  // their checks changed, not on each pass over the command states.
  mutable ClientFiguresCache m_figures;
  mutable std::optional<ClientsSelection> m_checkedSelection;
  std::vector<proto::MachineRecord> m_rows;  // the records of the rows (row value = position)
  std::vector<proto::GroupRecord> m_groupList;  // the group list at the last refill
  std::vector<ClientAvStatsEntry> m_avTable;
  bool m_suppressReload = false;
  SearchSession m_search;
  std::unique_ptr<ClientRowsFeed> m_feed;
  TemplateMenu m_templateMenu;  // the slots of the menu shown last
  QPointer<QMenu> m_menu;
  bool m_restoreOpen = false;
};

}  // namespace vr::console
