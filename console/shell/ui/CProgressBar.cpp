/*
 * Places a progress bar over a status bar pane and writes its caption into that pane's label.
 * Create and SetCaption store their values and leave the placing to Resize, which does it only
 * while the bar is shown. Both widgets are held by guarded pointers, so Resize does nothing once
 * either is gone.
 */
#include "console/shell/ui/CProgressBar.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

const QString kSpacing = QStringLiteral("  ");

QString IdleText() { return QString::fromStdString(LoadResCString(kTextIdleStatus)); }

}  // namespace

// With a pane 200 wide and 20 high at 0,0, caption 40, spacing 6 and size 50, left is 52, 148
// remain, right drops by 74 to 126, and the result is 74 by 16 at 52,2.
QRect ProgressBarRect(const QRect& pane, int caption_width, int spacing_width, int size) {
  size = std::clamp(size, 1, 100);
  int left = pane.left();
  int right = pane.left() + pane.width();  // exclusive
  if (caption_width > 0) left += caption_width + 2 * spacing_width;
  const int remaining = std::max(0, right - left);
  right -= remaining * (100 - size) / 100;
  right = std::max(right, left);
  const int inset = pane.height() / 10;
  return QRect(left, pane.top() + inset, right - left, pane.height() - 2 * inset);
}

CProgressBar::CProgressBar(QStatusBar* status_bar, QLabel* pane)
    : QProgressBar(status_bar), m_statusBar(status_bar), m_pane(pane) {
  setTextVisible(false);
  hide();
}

bool CProgressBar::Create(const QString& caption, int size, int maximum) {
  if (!m_statusBar || !m_pane) return false;
  m_caption = caption;
  m_size = std::clamp(size, 1, 100);
  m_previous = m_pane->text();
  setRange(0, maximum);
  setValue(0);
  // Forgetting the last rectangle makes Resize set the geometry anew; show must come first, as
  // Resize skips a hidden bar.
  m_last = QRect();
  show();
  Resize();
  return true;
}

void CProgressBar::SetRange(int lower, int upper) { setRange(lower, upper); }

void CProgressBar::SetCaption(const QString& caption) {
  m_caption = caption;
  Resize();
}

void CProgressBar::Clear() {
  // Hidden first, so that the Resize below only repaints the pane and does not write the caption
  // over the idle text.
  hide();
  if (m_pane) m_pane->setText(IdleText());
  m_last = QRect();
  Resize();
}

void CProgressBar::Resize() {
  if (!m_statusBar || !m_pane) return;
  if (isHidden()) {
    m_pane->update();
    return;
  }
  m_pane->setText(m_caption);
  const QFontMetrics metrics(m_statusBar->font());
  const int caption_width = m_caption.isEmpty() ? 0 : metrics.horizontalAdvance(m_caption);
  const QRect pane = m_pane->geometry();
  const QRect rect = ProgressBarRect(pane, caption_width, metrics.horizontalAdvance(kSpacing), m_size);
  if (rect != m_last) {
    m_last = rect;
    setGeometry(rect);
    raise();
    update();
  }
}

}  // namespace vr::console
