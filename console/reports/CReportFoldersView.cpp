// The report folders view of the Reports page (see CReportFoldersView.h).
#include "console/reports/CReportFoldersView.h"

#include <filesystem>

#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "console/reports/CReportFilesView.h"
#include "console/reports/CReportRenameDlg.h"
#include "console/reports/CReportView.h"
#include "console/res/text_ids.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// FillTree restarts the single-shot timer on each rebuild, so several rebuilds within 100 ms end
// in one status line update.
constexpr int kStatusDelayMs = 100;
// Holds the folder's index in m_list.entries, or -1 on the root. RowOf goes from a tree item back
// to its row by this number, not by the item's position.
constexpr int kRoleEntry = Qt::UserRole + 1;

// Fills "%s"-style string-table texts by their order (peer names as printable text).
QString Fill(uint32_t id, std::initializer_list<std::string> args) {
  // Each argument takes the first "%s" still left: for "%s to %s" with {"A", "B"} the passes give
  // "A to %s", then "A to B". Arguments beyond the last placeholder are dropped.
  QString text = ResText(id);
  for (const std::string& a : args) {
    const int at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, QString::fromStdString(printable_text(a)));
  }
  return text;
}

}  // namespace

CReportFoldersView::CReportFoldersView(ReportJobs& jobs, MessageBoxFn box, CReportFilesView* files,
                                       CReportView* report, QWidget* parent)
    : QTreeWidget(parent), m_jobs(jobs), m_box(std::move(box)), m_files(files), m_report(report) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &CReportFoldersView::ContextMenu);
  // Mouse, keyboard and setCurrentItem changes all arrive here, except during FillTree, which
  // blocks signals and calls ShowSelected itself.
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
  m_statusTimer = new QTimer(this);
  m_statusTimer->setSingleShot(true);
  m_statusTimer->setInterval(kStatusDelayMs);
  connect(m_statusTimer, &QTimer::timeout, this, [this] { StatusCounts(); });
  // The dialog starts with the name passed in, and *name is written only when it is accepted, so a
  // Cancel leaves the caller's string as it was.
  ask_name = [this](QWidget* parent_widget, std::string* name, bool) {
    CReportRenameDlg dialog(*name, m_box, parent_widget);
    if (dialog.exec() != QDialog::Accepted) return false;
    *name = dialog.Name();
    return true;
  };
  m_jobs.SetSink(this);
  FillTree();
}

CReportFoldersView::~CReportFoldersView() {
  // Another sink may have been set since the constructor ran; only our own registration is taken
  // back.
  if (m_jobs.Sink() == this) m_jobs.SetSink(nullptr);
}

void CReportFoldersView::LoadFolderList(const proto::ReportFolderList& list) {
  m_list = list;
  FillTree();
}

void CReportFoldersView::ShowCreatedReport(const std::string& report_file) {
  // Kept until a list of "default" holds it: the list that follows the job
  // may still be on its way.
  m_selectAfter = report_file;
  if (!m_rows.empty()) {
    const auto names = FolderReports(m_list, m_rows.front().entry);
    if (std::find(names.begin(), names.end(), report_file) != names.end()) {
      m_shown.clear();
      // With the report listed, FillTree makes "default" current and ShowSelected uses up
      // m_selectAfter. If it is not listed yet, the name stays and the FillTree of a later
      // LoadFolderList finds it.
      FillTree();
      if (QTreeWidgetItem* def = m_root->child(0)) setCurrentItem(def);
    }
  }
}

