// CReportListCtrl: the two-column list in which the report view shows a
// report, one row per row of the report page, painted by kind: titles bold on
// a light blue band (#f2f2ff), names of plain rows grey and bold with their
// values in black, emphasised rows bold, highlighted rows red and bold. It is
// a row writer: the report model renders into it as into an HTML page.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

#include "console/reports/report_list_model.h"
#include "console/reports/report_row_writer.h"

namespace vr::console {

// Paints a report row by its kind (ReportListModel::kKindRole).
class ReportListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class CReportListCtrl : public QTreeView, public ReportRowWriter {
  Q_OBJECT

 public:
  explicit CReportListCtrl(QWidget* parent = nullptr);

  ReportListModel* model_rows() const { return m_model; }
  void AddTitle(const std::string& text) { m_model->AddTitle(text); }
  void AddRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) {
    m_model->AddRow(name, value, emphasised, highlighted);
  }
  // Deletes every row (with the wait cursor).
  void Clear();
  // The first column as wide as its content, the second the rest less 30 pixels.
  void FitColumns();
  void SetRedraw(bool on) { setUpdatesEnabled(on); }

  // ---- ReportRowWriter: drawing stops during a page, the columns fit after it ----
  void begin() override;
  void end() override;
  void WriteHead(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string&, const std::string&) override {}
  void WriteFoot() override {}
  void WriteTitleRow(const std::string& title) override { AddTitle(title); }
  void WriteRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) override {
    AddRow(name, value, emphasised, highlighted);
  }

 private:
  ReportListModel* m_model;
};

}  // namespace vr::console
