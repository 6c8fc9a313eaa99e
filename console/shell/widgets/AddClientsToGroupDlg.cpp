/*
 * Lists the groups in a modal-style dialog and ends in one of three ways: accepted with the chosen
 * group's id, rejected, or kNewGroup. The id travels with its row as item data, and accept()
 * copies it to m_groupId before the dialog closes. The OK button and a double click both go
 * through accept(), so GroupId() has a choice to return after either.
 */
#include "console/shell/widgets/AddClientsToGroupDlg.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vr::console {

AddClientsToGroupDlg::AddClientsToGroupDlg(const std::vector<proto::GroupRecord>& groups, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("Add clients to group"));
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  for (const proto::GroupRecord& g : groups) {
    auto* item = new QListWidgetItem(QStringLiteral("%1  - [%2]")
                                         .arg(QString::fromStdString(g.name), QString::fromStdString(g.description)),
                                     m_list);
    // The id is read back from the item, so the choice depends neither on the row number nor on
    // group names being unique.
    item->setData(Qt::UserRole, g.group_id);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_newGroup = buttons->addButton(QStringLiteral("New Group"), QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &AddClientsToGroupDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AddClientsToGroupDlg::reject);
  // This goes past accept(), so m_groupId keeps its initial 0.
  connect(m_newGroup, &QPushButton::clicked, this, [this] { done(kNewGroup); });
  connect(m_list, &QListWidget::itemDoubleClicked, this, &AddClientsToGroupDlg::accept);
  if (m_list->count() > 0) m_list->setCurrentRow(0);
  // With no groups there is nothing to choose, so OK starts disabled.
  m_ok->setEnabled(m_list->count() > 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
}

void AddClientsToGroupDlg::accept() {
  QListWidgetItem* item = m_list->currentItem();
  // Without a current row the dialog stays open and m_groupId is unchanged.
  if (!item) return;
  m_groupId = item->data(Qt::UserRole).toUInt();
  QDialog::accept();
}

}  // namespace vr::console
