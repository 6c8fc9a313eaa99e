// CPageGroups: the Groups page. The server's client groups as a two-level tree
// (each group with its description, its member clients as child rows); New,
// Properties, Delete and Remove Client tell the server (8081, 8137, 8082, 8136)
// and write one activity-log line per change. The rules behind the rows are in
// groups_tree.h.
//
// Threads: as the Clients page. The sends run on a worker while the wait dialog
// shows; a group's new name and description are sent in a copy, and the group
// list takes them only when the server answered success. Group ids in the
// client list change under "MutexToProtectClients".
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/pages/CClientsPageBase.h"

class QMenu;

namespace vr::console {

class CTreeListWnd;

class CPageGroups : public CClientsPageBase {
  Q_OBJECT

 public:
  static constexpr int kRefreshButton = 1012, kNewButton = 1014, kDeleteButton = 1015,
                       kPropertiesButton = 1016, kRemoveClientButton = 1019;

  explicit CPageGroups(ClientsPagesEnv& env, QWidget* parent = nullptr);

  // -1 when the console is not connected, else 1. With `reload` the group list
  // is fetched on a worker first and the tree is filled when it came.
  int LoadGroupsTree(bool reload);
  void Refresh();
  // `done` gets the new group's id, -1 when the dialog was cancelled, 0 when not
  // connected or the server refused.
  void OnNewGroup(std::function<void(int)> done = {});
  void OnDeleteGroup(bool thenCounts = false);
  // `done` gets -2 (nothing highlighted), -3 (a client row), -4 (no such
  // group), -5 (the server refused), else 0.
  void OnGroupProperties(std::function<void(int)> done = {});
  void OnRemoveClient();
  void ShowGroupCounts();

  // ---- For tests ----
  // The context menu as it would show for the highlighted row (the caller owns it).
  QMenu* MakeContextMenu(bool onItem);

  bool OnSetActive() override;
  bool OnKillActive() override;
  // kUpdateNotConnected: the rows go and the status bar says why.
  void OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) override;
  bool OnCommand(int command) override;

 protected:
  bool OnInitDialog() override;

 private:
  void Fill();
  // The highlighted row's state: 0 nothing, 1 a client, 2 a group.
  [[nodiscard]] int HighlightState() const;
  [[nodiscard]] const proto::GroupRecord* GroupOf(const QModelIndex& row) const;
  void UpdateToolbarState();
  void OnKey(int key, Qt::KeyboardModifiers modifiers);
  void OnDoubleClick(QPoint pos);
  void OnContextMenu(QPoint globalPos);

  std::vector<proto::GroupRecord> m_groups;    // the group list at the last fill
  std::vector<proto::MachineRecord> m_clients;  // the client list at the last fill (member rows' values)
  bool m_shown = false;  // the page is the one shown: its counts go to the status bar
};

}  // namespace vr::console
