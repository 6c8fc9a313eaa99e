// The in-place editors' shared event handling (see in_place_editor_driver.h).
#include "console/shell/task_tree/in_place_editor_driver.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vr::console {

// Feeds Qt's key and focus events to the rules and carries out the step they return: nothing, a
// focus request or the finish callback. The focus request waits for the event loop, because the
// editor is still in the middle of losing the focus when the step arrives.
void InPlaceEditorDriver::Apply(InPlaceEditorRules::Step step) {
  using Step = InPlaceEditorRules::Step;
  switch (step) {
    case Step::kTakeFocusBack: {
      QPointer<QWidget> editor(m_editor);
      QTimer::singleShot(0, m_editor, [editor] {
        if (editor) editor->setFocus(Qt::OtherFocusReason);
      });
      break;
    }
    case Step::kCommit: m_finish(true); break;
    case Step::kDiscard: m_finish(false); break;
    case Step::kNone: break;
  }
}

bool InPlaceEditorDriver::OnKey(QKeyEvent* event) {
  const InPlaceEditorRules::Key key = InPlaceEditorRules::KeyOf(event->key());
  if (key == InPlaceEditorRules::Key::kOther) return false;
  event->accept();
  Apply(m_rules.OnKey(key));
  return true;
}

void InPlaceEditorDriver::OnFocusOut(QFocusEvent* event) {
  // A popup as the reason means the drop-down list opened, which the rules do not count.
  Apply(m_rules.OnFocusLost(event->reason() == Qt::PopupFocusReason));
}

}  // namespace vr::console
