// The client tree with check boxes used wherever the administrator picks
// clients (task targets, report clients): a selection tree with the console's
// client images that tells its owner after every click and key press, so the
// owner can re-read the check marks.
#pragma once

#include "console/shell/widgets/CSelectionTreeCtrl.h"

namespace vr::console {

class CClientsTreeCtrl : public CSelectionTreeCtrl {
  Q_OBJECT

 public:
  explicit CClientsTreeCtrl(QWidget* parent = nullptr);

  // The client images, then the selection tree's own set-up.
  void Initialise() override;
  // A checked-box item with client image `image` (see widget_images.h).
  QTreeWidgetItem* InsertClient(const QString& text, int image, QTreeWidgetItem* parent = nullptr);

 signals:
  // After every left click (on an item or not) and every key press.
  void clickedOrKeyPressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QList<QIcon> m_images;
};

}  // namespace vr::console
