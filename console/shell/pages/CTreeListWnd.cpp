// The tree-list window (see CTreeListWnd.h).
#include "console/shell/pages/CTreeListWnd.h"

#include <algorithm>
#include <functional>

#include <QColor>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include "console/shell/core/console_context.h"
#include "console/shell/widgets/CTreeListHeader.h"
#include "console/shell/widgets/tree_list_item.h"
#include "console/shell/widgets/widget_images.h"

namespace vr::console {

namespace {

// Shows a page's rows in a sortable, resizable tree and keeps the chosen sort and column widths in
// a SortMemory supplied by the caller. Initialize sets the columns that Refill then fills, sorts,
// expands and, while no widths have been chosen, fits to their contents. Header signals lead to
// SortByColumn and RememberWidths, with m_applying telling widths set by the window from those the
// administrator sets. CTreeListSearchRows gives the client search the top-level rows of the same
// model.
constexpr int kFitMargin = 10;

}  // namespace

CTreeListWnd::CTreeListWnd(QWidget* parent)
    : QTreeView(parent), m_model(new TreeListModel(this)), m_header(new CTreeListHeader(this)) {
  setHeader(m_header);
  m_header->setSectionsClickable(true);
  m_header->setStretchLastSection(false);
  // resizeSection clamps to this minimum; with the style's larger default, a narrow remembered
  // width could not be restored.
  m_header->setMinimumSectionSize(1);
  setModel(m_model);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);
  setIconSize(QSize(16, 16));
  const QList<QIcon> images = ClientImages();
  // The list is captured by value because the provider runs long after the constructor returns; an
  // image number outside it gives no icon.
  m_model->SetImageProvider([images](int image) -> QVariant {
    return image >= 0 && image < images.size() ? QVariant(images[image]) : QVariant();
  });
  // Red sits in the low byte: 0x0000FF gives QColor(255, 0, 0). Grey text is tested before the
  // system flag and reads the palette at each call, so it follows a palette change.
  m_model->SetColourProvider([this](uint32_t colour) -> QVariant {
    if (colour == kColourGrayText) return palette().color(QPalette::Disabled, QPalette::Text);
    if (colour & kSystemColourFlag) return {};
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  });
  connect(m_header, &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column, true); });
  // m_applying is false here, so the resize also reaches RememberWidths and counts as a chosen
  // width.
  connect(m_header, &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int column) { m_header->resizeSection(column, FitWidth(column)); });
  connect(m_header, &QHeaderView::sectionResized, this, [this] {
    if (!m_applying) RememberWidths();
  });
  connect(m_model, &TreeListModel::checksChanged, this, &CTreeListWnd::stateChanged);
  // This must follow setModel, which installs a new selection model; an earlier connection would
  // watch the old one.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { emit stateChanged(); });
}

void CTreeListWnd::Initialize(const QStringList& titles, const QList<int>& widths, bool checkBoxes,
                              SortMemory* memory) {
  m_memory = memory;
  m_model->SetCheckBoxes(checkBoxes);
  m_model->SetColumns(titles);
  // m_memory is already set, so without this flag the first resize would overwrite the remembered
  // widths before they are read below.
  m_applying = true;
  for (int i = 0; i < widths.size() && i < titles.size(); ++i) m_header->resizeSection(i, widths[i]);
  m_fitOnFill = memory == nullptr || memory->widths.empty();
  if (!m_fitOnFill) {
    for (int i = 0; i < static_cast<int>(memory->widths.size()) && i < titles.size(); ++i) {
      m_header->resizeSection(i, memory->widths[static_cast<size_t>(i)]);
    }
  }
  m_applying = false;
  UpdateSortMarks();
}

void CTreeListWnd::Refill(std::vector<TreeListRow> rows) {
  m_model->Reset(std::move(rows));
  if (m_memory) {
    m_model->SortAsRemembered(*m_memory);
  } else {
    // A model not sorted yet reports a negative column, which becomes column 0.
    m_model->SortByColumn(std::max(0, m_model->SortColumn()), m_model->SortAscending());
  }
  expandAll();
  UpdateSortMarks();
  // An empty fill leaves the fit pending. The fit comes after expandAll because FitWidth measures
  // only the children of expanded rows.
  if (m_fitOnFill && m_model->TopLevelCount() > 0) {
    FitColumns();
    m_fitOnFill = false;
  }
}

void CTreeListWnd::FitColumns() {
  const QFontMetrics title_metrics(m_header->font());
  // Room for the sort mark beside a title.
  const int mark = style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this);
  m_applying = true;
  for (int i = 0; i < m_model->columnCount(); ++i) {
    const QString title = m_model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    // With a 50 pixel title and a 16 pixel mark this gives 50 + 16 + 20 = 86, which wins over a
    // FitWidth of 70.
    const int title_width = title_metrics.horizontalAdvance(title) + mark + 2 * kFitMargin;
    m_header->resizeSection(i, std::max(FitWidth(i), title_width));
  }
  m_applying = false;
}

