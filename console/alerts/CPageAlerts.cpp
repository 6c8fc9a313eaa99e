// The Alerts page (see CPageAlerts.h).
#include "console/alerts/CPageAlerts.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QTimer>

#include "console/alerts/alerts_export.h"
#include "console/res/text_ids.h"
#include "console/shell/core/alerts_file.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/long_load.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Widths of the list's columns in display order.
constexpr int kColumnWidths[kAlertColumnCount] = {115, 130, 150, 250, 90, 80, 120};
// Pixel widths of the detail pane's message and value columns. The message width is also a minimum
// that ShowDetailRows restores after auto-sizing.
constexpr int kDetailWidth = 800;
constexpr int kValueWidth = 300;

// Texts of our own: why a load or an order failed.

QString FillNumber(const QString& text, int64_t n) {
  // The text comes from the table and is not used as a printf format: the first "%d" is replaced
  // by hand, and a text without one comes back unchanged.
  QString out = text;
  const qsizetype at = out.indexOf(QLatin1String("%d"));
  if (at >= 0) out.replace(at, 2, QString::number(n));
  return out;
}

// The list's images, painted: a red disc with a cross, a yellow triangle
// with "!", a blue disc with "i".
QList<QIcon> AlertLevelIcons() {
  // An icon's position in the list is the image number the model asks for, so the order matters: 0
  // is the red disc, 1 the triangle, and a higher level gets the blue disc.
  QList<QIcon> icons;
  for (int level = 0; level < kAlertImageCount; ++level) {
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined contents, so it is cleared before painting; otherwise the
    // corners around the shapes could show garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font;
    // The font size is in pixels, not points, so the "!" and "i" fit the 16-pixel image whatever
    // the screen's resolution.
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    if (level == 1) {
      QPainterPath triangle;
      triangle.moveTo(8, 1);
      triangle.lineTo(15, 14.5);
      triangle.lineTo(1, 14.5);
      triangle.closeSubpath();
      p.fillPath(triangle, QColor(0xF0, 0xC0, 0x10));
      p.setPen(QColor(0x50, 0x40, 0x00));
      p.drawPath(triangle);
      p.setPen(Qt::black);
      p.drawText(QRect(0, 3, 16, 12), Qt::AlignCenter, QStringLiteral("!"));
    } else {
      const QColor fill = level == 0 ? QColor(0xD0, 0x20, 0x20) : QColor(0x20, 0x60, 0xD0);
      p.setBrush(fill);
      p.setPen(fill.darker(140));
      // The half-pixel inset keeps the one-pixel outline inside the image: the circle runs from
      // 0.5 to 15.5, and half the pen on either side takes it from 0 to 16.
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      p.setPen(QPen(Qt::white, 2));
      if (level == 0) {
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
      } else {
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("i"));
      }
    }
    // Painting ends before the pixmap is given to the icon, so the icon receives a finished
    // picture and not one with an active painter.
    p.end();
    icons.append(QIcon(pixmap));
  }
  return icons;
}

// Why a list request failed, in the user's words.
uint32_t ReasonOf(RequestStep step) {
  // RefreshAlerts calls this for a step other than kOk. Steps without a case of their own share
  // the general "could not be transferred" text.
  switch (step) {
    case RequestStep::kSendFailed: return kTextServerDidNotTakeRequest;
    case RequestStep::kTimedOut: return kTextAlertsServerDidNotAnswerRequest;
    default: return kTextAlertListCouldNotTransferred;
  }
}

// The status-bar prompt of a context-menu command (0: none).
uint32_t MenuPrompt(int command) {
  // The numbers are text ids for ResText. A command without a case, such as the two exports, gives
  // 0, and ShowContextMenu then connects no hover prompt for it.
  switch (command) {
    case kCmdAlertDeleteSelected: return 881;
    case kCmdAlertDeleteRead: return 882;
    case kCmdAlertDeleteAll: return 883;
    case kCmdAlertMarkRead: return 884;
    case kCmdAlertMarkUnread: return 885;
    case kCmdAlertShowAll: return 886;
    case kCmdAlertRefresh: return 887;
    default: return 0;
  }
}

// Uses the error_code overload so that a missing file does not throw. Missing and empty both give
// 0, which LoadTaskSummary takes as "transfer it first".
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

CPageAlerts::CPageAlerts(ClientsPagesEnv& env, QWidget* parent) : CPropertyViewPage(0, parent), m_env(env) {
  setWindowTitle(QStringLiteral("Alerts"));
  // The timer sits behind a shared_ptr so that copies of the m_now function read the same clock.
  // It counts milliseconds from the page's construction, so its values are useful for differences,
  // not as a time of day.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  m_now = [clock] { return clock->elapsed(); };
}

