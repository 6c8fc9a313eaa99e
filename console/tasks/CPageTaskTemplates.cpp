// The Task Templates page (see CPageTaskTemplates.h).
#include "console/tasks/CPageTaskTemplates.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "common/base/peer_text.h"
#include "common/proto/template_payloads.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/pane_commands.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/template_catalogue.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/page_job.h"
#include "console/shell/widgets/CDuplicateTaskTmpl.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

constexpr int kToolbarButtons = 21;  // the 18 common ones and the page's three
constexpr int kListWidth = 650;
constexpr int kStepPixels = kSmallBitmapSize;  // one indent step
constexpr int kBitmapGap = 4;                  // between a bitmap and its name
const QColor kGroupGradientEnd(61, 149, 255);

// The length is passed explicitly, so the conversion from UTF-8 does not depend on a terminating
// zero.
QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A resource text with one or two strings put in (texts of our own table).
std::string Filled(uint32_t id, const std::string& a, const std::string& b = std::string()) {
  // Both strings are always passed: a text with a single placeholder leaves the second unused,
  // which printf allows. A result longer than 2047 bytes is cut but still terminated.
  char text[2048];
  std::snprintf(text, sizeof text, LoadResText(id), a.c_str(), b.c_str());
  return text;
}

// The server's status for one order, -1 when the console is not connected.
int32_t SendToServer(ConsoleContext& ctx, ConsoleUi& ui, const std::function<int32_t(ServerRequests&)>& order) {
  // Delete and rename accept only 1 as success, so the -1 given here ends there as an ordinary
  // failure. No stop token goes to the requests below, unlike in Load, so a caller that wants to
  // stop must check its own token between orders.
  if (!ctx.connected()) return -1;
  ServerRequests requests(ctx, ui);
  return order(requests);
}

// Draws the rows: each one indented by its steps, its small bitmap and name;
// a group row over a gradient from white to blue. An edited label ends
// through the page, never straight into the model.
class TemplateRowDelegate : public QStyledItemDelegate {
 public:
  TemplateRowDelegate(CPageTaskTemplates* page, QObject* parent) : QStyledItemDelegate(parent), m_page(page) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The background is filled over the whole row first, since the base class then draws only
    // within the shifted rectangle and would leave the indent unpainted. A row at indent 2 with a
    // bitmap starts at left + 2 * kStepPixels; one without a bitmap starts another kStepPixels +
    // kBitmapGap further right.
    const int indent = index.data(TemplateListModel::kIndentRole).toInt() * kStepPixels;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    if (selected) {
      painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    } else if (index.data(TemplateListModel::kGroupRole).toBool()) {
      QLinearGradient gradient(option.rect.topLeft(), option.rect.topRight());
      gradient.setColorAt(0, Qt::white);
      gradient.setColorAt(1, kGroupGradientEnd);
      painter->fillRect(option.rect, gradient);
    }
    painter->restore();
    // A row without a bitmap keeps its place: names line up at each level.
    const bool bitmap = index.data(Qt::DecorationRole).isValid();
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(option.rect.left() + indent + (bitmap ? 0 : kStepPixels + kBitmapGap));
    QStyledItemDelegate::paint(painter, shifted, index);
  }

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    // The editor gets the same indent as the painted row, or it would open at the left edge of the
    // list, away from the name being edited.
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(option.rect.left() + index.data(TemplateListModel::kIndentRole).toInt() * kStepPixels);
    QStyledItemDelegate::updateEditorGeometry(editor, shifted, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    // Nothing is written to the model here; the new text only travels to the page, which checks it
    // and sets the label itself.
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      // After the editor has gone: the page may show a box. The template is
      // found again by its file, should the list have changed meanwhile.
      const std::string file = index.data(TemplateListModel::kFileRole).toString().toStdString();
      // File and text are captured by value because neither the editor nor the index can be relied
      // on once the queued call runs. With the page as context object, Qt drops the call if the
      // page is destroyed first.
      QMetaObject::invokeMethod(
          m_page,
          [page = m_page, file, text = edit->text()] { page->OnLabelEdited(page->List()->FindFile(file), text); },
          Qt::QueuedConnection);
    }
  }

 private:
  CPageTaskTemplates* m_page;
};

// The list, telling whether a label is being edited.
class TemplateListView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  // QAbstractItemView::state() is protected, so only a subclass can report it.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

