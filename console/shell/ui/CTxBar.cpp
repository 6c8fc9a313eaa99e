/*
 * Paints a column of buttons and turns mouse events into button states. The mouse handlers find
 * the button with HitTest, and SetState stores the new state and repaints that button's band. A
 * press is only marked; Release makes the selection and emits buttonClicked, and ClickButton takes
 * the same path from code. The handlers share m_down, which decides whether a move shows a button
 * as hot or as pressed.
 */
#include "console/shell/ui/CTxBar.h"

#include <QMouseEvent>
#include <QPainter>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/frame_images.h"

namespace vr::console {

const QColor CTxBar::kBackground{66, 84, 156};
const QColor CTxBar::kOuterLight{129, 147, 219};
const QColor CTxBar::kInnerDark{33, 51, 123};
const QColor CTxBar::kOuterDark{0, 0, 69};
const QColor CTxBar::kShadow{0, 0, 0};
const QColor CTxBar::kText{255, 255, 255};

CTxBar::CTxBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("_TxBar_"));
  // Without tracking, move events come only while a mouse button is held, and no button would turn
  // hot.
  setMouseTracking(true);
  // Qt then erases nothing before a paint, so paintEvent has to fill the whole area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (QFont* f : {&m_shadowFont, &m_textFont}) {
    f->setFamily(QStringLiteral("Sans Serif"));
    f->setPixelSize(12);
    f->setWeight(QFont::Normal);
  }
  const QPixmap pattern = FrameImages::BarPattern();
  if (!pattern.isNull()) m_pattern = QBrush(pattern);
  m_corner = FrameImages::BarCorner();
}

int CTxBar::AddButton(const QString& text, const QIcon& icon) {
  if (ButtonCount() >= kMaxButtons) return -1;
  m_buttons.push_back(Button{text.left(kMaxText), icon, kNormal});
  update();
  return 1;
}

CTxBar::State CTxBar::ButtonState(int index) const {
  if (index < 0 || index >= ButtonCount()) return kNormal;
  return m_buttons[static_cast<size_t>(index)].state;
}

QString CTxBar::ButtonText(int index) const {
  if (index < 0 || index >= ButtonCount()) return {};
  return m_buttons[static_cast<size_t>(index)].text;
}

int CTxBar::SelectedButton() const {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (m_buttons[static_cast<size_t>(i)].state == kSelected) return i;
  }
  return -1;
}

// With a width of 64 the centre is 29, so x from 7 to 59 hits. Button 0 takes y 17 to 68 and
// button 1 takes 73 to 124; the four rows between them belong to no button.
int CTxBar::HitTest(int count, int width, const QPoint& point) {
  const int centre = (width - 6) / 2;
  if (point.x() < centre - 22 || point.x() > centre + 30) return -1;
  for (int i = 0; i < count; ++i) {
    const int top = kTop + kPitch * i;
    if (point.y() > top && point.y() <= top + kBand) return i;
  }
  return -1;
}

// One row more than kBand, because HitTest still counts the row at top + kBand.
QRect CTxBar::BandRect(int index) const { return QRect(0, kTop + kPitch * index, width(), kBand + 1); }

void CTxBar::SetState(int index, State state) {
  // A missed hit test passes -1, which is ignored here, so the mouse handlers need no check of
  // their own.
  if (index < 0 || index >= ButtonCount()) return;
  Button& b = m_buttons[static_cast<size_t>(index)];
  if (b.state == state) return;
  b.state = state;
  update(BandRect(index));
}

void CTxBar::SelectButton(int index) {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (i == index) {
      SetState(i, kSelected);
    } else if (m_buttons[static_cast<size_t>(i)].state == kSelected) {
      SetState(i, kNormal);
    }
  }
}

void CTxBar::Release(int index) {
  // The signal goes out last, so a slot that asks SelectedButton gets the new index. A release
  // outside the buttons comes with -1: the selection is cleared and nothing is emitted.
  m_down = false;
  for (int i = 0; i < ButtonCount(); ++i) {
    if (m_buttons[static_cast<size_t>(i)].state == kPressed) SetState(i, kNormal);
  }
  SelectButton(index);
  if (index >= 0) emit buttonClicked(index);
}

