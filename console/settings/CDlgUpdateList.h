// CDlgUpdateList ("Found Updates", dialog 943): the updates the server's update
// service found, for the administrator to choose from. The file's products are
// listed in reverse order with their sizes, every row starts selected and a
// click toggles a row instead of replacing the selection. OK gives the chosen
// products' update names; Cancel, or no decision within the time limit (five
// minutes; a setting for tests), gives nothing.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

#include "console/settings/update_settings_logic.h"

class QTimer;
class QTreeWidget;

namespace vr::console {

class CDlgUpdateList : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDecisionLimitMs = 300000;

  CDlgUpdateList(const std::string& list_path, int limit_ms = kDecisionLimitMs, QWidget* parent = nullptr);

  // The update names of the products chosen at OK, in the file's order.
  std::vector<std::string> Chosen() const;
  QTreeWidget* List() const { return m_list; }
  const std::vector<UpdateProduct>& Products() const { return m_products; }
  QTimer* DecisionTimer() const { return m_timer; }

 public slots:
  void accept() override;

 private:
  std::vector<UpdateProduct> m_products;
  QTreeWidget* m_list = nullptr;
  QTimer* m_timer = nullptr;
};

}  // namespace vr::console