CPageAlerts::~CPageAlerts() = default;

// The order of construction matters: the model exists before its view, the view before the
// connections to its selection model, and the detail pane before ResetAlertDetailPane, which does
// nothing while m_detail is null.
bool CPageAlerts::OnInitDialog() {
  resize(580, 380);
  m_splitter = new QSplitter(Qt::Vertical, this);
  // Leaves a margin of 7 pixels on each side of the 580 by 380 page: 7 + 566 + 7 = 580 and 7 + 366
  // + 7 = 380.
  m_splitter->setGeometry(7, 7, 566, 366);
  m_splitter->setChildrenCollapsible(false);

  m_list = new AlertListModel(this);
  // The provider keeps its own copy of the icons, since the list built here is gone when the
  // function returns. An image number outside the list gives an empty QVariant, so the cell has no
  // icon.
  m_list->SetImageProvider([icons = AlertLevelIcons()](int image) -> QVariant {
    return image >= 0 && image < icons.size() ? QVariant(icons[image]) : QVariant();
  });
  m_listView = new CListPane(m_splitter, m_list);
  m_listView->setObjectName(QStringLiteral("alertList"));
  m_listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QHeaderView* header = m_listView->header();
  for (int c = 0; c < kAlertColumnCount; ++c) header->resizeSection(c, kColumnWidths[c]);
  header->setSectionsClickable(true);
  // The model decides the direction of the sort. The header arrow is set afterwards from
  // SortAscending(), so it cannot disagree with the order of the rows.
  connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_list->OnColumnClick(column);
    QApplication::restoreOverrideCursor();
    header->setSortIndicator(column, m_list->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
  });
  m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_listView, &QWidget::customContextMenuRequested, this, &CPageAlerts::ShowContextMenu);
  // The filter lets the page see Delete and Ctrl+A before the list view handles them itself.
  m_listView->installEventFilter(this);
  // The current row and the selection are followed separately: the current row decides which
  // alert's details load and which row the focus timer marks, while the selection decides what the
  // commands act on. Both signals belong to the view's present selection model, so giving the view
  // another model would require connecting them again.
  connect(m_listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentRowChanged(current); });
  connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CPageAlerts::UpdateToolbarState);

  m_detail = new CListPane(m_splitter);
  m_detail->setObjectName(QStringLiteral("alertDetail"));
  ResetAlertDetailPane();
  m_splitter->setStretchFactor(0, 3);
  m_splitter->setStretchFactor(1, 2);

  m_focusTimer = new QTimer(this);
  // Single shot, because the time to the next due action differs each time; TickFocus arms the
  // timer again through ScheduleFocusTimer.
  m_focusTimer->setSingleShot(true);
  connect(m_focusTimer, &QTimer::timeout, this, &CPageAlerts::TickFocus);

  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  (void)AddControl(m_splitter, 0, 100, 0, 100);
  return true;
}

bool CPageAlerts::IsCurrentPage() const { return View() != nullptr && View()->GetActivePage() == this; }

// ---- Page protocol ----

bool CPageAlerts::OnSetActive() {
  if (Frame()) {
    (void)Frame()->SetAlertsToolbar(true);
    Frame()->SetStatusText(ResText(kTextLoadingAlertsListWait));
  }
  // OnKillActive emptied the list, so the alerts are requested again on return to the page. With
  // load_on_activation off, the list waits for a refresh command.
  if (m_env.ctx.load_on_activation.load()) RefreshAlerts();
  return CPropertyViewPage::OnSetActive();
}

bool CPageAlerts::OnKillActive() {
  // The timer is stopped before the watch is left, so no tick is pending for a row of a page that
  // is no longer shown. The null tests here allow for a page whose controls were not made.
  if (m_focusTimer) m_focusTimer->stop();
  m_watch.Leave();
  ++m_loadSerial;  // a load still under way fills nothing
  if (m_list) m_list->Clear();
  ResetAlertDetailPane();
  if (Frame()) {
    Frame()->ResetToolbarButtons(0);
    Frame()->SetStatusText(QString());
  }
  return CPropertyViewPage::OnKillActive();
}

