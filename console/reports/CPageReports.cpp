// The Reports page (see CPageReports.h).
#include "console/reports/CPageReports.h"

#include <QSplitter>
#include <QVBoxLayout>

#include "console/reports/CLogWizardSheet.h"
#include "console/reports/CReportFilesView.h"
#include "console/reports/CReportResolverDlg.h"
#include "console/reports/CReportFoldersView.h"
#include "console/reports/CReportView.h"
#include "console/reports/report_jobs.h"
#include "console/shell/ui/frame_services.h"

namespace vr::console {

namespace {
// Builds the three report views once, links them by pointers and callbacks, and lends their shared
// splitter to whichever page is current. A page takes the splitter into its layout when its dialog
// is initialised, and hands it back in its destructor. Activation needs a connection; it gives the
// folders view the page's frame and asks for a fresh folder list. Commands go through one switch
// to the folders or the files view, so the page holds no report state of its own.
constexpr int kFoldersWidth = 150;
constexpr int kFilesHeight = 200;
}  // namespace

// The views are made in dependency order: the files view needs the report view, and the folders
// view needs both. The outer splitter starts hidden and without a parent, so until a page adopts
// it only the destructor here frees it and the views inside.
ReportsPageViews::ReportsPageViews(ReportJobs& jobs, MessageBoxFn box, NewTaskWizard* wizard) : m_jobs(jobs) {
  m_outer = new QSplitter(Qt::Horizontal);
  m_outer->hide();
  auto* right = new QSplitter(Qt::Vertical);
  m_report = new CReportView(jobs, box);
  m_files = new CReportFilesView(jobs, box, m_report);
  m_folders = new CReportFoldersView(jobs, box, m_files, m_report);
  m_outer->addWidget(m_folders);
  right->addWidget(m_files);
  right->addWidget(m_report);
  m_outer->addWidget(right);
  m_outer->setSizes({kFoldersWidth, 800});
  right->setSizes({kFilesHeight, 400});
  m_outer->setStretchFactor(1, 1);
  right->setStretchFactor(1, 1);
  QSplitter* outer = m_outer;
  // The parent window is looked up when the wizard starts, not here, because the splitter moves
  // from page to page and has no page yet.
  m_folders->start_wizard = [&jobs, box, outer] { StartReportWizard(ReportWizardEnv{jobs, {}, box}, outer->window()); };
  CReportView* report = m_report;
  m_report->resolve = [&jobs, box, wizard, report](const std::vector<std::string>& templates,
                                                   std::vector<ReportResolverComputer> computers) {
    RunReportResolver(jobs, RequestWaits{}, box, wizard, report->window(), templates, std::move(computers));
  };
}

ReportsPageViews::~ReportsPageViews() { delete m_outer; }

CPageReports::CPageReports(ReportsPageViews& views, QWidget* parent) : CPropertyViewPage(0, parent), m_views(views) {
  setWindowTitle(QStringLiteral("Reports"));
}

CPageReports::~CPageReports() {
  // The views outlive the page: taken out before the page's children go.
  QSplitter* splitter = m_views.Splitter();
  // A splitter that another page has already taken into its layout has a different parent by now
  // and must stay where it is.
  if (splitter->parentWidget() == this) {
    splitter->hide();
    splitter->setParent(nullptr);
  }
  m_views.Folders()->SetFrame(nullptr);
}

bool CPageReports::OnInitDialog() {
  resize(780, 460);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  QSplitter* splitter = m_views.Splitter();
  layout->addWidget(splitter);
  splitter->show();
  ConsoleContext& ctx = m_views.Jobs().Context();
  const std::string server = ctx.server_name();
  // The tree survives tab switches while the server stays the same. When the name differs, the
  // files and the open report are cleared too, since they belong to the former server.
  if (server != m_views.filled_for) {
    m_views.filled_for = server;
    m_views.Files()->Clear();
    m_views.Folders()->FillTree();
    m_views.Report()->ClearReport();
  }
  return true;
}

bool CPageReports::OnSetActive() {
  if (!m_views.Jobs().Context().connected()) return false;
  m_views.Folders()->SetFrame(Frame());
  if (Frame()) {
    // Slots count from zero, so of 19 buttons the last, set next, has index 18.
    Frame()->ResetToolbarButtons(kToolbarButtons);
    (void)Frame()->SetToolbarButton(kToolbarButtons - 1, kCmdRefresh, 0, kRefreshImage);
  }
  m_views.Folders()->setFocus();
  (void)m_views.Jobs().RequestReportFolderList();
  return CPropertyViewPage::OnSetActive();
}

bool CPageReports::OnKillActive() {
  if (Frame()) Frame()->ResetToolbarButtons(0);
  return CPropertyViewPage::OnKillActive();
}

bool CPageReports::OnCommand(int command) {
  CReportFoldersView* folders = m_views.Folders();
  CReportFilesView* files = m_views.Files();
  // 878 calls FillTree directly, while 165 goes through the folders view's own refresh command.
  // 166 and 169 both open the selected report. An unlisted command returns false.
  switch (command) {
    case kCmdRefresh: folders->FillTree(); return true;
    case 165: return folders->OnCommand(CReportFoldersView::kCmdRefresh);
    case 166:
    case 169: return files->OnCommand(CReportFilesView::kCmdOpen);
    case 167: return files->OnCommand(CReportFilesView::kCmdDelete);
    case 168: return folders->OnCommand(CReportFoldersView::kCmdEmpty);
    case 170: return folders->OnCommand(CReportFoldersView::kCmdCreate);
    default: break;
  }
  return false;
}

}  // namespace vr::console
