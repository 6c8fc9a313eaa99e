// "Restore Deleted Clients": lists the deleted clients of the console's client
// list with check boxes; restores the checked ones (message 8138) or deletes
// them for good (8121). The sends run on a worker thread while a wait dialog
// shows; every client the server took is logged. The dialog ends Accepted when
// something was sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QDialog>

#include "common/proto/machine_records.h"
#include "console/shell/widgets/restore_clients.h"
#include "console/shell/widgets/widget_messages.h"

class QPushButton;

namespace vr {
class LogFile;
}

namespace vr::console {

class CTreeListCtrl;

class CDlgRestoreDeletedClients : public QDialog {
  Q_OBJECT

 public:
  // `clients`: reads the console's client list (under its lock) when the list
  // is filled. `endpoint`, `server`: the console's endpoint and the server.
  CDlgRestoreDeletedClients(std::function<std::vector<proto::MachineRecord>()> clients, QcommHandle endpoint,
                            uint32_t server, LogFile* log, QWidget* parent = nullptr);

  // The name of a group by its id, for the Group column (empty without it).
  void SetGroupNames(std::function<QString(uint32_t)> groupName);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  CTreeListCtrl* List() const { return m_list; }
  QPushButton* RestoreButton() const { return m_restore; }
  QPushButton* DeleteButton() const { return m_delete; }
  void SetAllChecked(bool checked);

 public slots:
  void Restore();
  void DeleteForGood();

 private:
  void Fill();
  [[nodiscard]] std::vector<proto::MachineRecord> Checked() const;
  // Sends on a worker under the wait dialog; the number the server took.
  int Send(DeletedClientAction action, const std::vector<proto::MachineRecord>& clients);

  std::function<std::vector<proto::MachineRecord>()> m_clients;
  std::function<QString(uint32_t)> m_groupName;
  QcommHandle m_endpoint;
  uint32_t m_server;
  LogFile* m_log;
  MessageBoxFn m_box = DefaultMessageBox();
  std::vector<proto::MachineRecord> m_rows;  // the records behind the list, by item data
  CTreeListCtrl* m_list;
  QPushButton* m_restore;
  QPushButton* m_delete;
  bool m_changed = false;
};

}  // namespace vr::console