// Menu and toolbar have separate ids for the same action and meet here. The result says whether
// the command belongs to this page, not whether it succeeded: a delete that the user declines
// still returns true.
bool CPageAlerts::OnCommand(int command) {
  if (!IsCurrentPage()) return false;
  switch (command) {
    case kCmdAlertRefresh:
    case kCmdAlertToolbarRefresh: RefreshAlerts(); return true;
    case kCmdAlertDeleteSelected:
    case kCmdAlertToolbarDelete: OnDeleteSelected(); return true;
    case kCmdAlertMarkRead:
    case kCmdAlertToolbarMarkRead: OnMarkAsRead(); return true;
    case kCmdAlertMarkUnread:
    case kCmdAlertToolbarMarkUnread: OnMarkAsUnread(); return true;
    case kCmdAlertDeleteRead: OnDeleteRead(); return true;
    case kCmdAlertDeleteAll: OnDeleteAll(); return true;
    case kCmdAlertShowAll: OnShowAllClients(); return true;
    case kCmdAlertExportAll: OnExportAlerts(false); return true;
    case kCmdAlertExportSelected: OnExportAlerts(true); return true;
    default: return false;
  }
}

bool CPageAlerts::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_listView && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Returning true stops the key here. Delete takes the same path as the menu command, including
    // the question to the user.
    if (key->key() == Qt::Key_Delete) {
      OnDeleteSelected();
      return true;
    }
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      m_listView->selectAll();
      return true;
    }
  }
  return CPropertyViewPage::eventFilter(watched, event);
}

// ---- Loading ----

void CPageAlerts::RefreshAlerts() {
  CFrameServices* frame = Frame();
  // One load runs at a time; a refresh asked for during a load is dropped, not queued. m_loading
  // is cleared in the finishing function, or at the end of this method when nothing was started.
  if (m_loading || frame == nullptr || m_list == nullptr) return;
  m_loading = true;
  // Identifies this load. If it is number 4 and the page is left, OnKillActive raises m_loadSerial
  // to 5, and the finishing function sees that 4 is out of date and leaves the list alone.
  const uint64_t serial = ++m_loadSerial;
  // The filter is copied because the worker uses it while OnShowAllClients may clear the original
  // on the page's side.
  const std::vector<uint32_t> filter = m_env.ctx.alert_client_filter;
  // Remembers whether the list being loaded is a filtered one, for ShowStatus. CommandState looks
  // at the present filter instead.
  m_filtered = !filter.empty();
  m_focusTimer->stop();
  m_watch.Leave();
  ResetAlertDetailPane();
  CWaitDialogHost* wait = m_env.wait;
  if (wait) wait->ShowWaitDialog(ResText(kTextRequestingAlerts));

  struct Loaded {
    RequestStep step = RequestStep::kOk;
    int load = kAlertsLoaded;
    std::vector<proto::AlertRecord> records;
  };
  // Carries the result from the working function to the finishing one. The request step and the
  // file's load result are kept apart because they lead to different messages. The first function
  // writes it and the second reads it afterwards, so there is no lock.
  auto loaded = std::make_shared<Loaded>();
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  const bool started = StartLongLoad(
      *frame, ctx.workers(), this,
      [&ctx, &ui, waits, filter, wait, loaded](LoadProgress& progress) {
        // The working function leaves the page's members and widgets alone: it has copies of the
        // waits and the filter. The context and the ui are held by reference and must outlive the
        // load.
        ServerRequests requests(ctx, ui, waits);
        const std::string path = requests.RequestAlertsList(filter);
        if (path.empty()) {
          // The reason has to be read now, because the requests object that holds it ends with
          // this function.
          loaded->step = requests.last_step();
          return false;
        }
        if (wait) wait->ShowWaitDialog(ResText(kTextLoadingAlerts));
        // The records go to the page; the context keeps no alert data.
        AlertsLoad load = LoadAlertsFile(path, ui);
        loaded->load = load.result;
        loaded->records = std::move(load.records);
        // The file is read in one go, so progress is reported once, as complete: 250 records give
        // 250 of 250.
        const int total = static_cast<int>(loaded->records.size());
        progress.Report(total, total);
        return loaded->load == kAlertsLoaded;
      },
      [this, serial, wait, loaded](bool ok) {
        // The wait dialog and the flag are dealt with before the serial is compared. A load whose
        // page was left must still close its dialog and allow the next refresh.
        if (wait) wait->CloseWaitDialog();
        m_loading = false;
        if (serial != m_loadSerial) return;  // the page was left meanwhile
        if (ok) {
          m_list->Load(std::move(loaded->records));
        } else {
          // After a failure the list is emptied, so old rows are not taken for the server's
          // present alerts.
          m_list->Clear();
          // LoadAlertsFile told about a count it could not read or hold.
          if (loaded->step != RequestStep::kOk) {
            Tell(ResText(ReasonOf(loaded->step)));
          } else if (loaded->load != kAlertsNoCount && loaded->load != kAlertsNoMemory) {
            Tell(ResText(kTextAlertListReceivedServerCould));
          }
        }
        ShowStatus();
        UpdateToolbarState();
        // Emitted after the list, the status text and the toolbar are up to date. A load dropped
        // by the serial test, or one that did not start, does not emit it.
        emit loadFinished(ok);
      });
  if (!started) {
    if (wait) wait->CloseWaitDialog();
    m_loading = false;
  }
}

