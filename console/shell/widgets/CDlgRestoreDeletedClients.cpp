/*
 * Lists the clients marked as deleted and lets the user restore the checked ones or delete them
 * for good. Fill() builds the rows and m_rows together, Checked() turns the check marks back into
 * records, and Send() passes those to the m_send callback. The dialog is locked from that call
 * until the answer arrives. A restore then closes the dialog, while a deletion reloads the list
 * and leaves it open. m_changed remembers that some send succeeded, and the Close button and
 * Restore() turn it into the dialog's result.
 */
#include "console/shell/widgets/CDlgRestoreDeletedClients.h"

#include <QDialogButtonBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/base/ipv4.h"
#include "console/res/text_ids.h"
#include "console/shell/widgets/CTreeListCtrl.h"
#include "console/shell/widgets/widget_images.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {
// Index into the list from ClientImages(), used for both the normal and the selected state of a
// row.
constexpr int kOfflineClientImage = 1;
}

CDlgRestoreDeletedClients::CDlgRestoreDeletedClients(std::function<std::vector<proto::MachineRecord>()> clients,
                                                     SendJob send, QWidget* parent)
    : QDialog(parent), m_clients(std::move(clients)), m_send(std::move(send)), m_list(new CTreeListCtrl(this)) {
  setWindowTitle(QStringLiteral("Restore Deleted Clients"));
  m_list->SetImageList(ClientImages());
  m_list->SetCheckBoxes(true);
  m_list->setRootIsDecorated(false);
  m_list->SetColumns({ResText(kTextDialogName), ResText(kTextDialogGroup), ResText(kTextDialogIpAddress),
                      ResText(kTextDialogParentServer)},
                     {150, 150, 150, 100});
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QAction* all = menu.addAction(QStringLiteral("&Select All Clients"));
    QAction* none = menu.addAction(QStringLiteral("&Deselect All Clients"));
    // Closing the menu without a choice returns null, which matches neither action.
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
    if (chosen == all) SetAllChecked(true);
    if (chosen == none) SetAllChecked(false);
  });
  auto* buttons = new QDialogButtonBox(this);
  m_restore = buttons->addButton(QStringLiteral("Restore Selected Clients"), QDialogButtonBox::ActionRole);
  m_delete = buttons->addButton(QStringLiteral("Completely Delete Clients"), QDialogButtonBox::ActionRole);
  m_close = buttons->addButton(QDialogButtonBox::Close);
  connect(m_restore, &QPushButton::clicked, this, &CDlgRestoreDeletedClients::Restore);
  connect(m_delete, &QPushButton::clicked, this, &CDlgRestoreDeletedClients::DeleteForGood);
  connect(m_close, &QPushButton::clicked, this, [this] {
    // Closing after an earlier successful deletion still gives Accepted, so the caller can tell
    // that the clients changed.
    if (!m_sending) done(m_changed ? Accepted : Rejected);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
  resize(600, 360);
  // No group names are set yet, so the group column stays blank until SetGroupNames() fills the
  // list again.
  Fill();
}

// Reads the clients afresh and rebuilds everything, so existing check marks are lost. The items
// and m_rows must be cleared together, since each item holds an index into m_rows.
void CDlgRestoreDeletedClients::Fill() {
  m_list->DeleteAllItems();
  m_rows.clear();
  if (!m_clients) return;
  // The callback returns its vector by value, so the records can be moved out of it below.
  for (proto::MachineRecord& r : m_clients()) {
    if (r.deleted == 0) continue;
    QTreeWidgetItem* item =
        m_list->InsertItem(QString::fromStdString(r.name), kOfflineClientImage, kOfflineClientImage);
    m_list->SetItemText(item, 1, m_groupName ? m_groupName(r.group_id) : QString());
    m_list->SetItemText(item, 2, QString::fromStdString(format_ipv4(r.ipv4)));
    m_list->SetItemText(item, 3, QString::fromStdString(format_ipv4(r.parent_server)));
    // The size before the push is the index the record is about to get. If the first of three
    // clients is not deleted, the other two get 0 and 1, not their positions in the source.
    m_list->SetItemData(item, static_cast<uint32_t>(m_rows.size()));
    m_rows.push_back(std::move(r));
  }
}

void CDlgRestoreDeletedClients::SetGroupNames(std::function<QString(uint32_t)> groupName) {
  m_groupName = std::move(groupName);
  Fill();
}

void CDlgRestoreDeletedClients::SetAllChecked(bool checked) {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) m_list->SetCheck(m_list->topLevelItem(i), checked);
}

