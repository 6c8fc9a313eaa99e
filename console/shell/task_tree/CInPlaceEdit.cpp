// The in-place edit box (see CInPlaceEdit.h).
#include "console/shell/task_tree/CInPlaceEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace vr::console {

// Sets up a line edit for one of three modes and shows its keys and focus losses to the driver, so
// that Enter, Escape or leaving the box ends in one Finished signal with the current text.
CInPlaceEdit::CInPlaceEdit(QWidget* parent, QTreeWidgetItem* item, const QString& value, Mode mode)
    : QLineEdit(parent),
      m_item(item),
      m_mode(mode),
      m_driver(this, [this](bool commit) { emit Finished(m_item, text(), commit); }) {
  setFrame(true);
  setMaxLength(kMaxLength);
  if (mode == Mode::kDigits) {
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
  }
  if (mode == Mode::kPassword) setEchoMode(QLineEdit::Password);
  // setText does not ask the validator, so a value with other characters still appears; typing is
  // what the validator restricts.
  setText(value);
  selectAll();
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
  if (!m_driver.OnKey(event)) QLineEdit::keyPressEvent(event);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  m_driver.OnFocusOut(event);
}

}  // namespace vr::console
