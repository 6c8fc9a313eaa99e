// CReportListCtrl and the painting of the report rows.
#include "console/reports/CReportListCtrl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>

namespace vr::console {
namespace {

const QColor kTitleBand(0xf2, 0xf2, 0xff);
const QColor kNameGrey(0x80, 0x80, 0x80);
const QColor kHighlightRed(0xff, 0x00, 0x00);

}  // namespace

void ReportListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const int kind = index.data(ReportListModel::kKindRole).toInt();
  QColor text = Qt::black;
  bool bold = false;
  switch (kind) {
    case ReportListModel::kTitle:
      bold = true;
      option->backgroundBrush = kTitleBand;
      break;
    case ReportListModel::kRow:
      // Only the name column of a plain row is grey and bold; its value keeps the black, normal
      // defaults.
      if (index.column() == 0) {
        text = kNameGrey;
        bold = true;
      }
      break;
    case ReportListModel::kEmphasised:
      bold = true;
      break;
    case ReportListModel::kHighlighted:
      text = kHighlightRed;
      bold = true;
      break;
    default:
      break;
  }
  option->font.setBold(bold);
  option->palette.setColor(QPalette::Text, text);
  // Set to the same colour as Text, so a selected row keeps its kind's colour, such as red for a
  // highlighted one.
  option->palette.setColor(QPalette::HighlightedText, text);
}

void ReportListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(ReportListModel::kKindRole).toInt() == ReportListModel::kTitle) {
    // Filled first so that the base class draws the text over the band. The base paint calls
    // initStyleOption, which is where the fonts and colours come from.
    painter->fillRect(option.rect, kTitleBand);
  }
  QStyledItemDelegate::paint(painter, option, index);
}

CReportListCtrl::CReportListCtrl(QWidget* parent) : QTreeView(parent), m_model(new ReportListModel(this)) {
  setModel(m_model);
  setItemDelegate(new ReportListDelegate(this));
  setRootIsDecorated(false);
  // Lets the view measure one row for all, which speeds up long reports but requires rows of equal
  // height.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSortingEnabled(false);
  setAllColumnsShowFocus(true);
  setFrameShape(QFrame::StyledPanel);
  header()->setSectionsClickable(false);
  header()->setStretchLastSection(false);
  header()->resizeSection(0, 100);
  header()->resizeSection(1, 200);
  resizeColumnToContents(0);
  resizeColumnToContents(1);
}

void CReportListCtrl::Clear() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  m_model->Clear();
  QGuiApplication::restoreOverrideCursor();
}

void CReportListCtrl::FitColumns() {
  resizeColumnToContents(0);
  // With a 500 pixel viewport and a first column of 120, the second gets 350. When little or
  // nothing is left it stays at 50.
  setColumnWidth(1, std::max(viewport()->width() - columnWidth(0) - 30, 50));
}

void CReportListCtrl::begin() {
  // Painting stays off until end() turns it on again, so each begin() needs its end().
  SetRedraw(false);
  m_model->begin();
}

void CReportListCtrl::end() {
  m_model->end();
  // Fitted once the rows are in, as the first column is measured from its content, and before
  // painting resumes.
  FitColumns();
  SetRedraw(true);
}

}  // namespace vr::console