void CReportFoldersView::FillTree() {
  // Without the block, clear() and setCurrentItem would run ShowSelected halfway through, against
  // rows that no longer match the items.
  const QSignalBlocker block(this);
  clear();
  m_root = new QTreeWidgetItem(this, QStringList{ResText(kTextReportFolders)});
  m_root->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
  m_root->setData(0, kRoleEntry, -1);
  // Replaces every row, so a pointer obtained from RowOf must not be used after a FillTree.
  m_rows = ReportFolderRows(m_list, m_showCounts);
  QTreeWidgetItem* again = nullptr;
  const std::string shown = m_shown;
  for (const ReportFolderRow& row : m_rows) {
    auto* item = new QTreeWidgetItem(m_root, QStringList{QString::fromStdString(row.label)});
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    item->setData(0, kRoleEntry, static_cast<qlonglong>(row.entry));
    // Matched by name because a folder's entry index can differ from one list to the next.
    if (row.name == shown) again = item;
  }
  m_root->setExpanded(true);
  // A created report waiting for its listing: "default" is shown with it.
  if (!m_selectAfter.empty() && !m_rows.empty()) {
    const auto names = FolderReports(m_list, m_rows.front().entry);
    if (std::find(names.begin(), names.end(), m_selectAfter) != names.end()) again = m_root->child(0);
  }
  // Forgotten on purpose: ShowSelected returns early for the folder already shown, and the files
  // view would then keep the rows of the previous list.
  m_shown.clear();
  if (again) {
    setCurrentItem(again);
    ShowSelected();
  } else {
    // The folder shown before is not in the new list, so its files and its open report must not
    // stay on screen.
    if (m_files) m_files->Clear();
    if (m_report) m_report->ClearReport();
  }
  m_statusTimer->start();
}

const ReportFolderRow* CReportFoldersView::RowOf(QTreeWidgetItem* item) const {
  // The result points into m_rows and is null for the root and for no item; callers take null as
  // "no folder here".
  if (!item || item == m_root) return nullptr;
  const qlonglong entry = item->data(0, kRoleEntry).toLongLong();
  for (const auto& r : m_rows) {
    if (static_cast<qlonglong>(r.entry) == entry) return &r;
  }
  return nullptr;
}

QTreeWidgetItem* CReportFoldersView::FolderItem(const std::string& name) const {
  if (!m_root) return nullptr;
  for (int i = 0; i < m_root->childCount(); ++i) {
    const ReportFolderRow* r = RowOf(m_root->child(i));
    if (r && r->name == name) return m_root->child(i);
  }
  return nullptr;
}

void CReportFoldersView::ShowSelected() {
  const ReportFolderRow* row = RowOf(currentItem());
  // Selecting the shown folder again does nothing, which keeps the open report and the checks in
  // the files view.
  if (!row || row->name == m_shown) return;
  m_shown = row->name;
  std::string select;
  // Comparing addresses works because RowOf returns a pointer into m_rows itself; only the first
  // row, "default", can hold a created report.
  if (!m_selectAfter.empty() && row == &m_rows.front()) {
    const auto names = FolderReports(m_list, row->entry);
    if (std::find(names.begin(), names.end(), m_selectAfter) != names.end()) {
      select = m_selectAfter;
      // Cleared before the report is opened, so a folder list that arrives later does not open it
      // a second time.
      m_selectAfter.clear();
    }
  }
  if (m_report) m_report->ClearReport();
  if (m_files) m_files->ShowFolder(m_list, m_rows, row->entry, select);
  // The created report is opened, as a click on it would.
  if (!select.empty() && m_files) (void)m_files->OnCommand(CReportFilesView::kCmdOpen);
}

void CReportFoldersView::SetShowCounts(bool on) {
  m_showCounts = on;
  // The counts are part of the row labels, so the rows have to be built anew; the selected folder
  // is found again by name.
  FillTree();
}

bool CReportFoldersView::OnCommand(int command) {
  switch (command) {
    case kCmdOpen: ShowSelected(); return true;
    case kCmdCounts: SetShowCounts(!m_showCounts); return true;
    case kCmdNew: NewFolder(); return true;
    case kCmdRename: RenameFolder(); return true;
    case kCmdDelete: DeleteFolder(false); return true;
    case kCmdEmpty: DeleteFolder(true); return true;
    // Only asks for the list. The tree changes when the answer comes in through LoadFolderList.
    case kCmdRefresh: (void)m_jobs.RequestReportFolderList(); return true;
    case kCmdCreate:
      if (!m_jobs.ProgressDialogOpen() && start_wizard) start_wizard();
      return true;
    default: return false;
  }
}