// The cast holds only for the view made in OnInitDialog, which is a TemplateListView. The page's
// member is typed QTreeView because this class is local to the source file.
bool Editing(QTreeView* view) { return static_cast<TemplateListView*>(view)->Editing(); }

}  // namespace

// Duplicate and rename have no hint of their own and get 0, as does any command not listed.
uint32_t TemplateCommandHint(int command) {
  switch (command) {
    case kCmdTemplateNewTask:
    case 501: return kTextCreatesTaskBasedSelectedTemplate;
    case kCmdTemplateDelete:
    case 610: return kTextDeletesSelectedTaskTemplateServer;
    case 603: return kTextDisplaysPropertiesSelectedTaskTemplate;
    case kCmdTemplateRefresh: return kTextRefreshesTaskTemplatesList;
    default: return 0;
  }
}

// The view mode stays 0 when there is no ini or the entry cannot be read, and atoi also makes 0 of
// a text that does not start with a number. The lock is held to the end of the constructor,
// covering both the test of the ini pointer and the read.
CPageTaskTemplates::CPageTaskTemplates(TasksPagesEnv& env, QWidget* parent)
    : CPropertyViewPage(0, parent), m_env(env) {
  setWindowTitle(QStringLiteral("Task Templates"));
  // A cancelled dialog becomes nullopt, which OnDuplicate takes as the end of the operation
  // without an order to the server.
  m_copyName = [](QWidget* owner, const QString& proposed) -> std::optional<QString> {
    CDuplicateTaskTmpl dialog(proposed, owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Name();
  };
  std::lock_guard<std::mutex> lock(m_env.ctx.ini_mutex);
  std::string mode;
  if (m_env.ctx.ini && m_env.ctx.ini->GetValue("TemplatesView", "Icon", mode) == 1) {
    m_viewMode = std::atoi(mode.c_str());
  }
}

// The mode goes back to the ini under one lock for both the change and the save, so no other
// holder of ini_mutex comes between them. The two calls signal success differently: SetValue by 1,
// Save by 0. A failure is only logged.
CPageTaskTemplates::~CPageTaskTemplates() {
  std::lock_guard<std::mutex> lock(m_env.ctx.ini_mutex);
  if (!m_env.ctx.ini) return;
  const std::string mode = std::to_string(m_viewMode);
  if (m_env.ctx.ini->SetValue("TemplatesView", "Icon", std::string_view(mode)) != 1 || m_env.ctx.ini->Save() != 0) {
    m_env.ctx.log().log_stamped("CONSOLE: the template view could not be saved in %s",
                                printable_text(m_env.ctx.ini_path()).c_str());
  }
}

// Builds the page at its design size of 580 by 380. List and button share a right edge (7 + 566
// and 493 + 80 are both 573), and the button ends at 349 + 24 = 373, which leaves a margin of 7 on
// both sides. Until this has run, m_list and m_listView are null, and Load, SelectedRows and
// UpdateCommandState allow for that.
bool CPageTaskTemplates::OnInitDialog() {
  resize(580, 380);
  m_list = new TemplateListModel(this);
  m_listView = new TemplateListView(this);
  m_listView->setObjectName(QStringLiteral("taskTemplateList"));
  m_listView->setModel(m_list);
  m_listView->setGeometry(7, 7, 566, 336);
  m_listView->setRootIsDecorated(false);
  m_listView->setUniformRowHeights(true);
  m_listView->setAllColumnsShowFocus(true);
  m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // No click or key opens an editor by itself; editing begins only through the explicit edit()
  // call in OnRename. That leaves the double click free to start the wizard.
  m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The delegate's place for a missing bitmap is reckoned with the same kSmallBitmapSize, so the
  // two must change together for the names to stay in line.
  m_listView->setIconSize(QSize(kSmallBitmapSize, kSmallBitmapSize));
  m_listView->setItemDelegate(new TemplateRowDelegate(this, m_listView));
  m_listView->header()->setStretchLastSection(true);
  m_listView->header()->resizeSection(0, kListWidth);
  m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_listView, &QWidget::customContextMenuRequested, this, &CPageTaskTemplates::ShowContextMenu);
  connect(m_listView, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { StartWizard(index.row()); });
  // The selection model exists only once setModel has been called. Setting another model would
  // replace it and silently lose this connection.
  connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CPageTaskTemplates::UpdateCommandState);
  // The filter sees the list's keys before the view does, so Enter, Delete and F2 become page
  // operations.
  m_listView->installEventFilter(this);

  m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
  m_refresh->setObjectName(QStringLiteral("taskTemplatesRefresh"));
  m_refresh->setGeometry(493, 349, 80, 24);
  connect(m_refresh, &QPushButton::clicked, this, [this] { (void)OnCommand(kCmdTemplateRefreshButton); });

  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_listView, 0, 100, 0, 100);
  (void)AddControl(m_refresh, 100, 100, 100, 100);
  return true;
}

