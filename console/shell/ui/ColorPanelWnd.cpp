/*
 * Moves a head and a tail between 0 and m_maximum and paints the stretch between them as a
 * gradient. Step changes positions, direction and end colours but schedules no repaint, so its
 * caller has to. paintEvent scales the positions to pixels and draws the bands from GradientBands.
 */
#include "console/shell/ui/ColorPanelWnd.h"

#include <algorithm>
#include <cstdlib>

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

namespace vr::console {

std::vector<GradientBand> GradientBands(int x1, int x2, const QColor& from, const QColor& to) {
  std::vector<GradientBand> bands;
  if (x2 <= x1) return bands;
  const int dr = to.red() - from.red(), dg = to.green() - from.green(), db = to.blue() - from.blue();
  const int n = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
  // Equal colours give one flat band, which also avoids dividing by zero below.
  if (n == 0) {
    bands.push_back({x1, x2, from});
    return bands;
  }
  // From 0 to 10 with a largest difference of 4, the width is 2.5 and the bands are 0-2, 2-5, 5-7
  // and 7-10. The last one is coloured one step short of `to`.
  const double width = static_cast<double>(x2 - x1) / n;
  for (int k = 0; k < n; ++k) {
    const int left = x1 + static_cast<int>(k * width);
    const int right = x1 + static_cast<int>((k + 1) * width);
    if (right > x2) break;
    if (right == left) continue;  // narrower than a pixel
    bands.push_back({left, right,
                     QColor(from.red() + k * dr / n, from.green() + k * dg / n, from.blue() + k * db / n)});
  }
  return bands;
}

ColorPanelWnd::ColorPanelWnd(QWidget* parent) : QWidget(parent) {
  const QPalette pal = palette();
  m_background = pal.color(QPalette::WindowText);
  SetColors(pal.color(QPalette::WindowText), QColor(33, 66, 99));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ColorPanelWnd::SetColors(const QColor& first, const QColor& second) {
  m_first = first;
  m_second = second;
  SetEndColors();
}

// The gradient runs from the tail's colour (the first) to the head's (the second).
void ColorPanelWnd::SetEndColors() {
  m_leftColor = m_forward ? m_first : m_second;
  m_rightColor = m_forward ? m_second : m_first;
}

int ColorPanelWnd::Step() {
  const int end = m_forward ? m_maximum : 0;
  const int dir = m_forward ? 1 : -1;
  const auto reached = [&](int pos) { return m_forward ? pos >= end : pos <= end; };
  const auto advance = [&](int pos) {
    const int next = pos + dir * m_step;
    return m_forward ? std::min(next, end) : std::max(next, end);
  };
  // With maximum 100, length 40 and step 1, the tail sets off when the head gets to 40 and stands
  // at 61 when the head is at 100. The next call only sets m_endPhase, 39 more bring the tail to
  // 100, and the one after turns round with the head at 99.
  if (reached(m_head)) {
    m_head = end;
    if (!m_endPhase) {
      m_endPhase = true;
      return m_head;
    }
    if (reached(m_tail)) {
      // Turn: the head leaves the end by one step, the tail waits at it.
      m_endPhase = false;
      m_tail = end;
      m_forward = !m_forward;
      m_head = end + (m_forward ? m_step : -m_step);
      SetEndColors();
      return m_head;
    }
    // The head waits at the end while the tail catches up.
  } else {
    m_head = advance(m_head);
  }
  const int start = m_forward ? 0 : m_maximum;
  if (m_endPhase || std::abs(m_head - start) >= m_length) m_tail = advance(m_tail);
  return m_head;
}

void ColorPanelWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int width = this->width();
  const auto x_of = [&](int pos) {
    return m_maximum > 0 ? static_cast<int>(static_cast<double>(pos) / m_maximum * width) : 0;
  };
  const int x1 = std::min(x_of(m_head), x_of(m_tail));
  const int x2 = std::max(x_of(m_head), x_of(m_tail));
  painter.fillRect(QRect(0, 0, x1, height()), m_background);
  painter.fillRect(QRect(x2, 0, width - x2, height()), m_background);
  int drawn = x1;
  for (const GradientBand& band : GradientBands(x1, x2, m_leftColor, m_rightColor)) {
    painter.fillRect(QRect(band.left, 0, band.right - band.left, height()), band.color);
    drawn = band.right;
  }
  // Rounding can leave the bands short of x2, and Qt does not erase the widget, so the rest is
  // filled here.
  if (drawn < x2) painter.fillRect(QRect(drawn, 0, x2 - drawn, height()), m_background);
}

}  // namespace vr::console
