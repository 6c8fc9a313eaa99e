// ReportListModel: rows, kinds and headers.
#include "console/reports/report_list_model.h"

#include "console/reports/report_texts.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Keeps the report's rows in a vector and shows them to Qt as a flat table of two columns. Titles
// and rows all go through append, which either announces each row or, between begin and end,
// stores it silently inside one model reset. While such a batch is open the model reports no rows,
// so views do not read a half-written report.
ReportListModel::ReportListModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_nameHeader(QString::fromStdString(LoadResCString(kTextReportName))),
      m_valueHeader(QString::fromStdString(LoadResCString(kTextReportValue))) {}

void ReportListModel::append(Row row) {
  if (m_batch) {
    m_rows.push_back(std::move(row));
    return;
  }
  const int at = static_cast<int>(m_rows.size());
  // The first and last new row are the same, as one row is added. The vector may change only
  // between the two calls, or views lose track of the rows.
  beginInsertRows({}, at, at);
  m_rows.push_back(std::move(row));
  endInsertRows();
}

void ReportListModel::AddTitle(const std::string& text) {
  if (!m_rows.empty()) append({kBlank, {}, {}});
  append({kTitle, QString::fromStdString(text), {}});
}

void ReportListModel::AddRow(const std::string& name, const std::string& value, bool emphasised,
                             bool highlighted) {
  // Highlighted wins when both flags are set.
  const Kind kind = highlighted ? kHighlighted : emphasised ? kEmphasised : kRow;
  append({kind, QStringLiteral("      ") + QString::fromStdString(name), QString::fromStdString(value)});
}

void ReportListModel::Clear() {
  if (m_rows.empty()) return;
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

void ReportListModel::begin() {
  if (m_batch) return;
  // Rows already present are kept; the batch adds after them, so a fresh report needs Clear first.
  beginResetModel();
  m_batch = true;
}

void ReportListModel::end() {
  if (!m_batch) return;
  // Cleared before the reset ends, because views ask for rowCount during that signal and would
  // otherwise get 0.
  m_batch = false;
  endResetModel();
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || m_batch ? 0 : static_cast<int>(m_rows.size());
}

int ReportListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
  // The check includes the row against rowCount, so a stale index, or one used during a batch,
  // gets an empty value and never reaches the vector.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return index.column() == 0 ? row.name : row.value;
  if (role == kKindRole) return static_cast<int>(row.kind);
  return {};
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return m_nameHeader;
  if (section == 1) return m_valueHeader;
  return {};
}

}  // namespace vr::console
