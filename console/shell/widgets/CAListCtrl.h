// A list with its own font that shows a text of its own while it is empty
// (such as "No items to show").
#pragma once

#include <QTreeWidget>

namespace vr::console {

class CAListCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CAListCtrl(QWidget* parent = nullptr);

  void SetEmptyText(const QString& text);
  [[nodiscard]] QString EmptyText() const { return m_emptyText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_emptyText;
};

}  // namespace vr::console
