// The pages' shared window parts (see CClientsPageBase.h).
#include "console/shell/pages/CClientsPageBase.h"

#include <QFocusEvent>
#include <QPushButton>

#include "console/res/text_ids.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/list_layout.h"

namespace vr::console {

CClientsPageBase::CClientsPageBase(ClientsPagesEnv& env, const QString& title, QWidget* parent)
    : CPropertyViewPage(0, parent), m_env(env) {
  setWindowTitle(title);
}

void CClientsPageBase::BuildPage(const QStringList& titles, const QList<int>& widths, bool checkBoxes,
                                 SortMemory* memory, const char* layout_name,
                                 const std::vector<ButtonSpec>& buttons) {
  // The positions below are laid out for this size: the tree has a margin of 7 on both sides (7 +
  // 566 + 7 = 580) and ends at 337, above the buttons at 345.
  resize(580, 380);
  m_tree = new CTreeListWnd(this);
  m_tree->setGeometry(7, 7, 566, 330);
  // Must come before Initialize, which takes the sort and widths from `memory`.
  LoadListLayout(m_env.ctx.ini.get(), layout_name, memory);
  m_tree->Initialize(titles, widths, checkBoxes, memory);
  // The lambda keeps both pointers, not copies, so `memory` and `layout_name` must live as long as
  // the tree can signal.
  connect(m_tree, &CTreeListWnd::layoutChosen, this, [this, memory, layout_name] {
    if (memory != nullptr) SaveListLayout(m_env.ctx.ini.get(), layout_name, *memory);
  });
  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_tree, 0, 100, 0, 100);
  for (const auto& spec : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(spec.text), this);
    button->setGeometry(spec.x, 345, spec.width, 26);
    (void)AddControl(button, spec.right ? 100 : 0, spec.right ? 100 : 0, 100, 100);
    // If two specs share an id, Button() finds the later one, while both still run OnCommand with
    // that id.
    m_buttons[spec.id] = button;
    // The id is copied because `spec` refers to the caller's vector, which may be gone when the
    // click comes.
    connect(button, &QPushButton::clicked, this, [this, id = spec.id] { (void)OnCommand(id); });
  }
}

QPushButton* CClientsPageBase::Button(int id) const {
  auto it = m_buttons.find(id);
  return it == m_buttons.end() ? nullptr : it->second;
}

void CClientsPageBase::focusInEvent(QFocusEvent* event) {
  CPropertyViewPage::focusInEvent(event);
  // Null until BuildPage has run, and the focus can arrive before that.
  if (m_tree) m_tree->setFocus();
}

int CClientsPageBase::Box(const std::string& text, const std::string& caption, MessageIcon icon,
                          QMessageBox::StandardButtons buttons) {
  return m_env.box(this, QString::fromStdString(text),
                   QString::fromStdString(caption.empty() ? LoadResCString(kTextConsoleCaption) : caption), icon,
                   buttons);
}

}  // namespace vr::console
