// The main window's pictures, drawn by the console itself: the toolbar's
// three strips of 20 x 18 images (normal, disabled, hot), the section bar's
// four icons, its background pattern and corner picture, and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vr::console {

class FrameImages {
 public:
  static constexpr int kWidth = 20;
  static constexpr int kHeight = 18;
  static constexpr int kCount = 46;  // images 0..45

  enum class Strip { kNormal, kDisabled, kHot };
  // One strip of kCount images side by side.
  static QPixmap ToolbarStrip(Strip strip);
  // Image `index` of a strip (null outside 0..kCount-1).
  static QPixmap ToolbarImage(Strip strip, int index);
  // A button icon with the normal, disabled and hot images of `index`.
  static QIcon ToolbarIcon(int index);

  // The section bar's icons: 0 Clients, 1 Tasks, 2 Alerts, 3 Reports.
  static QIcon SectionIcon(int section);
  static QPixmap BarPattern();
  static QPixmap BarCorner();
  static QIcon WindowIcon();
};

}  // namespace vr::console
