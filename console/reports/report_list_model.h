// ReportListModel: the rows of the on-screen report, as the report model
// writes them (it is a ReportRowWriter).
//
// Two columns, "Name" and "Value" (texts 63222 and 63170). Every row has a
// kind (ReportListModel::kKindRole): 1 the blank row before every title but
// the first, 2 a title, 3 a name/value row, 4 an emphasised and 5 a
// highlighted one; a name is shown after six blanks. The report list control
// paints each kind (report_list_delegate.h). The head and foot of a page are
// not rows (the report view shows the head in its labels). Rows written
// between the writer's begin and end arrive as one reset.
#pragma once

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "console/reports/report_row_writer.h"

namespace vr::console {

class ReportListModel : public QAbstractTableModel, public ReportRowWriter {
  Q_OBJECT

 public:
  enum Kind : int { kBlank = 1, kTitle = 2, kRow = 3, kEmphasised = 4, kHighlighted = 5 };
  static constexpr int kKindRole = Qt::UserRole + 1;

  explicit ReportListModel(QObject* parent = nullptr);

  // A title, after a blank row when the list is not empty.
  void AddTitle(const std::string& text);
  // A row of kind 5 when highlighted, else 4 when emphasised, else 3.
  void AddRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted);
  void Clear();
  Kind kind(int row) const { return m_rows[static_cast<size_t>(row)].kind; }

  // ---- ReportRowWriter ----
  void begin() override;
  void end() override;
  void WriteHead(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string&, const std::string&) override {}
  void WriteFoot() override {}
  void WriteTitleRow(const std::string& title) override { AddTitle(title); }
  void WriteRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) override {
    AddRow(name, value, emphasised, highlighted);
  }

  // ---- QAbstractTableModel ----
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    Kind kind;
    QString name, value;
  };
  void append(Row row);

  std::vector<Row> m_rows;
  bool m_batch = false;  // between begin and end: the rows arrive as one reset
  QString m_nameHeader, m_valueHeader;
};

}  // namespace vr::console
