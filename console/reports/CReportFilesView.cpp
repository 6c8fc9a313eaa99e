// The report files view of the Reports page (see CReportFilesView.h).
#include "console/reports/CReportFilesView.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QShortcut>

#include <cstdio>

#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "console/reports/CReportDownloadDlg.h"
#include "console/reports/CReportView.h"
#include "console/reports/report_files.h"
#include "console/reports/report_header.h"
#include "console/reports/report_jobs.h"
#include "console/res/text_ids.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/CAListCtrl.h"
#include "console/shell/widgets/CAStatic.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Lists the reports of one folder and carries out opening, deleting and moving them. ShowFolder()
// sets the folder, separator and rows that the later commands build their paths from. Opening
// works on the one selected row and downloads the report first if there is no local copy; deleting
// and moving work on the checked rows, whose names are written to a list file for a background
// request. Menu picks go through OnCommand(), and the outcome of a request is reported by
// requestDone on the GUI side.
constexpr int kHeaderHeight = 18;
constexpr int kMaxColumnWidth = 150;

// A row sorted by the column's own rule.
class ReportFileItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // The comparison gives a negative number when this row comes first. The column is that of the
  // tree's current sorting, so one row class serves all columns; a row outside a tree compares by
  // column 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return CompareReportCells(column < 0 ? 0 : column, text(column).toStdString(),
                              other.text(column).toStdString()) < 0;
  }
};

}  // namespace

CReportFilesView::CReportFilesView(ReportJobs& jobs, MessageBoxFn box, CReportView* report, QWidget* parent)
    : QWidget(parent), m_jobs(jobs), m_box(std::move(box)), m_report(report) {
  m_header = new CAStatic(this);
  m_header->SetLabel(ResText(kTextReportFolder));
  m_list = new CAListCtrl(this);
  m_list->SetEmptyText(ResText(kTextNoReportFilesFolder));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setColumnCount(kRepColCount);
  QStringList titles;
  for (const auto& c : kReportFileColumns) titles << ResText(c.title);
  m_list->setHeaderLabels(titles);
  for (int i = 0; i < kRepColCount; ++i) m_list->header()->resizeSection(i, kReportFileColumns[i].width);
  m_list->header()->setSectionsMovable(true);
  m_list->setSortingEnabled(true);
  m_list->sortByColumn(0, Qt::AscendingOrder);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, &CReportFilesView::ContextMenu);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  // Widget scope limits both shortcuts to the time the list itself has the keyboard focus, so
  // Delete pressed in another view does not reach the reports.
  auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), m_list, nullptr, nullptr, Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, [this] { DeleteChecked(); });
  auto* all = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), m_list, nullptr, nullptr, Qt::WidgetShortcut);
  connect(all, &QShortcut::activated, this, [this] { ToggleAll(); });
  // Kept as a callable member so that it can be replaced. This default blocks in a modal dialog
  // and returns true only when the file has arrived; OpenSelected() relies on that before it reads
  // the local copy.
  download = [this](const std::string& remote, const std::string& local) {
    CReportDownloadDlg dialog(m_jobs, remote, local, this);
    dialog.SetMessageBox(m_box);
    return dialog.Run() == QDialog::Accepted;
  };
}

void CReportFilesView::Clear() {
  m_list->clear();
  // An empty folder name means that no folder is shown, and OpenSelected() does nothing in that
  // state.
  m_folder.clear();
  m_header->SetValue(QString());
}

// Replaces the whole content with the reports of list.entries[entry]. The report named by select
// becomes the current row again if the folder still has it; otherwise nothing is selected.
void CReportFilesView::ShowFolder(const proto::ReportFolderList& list, const std::vector<ReportFolderRow>& rows,
                                  size_t entry, const std::string& select) {
  m_list->clear();
  m_rows = rows;
  m_separator = list.separator;
  m_serverFolder = list.folder;
  // An entry past the end gives an empty folder name rather than a read out of range. The name
  // must be set before the rows are built, because FillRow() uses it to find the local copies.
  m_folder = entry < list.entries.size() ? list.entries[entry].name : std::string();
  m_header->SetValue(QString::fromStdString(m_folder));
  // With sorting on, rows would be put in order while they are being added. Switching it on again
  // below sorts them once by the current column.
  m_list->setSortingEnabled(false);
  // Each row is made whole before the list takes it, and the list takes them
  // all at once: a row inserted bare would announce its first changes over no
  // columns, and one insertion per row costs a relayout each.
  QTreeWidgetItem* chosen = nullptr;
  QList<QTreeWidgetItem*> items;
  for (const std::string& name : FolderReports(list, entry)) {
    auto* item = new ReportFileItem();
    FillRow(item, name);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    items.push_back(item);
    if (name == select) chosen = item;
  }
  m_list->addTopLevelItems(items);
  m_list->setSortingEnabled(true);
  AutoSizeColumns();
  // The row is remembered by its item, not by its position, so the sorting above does not matter.
  if (chosen) {
    m_list->setCurrentItem(chosen);
    chosen->setSelected(true);
  }
}

