// Splitters that can be locked against resizing. LockableSplitterWnd ignores
// the mouse on its handles while locked. CPaneSplitterWnd does the same and can
// replace the view of a pane (the frame exchanges its right-hand view so).
#pragma once

#include <functional>

#include <QSplitter>
#include <QSplitterHandle>

namespace vr::console {

class LockableSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  explicit LockableSplitterWnd(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
  void SetLock(bool locked) { m_locked = locked; }
  bool IsLocked() const { return m_locked; }

 protected:
  QSplitterHandle* createHandle() override;

 private:
  bool m_locked = false;
};

class CPaneSplitterWnd : public LockableSplitterWnd {
  Q_OBJECT

 public:
  explicit CPaneSplitterWnd(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  // Replaces the view of pane (row, column) (this splitter has one row) by the
  // one `make` builds. The new view keeps the old one's size and stretch
  // factor, or is `size` pixels wide when given (once the splitter is laid
  // out); it gets the focus when the old one had it. 1 done, 0 when the pane
  // does not exist or no view came.
  int ReplaceView(int row, int column, const std::function<QWidget*(QWidget*)>& make, int size = -1);
};

}  // namespace vr::console
