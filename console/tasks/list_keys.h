// ListKeys: the keys of a task list act when they are let go. A navigation
// key (Page Up, Page Down, End, Home, Up, Down) held down moves the selection
// over many rows, and only the row it stops at is shown: the page asks
// Navigating() before it shows a selection's detail, and `settled` runs when
// the key is let go (released true) or the list loses the focus before that
// (false). Delete acts
// when let go too: `on_delete` runs, and when it started something (true) the
// selection is not shown again, since the list is to be loaded anew.
//
// Installed on the list as an event filter by its constructor; owned by the
// list. GUI thread only.
#pragma once

#include <functional>

#include <QObject>

class QAbstractItemView;

namespace vr::console {

class ListKeys : public QObject {
  Q_OBJECT

 public:
  ListKeys(QAbstractItemView* list, std::function<void(bool released)> settled, std::function<bool()> on_delete);

  // A navigation key is down: the selection's detail waits for its release.
  [[nodiscard]] bool Navigating() const { return m_navigating; }
  [[nodiscard]] static bool IsNavigationKey(int key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(bool released)> m_settled;
  std::function<bool()> m_onDelete;
  bool m_navigating = false;
};

}  // namespace vr::console