void CPageAlerts::ShowStatus() {
  if (Frame()) Frame()->SetStatusText(AlertStatusText(m_list->Counts(), m_filtered));
}

int CPageAlerts::CommandState() const {
  // Toolbar and context menu both take their enabled commands from this value, so the two agree
  // for the same list, selection and filter.
  return AlertCommandState(*m_list, SelectedRows(), !m_env.ctx.alert_client_filter.empty());
}

void CPageAlerts::UpdateToolbarState() {
  if (Frame() == nullptr || m_list == nullptr) return;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kAlerts, CommandState());
  // The buttons and menu items follow at once, not at the frame's next pass.
  Frame()->UpdateMenuForPane(static_cast<int>(ToolbarPane::kAlerts));
}

std::vector<int> CPageAlerts::SelectedRows() const {
  std::vector<int> rows;
  if (m_listView == nullptr) return rows;
  for (const QModelIndex& i : m_listView->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model returns rows in no promised order. Sorting them makes orders and exports
  // follow the order on screen.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> CPageAlerts::SelectedPaths() const {
  // Alerts are named by path and not by row number, because rows can move by sorting or reloading
  // while an order is under way.
  std::vector<std::string> paths;
  for (int row : SelectedRows()) paths.push_back(m_list->RowAt(row).record.path);
  return paths;
}

// ---- The focus timers ----

void CPageAlerts::OnCurrentRowChanged(const QModelIndex& current) {
  // The pane is emptied at once, so the previous alert's lines do not stand beside the new row
  // until its details arrive.
  ResetAlertDetailPane();
  if (!current.isValid() || current.row() >= m_list->RowCount()) {
    m_watch.Leave();
    m_focusTimer->stop();
    return;
  }
  const AlertListModel::Row& row = m_list->RowAt(current.row());
  // The watch must know the new row before ScheduleFocusTimer asks it how long to wait.
  m_watch.Focus(row.record.path, row.unread, m_now());
  ScheduleFocusTimer();
}

void CPageAlerts::ScheduleFocusTimer() {
  // A negative answer means nothing is due, and the timer stops. Otherwise it is the wait in
  // milliseconds; start() on a running timer begins the wait anew, so changing rows replaces the
  // old deadline.
  const int64_t next = m_watch.NextDueIn(m_now());
  if (next < 0) {
    m_focusTimer->stop();
  } else {
    m_focusTimer->start(static_cast<int>(next));
  }
}

void CPageAlerts::TickFocus() {
  // One tick can bring a detail to load, a path to mark as read, both or neither; an empty string
  // means that part is not due.
  const AlertFocusWatch::Due due = m_watch.Tick(m_now());
  if (!due.load_detail.empty()) LoadAlertDetails(due.load_detail);
  if (!due.mark_read.empty()) {
    // One path is sent, so the count asked is 1: if the server does not take it, ApplyMarks gets
    // an empty list and reports 1 alert as not marked.
    SendOrders(AlertOrder::kMarkRead, {due.mark_read}, [this](const std::vector<std::string>& taken) {
      ApplyMarks(AlertOrder::kMarkRead, 1, taken, kTextAlertCountsAfterRead);
    });
  }
  // The timer has fired once and is now idle, so it is armed for whatever the watch has due next.
  ScheduleFocusTimer();
}

// ---- Orders ----

void CPageAlerts::SendOrders(AlertOrder order, std::vector<std::string> paths,
                             std::function<void(const std::vector<std::string>&)> done) {
  // The job gets its own copy of the orders object and of the paths, so it does not depend on the
  // list while it runs. Its result is the list of paths the server took, which goes to done.
  const AlertOrders orders(m_env.ctx, m_env.ui, m_waits);
  const bool started = RunPageJob<std::vector<std::string>>(
      m_env, this, QString(),
      [orders, order, paths = std::move(paths)](std::stop_token stop) { return orders.Send(order, paths, stop); },
      [done = std::move(done)](std::vector<std::string> taken) { done(taken); });
  // done is called even when the job could not start, with no paths taken, so the caller reports
  // the orders as failed. In that case it runs before SendOrders returns.
  if (!started) done({});
}

void CPageAlerts::ApplyMarks(AlertOrder order, size_t asked, const std::vector<std::string>& taken,
                             uint32_t status_text) {
  // The list changes only for paths the server took; a refused alert keeps its row and its state.
  for (const std::string& path : taken) {
    const bool current = path == m_watch.Current();
    if (order == AlertOrder::kDelete) {
      (void)m_list->Remove(path);
      if (current) {
        m_watch.Leave();
        ResetAlertDetailPane();
      }
    } else {
      (void)m_list->SetUnread(path, order == AlertOrder::kMarkUnread);
      // A row marked by hand is not marked again by its timer.
      if (current) m_watch.SetUnread(false);
    }
  }
  // The counts are read after the loop, so the status text already includes the changes made
  // above.
  if (Frame()) Frame()->SetStatusText(AlertCountsText(status_text, m_list->Counts()));
  // The message names the number that failed: with 5 asked and 3 taken, it says 2. With nothing
  // asked, 0 < 0 is false and no box appears.
  if (taken.size() < asked) {
    const uint32_t text = order == AlertOrder::kMarkRead     ? kTextAlertsServerDidNotMarkAlertRead
                          : order == AlertOrder::kMarkUnread ? kTextAlertsServerDidNotMarkAlertUnread
                                                             : kTextServerDidNotDeleteAlert;
    Tell(FillNumber(ResText(text), static_cast<int64_t>(asked - taken.size())));
  }
  UpdateToolbarState();
  emit ordersFinished();
}

void CPageAlerts::MarkSelected(bool read) {
  std::vector<std::string> paths;
  for (int row : SelectedRows()) {
    // Only the rows whose state changes: unread rows to read, read rows to unread.
    if (m_list->RowAt(row).unread == read) paths.push_back(m_list->RowAt(row).record.path);
  }
  const AlertOrder order = read ? AlertOrder::kMarkRead : AlertOrder::kMarkUnread;
  // The count is taken before paths is moved into SendOrders, which leaves the vector without its
  // contents.
  const size_t asked = paths.size();
  // When the selected rows already have the wanted state, nothing is sent to the server, but the
  // status text and toolbar are still refreshed and ordersFinished is still emitted.
  if (asked == 0) {
    ApplyMarks(order, 0, {}, kTextAlertCountsAfterMark);
    return;
  }
  SendOrders(order, std::move(paths), [this, order, asked](const std::vector<std::string>& taken) {
    ApplyMarks(order, asked, taken, kTextAlertCountsAfterMark);
  });
}

void CPageAlerts::OnMarkAsRead() { MarkSelected(true); }

void CPageAlerts::OnMarkAsUnread() { MarkSelected(false); }

bool CPageAlerts::Ask(uint32_t text) {
  // Any answer other than Yes counts as a refusal.
  return m_env.box(this, ResText(text), ResText(kTextAlertsDelete), MessageIcon::kQuestion,
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CPageAlerts::Tell(const QString& text, const QString& caption) {
  (void)m_env.box(this, text, caption.isEmpty() ? ResText(kTextConsoleCaption) : caption, MessageIcon::kError,
                  QMessageBox::Ok);
}

void CPageAlerts::OnDeleteSelected() {
  if (!Ask(kTextReallyWantDeleteSelectedAlert)) return;
  // The selection is read after the question, so the orders cover the rows selected when the user
  // answered.
  std::vector<std::string> paths = SelectedPaths();
  const size_t asked = paths.size();
  if (asked == 0) return;
  SendOrders(AlertOrder::kDelete, std::move(paths), [this, asked](const std::vector<std::string>& taken) {
    ApplyMarks(AlertOrder::kDelete, asked, taken, kTextAlertCountsAfterDelete);
    ResetAlertDetailPane();
  });
}

void CPageAlerts::OnDeleteRead() {
  if (!Ask(kTextReallyWantDeleteAllRead)) return;
  std::vector<std::string> paths;
  // Goes through the whole list, whatever is selected.
  for (int row = 0; row < m_list->RowCount(); ++row) {
    if (!m_list->RowAt(row).unread) paths.push_back(m_list->RowAt(row).record.path);
  }
  const size_t asked = paths.size();
  SendOrders(AlertOrder::kDelete, std::move(paths), [this, asked](const std::vector<std::string>& taken) {
    // Taken rows are not removed one by one as in ApplyMarks, because the refresh below replaces
    // the whole list. Only a shortfall is reported here.
    if (taken.size() < asked)
      Tell(FillNumber(ResText(kTextServerDidNotDeleteAlert), static_cast<int64_t>(asked - taken.size())));
    ResetAlertDetailPane();
    // Listeners hear that the orders are finished while the list still holds its old rows; the new
    // rows follow with loadFinished.
    emit ordersFinished();
    RefreshAlerts();
  });
}

void CPageAlerts::OnDeleteAll() {
  if (!Ask(kTextReallyWantDeleteAllAlerts)) return;
  if (!m_env.ctx.alert_client_filter.empty()) {
    // Only the alerts of the filtered clients go, one by one.
    std::vector<std::string> paths;
    for (int row = 0; row < m_list->RowCount(); ++row) paths.push_back(m_list->RowAt(row).record.path);
    const size_t asked = paths.size();
    if (asked == 0) return;
    SendOrders(AlertOrder::kDelete, std::move(paths), [this, asked](const std::vector<std::string>& taken) {
      ApplyMarks(AlertOrder::kDelete, asked, taken, kTextAlertCountsAfterDelete);
      ResetAlertDetailPane();
    });
    // Must not fall through: the order below is not limited to the filter and would delete other
    // clients' alerts too.
    return;
  }
  // Without a filter, one order covers the alerts on the server, including any that arrived since
  // the list was loaded, so no paths are collected.
  const AlertOrders orders(m_env.ctx, m_env.ui, m_waits);
  (void)RunPageJob<bool>(
      m_env, this, QString(), [orders](std::stop_token stop) { return orders.DeleteAll(stop); },
      [this](bool taken) {
        if (!taken) Tell(ResText(kTextServerDidNotDeleteAlerts));
        ResetAlertDetailPane();
        emit ordersFinished();
        RefreshAlerts();
      });
}

void CPageAlerts::OnShowAllClients() {
  // The filter is cleared first because RefreshAlerts copies it when it starts.
  m_env.ctx.alert_client_filter.clear();
  m_env.ctx.alert_client_filter.shrink_to_fit();
  RefreshAlerts();
}

void CPageAlerts::ShowContextMenu(const QPoint& at) {
  if (!m_env.ctx.connected()) return;
  // Taken once, before the menu is built, so the items are enabled from the same view of the list
  // and selection.
  const int state = CommandState();
  QMenu menu(this);
  const struct {
    int command;
    const char* text;
  } items[] = {{kCmdAlertMarkRead, "Mark As Read"},
               {kCmdAlertMarkUnread, "Mark As Unread"},
               {0, nullptr},
               {kCmdAlertDeleteSelected, "Delete Selected Alerts"},
               {kCmdAlertDeleteRead, "Delete Read Alerts"},
               {kCmdAlertDeleteAll, "Delete All Alerts"},
               {0, nullptr},
               {kCmdAlertShowAll, "Display Alerts for All Clients"},
               {0, nullptr},
               {kCmdAlertExportSelected, "Export Selected Alerts..."},
               {kCmdAlertExportAll, "Export Alerts..."},
               {0, nullptr},
               {kCmdAlertRefresh, "Refresh\tF5"}};
  for (const auto& item : items) {
    // Command 0 in the table stands for a separator line.
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    // The part of a text after a tab is shown in the menu's shortcut column; it is a hint and does
    // not bind the key.
    QAction* action = menu.addAction(QString::fromUtf8(item.text));
    action->setEnabled(AlertCommandEnabled(state, item.command));
    // The item's prompt in the status bar while it is highlighted.
    if (const uint32_t prompt = MenuPrompt(item.command)) {
      connect(action, &QAction::hovered, this, [this, prompt] {
        if (Frame()) Frame()->SetStatusText(ResText(prompt));
      });
    }
    // The command is captured by value, and the choice goes through OnCommand, so it takes the
    // same path as a toolbar button.
    connect(action, &QAction::triggered, this, [this, command = item.command] { (void)OnCommand(command); });
  }
  menu.exec(m_listView->viewport()->mapToGlobal(at));
}

// ---- Export ----

void CPageAlerts::OnExportAlerts(bool selected_only) {
  QString chosen;
  // When m_choosePath is set, it replaces the dialog. Its path is used as given, without a default
  // extension, but must still pass the test of the ending below.
  if (m_choosePath) {
    chosen = m_choosePath(this);
  } else {
    // A name typed without an extension takes the dialog's own, ".html".
    QString filter;
    chosen = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("HTML (*.html)"), &filter);
    // A cancelled dialog gives an empty name, which must stay empty: with an extension added, it
    // would look like a choice.
    if (!chosen.isEmpty()) chosen = WithDefaultExtension(chosen, filter, "html");
  }
  if (chosen.isEmpty()) return;
  bool html = false;
  for (const char* ending : {".html", ".HTML", ".htm", ".HTM"}) html = html || chosen.endsWith(QLatin1String(ending));
  if (!html) return;  // any other ending: nothing written, nothing said
  // Each override cursor needs one restore. The callback does it when the job has run, and the
  // line after the call does it when the job did not start.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool started = ExportTo(chosen.toStdString(), selected_only, [this, chosen](bool written) {
    QApplication::restoreOverrideCursor();
    QString text = ResText(written ? kTextAlertListSuccessfullyExported : kTextAlertsListCouldNotExported);
    // The path is put in by plain replacement, so a percent sign in a file name does no harm.
    text.replace(QLatin1String("%s"), chosen);
    (void)m_env.box(this, text, ResText(kTextConsoleTitle), written ? MessageIcon::kInformation : MessageIcon::kError,
                    QMessageBox::Ok);
  });
  if (!started) QApplication::restoreOverrideCursor();
}

