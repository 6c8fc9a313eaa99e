// Helpers of the chart GUI tests: grabbing a widget, probing pixels, counting
// text ink and sending mouse events with keyboard modifiers.
#pragma once

#include <string>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "console/reports/charts/chart_drawing.h"

namespace vr::console::testing {

inline QImage grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline ChartColor at(const QImage& image, ChartPoint p) {
  const QColor c = image.pixelColor(p.x, p.y);
  return ChartColor{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())};
}

inline std::string text(ChartColor c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Dark pixels (text ink) in `r`.
inline int ink(const QImage& image, const ChartRect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
  }
  return n;
}

// A left-button press, move (button held), release or double click at `p`.
inline void send_mouse(QWidget& w, QEvent::Type type, QPoint p, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, buttons, keys);
  QApplication::sendEvent(&w, &event);
}

}  // namespace vr::console::testing
