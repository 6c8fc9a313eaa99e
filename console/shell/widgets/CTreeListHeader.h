// The header of the console's multi-column tree: column titles and one sort mark
// per column, drawn from an image list that the owner sets (by default the
// console's own ascending and descending arrows).
#pragma once

#include <map>

#include <QHeaderView>
#include <QList>
#include <QPixmap>

namespace vr::console {

class CTreeListHeader : public QHeaderView {
  Q_OBJECT

 public:
  // Images of the default sort-mark list.
  static constexpr int kSortAscending = 0;
  static constexpr int kSortDescending = 1;

  explicit CTreeListHeader(QWidget* parent = nullptr);

  // Stores the column's mark (-1: none) and redraws the header.
  void SetSortImage(int column, int image);
  // The column's mark; false when it has none stored.
  [[nodiscard]] bool GetSortImage(int column, int* image) const;
  void SetSortImageList(QList<QPixmap> images);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  std::map<int, int> m_sortImages;
  QList<QPixmap> m_images;
};

}  // namespace vr::console
