// A label of two texts on one line: a bold caption and its value after it.
#pragma once

#include <QSize>
#include <QWidget>

namespace vr::console {

class CAStatic : public QWidget {
  Q_OBJECT

 public:
  explicit CAStatic(QWidget* parent = nullptr);

  // Each stores its text and redraws the part of the parent under the control.
  void SetLabel(const QString& text);
  void SetValue(const QString& text);
  [[nodiscard]] QString GetLabel() const { return m_label; }
  [[nodiscard]] QString GetSecondText() const { return m_value; }
  // Width: bold label + 4 + value + 4; height: the taller of the two.
  [[nodiscard]] QSize GetTextExtent() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] QFont BoldFont() const;
  void Redraw();

  QString m_label;
  QString m_value;
};

}  // namespace vr::console
