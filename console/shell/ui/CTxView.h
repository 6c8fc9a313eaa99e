// The frame's left pane: a CTxBar filling the view with the four section
// buttons (Clients, Tasks, Alerts, Reports). A click on one is passed on to
// the frame as sectionClicked(index).
#pragma once

#include <QWidget>

namespace vr::console {

class CTxBar;

class CTxView : public QWidget {
  Q_OBJECT

 public:
  explicit CTxView(QWidget* parent = nullptr);
  CTxBar* Bar() const { return m_bar; }
  // The button in the selected state; -1 when none.
  int GetSelectedButton() const;

  // The initial width of the pane.
  static constexpr int kInitialWidth = 64;

 signals:
  void sectionClicked(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CTxBar* m_bar;
};

}  // namespace vr::console
