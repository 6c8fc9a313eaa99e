// The found-updates dialog (see CDlgUpdateList.h).
#include "console/settings/CDlgUpdateList.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/ini/ini_tree.h"

namespace vr::console {

namespace {
// Lists the updates found in a file and lets the user pick which to take within a time limit. Each
// row stores its product's index under this role, because rows stand in the reverse of file order.
// OK copies the row selection into the products' chosen flags, which Chosen then reads.
constexpr int kProductRole = Qt::UserRole + 1;
}

CDlgUpdateList::CDlgUpdateList(const std::string& list_path, int limit_ms, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Found Updates"));
  // If the file cannot be loaded, the dialog still opens, with an empty list.
  if (const auto ini = IniTreeDb::Load(list_path)) m_products = LoadUpdateList(*ini);

  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("list1281"));
  m_list->setRootIsDecorated(false);
  m_list->setHeaderLabels({QStringLiteral("Product Update"), QStringLiteral("Update Size")});
  m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  m_list->setColumnWidth(0, 230);
  m_list->setColumnWidth(1, 71);
  // A click toggles its row and leaves the others as they are.
  m_list->setSelectionMode(QAbstractItemView::MultiSelection);
  for (size_t i = 0; i < m_products.size(); ++i) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, QString::fromStdString(m_products[i].label));
    row->setText(1, QString::fromStdString(UpdateSizeText(m_products[i].total_size)));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // With three products, index 2 ends up in row 0 and index 0 in row 2, so a row number cannot
    // serve as the index.
    row->setData(0, kProductRole, static_cast<qulonglong>(i));
    m_list->insertTopLevelItem(0, row);  // the file's last product shows first
  }
  // Everything starts selected, so OK without a click takes all updates.
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) m_list->topLevelItem(r)->setSelected(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
  resize(340, 260);
  m_list->setFocus();

  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  // Running out of time counts as Cancel. The timer starts once and clicks do not extend it.
  connect(m_timer, &QTimer::timeout, this, &QDialog::reject);
  m_timer->start(limit_ms);
}

void CDlgUpdateList::accept() {
  // Flags are cleared first, so a row the user deselected does not keep an earlier choice.
  for (auto& p : m_products) p.chosen = false;
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = m_list->topLevelItem(r);
    const auto index = row->data(0, kProductRole).toULongLong();
    if (row->isSelected() && index < m_products.size()) m_products[index].chosen = true;
  }
  QDialog::accept();
}

std::vector<std::string> CDlgUpdateList::Chosen() const {
  std::vector<std::string> out;
  // The result follows the file's order, not the order on screen. Cancel leaves the flags
  // untouched, so the list stands for the user's choice only after OK.
  for (const auto& p : m_products) {
    if (p.chosen) out.push_back(p.update);
  }
  return out;
}

}  // namespace vr::console
