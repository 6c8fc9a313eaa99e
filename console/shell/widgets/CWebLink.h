// A hyperlink label: blue, red while the pointer is over it, with the hand
// cursor. A click opens the target with the desktop's handler; a link without a
// target tells its owner instead (emptyTargetClicked).
#pragma once

#include <QLabel>

namespace vr::console {

class CWebLink : public QLabel {
  Q_OBJECT

 public:
  static constexpr QRgb kNormal = 0xFF0000FF;   // blue
  static constexpr QRgb kHover = 0xFFFF0000;    // red
  static constexpr QRgb kVisited = 0xFF0000FF;  // blue

  explicit CWebLink(const QString& text, QWidget* parent = nullptr);

  void SetTarget(const QString& target) { m_target = target; }
  [[nodiscard]] QString Target() const { return m_target; }
  void SetUnderline(bool on);
  [[nodiscard]] bool IsHovered() const { return m_hover; }
  [[nodiscard]] bool IsVisited() const { return m_visited; }
  [[nodiscard]] QColor CurrentColour() const;

 signals:
  void emptyTargetClicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void UpdateLook();

  QString m_target;
  bool m_hover = false;
  bool m_visited = false;
};

}  // namespace vr::console