// A page not yet placed in a view counts as not current.
bool CPageTaskTemplates::IsCurrentPage() const { return View() != nullptr && View()->GetActivePage() == this; }

// ---- Page protocol ----

bool CPageTaskTemplates::OnSetActive() {
  // The page's own buttons take positions 18 to 20, right after the common ones at 0 to 17. The
  // reset to kToolbarButtons comes first so that these positions exist.
  if (Frame()) {
    Frame()->ResetToolbarButtons(kToolbarButtons);
    (void)Frame()->SetToolbarButton(18, kCmdFrameTemplateRefresh, 0, 14);
    (void)Frame()->SetToolbarButton(19, kCmdFrameTemplateNewTask, 0, 25);
    (void)Frame()->SetToolbarButton(20, kCmdFrameTemplateDelete, 0, 26);
  }
  // With this setting off, activation keeps the rows already in the list, and only a refresh or a
  // finished order loads again.
  if (m_env.ctx.load_on_activation.load()) Load();
  return CPropertyViewPage::OnSetActive();
}

// Leaving does not end a running load: m_loading stays true until its end handler has run. A
// pending reload is forgotten, but coming back while the load still runs can ask for one anew.
bool CPageTaskTemplates::OnKillActive() {
  ++m_loadSerial;  // a load still under way fills nothing
  m_reloadAfterLoad = false;
  if (Frame()) {
    Frame()->ResetToolbarButtons(0);
    Frame()->SetStatusText(QString());
  }
  return CPropertyViewPage::OnKillActive();
}

bool CPageTaskTemplates::OnCommand(int command) {
  // Foreign ids are sorted out first and answered with false, as is a command that arrives while
  // another page is current.
  switch (command) {
    case kCmdTemplateNewTask:
    case kCmdFrameTemplateNewTask:
    case kCmdTemplateDelete:
    case kCmdFrameTemplateDelete:
    case kCmdTemplateRefresh:
    case kCmdFrameTemplateRefresh:
    case kCmdTemplateRefreshButton:
    case kCmdTemplateDuplicate:
    case kCmdTemplateRename:
    case kCmdFrameTemplateView: break;
    default: return false;
  }
  if (!IsCurrentPage()) return false;
  switch (command) {
    case kCmdTemplateNewTask:
    case kCmdFrameTemplateNewTask: OnNewTask(); break;
    case kCmdTemplateDelete:
    case kCmdFrameTemplateDelete: OnDeleteTemplates(); break;
    case kCmdTemplateDuplicate: OnDuplicate(); break;
    case kCmdTemplateRename: (void)OnRename(); break;
    case kCmdFrameTemplateView: break;  // the list is the page's only view
    // The three refresh ids end here. A new command must be added to both switches: left out of
    // the second, it would reload the list.
    default: Load(); break;
  }
  return true;
}

// While a label is being edited the keys pass through untouched. Otherwise Enter, Delete and F2
// are consumed even when they do nothing, for instance with no selection or no connection, so the
// view never handles them itself. Enter starts the wizard for the first selected row only, whereas
// OnNewTask takes all of them.
bool CPageTaskTemplates::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_listView && event->type() == QEvent::KeyPress && !Editing(m_listView)) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const std::vector<int> rows = SelectedRows();
        if (!rows.empty()) StartWizard(rows.front());
        return true;
      }
      case Qt::Key_Delete:
        if (m_env.ctx.connected()) OnDeleteTemplates();
        return true;
      case Qt::Key_F2:
        if (m_env.ctx.connected()) (void)OnRename();
        return true;
      default: break;
    }
  }
  return CPropertyViewPage::eventFilter(watched, event);
}

