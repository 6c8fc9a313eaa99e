// The create-report dialog's step list as a table model: column 0 "Action"
// with the step's picture, column 1 "Result". It shows a ReportSteps; SetRows
// tells the views which rows changed.
#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QIcon>

#include "console/reports/report_steps.h"

namespace vr::console {

class ReportStepModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `active` and `done` are the pictures of a step in progress and done.
  ReportStepModel(QIcon active, QIcon done, QObject* parent = nullptr);

  // The steps as they are now.
  void SetRows(const std::vector<ReportStep>& rows);
  const std::vector<ReportStep>& Rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QIcon m_active, m_done;
  std::vector<ReportStep> m_rows;
};

}  // namespace vr::console
