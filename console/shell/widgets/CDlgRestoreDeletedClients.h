// "Restore Deleted Clients": lists the deleted clients of the console's client
// list with check boxes; restores the checked ones (message 8138) or deletes
// them for good (8121). The sends run through the job the owner gives (a worker
// under the console's wait dialog); the dialog takes no input meanwhile and
// goes on when the job hands back how many clients the server took. The dialog
// ends Accepted when something was sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QDialog>

#include "common/proto/machine_records.h"
#include "console/shell/widgets/restore_clients.h"
#include "console/shell/widgets/widget_messages.h"

class QPushButton;

namespace vr::console {

class CTreeListCtrl;

class CDlgRestoreDeletedClients : public QDialog {
  Q_OBJECT

 public:
  // Sends the records off the GUI thread (SendDeletedClients) and then calls
  // `done` on the GUI thread with how many the server took, unless the dialog
  // is gone. False when the sends could not start (`done` is not called).
  using SendJob = std::function<bool(DeletedClientAction action, std::vector<proto::MachineRecord> clients,
                                     QObject* owner, std::function<void(int sent)> done)>;

  // `clients`: reads the console's client list (under its lock) when the list
  // is filled. `send`: runs the sends of Restore and DeleteForGood.
  CDlgRestoreDeletedClients(std::function<std::vector<proto::MachineRecord>()> clients, SendJob send,
                            QWidget* parent = nullptr);

  // The name of a group by its id, for the Group column (empty without it).
  void SetGroupNames(std::function<QString(uint32_t)> groupName);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  CTreeListCtrl* List() const { return m_list; }
  QPushButton* RestoreButton() const { return m_restore; }
  QPushButton* DeleteButton() const { return m_delete; }
  void SetAllChecked(bool checked);
  // True while sends started by Restore or DeleteForGood have not answered.
  [[nodiscard]] bool Sending() const { return m_sending; }

 signals:
  // The sends of Restore or DeleteForGood have answered and the dialog went on.
  void sendsAnswered(int sent);

 public slots:
  void Restore();
  void DeleteForGood();
  void reject() override;

 private:
  void Fill();
  [[nodiscard]] std::vector<proto::MachineRecord> Checked() const;
  // Starts the sends; `then` runs with the number the server took.
  void Send(DeletedClientAction action, std::vector<proto::MachineRecord> clients, std::function<void(int)> then);
  void SetSending(bool sending);

  std::function<std::vector<proto::MachineRecord>()> m_clients;
  std::function<QString(uint32_t)> m_groupName;
  SendJob m_send;
  MessageBoxFn m_box = DefaultMessageBox();
  std::vector<proto::MachineRecord> m_rows;  // the records behind the list, by item data
  CTreeListCtrl* m_list;
  QPushButton* m_restore;
  QPushButton* m_delete;
  QPushButton* m_close;
  bool m_changed = false;
  bool m_sending = false;
};

}  // namespace vr::console