void CTxBar::ClickButton(int index) {
  if (index < 0 || index >= ButtonCount()) return;
  SetState(index, kPressed);
  // An update() would only be queued and the pressed look never seen, as Release changes the state
  // again in this same call.
  repaint(BandRect(index));
  Release(index);
}

void CTxBar::SetPatterned(bool on) {
  m_patterned = on;
  update();
}

void CTxBar::mouseMoveEvent(QMouseEvent* event) {
  const int hit = ButtonAt(event->position().toPoint());
  for (int i = 0; i < ButtonCount(); ++i) {
    const State s = m_buttons[static_cast<size_t>(i)].state;
    if (i == hit) {
      // While the mouse button is held the pressed look follows the pointer, even onto the
      // selected button. Otherwise the selected one is left alone, so that hovering does not take
      // its selection away.
      if (m_down) {
        SetState(i, kPressed);
      } else if (s != kSelected) {
        SetState(i, kHot);
      }
    } else if (s == kHot || s == kPressed) {
      SetState(i, kNormal);
    }
  }
}

void CTxBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_down = true;
  SetState(ButtonAt(event->position().toPoint()), kPressed);
}

void CTxBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  Release(ButtonAt(event->position().toPoint()));
}

void CTxBar::leaveEvent(QEvent*) {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (m_buttons[static_cast<size_t>(i)].state == kHot) SetState(i, kNormal);
  }
  // A pointer that comes back then makes buttons hot, not pressed.
  m_down = false;
}

void CTxBar::paintEvent(QPaintEvent*) {
  if (!m_imagesChecked) {
    // Set before a box is shown: a box that runs an event loop can bring another paint, which
    // would open a second one.
    m_imagesChecked = true;
    if (m_corner.isNull()) {
      m_box(this, QString::fromStdString(LoadResCString(kTextCouldNotLoadBitmap)),
            QString::fromStdString(LoadResCString2(kTextConsoleCaption)), MessageIcon::kError, QMessageBox::Ok);
    } else if (m_pattern.style() == Qt::NoBrush) {
      m_box(this, QString::fromStdString(LoadResCString(kTextCouldNotCreateBrush)),
            QString::fromStdString(LoadResCString2(kTextConsoleCaption)), MessageIcon::kError, QMessageBox::Ok);
    }
  }
  QPainter p(this);
  const QRect area = rect();
  if (m_patterned && m_pattern.style() != Qt::NoBrush) {
    p.fillRect(area, m_pattern);
  } else {
    p.fillRect(area, kBackground);
  }
  // Two frames: outer light / outer dark, then background / inner dark.
  auto frame = [&p](QRect r, const QColor& light, const QColor& dark) {
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  };
  frame(area, kOuterLight, kOuterDark);
  frame(area.adjusted(1, 1, -1, -1), kBackground, kInnerDark);
  // bottom() is the last row inside the area, so 1 is added to put the image flush with the lower
  // edge.
  if (!m_corner.isNull()) p.drawPixmap(0, area.bottom() + 1 - m_corner.height(), m_corner);

  const int centre = (width() - 6) / 2;
  for (int i = 0; i < ButtonCount(); ++i) {
    const Button& b = m_buttons[static_cast<size_t>(i)];
    const QRect band = BandRect(i);
    const QRect zone(centre - 22, band.top(), 53, kBand);
    if (b.state != kNormal) {
      // A hot button looks raised; pressed and selected ones swap light and dark and look sunk.
      const bool sunk = b.state != kHot;
      frame(zone, sunk ? kOuterDark : kOuterLight, sunk ? kOuterLight : kOuterDark);
    }
    const int icon_size = 32;
    // centre + 4 is the middle of the 53 pixel zone, which runs from centre - 22 to centre + 30.
    b.icon.paint(&p, QRect(centre + 4 - icon_size / 2, band.top() + 2, icon_size, icon_size));
    const QRect text_rect(0, band.top() + 36, width(), 16);
    p.setFont(m_shadowFont);
    p.setPen(kShadow);
    p.drawText(text_rect, Qt::AlignHCenter | Qt::AlignTop, b.text);
    p.setFont(m_textFont);
    p.setPen(kText);
    p.drawText(text_rect.translated(-1, -1), Qt::AlignHCenter | Qt::AlignTop, b.text);
  }
}

}  // namespace vr::console