bool CPageAlerts::ExportTo(const std::string& path, bool selected_only, std::function<void(bool)> done) {
  // The records are copied before the job starts, so sorting, deleting or reloading during the
  // export does not change what is written, and the job does not touch the model.
  std::vector<proto::AlertRecord> records;
  if (m_list != nullptr) {
    if (selected_only) {
      for (int row : SelectedRows()) records.push_back(m_list->RowAt(row).record);
    } else {
      for (int row = 0; row < m_list->RowCount(); ++row) records.push_back(m_list->RowAt(row).record);
    }
  }
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  // The server name is read here and passed by value, like the records, so the job works from the
  // state at the time of the call.
  const std::string server = ctx.server_name();
  return RunPageJob<int>(
      m_env, this, QString(),
      [&ctx, &ui, waits, records = std::move(records), path, server](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        // GetServerFile reports success as 0, while the export expects true. The function refers
        // to the requests object above, which lives until BuildAlertsHtml has returned.
        const AlertFileFetch fetch = [&requests](const std::string& remote, const std::string& local) {
          return requests.GetServerFile(remote, local) == 0;
        };
        return BuildAlertsHtml(path, records, server, ctx.temp_folder(), fetch, std::time(nullptr));
      },
      [this, done = std::move(done)](int written) {
        // Exactly 1 counts as written; any other result is reported as a failure. The signal is
        // emitted even when the caller gave no callback.
        if (done) done(written == 1);
        emit exportFinished(written == 1);
      });
}