void CReportFoldersView::ContextMenu(const QPoint& pos) {
  QTreeWidgetItem* item = itemAt(pos);
  // The commands work on currentItem(), so the item under the pointer must become current before
  // one is chosen.
  if (item) setCurrentItem(item);
  const ReportFolderRow* row = RowOf(item);
  FolderMenuTarget target = item == nullptr ? FolderMenuTarget::kNothing : FolderMenuTarget::kRoot;
  // Having a row means a real folder was hit. The root has none and keeps kRoot, and a click below
  // the last item keeps kNothing.
  if (row) target = IsDefaultReportFolder(row->name) ? FolderMenuTarget::kDefault : FolderMenuTarget::kOther;
  const uint32_t mask = FolderMenuMask(target, row && row->reports > 0);
  QMenu menu(this);
  auto add = [&](int id, uint32_t text, uint32_t status) {
    QAction* a = menu.addAction(ResText(text));
    // The command number travels in the action's data and is handed to OnCommand once the menu
    // closes.
    a->setData(id);
    a->setEnabled(FolderCommandEnabled(mask, id));
    a->setStatusTip(ResText(status));
    return a;
  };
  add(kCmdOpen, 684, 914);
  menu.addSeparator();
  QAction* counts = add(kCmdCounts, 685, 915);
  counts->setCheckable(true);
  counts->setChecked(m_showCounts);
  menu.addSeparator();
  add(kCmdNew, 686, 916);
  add(kCmdRename, 687, 917);
  add(kCmdDelete, 688, 918);
  add(kCmdEmpty, 689, 919);
  menu.addSeparator();
  add(kCmdRefresh, 690, 920);
  menu.addSeparator();
  QAction* create = add(kCmdCreate, 691, 921);
  // Overrides the state add() took from the mask: creating a report depends only on whether the
  // progress dialog is open.
  create->setEnabled(!m_jobs.ProgressDialogOpen());
  connect(&menu, &QMenu::hovered, this, [this](QAction* a) {
    if (m_frame) m_frame->SetStatusText(a->statusTip());
  });
  // exec returns null when the menu is dismissed, and then no command runs.
  if (QAction* chosen = menu.exec(viewport()->mapToGlobal(pos))) (void)OnCommand(chosen->data().toInt());
}

void CReportFoldersView::Send(int command, std::function<int32_t(ServerRequests&)> order,
                              std::function<void(int32_t)> done) {
  // The worker gets the context and the UI as plain pointers and never touches the view, which may
  // be destroyed while the request is under way.
  ConsoleContext* ctx = &m_jobs.Context();
  ConsoleUi* ui = &m_jobs.Ui();
  QPointer<CReportFoldersView> self(this);
  const bool started = ctx->workers().start(
      "ReportFolderRequest", [ctx, ui, command, order = std::move(order), done, self](std::stop_token stop) {
        ServerRequests requests(*ctx, *ui, {}, std::move(stop));
        int32_t status = order(requests);
        // The handlers only tell 0 from non-zero, so a negative status such as -1 must become 0 or
        // it would count as success.
        if (status < 0) status = 0;  // no answer came
        // Posted to the application object rather than the view, so the call is delivered on the
        // GUI thread whatever became of the view; self is tested there.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, done, status, command] {
          if (!self) return;
          // Runs before the signal, so receivers of requestDone already see the updated list and
          // tree.
          done(status);
          emit self->requestDone(command, status);
        }, Qt::QueuedConnection);
      });
  // No worker took the request, so the failure is reported at once, inside this call. The lambda
  // holds a copy of done, which leaves this one usable.
  if (!started) done(0);
}

void CReportFoldersView::NewFolder() {
  std::string name;
  if (!ask_name || !ask_name(this, &name, false)) return;
  // The empty old name stands for "no folder being renamed". A name already in the list is turned
  // down here without asking the server.
  if (CheckFolderName(m_list, "", name) == FolderNameCheck::kExists) {
    (void)Box(kTextInvalidFolderNameFolderExists, MessageIcon::kWarning);
    return;
  }
  Send(kCmdNew, [name](ServerRequests& r) { return r.RequestNewReportFolder(name); }, [this, name](int32_t status) {
    auto& log = m_jobs.Context().log();
    if (status != 0) {
      log.log_stamped("%s", Fill(kTextReportFolderCreated, {name}).toStdString().c_str());
      // The folder is added to our own list so that it shows at once; the next list from the
      // server replaces m_list as a whole.
      m_list.entries.push_back({proto::ReportFolderList::kFolder, name});
      FillTree();
    } else {
      log.log_stamped("%s", Fill(kTextErrorCreatingReportFolder, {name}).toStdString().c_str());
      (void)Box(kTextErrorCreatingFolder, MessageIcon::kWarning);
    }
  });
}