// ---- Loading ----

void CPageTaskTemplates::Load() {
  if (m_list == nullptr) return;
  // Only one load runs at a time. Requests made meanwhile fold into a single reload: three
  // refreshes during one load cause one more load, not three.
  if (m_loading) {
    m_reloadAfterLoad = true;
    return;
  }
  m_loading = true;
  m_reloadAfterLoad = false;
  const uint64_t serial = ++m_loadSerial;
  if (Frame()) Frame()->SetStatusText(ResText(kTextTemplatesRequestingTasksTemplates));
  // The worker gets the context and the ui by reference, the waits as a copy, and no pointer to
  // the page. Capturing these local references captures the objects they name, so the job may
  // outlive this function, but both objects must outlive the job.
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  const bool started = RunPageJob<std::shared_ptr<std::vector<TemplateRow>>>(
      ctx, m_env.wait, this, ResText(kTextTemplatesRequestingTasksTemplates),
      [&ctx, &ui, waits](std::stop_token stop) -> std::shared_ptr<std::vector<TemplateRow>> {
        ServerRequests requests(ctx, ui, waits, stop);
        // A failed request marks the cached catalogue stale for every reader.
        std::unique_ptr<IniTreeDb> catalogue = OpenTemplateCatalogue(ctx, requests, true);
        if (!catalogue) {
          ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextLoadingTaskTemplatesListFailed));
          // Null means failure and is kept apart from an empty vector, which is a catalogue
          // without templates; the end handler shows a different status text for each.
          return nullptr;
        }
        TemplateIndexNode root;
        LoadTemplateIndex(root, *catalogue, ctx.temp_folder());
        return std::make_shared<std::vector<TemplateRow>>(TemplateRows(root));
      },
      [this, serial](std::shared_ptr<std::vector<TemplateRow>> rows) {
        // Cleared before anything else, because a Load() called from this handler would otherwise
        // only note another reload and never start.
        m_loading = false;
        // A reload asked for while this one ran (an order's, or the page's
        // return after it was left) starts once this one has ended.
        const bool again = m_reloadAfterLoad;
        m_reloadAfterLoad = false;
        // Example: a load begins as serial 5 and leaving the page makes the serial 6. Returning
        // while it runs sets m_reloadAfterLoad, so the rows of 5 are dropped and a new load starts
        // as 7. A dropped load emits no loadFinished and leaves m_selectAfterLoad for the next
        // one.
        if (serial != m_loadSerial) {  // the page was left meanwhile: its rows are not shown
          if (again) Load();
          return;
        }
        // A failed load empties the list rather than leaving old rows. The vector is moved out,
        // but the pointer itself stays set, so the tests of rows further down still tell success
        // from failure.
        m_list->SetRows(rows ? std::move(*rows) : std::vector<TemplateRow>());
        if (Frame()) {
          if (!rows) {
            Frame()->SetStatusText(ResText(kTextLoadingTaskTemplatesFailedPress));
          } else {
            // Group rows are not counted. A count of 1 picks the singular text; 0 and 2 both pick
            // the plural.
            const int n = m_list->TemplateCount();
            char text[256];
            std::snprintf(text, sizeof text, LoadResText(n == 1 ? kTextOneTaskTemplate : kTextTemplatesTaskTemplates),
                          n);
            Frame()->SetStatusText(QString::fromUtf8(text));
          }
        }
        if (!m_selectAfterLoad.empty()) {
          // A list asked for before the copy was made may not have it yet.
          const int row = m_list->FindFile(m_selectAfterLoad);
          // A file that is not found is kept only if another load follows. Otherwise SelectRow
          // ignores the negative row and the name is dropped, so it cannot move the selection at
          // some later refresh.
          if (row >= 0 || !again) {
            SelectRow(row);
            m_selectAfterLoad.clear();
          }
        }
        UpdateCommandState();
        emit loadFinished(rows != nullptr);
        // The follow-up load starts last, after this one's rows, selection and signal are done
        // with.
        if (again) Load();
      });
  // Only the end handler clears m_loading, and it does not run for a job that never started. Left
  // set, the flag would turn each later Load into a mere note.
  if (!started) m_loading = false;
}

// ---- Selection and command state ----

