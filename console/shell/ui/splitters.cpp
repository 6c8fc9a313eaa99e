#include "console/shell/ui/splitters.h"

#include <QApplication>
#include <QMouseEvent>

namespace vr::console {

namespace {

// A handle that takes no mouse input while its splitter is locked.
class LockedHandle : public QSplitterHandle {
 public:
  LockedHandle(Qt::Orientation orientation, LockableSplitterWnd* parent)
      : QSplitterHandle(orientation, parent), m_owner(parent) {}

 protected:
  bool event(QEvent* e) override {
    if (m_owner->IsLocked()) {
      switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonDblClick: return true;
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove: unsetCursor(); return true;
        default: break;
      }
    } else if (e->type() == QEvent::Enter) {
      setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }
    return QSplitterHandle::event(e);
  }

 private:
  LockableSplitterWnd* m_owner;
};

}  // namespace

LockableSplitterWnd::LockableSplitterWnd(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {}

QSplitterHandle* LockableSplitterWnd::createHandle() { return new LockedHandle(orientation(), this); }

CPaneSplitterWnd::CPaneSplitterWnd(Qt::Orientation orientation, QWidget* parent)
    : LockableSplitterWnd(orientation, parent) {}

int CPaneSplitterWnd::ReplaceView(int row, int column, const std::function<QWidget*(QWidget*)>& make, int size) {
  if (row != 0 || column < 0 || column >= count()) return 0;
  QWidget* old = widget(column);
  const bool was_active = old && old->isAncestorOf(QApplication::focusWidget());
  QWidget* view = make(nullptr);  // not a child yet: the splitter would take it as a pane of its own
  if (view == nullptr) return 0;
  // The new view takes the old one's stretch factor: without it no pane of
  // the splitter would have one, and every pane would grow with the window in
  // proportion to its size, the section bar included.
  if (old) {
    QSizePolicy policy = view->sizePolicy();
    policy.setHorizontalStretch(old->sizePolicy().horizontalStretch());
    policy.setVerticalStretch(old->sizePolicy().verticalStretch());
    view->setSizePolicy(policy);
  }
  // The pane keeps its place and size (replaceWidget keeps them). The sizes
  // are not read back and set again: before the splitter is first laid out
  // they read 0 and would wipe the sizes the owner asked for.
  replaceWidget(column, view);
  if (old) {
    old->hide();
    old->deleteLater();
  }
  if (size >= 0) {
    QList<int> next = sizes();
    if (column < next.size()) {
      next[column] = size;
      setSizes(next);
    }
  }
  view->show();
  if (was_active) view->setFocus();
  view->update();
  return 1;
}

}  // namespace vr::console
