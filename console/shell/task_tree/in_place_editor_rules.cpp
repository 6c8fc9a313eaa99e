// The in-place editors' key and focus rules (see in_place_editor_rules.h).
#include "console/shell/task_tree/in_place_editor_rules.h"

#include <QtCore/qnamespace.h>

namespace vr::console {

// Three flags decide how an editor ends: once Close has set closed_, both event methods return
// kNone, so only one closing step is ever given out.
InPlaceEditorRules::Step InPlaceEditorRules::Close() {
  closed_ = true;
  return commit_ ? Step::kCommit : Step::kDiscard;
}

InPlaceEditorRules::Key InPlaceEditorRules::KeyOf(int qt_key) {
  if (qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter) return Key::kEnter;
  return qt_key == Qt::Key_Escape ? Key::kEscape : Key::kOther;
}

InPlaceEditorRules::Step InPlaceEditorRules::OnKey(Key key) {
  if (closed_) return Step::kNone;
  switch (key) {
    case Key::kEnter: return Close();
    case Key::kEscape: commit_ = false; return Close();
    default: return Step::kNone;
  }
}

// Opening the popup leaves first_focus_ set. The next loss gives kTakeFocusBack, and the one after
// it closes with kCommit.
InPlaceEditorRules::Step InPlaceEditorRules::OnFocusLost(bool to_popup) {
  if (closed_ || to_popup) return Step::kNone;
  if (first_focus_) {
    first_focus_ = false;
    return Step::kTakeFocusBack;
  }
  return Close();
}

}  // namespace vr::console
