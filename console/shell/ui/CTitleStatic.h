// A caption text with a font of its own (face, height, bold, italic) and a
// colour, drawn transparently with word breaking; the alignment follows the
// label's. Wizards use it for their page titles.
#pragma once

#include <QColor>
#include <QLabel>

namespace vr::console {

class CTitleStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CTitleStatic(QWidget* parent = nullptr);

  void SetFace(const QString& face) { m_face = face.left(31); update(); }
  void SetHeight(int height) { m_height = height; update(); }
  void SetBold(bool bold) { m_bold = bold; update(); }
  void SetItalic(bool italic) { m_italic = italic; update(); }
  void SetTextColor(const QColor& colour) { m_colour = colour; update(); }
  // The font the text is drawn with.
  QFont DrawFont() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_face;  // empty: the label's font until the first paint
  int m_height = 0;
  bool m_bold = false, m_italic = false;
  QColor m_colour = Qt::black;
};

}  // namespace vr::console
