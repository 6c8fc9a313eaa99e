// "Add clients to group": picks one group of the console's group list. Ends with
// QDialog::Accepted and the chosen group id, or with kNewGroup when the user
// asked for a new group (the caller then runs its new-group dialog).
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

#include "common/proto/machine_records.h"

class QListWidget;
class QPushButton;

namespace vr::console {

class AddClientsToGroupDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kNewGroup = 1108;

  explicit AddClientsToGroupDlg(const std::vector<proto::GroupRecord>& groups, QWidget* parent = nullptr);

  [[nodiscard]] uint32_t GroupId() const { return m_groupId; }
  QListWidget* GroupList() const { return m_list; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* NewGroupButton() const { return m_newGroup; }

 public slots:
  void accept() override;

 private:
  QListWidget* m_list;
  QPushButton* m_ok;
  QPushButton* m_newGroup;
  uint32_t m_groupId = 0;
};

}  // namespace vr::console
