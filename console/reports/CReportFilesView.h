// CReportFilesView: the reports of the folder shown, in a checkable list
// (CAListCtrl, sortable by column: dates by year first, sizes by bytes).
// 201 opens the selected report (the local copy, else CReportDownloadDlg, the
// row then refilled from its header), 202 deletes the checked reports (the
// list repdel.tmp written atomically, the local copies deleted, 10093 on a
// worker), 203-205 check, uncheck and invert, 10001-11000 move the checked
// reports to a folder of the tree (repmov.tmp, ReportJobs::MoveReports).
//
// GUI thread only; the server's answers come back by queued calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "console/reports/report_folders.h"
#include "console/shell/widgets/widget_messages.h"

class QTreeWidgetItem;

namespace vr::console {

class CAListCtrl;
class CAStatic;
class CReportView;
class ReportJobs;

class CReportFilesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCmdOpen = 201, kCmdDelete = 202, kCmdSelectAll = 203, kCmdUnselectAll = 204,
                       kCmdInvert = 205, kCmdMoveFirst = 10001, kCmdMoveLast = 11000;

  CReportFilesView(ReportJobs& jobs, MessageBoxFn box, CReportView* report, QWidget* parent = nullptr);

  // Fills the list with the reports of `folder` (the tree's `rows` give the
  // move targets); every row "---" and "remote" unless its local copy is there.
  void ShowFolder(const proto::ReportFolderList& list, const std::vector<ReportFolderRow>& rows, size_t entry,
                  const std::string& select);
  // Empties the list and the folder name.
  void Clear();
  bool OnCommand(int command);
  // Ctrl+A: checks every item when one is unchecked, else unchecks all.
  void ToggleAll();

  // Downloads a report to its local copy (CReportDownloadDlg unless set):
  // true when it arrived.
  std::function<bool(const std::string& remote, const std::string& local)> download;

  [[nodiscard]] const std::string& Folder() const { return m_folder; }
  [[nodiscard]] CAListCtrl* List() const { return m_list; }
  [[nodiscard]] std::vector<std::string> CheckedNames() const;
  [[nodiscard]] int RowOf(const std::string& name) const;

 signals:
  // A delete or move was sent (the server's status).
  void requestDone(int command, int status);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FillRow(QTreeWidgetItem* item, const std::string& name);
  // Each column as wide as its widest text or its title, at most 150 pixels.
  void AutoSizeColumns();
  void OpenSelected();
  void DeleteChecked();
  void MoveChecked(const std::string& target);
  // Writes the list file in Temp atomically; its path, or "" (680 shown).
  std::string WriteListFile(const char* file, const std::optional<std::string>& target);
  void ContextMenu(const QPoint& pos);
  void SetChecks(int how);  // 0 uncheck, 1 check, 2 invert
  int Box(uint32_t text, MessageIcon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

  ReportJobs& m_jobs;
  MessageBoxFn m_box;
  CReportView* m_report;
  CAStatic* m_header = nullptr;
  CAListCtrl* m_list = nullptr;
  std::string m_folder;
  char m_separator = '/';
  std::string m_serverFolder;
  std::vector<ReportFolderRow> m_rows;
};

}  // namespace vr::console
