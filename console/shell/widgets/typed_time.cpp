/*
 * Looks at the key presses of a date-time field before the field does. A digit that would overfill
 * a section first gets that section selected, so the field's own handling then replaces it. A
 * separator that repeats the one just passed is swallowed, the single case in which the filter
 * returns true; everything else goes on to the field.
 */
#include "console/shell/widgets/typed_time.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>

namespace vr::console {

namespace {

class TypedTimeFilter : public QObject {
 public:
  explicit TypedTimeFilter(QDateTimeEdit* edit) : QObject(edit), edit_(edit) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* line = edit_->findChild<QLineEdit*>();
    // Digits of the numeric keypad carry KeypadModifier, so that one is let through.
    if (line == nullptr || key->text().size() != 1 || (key->modifiers() & ~Qt::KeypadModifier) != 0) return false;
    const QString text = line->text();
    const QChar typed = key->text().front();
    const auto digit_at = [&text](qsizetype i) { return i >= 0 && i < text.size() && text[i].isDigit(); };
    const int at = line->cursorPosition();
    if (!typed.isDigit()) {
      // The field moved on by itself after a full section: the separator
      // typed next is that move, not one more.
      if (line->hasSelectedText() && line->selectedText() != edit_->sectionText(edit_->currentSection())) {
        return false;
      }
      // With "05" selected in "14:05:00" the selection starts at 3, the character before it is
      // ":", and a typed ":" is swallowed.
      const int from = line->hasSelectedText() ? line->selectionStart() : at;
      return from > 0 && text[from - 1] == typed && digit_at(from);
    }
    if (line->hasSelectedText()) {
      const int from = line->selectionStart();
      const QString chosen = line->selectedText();
      bool several = false;
      for (const QChar c : chosen) several = several || !c.isDigit();
      if (!several) return false;  // one section chosen: the field replaces it
      // Over several sections: the first of them is typed afresh.
      int index = 0;
      // Counts the separators before the selection: a start at 3 in "14:05:00" passes one colon
      // and gives section 1.
      for (int i = 0; i < from; ++i) {
        if (!text[i].isDigit() && digit_at(i + 1)) ++index;
      }
      edit_->setCurrentSectionIndex(index);
      edit_->setSelectedSection(edit_->sectionAt(index));
      return false;
    }
    int begin = at, end = at;
    while (digit_at(begin - 1)) --begin;
    while (digit_at(end)) ++end;
    // The selection makes the digit, still to be handled by the field, replace both old ones.
    if (end - begin >= 2) edit_->setSelectedSection(edit_->currentSection());
    return false;
  }

 private:
  QDateTimeEdit* edit_;
};

}  // namespace

void TakeTypedTime(QDateTimeEdit* edit) { edit->installEventFilter(new TypedTimeFilter(edit)); }

}  // namespace vr::console