std::vector<int> CPageTaskTemplates::SelectedRows() const {
  std::vector<int> rows;
  if (m_listView == nullptr) return rows;
  for (const QModelIndex& i : m_listView->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Qt promises no order for the selected rows; sorting makes front() the topmost one, on which
  // SelectedTemplate and the Enter key rely.
  std::sort(rows.begin(), rows.end());
  return rows;
}

int CPageTaskTemplates::SelectedTemplate() const {
  const std::vector<int> rows = SelectedRows();
  // Only the topmost selected row counts. With group row 0 and template row 3 both selected the
  // result is -1, so rename and duplicate do nothing, while OnDeleteTemplates and OnNewTask still
  // take row 3.
  if (rows.empty() || rows.front() >= m_list->RowCount() || !m_list->Row(rows.front()).is_template()) return -1;
  return rows.front();
}

void CPageTaskTemplates::SelectRow(int row) {
  // Callers may pass the result of a failed search; the selection then stays as it is.
  if (row < 0 || row >= m_list->RowCount()) return;
  const QModelIndex at = m_list->index(row, 0);
  // The Rows flag matters: selectedRows() reports only rows that are selected in full.
  m_listView->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_listView->scrollTo(at);
}

void CPageTaskTemplates::UpdateCommandState() {
  // The toolbar and menu belong to the frame, so a page in the background, say one whose load has
  // just ended, must not change them.
  if (Frame() == nullptr || m_list == nullptr || !IsCurrentPage()) return;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kTaskTemplates, SelectedTemplate() >= 0 ? 2 : 1);
  Frame()->UpdateMenuForPane(static_cast<int>(ToolbarPane::kTaskTemplates));
}

// The menu only picks a command id. The choice runs through OnCommand, the same path as the
// toolbar and the button, and so meets the test for the current page again.
void CPageTaskTemplates::ShowContextMenu(const QPoint& at) {
  QMenu menu(this);
  const bool on_template = SelectedTemplate() >= 0;
  struct Item {
    int command;
    const char* text;
  };
  static const Item kItems[] = {{kCmdTemplateNewTask, "&New Task..."},
                                {kCmdTemplateDelete, "&Delete Task Template"},
                                {kCmdTemplateDuplicate, "Duplicate task template..."},
                                {kCmdTemplateRename, "Rename task template\tF2"},
                                {0, nullptr},
                                {kCmdTemplateRefresh, "&Refresh\tF5"}};
  for (const Item& item : kItems) {
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromLatin1(item.text));
    action->setData(item.command);
    // The one rule of these commands in the frame's Tasks menu and toolbar.
    action->setEnabled(PaneCommandEnabled(3, on_template ? 2 : 1, item.command).value_or(false));
    // The default entry is New Task on a template and Refresh elsewhere.
    if (item.command == (on_template ? kCmdTemplateNewTask : kCmdTemplateRefresh)) menu.setDefaultAction(action);
    connect(action, &QAction::hovered, this, [this, command = item.command] {
      if (Frame()) Frame()->SetStatusText(ResText(TemplateCommandHint(command)));
    });
  }
  // The position comes in viewport coordinates, hence the mapping through the viewport and not the
  // list. The result is null when the menu is dismissed.
  QAction* chosen = menu.exec(m_listView->viewport()->mapToGlobal(at));
  if (chosen) (void)OnCommand(chosen->data().toInt());
}

void CPageTaskTemplates::Tell(const QString& text, uint32_t caption, MessageIcon icon) {
  (void)m_env.box(this, text, ResText(caption), icon, QMessageBox::Ok);
}

// ---- New task ----

void CPageTaskTemplates::StartWizard(int row) {
  // Group rows and stale row numbers are filtered out here, so callers can pass any row. A wizard
  // that does not start is logged without a message box, which keeps a start of several templates
  // from stopping at each failure.
  if (row < 0 || row >= m_list->RowCount() || !m_list->Row(row).is_template() || !m_env.start_wizard) return;
  if (!m_env.start_wizard(m_list->Row(row).file_name)) {
    m_env.ctx.log().log_stamped("CONSOLE: the wizard of \"%s\" could not start",
                                printable_text(m_list->Row(row).file_name).c_str());
  }
}

void CPageTaskTemplates::OnNewTask() {
  // Each wizard runs on its own worker and shows its own sheet.
  for (int row : SelectedRows()) StartWizard(row);
}