// Fills a new row, and fills it again after a download. The details come from the local copy's
// header, so a report without a readable local copy shows "---" in five columns and counts as
// remote.
void CReportFilesView::FillRow(QTreeWidgetItem* item, const std::string& name) {
  item->setText(kRepColReport, QString::fromStdString(name));
  const auto local = m_jobs.LocalCopyPath(m_folder, name);
  ReportHeaderTexts header;
  const bool have = local && ReadReportHeader(*local, m_jobs.Context().templates_folder(), header) == 1;
  // Both dates are cut to their first 10 characters; shorter or empty text passes through whole.
  // The order of this array must match the columns that follow kRepColDescription, as the loop
  // below pairs them by index.
  const std::string texts[] = {header.description, header.template_text, header.start_date.substr(0, 10),
                               header.end_date.substr(0, 10), header.size};
  for (int i = 0; i < 5; ++i) item->setText(kRepColDescription + i, QString::fromStdString(have ? texts[i] : "---"));
  item->setText(kRepColLocation, ResText(have ? kTextLocal : kTextRemote));
}

// Fits each column to its content, then caps it: a column needing 230 pixels gets 150, one needing
// 90 keeps 90. Repainting is held back until all widths are set.
void CReportFilesView::AutoSizeColumns() {
  m_list->setUpdatesEnabled(false);
  for (int i = 0; i < kRepColCount; ++i) {
    m_list->resizeColumnToContents(i);
    m_list->setColumnWidth(i, std::min(m_list->columnWidth(i), kMaxColumnWidth));
  }
  m_list->setUpdatesEnabled(true);
}

// Gives the names in the order the list is sorted at the moment. The checks are separate from the
// selection: a highlighted row is not included unless its box is ticked.
std::vector<std::string> CReportFilesView::CheckedNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = m_list->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) names.push_back(item->text(kRepColReport).toStdString());
  }
  return names;
}

// Finds a report's present row by its exact name, or gives -1. The number holds only until the
// list is sorted or filled again.
int CReportFilesView::RowOf(const std::string& name) const {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    if (m_list->topLevelItem(i)->text(kRepColReport).toStdString() == name) return i;
  }
  return -1;
}

bool CReportFilesView::OnCommand(int command) {
  switch (command) {
    case kCmdOpen: OpenSelected(); return true;
    case kCmdDelete: DeleteChecked(); return true;
    case kCmdSelectAll: SetChecks(1); return true;
    case kCmdUnselectAll: SetChecks(0); return true;
    case kCmdInvert: SetChecks(2); return true;
    default: break;
  }
  // The distance from kCmdMoveFirst is an index into m_rows: kCmdMoveFirst + 2 means m_rows[2]. A
  // position past the end, or the folder already shown, moves nothing, yet the command still
  // counts as handled.
  if (command >= kCmdMoveFirst && command <= kCmdMoveLast) {
    const size_t position = static_cast<size_t>(command - kCmdMoveFirst);
    if (position < m_rows.size() && m_rows[position].name != m_folder) MoveChecked(m_rows[position].name);
    return true;
  }
  return false;
}

// how is 1 to check all rows, 0 to uncheck them and 2 to invert each one.
void CReportFilesView::SetChecks(int how) {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const bool on = how == 2 ? item->checkState(0) != Qt::Checked : how == 1;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
}

void CReportFilesView::OpenSelected() {
  const auto selected = m_list->selectedItems();
  // Opening needs exactly one selected row; with several selected, or no folder shown, the command
  // is ignored.
  if (selected.size() != 1 || m_folder.empty()) return;
  QTreeWidgetItem* item = selected.front();
  const std::string name = item->text(kRepColReport).toStdString();
  const auto local = m_jobs.LocalCopyPath(m_folder, name);
  if (!local) return;
  // Opening the file for reading is the test for a local copy. The handle is closed at once, since
  // only the answer is needed.
  std::FILE* copy = std::fopen(local->c_str(), "rb");
  if (copy != nullptr) std::fclose(copy);
  if (copy == nullptr) {
    const std::string remote = ReportServerPath(m_serverFolder, m_separator, m_folder, name);
    // A failed or cancelled download leaves the row and the report on display as they were.
    if (!download || !download(remote, *local)) return;
    FillRow(item, name);
    // The header's texts replace the "---" of a report not yet here: the
    // columns are fitted to them again.
    AutoSizeColumns();
  }
  if (m_report) m_report->ShowReport(*local, name);
}

// Writes the checked names of the current folder to a file in the temp folder and returns its
// path. An empty result means the write failed and the user has already been told, so callers just
// return. A deletion passes no target; a move passes the folder to move to.
std::string CReportFilesView::WriteListFile(const char* file, const std::optional<std::string>& target) {
  const std::string path = m_jobs.Context().temp_folder() + file;
  if (!write_file_atomic(path, ReportListFile(m_folder, m_separator, CheckedNames(), target))) {
    (void)Box(kTextErrorCreatingFileList, MessageIcon::kError);
    return {};
  }
  return path;
}

