// CPageReports: page 0 of the Logs tab. The report folders tree on the left,
// the folder's reports at the top right and the report itself at the bottom
// right, in splitters.
//
// The splitters and the three views (ReportsPageViews) are made once for the
// console's life: the tab views are rebuilt at each switch, so each new page
// takes them in and gives them back (hidden, without a parent) before it goes.
// The folders view is the report work's sink all along, so the folder lists
// that arrive while another tab shows are not lost.
//
// Activation is refused while the console is not connected; otherwise the
// page's toolbar (19 buttons, the last 878 Refresh) and a folder list request
// (10070). 878 rebuilds the tree; 165-170 are the folder and file commands of
// the job list (refresh, open, delete, empty, create).
#pragma once

#include <memory>
#include <string>

#include <QPointer>

#include "console/shell/ui/CPropertyViewPage.h"
#include "console/shell/widgets/widget_messages.h"

class QSplitter;

namespace vr::console {

class CReportFilesView;
class CReportFoldersView;
class CReportView;
class NewTaskWizard;
class ReportJobs;

class ReportsPageViews {
 public:
  // `wizard`: the new-task wizard of the resolver's "Run task" (null: the
  // resolver dialog only picks).
  ReportsPageViews(ReportJobs& jobs, MessageBoxFn box = DefaultMessageBox(), NewTaskWizard* wizard = nullptr);
  ~ReportsPageViews();
  ReportsPageViews(const ReportsPageViews&) = delete;
  ReportsPageViews& operator=(const ReportsPageViews&) = delete;

  [[nodiscard]] QSplitter* Splitter() const { return m_outer; }
  [[nodiscard]] CReportFoldersView* Folders() const { return m_folders; }
  [[nodiscard]] CReportFilesView* Files() const { return m_files; }
  [[nodiscard]] CReportView* Report() const { return m_report; }
  [[nodiscard]] ReportJobs& Jobs() const { return m_jobs; }
  // The server the tree was filled for.
  std::string filled_for;

 private:
  ReportJobs& m_jobs;
  QSplitter* m_outer = nullptr;  // owned: deleted with this object
  CReportFoldersView* m_folders = nullptr;
  CReportFilesView* m_files = nullptr;
  CReportView* m_report = nullptr;
};

class CPageReports : public CPropertyViewPage {
  Q_OBJECT

 public:
  static constexpr int kCmdRefresh = 878;
  static constexpr int kToolbarButtons = 19;
  static constexpr int kRefreshImage = 14;

  explicit CPageReports(ReportsPageViews& views, QWidget* parent = nullptr);
  ~CPageReports() override;

  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnCommand(int command) override;

  [[nodiscard]] ReportsPageViews& Views() const { return m_views; }

 protected:
  bool OnInitDialog() override;

 private:
  ReportsPageViews& m_views;
};

}  // namespace vr::console