void CTreeListWnd::RememberWidths() {
  if (m_memory == nullptr) return;
  m_memory->widths.clear();
  for (int i = 0; i < m_model->columnCount(); ++i) m_memory->widths.push_back(m_header->sectionSize(i));
  // A width chosen before the first rows arrive must not be replaced by the automatic fit.
  m_fitOnFill = false;
  emit layoutChosen();
}

void CTreeListWnd::SortByColumn(int column, bool fromHeaderClick) {
  if (column < 0 || column >= m_model->columnCount()) return;
  bool ascending = true;
  if (fromHeaderClick) {
    // The direction depends on the model's present sort, so it is asked for before the model is
    // sorted again.
    ascending = HeaderClickSortsAscending(*m_model, column);
  } else if (m_memory && m_memory->column >= 0) {
    ascending = m_memory->direction != 0;
  }
  m_model->SortByColumn(column, ascending);
  if (m_memory) {
    m_memory->column = column;
    m_memory->direction = ascending ? 1 : 0;
  }
  UpdateSortMarks();
  if (fromHeaderClick) emit layoutChosen();
}

void CTreeListWnd::UpdateSortMarks() {
  // Clearing every mark first leaves at most one column marked, whichever had it before.
  for (int i = 0; i < m_model->columnCount(); ++i) m_header->SetSortImage(i, -1);
  if (m_model->SortColumn() >= 0) {
    m_header->SetSortImage(m_model->SortColumn(), m_model->SortAscending() ? CTreeListHeader::kSortAscending
                                                                            : CTreeListHeader::kSortDescending);
  }
}

int CTreeListWnd::TextIndent(const QModelIndex& index) const {
  int depth = 0;
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
  // A child of a top-level row has depth 1; with a decorated root and an indentation of 20 its
  // text starts at 40, before check box and icon are added.
  int indent = (depth + (rootIsDecorated() ? 1 : 0)) * indentation();
  const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
  if (index.flags().testFlag(Qt::ItemIsUserCheckable)) {
    // Some styles report a negative spacing, so at least 2 pixels are counted.
    indent += style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + std::max(spacing, 2);
  }
  if (m_model->data(index, Qt::DecorationRole).isValid()) indent += iconSize().width() + std::max(spacing, 2);
  return indent;
}

int CTreeListWnd::FitWidth(int column) const {
  const QFontMetrics metrics(font());
  int widest = 0;
  // The visible rows: every top-level row and the children of expanded rows.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < m_model->rowCount(parent); ++r) {
      const QModelIndex row = m_model->index(r, 0, parent);
      int width = metrics.horizontalAdvance(m_model->CellText(row, column));
      // Only column 0 carries the branches, check box and icon, so only its texts are shifted by
      // the indent.
      if (column == 0) width += TextIndent(row);
      widest = std::max(widest, width);
      if (isExpanded(row)) walk(row);
    }
  };
  walk({});
  return widest + kFitMargin;
}

void CTreeListWnd::keyPressEvent(QKeyEvent* event) {
  // The tree moves the current row first, so a listener already sees the new Highlighted().
  QTreeView::keyPressEvent(event);
  emit keyPressed(event->key(), event->modifiers());
}

void CTreeListWnd::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
  // The row under the pointer becomes current before the signal, so the page's menu applies to it;
  // a click on empty space leaves the current row alone.
  if (at.isValid()) setCurrentIndex(at);
  emit contextMenuAt(event->globalPos());
}

void CTreeListWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeView::mouseDoubleClickEvent(event);
  emit doubleClickedAt(event->position().toPoint());
}

QString CTreeListSearchRows::CellText(int row, int column) const {
  return m_tree->Model()->CellText(m_tree->Model()->TopLevel(row), column);
}

void CTreeListSearchRows::SetRowColour(int row, uint32_t colour) {
  (void)m_tree->Model()->SetRowColour(m_tree->Model()->TopLevel(row), colour);
}

void CTreeListSearchRows::SetRowChecked(int row) { (void)m_tree->Model()->SetChecked(m_tree->Model()->TopLevel(row), true); }

// Adds or removes one row without clearing the others, even in single-selection mode, which
// restricts only user input. The current index stays put, so stateChanged is not emitted.
void CTreeListSearchRows::SetRowSelected(int row, bool selected) {
  m_tree->selectionModel()->select(m_tree->Model()->TopLevel(row), (selected ? QItemSelectionModel::Select
                                                                              : QItemSelectionModel::Deselect) |
                                                                       QItemSelectionModel::Rows);
}

void CTreeListSearchRows::ScrollToRow(int row) { m_tree->scrollTo(m_tree->Model()->TopLevel(row)); }

}  // namespace vr::console
