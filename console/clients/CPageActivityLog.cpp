// The Activity Log page (see CPageActivityLog.h).
#include "console/clients/CPageActivityLog.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

constexpr int kColumnWidth = 650;
constexpr int kToolbarButtons = 19;
constexpr int kClearImage = 39;

// tm_mon counts from 0 and tm_year from 1900, so whoever uses this date must add them back;
// localtime_r fills the caller's own struct, not a shared buffer.
std::tm local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  (void)localtime_r(&now, &t);
  return t;
}

}  // namespace

CPageActivityLog::CPageActivityLog(ClientsPagesEnv& env, QWidget* parent)
    : CPropertyViewPage(0, parent), m_env(env), m_date(local_today) {
  setWindowTitle(QStringLiteral("Activity Log"));
}

bool CPageActivityLog::OnInitDialog() {
  resize(580, 380);
  m_list = new QTreeWidget(this);
  // The list leaves 7 pixels on every side of the page: 7 + 566 + 7 = 580 across and 7 + 366 + 7 =
  // 380 down. Change these numbers together with resize().
  m_list->setGeometry(7, 7, 566, 366);
  m_list->setColumnCount(1);
  m_list->setHeaderLabels({ResText(kTextLog)});
  m_list->header()->resizeSection(0, kColumnWidth);
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, &CPageActivityLog::ShowContextMenu);
  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_list, 0, 100, 0, 100);
  return true;
}

// The list exists only after OnInitDialog; before that the count is 0, which also makes
// HasLogLines() false.
int CPageActivityLog::RowCount() const { return m_list ? m_list->topLevelItemCount() : 0; }

bool CPageActivityLog::OnSetActive() {
  if (m_env.ctx.load_on_activation.load()) LoadActivityLog();
  if (Frame()) {
    Frame()->ResetToolbarButtons(kToolbarButtons);
    (void)Frame()->SetToolbarButton(kToolbarButtons - 1, kCmdFrameClear, 0, kClearImage);
    Frame()->SetStatusText(QString());
  }
  // LoadActivityLog empties the list before its job starts, so Clear is normally grey here until
  // Fill calls this again with the new rows.
  UpdateToolbarState();
  return CPropertyViewPage::OnSetActive();
}

bool CPageActivityLog::OnCommand(int command) {
  if (command != kCmdClearLog && command != kCmdFrameClear) return false;
  ClearLog();
  return true;
}

void CPageActivityLog::LoadActivityLog(std::function<void()> done) {
  // A call made during a running load is dropped, and its `done` is not run.
  if (m_loading) return;
  m_loading = true;
  m_list->clear();
  // Path and date are taken here and copied into the job, so the worker reads no member of the
  // page.
  const std::string path = m_env.ctx.log_path();
  const std::tm date = m_date();
  auto work = [path, date](std::stop_token) { return LoadActivityLogRows(path, date); };
  const bool started =
      RunPageJob<ActivityLogRows>(m_env, this, ResText(kTextLoadingLogData), work, [this, done](ActivityLogRows rows) {
        // Lowered before `done` and loaded(), so either of them may start the next load.
        m_loading = false;
        Fill(rows);
        if (done) done();
        emit loaded();
      });
  // Without this a job that did not start would leave the flag up, and the guard above would turn
  // away each later load.
  if (!started) m_loading = false;
}

void CPageActivityLog::Fill(const ActivityLogRows& rows) {
  m_list->clear();
  m_fromFile = rows.from_file;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.rows.size()));
  for (const QString& text : rows.rows) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setToolTip(0, text.left(text.size() - 1));  // without the trailing space
    items.append(item);
  }
  m_list->addTopLevelItems(items);
  if (!items.isEmpty()) m_list->scrollToItem(items.back());
  UpdateToolbarState();
}

void CPageActivityLog::ClearLog() {
  // The list is emptied whether or not the file goes; a failed delete is only logged, and the next
  // load reads the file again.
  m_list->clear();
  m_fromFile = false;
  if (!ClearActivityLog(m_env.ctx.log_path())) {
    m_env.ctx.log().log_stamped("CONSOLE: the activity log could not be deleted.");
  }
  UpdateToolbarState();
}

void CPageActivityLog::UpdateToolbarState() {
  if (Frame()) (void)Frame()->UpdateToolbarForPane(ToolbarPane::kActivityLog, HasLogLines() ? 1 : 0);
}

void CPageActivityLog::ShowContextMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* clear = menu.addAction(ResText(kTextClearLog));
  clear->setEnabled(HasLogLines());
  connect(clear, &QAction::triggered, this, [this] { ClearLog(); });
  // The position arrives in viewport coordinates; mapping it from the list itself would be off by
  // the header's height. exec() returns only when the menu closes, so the local menu outlives its
  // action.
  menu.exec(m_list->viewport()->mapToGlobal(pos));
}

}  // namespace vr::console
