// A window's placement in an ini value (see window_placement.h).
#include "console/shell/ui/window_placement.h"

#include <string>
#include <vector>

#include <QWidget>

#include "common/ini/ini_tree.h"
#include "common/proto/window_placement.h"

namespace vr::console {

// The value is decoded and checked in full before the window is touched, so a kPlacementFailed
// return leaves the window as it was. The rectangle is fitted first, then applied, then the window
// state follows.
uint32_t RestoreWindowPlacement(QWidget* window, const IniTreeDb* ini, const char* section, const char* entry,
                                bool fit, const QRect& screen) {
  if (window == nullptr || ini == nullptr) return kPlacementFailed;
  std::string text;
  if (ini->GetValue(section, entry, text) != 1 || text.empty()) return kPlacementFailed;
  std::vector<uint8_t> bytes;
  proto::WindowPlacement wp;
  if (!proto::hex_to_bytes(text, &bytes) || !wp.decode(bytes)) return kPlacementFailed;
  // The stored right and bottom lie one past the rectangle, while QRect's corner points belong to
  // it. Left 100 and right 500 become columns 100 to 499, a width of 400.
  QRect normal(QPoint(wp.left, wp.top), QPoint(wp.right - 1, wp.bottom - 1));
  // A stored right equal to left gives a width of 0, which is refused here.
  if (!normal.isValid()) return kPlacementFailed;
  if (fit && screen.isValid()) {
    // Moving comes before cutting, and setWidth keeps the left edge. On a 1920x1080 screen at 0,0,
    // a 2500x600 rectangle at 3000,200 moves to 0,0 and is cut to 1920x600. One that overlaps the
    // screen even partly is not moved.
    if (!normal.intersects(screen)) normal.moveTopLeft(screen.topLeft());
    if (normal.width() > screen.width()) normal.setWidth(screen.width());
    if (normal.height() > screen.height()) normal.setHeight(screen.height());
  }
  // Set before the state, so that a maximized or minimized window has this rectangle to return to.
  window->setGeometry(normal);
  if (wp.show == proto::kShowMaximized) {
    window->setWindowState(Qt::WindowMaximized);
  } else if (wp.show == proto::kShowMinimized) {
    window->setWindowState(Qt::WindowMinimized);
  } else {
    window->setWindowState(Qt::WindowNoState);
  }
  return 0;
}

bool SaveWindowPlacement(const QWidget* window, IniTreeDb* ini, const char* section, const char* entry) {
  if (window == nullptr || ini == nullptr) return false;
  proto::WindowPlacement wp;
  // The normal rectangle is preferred, so a maximized window does not save its full-screen size as
  // its normal one.
  const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
  wp.left = normal.left();
  wp.top = normal.top();
  // One past the last column, the inverse of the -1 in RestoreWindowPlacement: left 100 and width
  // 400 store 500.
  wp.right = normal.left() + normal.width();
  wp.bottom = normal.top() + normal.height();
  wp.show = window->isMaximized() ? proto::kShowMaximized
            : window->isMinimized() ? proto::kShowMinimized
                                    : proto::kShowNormal;
  wp.min_x = wp.min_y = wp.max_x = wp.max_y = -1;
  return ini->SetValue(section, entry, proto::placement_to_hex(wp)) == 1;
}

}  // namespace vr::console
