// CReportFoldersView: the Reports page's tree of the server's report folders
// (root "Report folders", "default" first). It is the report work's sink for
// the console's life: each folder list the server announces rebuilds it, and
// a report the create-report dialog made is selected once a list of "default"
// holds it. Its context menu carries 101-108; 103-106 go to the server on
// workers (10074-10077), their answers back by queued calls.
//
// GUI thread only.
#pragma once

#include <functional>
#include <string>

#include <QTreeWidget>

#include "console/reports/report_folders.h"
#include "console/reports/report_jobs.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/widget_messages.h"

class QTimer;

namespace vr::console {

class CFrameServices;
class CReportFilesView;
class CReportView;

class CReportFoldersView : public QTreeWidget, public ReportFoldersSink {
  Q_OBJECT

 public:
  static constexpr int kCmdOpen = 101, kCmdCounts = 102, kCmdNew = 103, kCmdRename = 104, kCmdDelete = 105,
                       kCmdEmpty = 106, kCmdRefresh = 107, kCmdCreate = 108;

  CReportFoldersView(ReportJobs& jobs, MessageBoxFn box, CReportFilesView* files, CReportView* report,
                     QWidget* parent = nullptr);
  ~CReportFoldersView() override;

  // ReportFoldersSink.
  void LoadFolderList(const proto::ReportFolderList& list) override;
  void ShowCreatedReport(const std::string& report_file) override;

  // Rebuilds the tree from the list (878 too).
  void FillTree();
  bool OnCommand(int command);
  void SetShowCounts(bool on);
  [[nodiscard]] bool ShowCounts() const { return m_showCounts; }
  // Where the status line goes (the page sets the frame).
  void SetFrame(CFrameServices* frame) { m_frame = frame; }

  // Asks the folder name (CReportRenameDlg unless set): false on Cancel.
  std::function<bool(QWidget* parent, std::string* name, bool rename)> ask_name;
  // Runs the report wizard (StartReportWizard unless set).
  std::function<void()> start_wizard;

  [[nodiscard]] const proto::ReportFolderList& List() const { return m_list; }
  [[nodiscard]] const std::vector<ReportFolderRow>& Rows() const { return m_rows; }
  // The root's child of folder `name` (null when none).
  [[nodiscard]] QTreeWidgetItem* FolderItem(const std::string& name) const;
  [[nodiscard]] const std::string& PendingReport() const { return m_selectAfter; }

 signals:
  // A folder request was answered (command, server status).
  void requestDone(int command, int status);

 private:
  void ShowSelected();
  void ContextMenu(const QPoint& pos);
  const ReportFolderRow* RowOf(QTreeWidgetItem* item) const;
  void NewFolder();
  void RenameFolder();
  void DeleteFolder(bool only_empty);
  // `order` runs on a worker; `done` and requestDone get its status (0 when no
  // answer came) on the GUI thread.
  void Send(int command, std::function<int32_t(ServerRequests&)> order, std::function<void(int32_t)> done);
  void DeleteLocalCopies(size_t entry);
  void StatusCounts();
  int Box(uint32_t text, MessageIcon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

  ReportJobs& m_jobs;
  MessageBoxFn m_box;
  CReportFilesView* m_files;
  CReportView* m_report;
  CFrameServices* m_frame = nullptr;
  QTreeWidgetItem* m_root = nullptr;
  proto::ReportFolderList m_list;
  std::vector<ReportFolderRow> m_rows;
  bool m_showCounts = true;
  std::string m_shown;        // the folder the files view shows
  std::string m_selectAfter;  // a created report to select once listed
  QTimer* m_statusTimer = nullptr;
};

}  // namespace vr::console
