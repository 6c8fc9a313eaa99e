// The main toolbar, with the console's logo drawn at its right end.
#pragma once

#include <QToolBar>

#include "console/shell/widgets/DrawTransparentBitmap.h"

namespace vr::console {

class CMyToolbar : public QToolBar {
  Q_OBJECT

 public:
  // The logo's left edge lies this far left of the toolbar's right edge.
  static constexpr int kLogoOffset = 93;

  explicit CMyToolbar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TransparentBitmap m_logo;
};

}  // namespace vr::console
