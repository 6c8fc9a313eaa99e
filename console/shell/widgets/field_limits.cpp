/*
 * Holds text fields to a UTF-8 byte limit by listening to their textChanged signal and writing a
 * cut text back; that write raises the signal again, and the second pass ends at once because the
 * text now fits.
 */
#include "console/shell/widgets/field_limits.h"

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "console/shell/widgets/dialog_rules.h"

namespace vr::console {

void ApplyByteLimit(QLineEdit* edit, size_t max_bytes) {
  // A first guard in characters; the byte rule below is the real one.
  edit->setMaxLength(static_cast<int>(max_bytes));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, max_bytes](const QString& text) {
    if (Utf8Size(text) <= max_bytes) return;
    // setText moves the cursor to the end, so its place is read beforehand and restored, bounded
    // by the shorter text.
    const int cursor = edit->cursorPosition();
    const QString cut = CutToLimit(text, max_bytes);
    edit->setText(cut);
    edit->setCursorPosition(std::min(cursor, static_cast<int>(cut.size())));
  });
}

void ApplyByteLimit(QComboBox* editableCombo, size_t max_bytes) {
  // lineEdit() is null for a combo box that is not editable.
  if (QLineEdit* edit = editableCombo->lineEdit()) ApplyByteLimit(edit, max_bytes);
}

void ApplyByteLimit(QPlainTextEdit* edit, size_t max_bytes) {
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, max_bytes] {
    const QString text = edit->toPlainText();
    if (Utf8Size(text) <= max_bytes) return;
    edit->setPlainText(CutToLimit(text, max_bytes));
    edit->moveCursor(QTextCursor::End);
  });
}

}  // namespace vr::console