// ---- Delete ----

void CPageTaskTemplates::OnDeleteTemplates() {
  // Names and files are copied before the question is asked, so neither the loop on the worker nor
  // a reload of the list depends on row numbers that may have shifted.
  struct Target {
    std::string name, file_name;
  };
  std::vector<Target> targets;
  for (int row : SelectedRows()) {
    if (m_list->Row(row).is_template()) targets.push_back({m_list->Row(row).name, m_list->Row(row).file_name});
  }
  if (targets.empty()) return;
  if (m_env.box(this, ResText(kTextReallyWantDeleteSelectedTemplates), ResText(kTextSchedDelete),
                MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const bool started = RunPageJob<std::vector<std::string>>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, targets](std::stop_token stop) {
        std::vector<std::string> failed;
        for (const Target& t : targets) {
          // A stop takes effect between two templates. Those already deleted stay deleted, and the
          // ones not reached are neither logged nor reported as failed.
          if (stop.stop_requested()) break;
          // The server takes the template's plain file name.
          const std::string file = TemplateBaseName(t.file_name);
          // Every status but 1 is a failure, including the -1 of a lost connection, which then
          // puts each remaining template on the failed list.
          if (SendToServer(ctx, ui, [&file](ServerRequests& r) { return r.RequestDeleteTaskTemplate(file); }) == 1) {
            ctx.log().log_stamped(
                "CONSOLE: %s",
                Filled(kTextDeletedTaskTemplate, printable_text(t.name), printable_text(t.file_name)).c_str());
          } else {
            ctx.log().log_stamped("CONSOLE: %s",
                                  Filled(kTextDeletingTaskTemplateFailed, printable_text(t.file_name)).c_str());
            failed.push_back(t.file_name);
          }
        }
        return failed;
      },
      [this](std::vector<std::string> failed) {
        // Each failure gets its own box. The list is reloaded even so, since other templates of
        // the same order may be gone from the server.
        for (const std::string& file : failed) {
          Tell(Local(Filled(kTextTaskTemplateFileServerCouldnt, file)), kTextErrorDeletingTemplate,
               MessageIcon::kError);
        }
        Load();
        emit ordersFinished();
      });
  if (!started) Tell(ResText(kTextDuplicateFailedUnknownReason), kTextErrorDeletingTemplate, MessageIcon::kError);
}

// ---- Duplicate ----

void CPageTaskTemplates::OnDuplicate() {
  // Duplicating takes two orders to the server. The first asks for a copy number, from which a
  // name is proposed; the administrator confirms or changes it, and the second order makes the
  // copy. A reload then selects the new template.
  const int row = SelectedTemplate();
  if (row < 0) return;
  // A copy of the row, not a reference: the list may be reloaded while the orders and the name
  // dialog are under way.
  const TemplateRow source = m_list->Row(row);
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  (void)RunPageJob<int32_t>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, file = source.file_name](std::stop_token) {
        return SendToServer(ctx, ui, [&file](ServerRequests& r) { return r.RequestTemplateCopyNumber(file); });
      },
      [this, source](int32_t status) {
        ConsoleContext& ctx = m_env.ctx;
        const CopyNumber number = TemplateCopyNumber(status);
        // From here on each way out emits ordersFinished once: a refusal, a cancelled dialog, a
        // taken name, a second job that does not start, or the end of that job.
        if (number.refusal != 0) {
          Tell(ResText(number.refusal), kTextConsoleTitle, MessageIcon::kError);
          emit ordersFinished();
          return;
        }
        std::string refusal;
        const std::optional<std::string> proposed = ProposedCopyName(source.name, number.number, &refusal);
        if (!proposed) {
          Tell(Local(refusal), kTextConsoleTitle, MessageIcon::kError);
          emit ordersFinished();
          return;
        }
        // An unset dialog function, a cancelled dialog and an empty name all count as a cancel and
        // pass without a message.
        const std::optional<QString> chosen = m_copyName ? m_copyName(this, Local(*proposed)) : std::nullopt;
        if (!chosen || chosen->isEmpty()) {
          emit ordersFinished();
          return;
        }
        const std::string name = chosen->toStdString();
        // The check uses the list as it is after the dialog has closed, so a template that a
        // reload brought in meanwhile is taken into account.
        if (TemplateNameTaken(m_list->Rows(), -1, source.group, name)) {
          Tell(ResText(kTextTaskSameSpecifiedAlreadyExists), kTextConsoleTitle, MessageIcon::kError);
          emit ordersFinished();
          return;
        }
        const proto::TemplateNameRequest copy{source.file_name, name};
        const bool started = RunPageJob<int32_t>(
            ctx, nullptr, this, QString(),
            [&ctx, &ui = m_env.ui, copy](std::stop_token) {
              return SendToServer(ctx, ui, [&copy](ServerRequests& r) { return r.RequestCopyTaskTemplate(copy); });
            },
            [this, file = source.file_name](int32_t copied) {
              // The status has three readings, tested in this order: kNotCoded, a refusal that has
              // its own text, and otherwise a made copy, whose status then helps to form its file
              // name.
              if (copied == kNotCoded) {
                Tell(ResText(kTextDuplicateFailedUnknownReason), kTextConsoleTitle, MessageIcon::kError);
              } else if (const uint32_t refused = TemplateCopyRefusal(copied); refused != 0) {
                Tell(ResText(refused), kTextConsoleTitle, MessageIcon::kError);
              } else {
                // Set before Load(), so the end of that load can select the copy. If a load is
                // already running, the name waits through it for the reload that follows.
                m_selectAfterLoad = TemplateCopyFileName(file, copied);
                Load();
              }
              emit ordersFinished();
            });
        if (!started) emit ordersFinished();
      });
}

