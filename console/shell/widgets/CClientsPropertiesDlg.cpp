/*
 * Shows a client's settings file in a tree that the caller supplies. The first show triggers
 * Initialise(), which sets the title, loads the file and lets the tree finish its own work, so
 * SetPath() and SetTitle() must come before that show.
 */
#include "console/shell/widgets/CClientsPropertiesDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/res/text_ids.h"

namespace vr::console {

CClientsPropertiesDlg::CClientsPropertiesDlg(std::unique_ptr<TaskSettingsTreeView> tree, QWidget* parent)
    : QDialog(parent), m_tree(std::move(tree)) {
  auto* layout = new QVBoxLayout(this);
  // The layout makes the tree widget a child of the dialog, while m_tree keeps owning the object
  // behind it.
  if (m_tree && m_tree->Tree()) layout->addWidget(m_tree->Tree());
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(420, 480);
}

CClientsPropertiesDlg::~CClientsPropertiesDlg() = default;

void CClientsPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_initialised) (void)Initialise();
}

bool CClientsPropertiesDlg::Initialise() {
  // Set before the load, so a failed load is not repeated, with its message, on a later show.
  m_initialised = true;
  setWindowTitle(m_title);
  // The checks run left to right: a missing tree or a path of 1025 characters fails without
  // calling Load, while 1024 characters still pass.
  const bool loaded = m_tree && m_path.size() <= kMaxPath && m_tree->Load(m_path, kLoadFlags);
  if (!loaded) {
    ShowDialogMessage(
        m_box, this,
        DialogMessage{
            kTextDialogCouldNotDisplayClientProperties, kTextConsoleCaption, MessageIcon::kInformation, 0, {}});
    return false;
  }
  QTreeWidget* tree = m_tree->Tree();
  // Opens the first level; deeper levels are left as Load built them.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setExpanded(true);
  if (tree->topLevelItemCount() > 0) tree->scrollToItem(tree->topLevelItem(0));
  m_tree->AfterLoad();
  return true;
}

}  // namespace vr::console
