// The key and focus rules of the tree's in-place editors (edit box and
// drop-down list), without widgets.
//
// An editor opens with its commit flag set. Its first loss of focus is ignored
// and the focus taken back: the tree holds the focus for a moment while it
// finishes the click that opened the editor. Any later loss closes the editor,
// storing its text when the commit flag is still set. Enter stores and closes;
// Escape clears the commit flag and closes (the edit is discarded). After the
// editor has closed every further event does nothing.
#pragma once

namespace vr::console {

class InPlaceEditorRules {
 public:
  enum class Key { kEnter, kEscape, kOther };
  enum class Step {
    kNone,           // the event goes its usual way
    kTakeFocusBack,  // the editor takes the focus again
    kCommit,         // store the text, then close
    kDiscard,        // close without storing
  };

  // The rules' key for a Qt key code (Qt::Key_...).
  static Key KeyOf(int qt_key);

  // A key press; Enter and Escape are consumed (their steps are not kNone).
  Step OnKey(Key key);
  // The editor lost the focus; `to_popup` when its own drop-down list took it
  // (not a loss: the editor is still being used).
  Step OnFocusLost(bool to_popup = false);
  bool closed() const { return closed_; }
  bool commit() const { return commit_; }

 private:
  Step Close();

  bool commit_ = true;
  bool first_focus_ = true;
  bool closed_ = false;
};

}  // namespace vr::console