void CReportFoldersView::RenameFolder() {
  const ReportFolderRow* row = RowOf(currentItem());
  if (!row || IsDefaultReportFolder(row->name)) return;
  // Copied before the dialog opens: a folder list can arrive while it runs, and FillTree would
  // then replace the row.
  const std::string old_name = row->name;
  const size_t entry = row->entry;
  std::string name = old_name;
  if (!ask_name || !ask_name(this, &name, true)) return;
  const FolderNameCheck check = CheckFolderName(m_list, old_name, name);
  if (check == FolderNameCheck::kUnchanged) return;
  if (check == FolderNameCheck::kExists) {
    (void)Box(kTextInvalidFolderNameFolderExists, MessageIcon::kWarning);
    return;
  }
  Send(kCmdRename, [old_name, name](ServerRequests& r) { return r.RequestRenameReportFolder(old_name, name); },
       [this, old_name, name, entry](int32_t status) {
         auto& log = m_jobs.Context().log();
         if (status != 0) {
           log.log_stamped("%s", Fill(kTextReportFolderRenamed, {old_name, name}).toStdString().c_str());
           // The list may have been replaced while the worker ran, so the index counts only if it
           // is in range and still carries the old name.
           if (entry < m_list.entries.size() && m_list.entries[entry].name == old_name) {
             m_list.entries[entry].name = name;
           }
           // FillTree looks for the shown folder by name; after renaming "A" to "B" it would not
           // find "A" and would empty the files view.
           if (m_shown == old_name) m_shown = name;
           FillTree();
         } else {
           log.log_stamped("%s", Fill(kTextErrorRenamingReportFolder, {old_name, name}).toStdString().c_str());
           (void)Box(kTextErrorRenamingFolder, MessageIcon::kWarning);
         }
       });
}

void CReportFoldersView::DeleteLocalCopies(size_t entry) {
  const std::string folder = m_jobs.Context().results_folder();
  // The file names are worked out from the entry in m_list and the server name, so this must run
  // while the entry is still listed.
  for (const std::string& copy : FolderCopyNames(m_list, entry, m_jobs.Context().server_name())) {
    std::error_code ec;
    // The error_code form does not throw, and a report that was never downloaded simply has no
    // file to remove.
    std::filesystem::remove(folder + copy, ec);
  }
}

void CReportFoldersView::DeleteFolder(bool only_empty) {
  const ReportFolderRow* row = RowOf(currentItem());
  if (!row) return;
  if (!only_empty && IsDefaultReportFolder(row->name)) return;  // "default" stays
  // Emptying has its own question; deleting asks about the contents only when the folder holds
  // reports.
  const uint32_t ask = only_empty ? kTextSureWantDeleteAllFiles
                                  : (row->reports > 0 ? kTextSureWantDeleteFolderAll : kTextSureWantDeleteFolder);
  if (Box(ask, MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  const std::string name = row->name;
  DeleteLocalCopies(row->entry);
  Send(
      only_empty ? kCmdEmpty : kCmdDelete,
      [only_empty, name](ServerRequests& r) {
        return only_empty ? r.RequestEmptyReportFolder(name) : r.RequestDeleteReportFolder(name);
      },
      [this, name](int32_t status) {
         // Success changes nothing here, unlike NewFolder and RenameFolder: the tree follows with
         // the next LoadFolderList.
         if (status == 0) {
           m_jobs.Context().log().log_stamped("%s", Fill(kTextErrorDeletingReportFolder, {name}).toStdString().c_str());
         }
       });
}

void CReportFoldersView::StatusCounts() {
  // A hidden view must not overwrite the status text of the page that is showing.
  if (!m_frame || !isVisible()) return;
  const ReportFolderCounts counts = CountReportFolderEntries(m_list);
  QString text = ResText(kTextReportFileFolder);
  // The order matters, as the first "%d" takes the reports and the second the folders: 12 reports
  // in 3 folders fill in 12, then 3.
  for (const int n : {counts.reports, counts.folders}) {
    const int at = text.indexOf(QStringLiteral("%d"));
    if (at >= 0) text.replace(at, 2, QString::number(n));
  }
  m_frame->SetStatusText(text);
}

int CReportFoldersView::Box(uint32_t text, MessageIcon icon, QMessageBox::StandardButtons buttons) {
  return m_box(this, ResText(text), ResText(kTextConsoleCaption), icon, buttons);
}

}  // namespace vr::console