// ---- The detail pane ----

void CPageAlerts::ResetAlertDetailPane() {
  // OnKillActive can call this while there is no pane. Other callers count on it to drop the lines
  // shown before.
  if (m_detail == nullptr) return;
  m_detail->SetColumns({{ResText(kTextAlertMessage), kDetailWidth}, {ResText(kTextAlertsValue), kValueWidth}});
}

void CPageAlerts::ShowDetailRows(const std::vector<DetailRow>& rows) {
  ResetAlertDetailPane();
  for (const DetailRow& d : rows) {
    const int row = m_detail->ListPaneInsertRow(ListPaneModel::kAppend, d.text);
    // A negative index means the row was not added, so there are no cells to fill; the remaining
    // rows are still tried.
    if (row < 0) continue;
    (void)m_detail->Rows()->SetCellText(row, 1, d.value);
    for (int column = 0; column < 2; ++column) (void)m_detail->ListPaneSetCellBold(row, column, d.bold);
    (void)m_detail->ListPaneSetCellTextColor(row, 0, d.text_colour);
    (void)m_detail->ListPaneSetCellTextColor(row, 1, d.value_colour);
  }
  // The message column keeps its 800 pixels; only a longer text widens it.
  m_detail->AutoSizeColumn(0);
  // Auto-sizing can also make the column narrower. If the longest text needs 620 pixels, the width
  // goes back to 800; if it needs 950, it stays at 950.
  if (m_detail->header()->sectionSize(0) < kDetailWidth) m_detail->header()->resizeSection(0, kDetailWidth);
}

