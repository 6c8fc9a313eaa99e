// The section bar of the frame's left pane: up to 32 big buttons (icon over
// text) on a patterned blue band. A button is normal, hot (pointer over it),
// pressed (mouse button down on it) or selected (the last one clicked). A click
// released on a button selects it and emits buttonClicked(index); the frame
// then shows that section.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <vector>

#include "console/shell/widgets/widget_messages.h"

namespace vr::console {

class CTxBar : public QWidget {
  Q_OBJECT

 public:
  enum State { kNormal = 0, kHot = 1, kPressed = 2, kSelected = 3 };
  static constexpr int kMaxButtons = 32;
  static constexpr int kMaxText = 127;
  // Button i's band: from kTop + kPitch * i, kBand pixels high.
  static constexpr int kTop = 16;
  static constexpr int kPitch = 56;
  static constexpr int kBand = 52;

  static const QColor kBackground, kOuterLight, kInnerDark, kOuterDark, kShadow, kText;

  explicit CTxBar(QWidget* parent = nullptr);

  // -1 when the bar has 32 buttons already, else 1.
  int AddButton(const QString& text, const QIcon& icon);
  int ButtonCount() const { return static_cast<int>(m_buttons.size()); }
  State ButtonState(int index) const;
  QString ButtonText(int index) const;
  // The button in the selected state; -1 when none.
  int SelectedButton() const;
  // As a click with the mouse: pressed, then selected, then buttonClicked.
  void ClickButton(int index);
  // Marks a button selected (others that were selected return to normal)
  // without a notice; -1 clears the selection.
  void SelectButton(int index);

  // The button under `point` for a bar of `count` buttons and `width` pixels;
  // -1 for none.
  static int HitTest(int count, int width, const QPoint& point);
  int ButtonAt(const QPoint& point) const { return HitTest(ButtonCount(), width(), point); }

  // Paints the background with the pattern (default) or the plain colour.
  void SetPatterned(bool on);
  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }

 signals:
  void buttonClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Button {
    QString text;
    QIcon icon;
    State state = kNormal;
  };
  void SetState(int index, State state);
  void Release(int index);
  QRect BandRect(int index) const;

  std::vector<Button> m_buttons;
  bool m_down = false;
  bool m_patterned = true;
  QBrush m_pattern;
  QPixmap m_corner;
  QFont m_shadowFont, m_textFont;
  MessageBoxFn m_box = DefaultMessageBox();
  bool m_imagesChecked = false;
};

}  // namespace vr::console
