// The status bar's progress display: a caption at the left of the status
// pane and a progress bar filling the rest of it. The frame makes one for a
// list load and removes it at the end; Clear puts the idle text back.
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QString>

class QLabel;
class QStatusBar;

namespace vr::console {

// The bar's rectangle in a pane: right of the caption (its width plus twice
// the spacing text's) when there is one, `size` percent of what remains, a
// tenth of the height off the top and the bottom.
QRect ProgressBarRect(const QRect& pane, int caption_width, int spacing_width, int size);

class CProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  // `pane`: the status bar's label that shows the status text.
  CProgressBar(QStatusBar* status_bar, QLabel* pane);

  // Shows the bar in the pane with `caption`, taking `size` percent (1..100)
  // of the width right of it, range 0..maximum. False without a status bar.
  bool Create(const QString& caption, int size, int maximum);
  void SetRange(int lower, int upper);
  void SetCaption(const QString& caption);
  QString Caption() const { return m_caption; }
  // Hides the bar and shows the idle text in the pane.
  void Clear();
  // Places the bar after a change of caption or size.
  void Resize();
  // The pane's text before the bar came (kept for the owner).
  QString PreviousText() const { return m_previous; }

  static constexpr int kDefaultSize = 100;

 private:
  QPointer<QStatusBar> m_statusBar;
  QPointer<QLabel> m_pane;
  QString m_caption, m_previous;
  int m_size = kDefaultSize;
  QRect m_last;
};

}  // namespace vr::console
