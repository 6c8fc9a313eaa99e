// A resizable dialog: it owns a layout manager, lays its controls out on every
// resize (not while minimised or locked), holds its window to the manager's
// tracking limits, and stores its placement when it goes; and the size grip the
// manager can put in its lower right corner.
#pragma once

#include <string>

#include <QDialog>
#include <QSizeGrip>

#include "console/shell/ui/controls_layout.h"

namespace vr::console {

class cdxCSizingDialog : public QDialog, public ControlsLayoutManager {
  Q_OBJECT

 public:
  explicit cdxCSizingDialog(QWidget* parent = nullptr);
  ~cdxCSizingDialog() override;

  // Where DestroyWindow stores the placement; nothing is stored while the
  // section is empty.
  void SetProfileSection(std::string section, ProfileWrite write);

  // Stores the placement (with a profile section), forgets the controls. Runs
  // once, from done() or at the latest from the destructor.
  void DestroyWindow();

  // Applies the manager's tracking limits to a top-level window (none while
  // locked). Child windows (the pages) have no tracking limits.
  void ApplyTrackingLimits();

 public slots:
  void done(int result) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void OnLockChanged() override { ApplyTrackingLimits(); }

 private:
  std::string m_profileSection;
  ProfileWrite m_profileWrite;
  bool m_destroyed = false;
};

// The size grip: drawn and offering the diagonal sizing cursor, except while the
// parent window is maximised (with the hide flag set).
class cdxCSizeIconCtrl : public QSizeGrip {
  Q_OBJECT

 public:
  explicit cdxCSizeIconCtrl(QWidget* parent);

  void SetHideWhenMaximised(bool hide) { m_hideWhenMaximised = hide; }
  // Whether the grip is drawn now.
  [[nodiscard]] bool IsDrawn() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool m_hideWhenMaximised = true;
};

}  // namespace vr::console
