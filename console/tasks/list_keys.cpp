// The keys of a task list (see list_keys.h).
#include "console/tasks/list_keys.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace vr::console {

// Watches a list's key events and holds back its work until the key is let go. A navigation press
// sets m_navigating; its release or a loss of focus clears it and then calls m_settled. The list
// is the filter's parent and deletes it.
ListKeys::ListKeys(QAbstractItemView* list, std::function<void(bool released)> settled, std::function<bool()> on_delete)
    : QObject(list), m_settled(std::move(settled)), m_onDelete(std::move(on_delete)) {
  list->installEventFilter(this);
}

bool ListKeys::IsNavigationKey(int key) {
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Up:
    case Qt::Key_Down: return true;
    default: return false;
  }
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (IsNavigationKey(key)) m_navigating = true;
      // Swallowed, so the view does not act on Delete itself; the release does the work.
      if (key == Qt::Key_Delete) return true;
      break;
    }
    case QEvent::KeyRelease: {
      const auto* released = static_cast<QKeyEvent*>(event);
      const int key = released->key();
      // A held key also sends auto-repeat releases; only the real one counts.
      if (released->isAutoRepeat() || (!IsNavigationKey(key) && key != Qt::Key_Delete)) break;
      // Cleared before the callbacks, so Navigating() is already false while they run.
      m_navigating = false;
      if (key == Qt::Key_Delete && m_onDelete && m_onDelete()) return true;  // the list is loaded anew
      if (m_settled) m_settled(true);
      return true;
    }
    case QEvent::FocusOut:
      // A key let go elsewhere: the selection it left is shown now.
      if (m_navigating) {
        m_navigating = false;
        if (m_settled) m_settled(false);
      }
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vr::console