void CReportFilesView::DeleteChecked() {
  const auto names = CheckedNames();
  const std::string path = WriteListFile("repdel.tmp", std::nullopt);
  if (path.empty() || names.empty()) return;
  // One name asks the singular question, two or more the plural. Any answer but Yes returns before
  // a local copy is deleted or the server is asked.
  if (Box(names.size() > 1 ? kTextSureWantDeleteReports : kTextSureWantDeleteReport, MessageIcon::kQuestion,
          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  (void)m_jobs.DeleteLocalCopiesOfList(path);
  // The worker gets the context and the console interface as plain pointers instead of going
  // through this view, which may be gone before the request ends. Both must outlive the worker.
  ConsoleContext* ctx = &m_jobs.Context();
  ConsoleUi* ui = &m_jobs.Ui();
  QPointer<CReportFilesView> self(this);
  const bool started = ctx->workers().start("DeleteReports", [ctx, ui, path, self](std::stop_token stop) {
    const int32_t status = ServerRequests(*ctx, *ui, {}, std::move(stop)).RequestDeleteReports(path);
    // Queued to the application object, so the result is handled on its thread, where widgets may
    // be used. The view is checked there, just before it is touched.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, status] {
      if (!self) return;
      // Zero and negative values both count as failure. The signal goes out in either case, so a
      // listener has to look at the status.
      if (status <= 0) (void)self->Box(kTextErrorSendingRequest, MessageIcon::kError);
      emit self->requestDone(kCmdDelete, status);
    }, Qt::QueuedConnection);
  });
  // If no worker started, the box is the only notice; requestDone is not emitted.
  if (!started) (void)Box(kTextErrorSendingRequest, MessageIcon::kError);
}

// Unlike deletion, a move asks no question and starts through the report jobs. With nothing
// checked it stops before a list file is written.
void CReportFilesView::MoveChecked(const std::string& target) {
  if (CheckedNames().empty()) return;
  const std::string path = WriteListFile("repmov.tmp", target);
  if (path.empty()) return;
  QPointer<CReportFilesView> self(this);
  const bool started = m_jobs.MoveReports(path, [self](int32_t status) {
    if (!self) return;
    if (status <= 0) (void)self->Box(kTextErrorSendingRequest, MessageIcon::kError);
    // Every move reports kCmdMoveFirst, whichever target was picked, so a listener can tell a move
    // from a deletion but not where it went.
    emit self->requestDone(kCmdMoveFirst, status);
  });
  if (!started) (void)Box(kTextErrorSendingRequest, MessageIcon::kError);
}

void CReportFilesView::ContextMenu(const QPoint& pos) {
  // The menu needs one selected row and a click on a row, not on the empty area below. Its Open
  // entry acts on the selection, while moving and deleting act on the checked rows.
  if (m_list->selectedItems().size() != 1 || m_list->itemAt(pos) == nullptr) return;
  const int checked = static_cast<int>(CheckedNames().size());
  QMenu menu(this);
  QAction* open = menu.addAction(ResText(kTextOpenReport));
  open->setData(kCmdOpen);
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);
  QMenu* move = menu.addMenu(ResText(kTextMoveReportsMenu));
  for (const MoveTarget& t : MoveTargets(m_rows, m_folder)) {
    move->addAction(QString::fromStdString(t.label))->setData(t.command);
  }
  move->setEnabled(MoveMenuEnabled(m_rows, checked));
  QAction* del = menu.addAction(ResText(kTextDeleteReportsMenu));
  del->setData(kCmdDelete);
  del->setEnabled(checked > 0);
  menu.addSeparator();
  menu.addAction(ResText(kTextSelectAllMenu))->setData(kCmdSelectAll);
  menu.addAction(ResText(kTextUnselectAllMenu))->setData(kCmdUnselectAll);
  menu.addAction(ResText(kTextInvertSelectionMenu))->setData(kCmdInvert);
  // A dismissed menu returns null and nothing runs. Entries of the move submenu come back here
  // too, carrying their command number as data.
  if (QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(pos))) (void)OnCommand(chosen->data().toInt());
}

// Collects the state of every row and lets CtrlACheckAll decide between checking all and clearing
// all; rows are never inverted singly here.
void CReportFilesView::ToggleAll() {
  std::vector<bool> checked;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    checked.push_back(m_list->topLevelItem(i)->checkState(0) == Qt::Checked);
  }
  SetChecks(CtrlACheckAll(checked) ? 1 : 0);
}

int CReportFilesView::Box(uint32_t text, MessageIcon icon, QMessageBox::StandardButtons buttons) {
  return m_box(this, ResText(text), ResText(kTextConsoleCaption), icon, buttons);
}

void CReportFilesView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_header->setGeometry(0, 0, width(), kHeaderHeight);
  // The list takes what the 18 pixel header leaves. In a view only 10 pixels high that would be
  // -8, so the height is held at 0.
  m_list->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
}

}  // namespace vr::console
