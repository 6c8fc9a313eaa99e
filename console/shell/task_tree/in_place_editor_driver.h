// What the two in-place editors share: their key and focus events run through
// InPlaceEditorRules, and the rules' steps become a focus taken back or the
// editor's one Finished call.
#pragma once

#include <functional>

#include "console/shell/task_tree/in_place_editor_rules.h"

class QFocusEvent;
class QKeyEvent;
class QWidget;

namespace vr::console {

class InPlaceEditorDriver {
 public:
  // `finish(commit)` is called once, when the editor closes.
  InPlaceEditorDriver(QWidget* editor, std::function<void(bool commit)> finish)
      : m_editor(editor), m_finish(std::move(finish)) {}

  // True when the key was the editor's (Enter or Escape, consumed).
  bool OnKey(QKeyEvent* event);
  void OnFocusOut(QFocusEvent* event);

 private:
  void Apply(InPlaceEditorRules::Step step);

  QWidget* m_editor;
  std::function<void(bool)> m_finish;
  InPlaceEditorRules m_rules;
};

}  // namespace vr::console
