/*
 * Shows an HTML page and lets the user drag the pane's top edge to ask for another height. A press
 * on the bar shows the line, moves shift it through MoveLine(), and the release reports where it
 * stands. The pane does not resize itself: the parent acts on resizeRequested.
 */
#include "console/shell/widgets/CDHtmlDialogEx.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace vr::console {

// The line is a child of the pane's parent, not of the pane, so it can be drawn across the
// neighbouring panes and its position is in parent coordinates.
CDHtmlDialogEx::CDHtmlDialogEx(QWidget* parent)
    : QWidget(parent), m_browser(new QTextBrowser(this)), m_line(new CMyDrawDlg(parent)) {
  auto* layout = new QVBoxLayout(this);
  // The browser would otherwise cover the bar and take its mouse presses.
  layout->setContentsMargins(0, kSizingBand, 0, 0);  // the sizing bar above the page
  layout->addWidget(m_browser);
  m_browser->setFrameShape(QFrame::NoFrame);  // no 3-D border
  m_browser->setOpenExternalLinks(true);
  setCursor(Qt::SizeVerCursor);  // the browser below keeps its own cursor
  m_line->hide();
}

void CDHtmlDialogEx::SetHtml(const QString& html) { m_browser->setHtml(html); }

void CDHtmlDialogEx::ShowResource(const QString& resourcePath) {
  // A path such as ":/page.htm" becomes the URL "qrc:/page.htm".
  m_browser->setSource(QUrl(QStringLiteral("qrc") + resourcePath), QTextDocument::HtmlResource);
}

void CDHtmlDialogEx::Navigate(const QString& filePath) {
  m_browser->setSource(QUrl::fromLocalFile(filePath), QTextDocument::HtmlResource);
}

void CDHtmlDialogEx::MoveLine(int parentY) {
  QWidget* parent = parentWidget();
  if (!parent) return;
  // Both limits are inclusive: in a parent 500 high, heights from 60 to 460 are taken, and any
  // other leaves the line where it is.
  if (parentY < kTopLimit || parentY > parent->height() - kBottomLimit) return;
  m_line->setGeometry(0, parentY, parent->width(), 2);
}

void CDHtmlDialogEx::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->position().y() >= kSizingBand || !parentWidget()) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragging = true;
  // Puts the line at the pane's top edge first, because MoveLine() may refuse the pointer's height
  // and would leave the line where an earlier drag ended.
  m_line->setGeometry(0, mapToParent(QPoint(0, 0)).y(), parentWidget()->width(), 2);
  MoveLine(mapToParent(event->position().toPoint()).y());
  m_line->show();
  m_line->raise();
}

void CDHtmlDialogEx::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  MoveLine(mapToParent(event->position().toPoint()).y());
}

void CDHtmlDialogEx::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_dragging = false;
  m_line->hide();
  // Reports the last height MoveLine() accepted, which can differ from the pointer's at release.
  // Hiding the line does not change its position.
  emit resizeRequested(m_line->y());
}

CMyDrawDlg::CMyDrawDlg(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void CMyDrawDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // XOR with white inverts each colour channel: 200 becomes 255 - 200 = 55.
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.fillRect(rect(), Qt::white);
}

}  // namespace vr::console
