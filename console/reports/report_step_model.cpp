// The create-report dialog's step list model (see report_step_model.h).
#include "console/reports/report_step_model.h"

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Holds the report steps as a two-column table, action and result, with an icon beside the action.
// The caller passes the full list each time; the model compares it with its copy and tells
// attached views only what changed. Views then read text and icons back through data().
ReportStepModel::ReportStepModel(QIcon active, QIcon done, QObject* parent)
    : QAbstractTableModel(parent), m_active(std::move(active)), m_done(std::move(done)) {}

void ReportStepModel::SetRows(const std::vector<ReportStep>& rows) {
  // A different row count resets the whole model, since dataChanged can't announce added or
  // removed rows.
  if (rows.size() != m_rows.size()) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return;
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    // Unchanged rows send no signal, so a repeated update with equal steps causes no repaint.
    if (rows[r] == m_rows[r]) continue;
    m_rows[r] = rows[r];
    emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), 1));
  }
}

int ReportStepModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReportStepModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ReportStepModel::data(const QModelIndex& index, int role) const {
  // Checked before the cast to size_t below, which relies on a row within m_rows.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= 2) return {};
  const ReportStep& step = m_rows[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    return QString::fromStdString(index.column() == 0 ? step.action : step.result);
  }
  // A step with any other image falls through to an empty variant and shows no icon.
  if (role == Qt::DecorationRole && index.column() == 0) {
    if (step.image == kStepActiveImage) return m_active;
    if (step.image == kStepDoneImage) return m_done;
  }
  return {};
}

QVariant ReportStepModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) return {};
  return QString::fromStdString(LoadResCString(section == 0 ? kTextAction : kTextResult));
}

}  // namespace vr::console
