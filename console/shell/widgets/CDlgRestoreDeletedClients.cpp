#include "console/shell/widgets/CDlgRestoreDeletedClients.h"

#include <thread>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/base/ipv4.h"
#include "common/port/log_file.h"
#include "console/shell/widgets/CTreeListCtrl.h"
#include "console/shell/widgets/widget_images.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {
constexpr int kOfflineClientImage = 1;
}

CDlgRestoreDeletedClients::CDlgRestoreDeletedClients(std::function<std::vector<proto::MachineRecord>()> clients,
                                                     QcommHandle endpoint, uint32_t server, LogFile* log,
                                                     QWidget* parent)
    : QDialog(parent), m_clients(std::move(clients)), m_endpoint(endpoint), m_server(server), m_log(log),
      m_list(new CTreeListCtrl(this)) {
  setWindowTitle(QStringLiteral("Restore Deleted Clients"));
  m_list->SetImageList(ClientImages());
  m_list->SetCheckBoxes(true);
  m_list->setRootIsDecorated(false);
  m_list->SetColumns({ResText(232), ResText(237), ResText(238), ResText(239)}, {150, 150, 150, 100});
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QAction* all = menu.addAction(QStringLiteral("&Select All Clients"));
    QAction* none = menu.addAction(QStringLiteral("&Deselect All Clients"));
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
    if (chosen == all) SetAllChecked(true);
    if (chosen == none) SetAllChecked(false);
  });
  auto* buttons = new QDialogButtonBox(this);
  m_restore = buttons->addButton(QStringLiteral("Restore Selected Clients"), QDialogButtonBox::ActionRole);
  m_delete = buttons->addButton(QStringLiteral("Completely Delete Clients"), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  connect(m_restore, &QPushButton::clicked, this, &CDlgRestoreDeletedClients::Restore);
  connect(m_delete, &QPushButton::clicked, this, &CDlgRestoreDeletedClients::DeleteForGood);
  connect(close, &QPushButton::clicked, this, [this] { done(m_changed ? Accepted : Rejected); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
  resize(600, 360);
  Fill();
}

void CDlgRestoreDeletedClients::Fill() {
  m_list->DeleteAllItems();
  m_rows.clear();
  if (!m_clients) return;
  for (proto::MachineRecord& r : m_clients()) {
    if (r.deleted == 0) continue;
    QTreeWidgetItem* item =
        m_list->InsertItem(QString::fromStdString(r.name), kOfflineClientImage, kOfflineClientImage);
    m_list->SetItemText(item, 1, m_groupName ? m_groupName(r.group_id) : QString());
    m_list->SetItemText(item, 2, QString::fromStdString(format_ipv4(r.ipv4)));
    m_list->SetItemText(item, 3, QString::fromStdString(format_ipv4(r.parent_server)));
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

std::vector<proto::MachineRecord> CDlgRestoreDeletedClients::Checked() const {
  std::vector<proto::MachineRecord> out;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const uint32_t row = m_list->GetItemData(item);
    if (m_list->GetCheck(item) && row < m_rows.size()) out.push_back(m_rows[row]);
  }
  return out;
}

int CDlgRestoreDeletedClients::Send(DeletedClientAction action, const std::vector<proto::MachineRecord>& clients) {
  QProgressDialog wait(QStringLiteral("Please wait..."), QString(), 0, 0, this);
  wait.setWindowTitle(windowTitle());
  wait.setWindowModality(Qt::WindowModal);
  wait.setMinimumDuration(0);
  wait.show();
  QEventLoop loop;
  int sent = 0;
  LogFile fallback(std::string(), false);
  LogFile& log = m_log ? *m_log : fallback;
  std::thread worker([&] {
    sent = SendDeletedClients(m_endpoint, m_server, action, clients, log);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return sent;
}

void CDlgRestoreDeletedClients::Restore() {
  const std::vector<proto::MachineRecord> chosen = Checked();
  if (chosen.empty()) {
    ShowDialogMessage(m_box, this, DialogMessage{316, 317, MessageIcon::kInformation, 0, {}});
    return;
  }
  if (Send(DeletedClientAction::kRestore, chosen) > 0) m_changed = true;
  done(m_changed ? Accepted : Rejected);
}

void CDlgRestoreDeletedClients::DeleteForGood() {
  const std::vector<proto::MachineRecord> chosen = Checked();
  if (chosen.empty()) {
    ShowDialogMessage(m_box, this, DialogMessage{820, 317, MessageIcon::kInformation, 0, {}});
    return;
  }
  if (m_box(this, ResText(319), ResText(320), MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return;
  if (Send(DeletedClientAction::kDeleteForGood, chosen) > 0) {
    m_changed = true;
    Fill();
  }
}

}  // namespace vr::console