void CPageAlerts::ShowDetailFailure() {
  ShowDetailRows({{ResText(kTextAlertFileCannotTransferredServer)}});
  // Emitted for a failure as well, so a listener waiting for the details is not left waiting.
  emit detailShown();
}

void CPageAlerts::LoadAlertDetails(const std::string& path) {
  // The generation is noted before the transfer and compared when the answer comes, to tell
  // whether the same row is still current.
  const uint64_t generation = m_watch.Generation();
  const AlertDetailLoader loader(m_env.ctx, m_env.ui, m_waits);
  const auto local = loader.LocalAlertPath(path);
  if (!local) {
    ShowDetailFailure();
    return;
  }
  // A local copy that can be read is used without asking the server; a missing or unreadable one
  // leads to a transfer.
  if (IniTreeDb::Load(*local)) {
    ShowAlertFile(*local, generation);
    return;
  }
  // The page may be destroyed before the answer arrives. The QPointer then becomes null, and the
  // answer is dropped before any member is used.
  QPointer<CPageAlerts> self(this);
  auto arrived = [self, local = *local, generation](bool fetched) {
    // An answer for a row that is no longer current is dropped.
    if (!self || generation != self->m_watch.Generation()) return;
    if (!fetched) {
      self->ShowDetailFailure();
    } else {
      self->ShowAlertFile(local, generation);
    }
  };
  // The page is touched on the GUI thread only, whichever thread hands the answer on.
  if (!loader.FetchAlert(path, *local, [arrived](bool fetched) {
        // The call is queued on the application object and not on the page, because the page may
        // already be gone when another thread posts it. The test of the QPointer then happens on
        // the GUI thread.
        QMetaObject::invokeMethod(qApp, [arrived, fetched] { arrived(fetched); }, Qt::QueuedConnection);
      })) {
    ShowDetailFailure();
  }
}

