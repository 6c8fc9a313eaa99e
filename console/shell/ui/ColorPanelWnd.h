// The wait dialogs' animated bar: a segment that runs to one end, lets its tail
// catch up, and turns back, drawn as a colour gradient from tail to head.
#pragma once

#include <vector>

#include <QColor>
#include <QRect>
#include <QWidget>

namespace vr::console {

// One band of the gradient: [left, right) and its colour.
struct GradientBand {
  int left = 0, right = 0;
  QColor color;
};

// The bands between x1 and x2 (x1 <= x2) running from `from` to `to`: as many
// bands as the largest difference of a colour part, none reaching past x2.
std::vector<GradientBand> GradientBands(int x1, int x2, const QColor& from, const QColor& to);

class ColorPanelWnd : public QWidget {
  Q_OBJECT

 public:
  explicit ColorPanelWnd(QWidget* parent = nullptr);

  void SetMaximum(int maximum) { m_maximum = maximum; }
  void SetLength(int length) { m_length = length; }
  void SetStep(int step) { m_step = step; }
  void SetBackground(const QColor& color) { m_background = color; }
  // The two base colours; the gradient ends follow from them and the direction.
  void SetColors(const QColor& first, const QColor& second);

  // One tick of the animation; returns the head position.
  int Step();

  int Head() const { return m_head; }
  int Tail() const { return m_tail; }
  bool Forward() const { return m_forward; }
  bool EndPhase() const { return m_endPhase; }
  // The gradient's colours at its left and right end.
  QColor LeftColor() const { return m_leftColor; }
  QColor RightColor() const { return m_rightColor; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetEndColors();

  int m_maximum = 100, m_length = 40, m_step = 1;
  int m_head = 0, m_tail = 0;
  bool m_forward = true, m_endPhase = false;
  QColor m_background, m_first, m_second, m_leftColor, m_rightColor;
};

}  // namespace vr::console