// Returns copies, so the chosen records stay usable when a later Fill() empties m_rows.
std::vector<proto::MachineRecord> CDlgRestoreDeletedClients::Checked() const {
  std::vector<proto::MachineRecord> out;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const uint32_t row = m_list->GetItemData(item);
    if (m_list->GetCheck(item) && row < m_rows.size()) out.push_back(m_rows[row]);
  }
  return out;
}

void CDlgRestoreDeletedClients::SetSending(bool sending) {
  m_sending = sending;
  // Nothing is chosen again, and the dialog stays, until the sends answered.
  for (QWidget* w : {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_restore),
                     static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_close)}) {
    w->setEnabled(!sending);
  }
}

// One batch runs at a time; a call during another, or without a send callback, does nothing.
// `then` runs when the answer arrives, and not at all if the send did not start.
void CDlgRestoreDeletedClients::Send(DeletedClientAction action, std::vector<proto::MachineRecord> clients,
                                     std::function<void(int)> then) {
  if (m_sending || !m_send) return;
  // Locked before the call, so an answer that arrives while m_send is still running finds the lock
  // to release and is not overridden by it afterwards.
  SetSending(true);
  // The dialog may be destroyed before the answer comes. The pointer is then null and the answer
  // is dropped, which matters because the `then` functions below hold a plain `this`.
  QPointer<CDlgRestoreDeletedClients> self(this);
  const bool started = m_send(action, std::move(clients), this, [self, then = std::move(then)](int sent) {
    if (!self) return;
    self->SetSending(false);
    then(sent);
    emit self->sendsAnswered(sent);
  });
  // No answer is expected in this case, so the controls must be released here.
  if (!started) SetSending(false);
}

// QDialog also calls this when the window's close button is used, so that waits as well.
void CDlgRestoreDeletedClients::reject() {
  if (!m_sending) QDialog::reject();  // Escape waits for the sends' answer too
}

void CDlgRestoreDeletedClients::Restore() {
  const std::vector<proto::MachineRecord> chosen = Checked();
  if (chosen.empty()) {
    ShowDialogMessage(
        m_box, this,
        DialogMessage{kTextNoSelectedClientRestored, kTextNoClientSelected, MessageIcon::kInformation, 0, {}});
    return;
  }
  Send(DeletedClientAction::kRestore, chosen, [this](int sent) {
    if (sent > 0) m_changed = true;
    // Closes whatever the outcome: with `sent` at 0 the result is Rejected, unless an earlier
    // deletion in this dialog had already set m_changed.
    done(m_changed ? Accepted : Rejected);
  });
}

void CDlgRestoreDeletedClients::DeleteForGood() {
  const std::vector<proto::MachineRecord> chosen = Checked();
  if (chosen.empty()) {
    ShowDialogMessage(
        m_box, this,
        DialogMessage{kTextNoSelectedClientDeleted, kTextNoClientSelected, MessageIcon::kInformation, 0, {}});
    return;
  }
  // Deleting for good needs an explicit Yes; closing the question in any other way sends nothing.
  // The empty choice is handled above, so the question is not asked for no clients.
  if (m_box(this, ResText(kTextReallyWantDeleteSelectedClient), ResText(kTextDialogDelete), MessageIcon::kQuestion,
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  Send(DeletedClientAction::kDeleteForGood, chosen, [this](int sent) {
    // When nothing was sent, the list keeps its rows and check marks, and the user can try again.
    if (sent <= 0) return;
    m_changed = true;
    // Reads the list again so that it shows what the client source now reports as deleted.
    Fill();
  });
}

}  // namespace vr::console