// ---- Rename ----

bool CPageTaskTemplates::OnRename() {
  const int row = SelectedTemplate();
  if (row < 0) return false;
  const QModelIndex at = m_list->index(row, 0);
  // Makes the template the current row, which narrows a multiple selection to the one row being
  // renamed.
  m_listView->setCurrentIndex(at);
  m_listView->edit(at);
  // edit() returns nothing, so the view's state tells whether an editor opened. True means only
  // that editing has begun; the new name arrives later through OnLabelEdited.
  if (Editing(m_listView)) return true;
  Tell(ResText(kTextNameTaskTemplateCannotEdited), kTextConsoleTitle, MessageIcon::kError);
  return false;
}

// The row was looked up by file after the editor closed, so it may be negative if the template has
// left the list.
void CPageTaskTemplates::OnLabelEdited(int row, const QString& text) {
  if (row < 0 || row >= m_list->RowCount() || !m_list->Row(row).is_template()) return;
  const TemplateRow before = m_list->Row(row);
  std::string name;
  // The check has three results: no value means there is nothing to change, 0 means the name in
  // `name` is accepted, and anything else is the id of the text that explains the refusal. The
  // order below uses `name` as the check gave it back, not the raw text.
  const std::optional<uint32_t> refused = CheckTemplateRename(m_list->Rows(), row, text.toStdString(), &name);
  if (!refused || name == before.name) return;  // nothing to change
  if (*refused != 0) {
    Tell(ResText(*refused), kTextConsoleTitle, MessageIcon::kError);
    return;
  }
  (void)m_list->SetLabel(row, name);
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const proto::TemplateNameRequest rename{before.file_name, name};
  const bool started = RunPageJob<int32_t>(
      ctx, nullptr, this, QString(),
      [&ctx, &ui, rename](std::stop_token) {
        return SendToServer(ctx, ui, [&rename](ServerRequests& r) { return r.RequestRenameTaskTemplate(rename); });
      },
      [this, before, name](int32_t status) {
        if (status != 1) {
          // The server kept the old name: so does the list.
          const int now = m_list->FindFile(before.file_name);
          // The row is searched again because the list may have been reloaded since. The old label
          // returns only if the row still shows this order's name: after a rename from "A" to "B",
          // a reload that already shows "A", or a later rename to "C", is left alone.
          if (now >= 0 && m_list->Row(now).name == name) (void)m_list->SetLabel(now, before.name);
          Tell(ResText(kTextRenameTaskTemplateFailed), kTextConsoleTitle, MessageIcon::kError);
        }
        emit ordersFinished();
      });
  // Without a job no end handler will run, so the label set in advance is put back here.
  if (!started) {
    (void)m_list->SetLabel(row, before.name);
    Tell(ResText(kTextRenameTaskTemplateFailed), kTextConsoleTitle, MessageIcon::kError);
  }
}

}  // namespace vr::console
