// An HTML pane (the lower pane of the antivirus-status page) whose top edge is a
// sizing bar: within 5 pixels of it the vertical sizing cursor shows; a press
// there starts a drag that shows an inverted line (CMyDrawDlg) across the
// parent at the pointer's height while the pointer stays at least 60 pixels
// below the parent's top and 40 pixels above its bottom (outside that band the
// line stays where it was). Releasing hides the line and emits resizeRequested
// with the line's height, and the parent resizes its panes.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace vr::console {

class CMyDrawDlg;

class CDHtmlDialogEx : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSizingBand = 5;
  static constexpr int kTopLimit = 60;
  static constexpr int kBottomLimit = 40;

  explicit CDHtmlDialogEx(QWidget* parent);

  // Shows HTML text, an HTML resource (":/..." path) or a local file.
  void SetHtml(const QString& html);
  void ShowResource(const QString& resourcePath);
  void Navigate(const QString& filePath);
  QTextBrowser* Browser() const { return m_browser; }
  CMyDrawDlg* DragLine() const { return m_line; }
  [[nodiscard]] bool IsDragging() const { return m_dragging; }

 signals:
  // The drag ended with the line at `y` (parent coordinates).
  void resizeRequested(int y);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void MoveLine(int parentY);

  QTextBrowser* m_browser;
  CMyDrawDlg* m_line;
  bool m_dragging = false;
};

// The drag line: a thin window that shows what lies under it inverted.
class CMyDrawDlg : public QWidget {
  Q_OBJECT

 public:
  explicit CMyDrawDlg(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vr::console