void CPageAlerts::ShowAlertFile(const std::string& local, uint64_t generation) {
  // Reached both for a local copy and after a transfer, so the file is loaded here, and one that
  // arrived but cannot be read ends in the failure line.
  const auto alert = IniTreeDb::Load(local);
  if (!alert) {
    ShowDetailFailure();
    return;
  }
  std::vector<DetailRow> rows = AlertDetailRows(*alert);
  const std::string task = AlertTaskValue(*alert);
  // An alert that names no task has no results to fetch, so its own lines are the complete
  // details.
  if (task.empty()) {
    ShowDetailRows(rows);
    emit detailShown();
    return;
  }
  LoadTaskSummary(task, std::move(rows), generation);
}

void CPageAlerts::LoadTaskSummary(const std::string& task, std::vector<DetailRow> rows, uint64_t generation) {
  const AlertDetailLoader loader(m_env.ctx, m_env.ui, m_waits);
  const auto name = loader.LocalResultPath(task);
  const QString caption = ResText(kTextAlertsMissingResponseFile);
  // Without a local name for the results there is nothing to read or transfer; the alert's own
  // lines are still shown, with the reason in a box.
  if (!name) {
    ShowDetailRows(rows);
    Tell(ResText(kTextAlertsTaskResultsFileCannotTransferred), caption);
    emit detailShown();
    return;
  }
  const std::string local = *name;
  if (FileSize(local) > 0) {
    // A file that has content but cannot be read is not an error yet: control goes on to the
    // transfer below.
    if (const auto result = IniTreeDb::Load(local)) {
      (void)AppendTaskSummary(*result, rows);
      ShowDetailRows(rows);
      emit detailShown();
      return;
    }
  }
  // The alert's lines show at once; the summary follows the transfer.
  ShowDetailRows(rows);
  (void)RunPageJob<int>(
      m_env, this, ResText(kTextTransferringTaskResultWait),
      [loader, local](std::stop_token stop) { return loader.FetchTaskResult(local, stop); },
      [this, rows = std::move(rows), local, generation, caption](int outcome) mutable {
        if (generation != m_watch.Generation()) return;  // another row is current now
        // The file is read only when the transfer reports kSummaryShown. A null result, from a
        // failed transfer or an unreadable file, leaves the alert's lines in place and leads to
        // the message below.
        const auto result = outcome == kSummaryShown ? IniTreeDb::Load(local) : nullptr;
        if (result) {
          (void)AppendTaskSummary(*result, rows);
          // The captured rows now hold the alert's lines followed by the summary. ShowDetailRows
          // resets the pane first, so the lines already on screen do not appear twice.
          ShowDetailRows(rows);
        } else {
          Tell(ResText(outcome == kSummaryUnreadable ? kTextAlertsTaskResultsFileCannotTransferredServer
                                                     : kTextAlertsTaskResultsFileCannotTransferred),
               caption);
        }
        emit detailShown();
      });
}

}  // namespace vr::console
