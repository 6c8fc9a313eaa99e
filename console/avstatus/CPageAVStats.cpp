// The Antivirus Status page (see CPageAVStats.h).
#include "console/avstatus/CPageAVStats.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTextBrowser>

#include "console/res/text_ids.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/clients_link.h"
#include "console/res/html_resources.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/widgets/CDHtmlDialogEx.h"

namespace vr::console {

namespace {

constexpr uint32_t kHtmlLoading = 948;
constexpr int kToolbarButtons = 19;
constexpr int kRefreshImage = 14;

constexpr const char* kTextExported = "The Antivirus Status List was successfully exported to %s.";
constexpr const char* kTextOlderReport =
    "No data could be received from the specified Vestrel Server Product.\nPlease check the specified computer "
    "state.\n\nHowever, previous recorded data is available and will be displayed. Please note this data does not "
    "reflect the server current state.";

// Room beside a column's title for the margins and the sort mark.
constexpr int kTitlePadding = 24;
// The list keeps at least this many pixels above the detail view, the view as many.
constexpr int kMinPane = 60;

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// What a load hands to the GUI thread.
struct CPageAVStats::Loaded {
  std::vector<proto::MachineRecord> clients;
  std::vector<ClientAvStatsEntry> entries;
  std::time_t now = 0;
};

CPageAVStats::CPageAVStats(ClientsPagesEnv& env, QWidget* parent)
    : CClientsPageBase(env, QStringLiteral("Antivirus Status"), parent),
      m_job(std::make_unique<AvsDetailJob>(env.ctx, env.ui)) {
  // Made: the statistics are to be read (cleared by each load).
  m_env.ctx.av_stats_changed = true;
}

CPageAVStats::~CPageAVStats() = default;  // the job cancels and joins its request

bool CPageAVStats::OnInitDialog() {
  // The list fills the page; the detail view, when shown, takes its lower part
  // (LayoutPanes, not the layout manager: the edge between them moves).
  resize(580, 380);
  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  m_tree = new CTreeListWnd(this);
  // The columns' widths, each wide enough for its title and sort mark.
  QList<int> widths = AvStatusColumnWidths();
  const QStringList titles = AvStatusColumnTitles();
  for (int i = 0; i < widths.size(); ++i) {
    widths[i] = std::max(widths[i], m_tree->fontMetrics().horizontalAdvance(titles[i]) + kTitlePadding);
  }
  m_tree->Initialize(titles, widths, false, &m_env.ctx.av_stats_sort);
  m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  std::vector<bool> centred;
  for (int i = 0; i < kAvColumnCount; ++i) centred.push_back(AvStatusColumnCentred(i));
  m_tree->Model()->SetCentredColumns(std::move(centred));
  connect(m_tree, &CTreeListWnd::keyPressed, this, &CPageAVStats::OnKey);
  connect(m_tree, &CTreeListWnd::contextMenuAt, this, &CPageAVStats::ShowContextMenu);
  connect(m_tree, &CTreeListWnd::doubleClickedAt, this, [this](QPoint) { OnRefresh(); });
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ShowSelectedDetails(); });

  m_detail = new CDHtmlDialogEx(this);
  m_detail->hide();
  connect(m_detail, &CDHtmlDialogEx::resizeRequested, this, [this](int y) {
    m_detailTop = y;
    LayoutPanes();
  });
  m_busyBar = new QProgressBar(m_detail);
  m_busyBar->setRange(0, 0);  // moves while the report is asked for
  m_busyBar->setTextVisible(false);
  m_busyBar->setGeometry(100, 10, 260, 14);
  m_busyBar->hide();
  LayoutPanes();
  return true;
}

// ---- Page protocol ----

bool CPageAVStats::OnSetActive() {
  if (m_env.ctx.load_on_activation.load()) LoadAVStats(false);
  if (Frame()) {
    Frame()->ResetToolbarButtons(kToolbarButtons);
    (void)Frame()->SetToolbarButton(kToolbarButtons - 1, kCmdRefreshButton, 0, kRefreshImage);
    Frame()->SetStatusText(QString());
  }
  ShowSelectedDetails();
  return CPropertyViewPage::OnSetActive();
}

bool CPageAVStats::OnKillActive() {
  (void)m_job->Cancel();
  if (Frame()) {
    Frame()->SetStatusText(QString());
    Frame()->ResetToolbarButtons(0);
  }
  return CPropertyViewPage::OnKillActive();
}

bool CPageAVStats::OnCommand(int command) {
  switch (command) {
    case kCmdSearch: OnSearch(); return true;
    case kCmdExportList: OnExport(false); return true;
    case kCmdExportSelected: OnExport(true); return true;
    case kCmdRefresh:
    case kCmdRefreshButton: OnRefresh(); return true;
    default: return false;
  }
}

// ---- The list ----

void CPageAVStats::LoadAVStats(bool refresh_clients) {
  if (m_busy) return;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, refresh_clients](std::stop_token stop) {
    Loaded loaded;
    if (refresh_clients) {
      ServerRequests requests(ctx, ui, {}, stop);
      (void)requests.RequestMachinesList();
    }
    loaded.clients = ctx.tables.read([](const ClientTables& t) { return t.clients; });
    loaded.now = std::time(nullptr);
    ClientsLink link(ctx, ui, stop);
    // Entries of any age: an old one says so in its row.
    (void)link.LoadClientsAvStats(loaded.clients, loaded.now, &loaded.entries, AvStatsAge::kAny);
    ctx.av_stats_changed = false;
    return loaded;
  };
  const bool started = RunPageJob<Loaded>(
      m_env, this, q(LoadResCString(kTextRequestingAntivirusStatusInformationServer)), work, [this](Loaded loaded) {
        m_busy = false;
        Fill(loaded);
        emit jobFinished();
      });
  if (!started) m_busy = false;
}

void CPageAVStats::Fill(const Loaded& loaded) {
  m_clients = loaded.clients;
  AvStatusTable table = BuildAvStatusRows(m_clients, loaded.entries, loaded.now);
  m_counts = table.counts;
  m_tree->Refill(std::move(table.rows));
  if (!m_columnsFitted && m_tree->Model()->TopLevelCount() > 0) {
    // The first rows widen the columns they would be cut in; later the
    // widths are the user's.
    m_columnsFitted = true;
    for (int c = 0; c < kAvColumnCount; ++c) {
      const int fit = m_tree->FitWidth(c);
      if (fit > m_tree->header()->sectionSize(c)) m_tree->header()->resizeSection(c, fit);
    }
  }
  if (View() && View()->GetActivePage() == this) ShowStatusCounts();
  ShowSelectedDetails();
}

void CPageAVStats::ShowStatusCounts() {
  if (Frame()) Frame()->SetStatusText(StatusText());
}

void CPageAVStats::OnKey(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F && modifiers.testFlag(Qt::ControlModifier)) {
    OnSearch();
    m_tree->setFocus();
    ShowSelectedDetails();
  }
}

void CPageAVStats::OnSearch() {
  CTreeListSearchRows rows(m_tree);
  CSearchClients dlg(SearchMode::kAvStatus, AvStatusColumnTitles(), &rows, m_env.ctx.ini.get(), &m_search, {},
                     this);
  dlg.SetMessageBox(m_env.box);
  (void)dlg.exec();
}

void CPageAVStats::ShowContextMenu(QPoint global) {
  QMenu menu(this);
  auto add = [&](int command, const char* text) {
    QAction* a = menu.addAction(QString::fromUtf8(text));
    connect(a, &QAction::triggered, this, [this, command] { (void)OnCommand(command); });
    connect(a, &QAction::hovered, this, [this, command] {
      // The prompts of the two commands that have one.
      const std::string prompt = command == kCmdExportList || command == kCmdRefresh ? LoadResCString(command) : "";
      if (Frame()) Frame()->SetStatusText(q(prompt.substr(0, prompt.find('\n'))));
    });
  };
  add(kCmdSearch, "Search...");
  menu.addSeparator();
  add(kCmdExportList, "Export &List...");
  add(kCmdExportSelected, "Export selected...");
  menu.addSeparator();
  add(kCmdRefresh, "&Refresh");
  connect(&menu, &QMenu::aboutToHide, this, [this] { ShowStatusCounts(); });
  // At the cursor: `global` is the click's own screen point (the header above
  // the rows is already counted in it).
  menu.exec(global);
}

// ---- Export ----

void CPageAVStats::OnExport(bool selected_only, const std::string& path_given) {
  const std::string path = path_given.empty() ? m_env.ui.ask_save_path("HTML (*.html)|*.html||", "html") : path_given;
  if (path.empty()) return;
  std::vector<std::vector<QString>> rows;
  const TreeListModel* model = m_tree->Model();
  const QItemSelectionModel* selection = m_tree->selectionModel();
  for (int r = 0; r < model->TopLevelCount(); ++r) {
    const QModelIndex row = model->TopLevel(r);
    if (selected_only && !selection->isRowSelected(r, QModelIndex())) continue;
    std::vector<QString> cells;
    for (int c = 0; c < kAvColumnCount; ++c) cells.push_back(model->CellText(row, c));
    rows.push_back(std::move(cells));
  }
  if (!WriteAvStatusHtml(path, rows, m_env.ctx.server_name())) {
    Box(FormatText(LoadResStringStatic(kTextCannotOpenFileHtml), path.c_str()), "", MessageIcon::kWarning);
    return;
  }
  Box(FormatText(kTextExported, path.c_str()), LoadResCString(kTextConsoleCaption), MessageIcon::kInformation);
}

// ---- The detail view ----

const proto::MachineRecord* CPageAVStats::ClientOf(uint32_t machine_id) const {
  if (machine_id == 0) return nullptr;
  for (const auto& c : m_clients) {
    if (IsShownClient(c) && c.machine_id == machine_id) return &c;
  }
  return nullptr;
}

bool CPageAVStats::DetailShown() const { return m_detail != nullptr && !m_detail->isHidden(); }

bool CPageAVStats::DetailBusy() const { return m_busyBar != nullptr && !m_busyBar->isHidden(); }

void CPageAVStats::ShowSelectedDetails() {
  if (m_detail == nullptr) return;
  const QModelIndex row = m_tree->Highlighted();
  const uint32_t machine_id = row.isValid() ? static_cast<uint32_t>(m_tree->Model()->Data(row)) : 0;
  const proto::MachineRecord* c = ClientOf(machine_id);
  if (c == nullptr || c->machine_type != kAvServerMachineType || !m_env.ctx.connected()) {
    HideDetail();
    return;
  }
  if (machine_id == m_detailMachine && DetailShown()) return;  // shown, or asked for already
  QPointer<CPageAVStats> self(this);
  const bool started = m_job->Start(machine_id, [self](uint32_t id, int result, const std::string& path) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, result, path] {
          if (self) self->OnReport(id, result, path);
        },
        Qt::QueuedConnection);
  });
  if (!started) return;  // the request under way did not end: the selection stays without a report
  m_detailMachine = machine_id;
  m_detail->SetHtml(q(LoadHtmlResource(kHtmlLoading)));
  m_busyBar->show();
  m_detail->show();
  LayoutPanes();
}

void CPageAVStats::HideDetail() {
  (void)m_job->Cancel();
  m_detailMachine = 0;
  if (m_busy) m_busyBar->hide();
  if (DetailShown()) {
    m_detail->hide();
    LayoutPanes();
  }
}

void CPageAVStats::OnReport(uint32_t machine_id, int result, const std::string& path) {
  // An answer for a row no longer selected, or a cancelled request.
  if (machine_id != m_detailMachine || !DetailShown()) return;
  if (result == kAvsCancelled && path.empty()) return;
  m_busyBar->hide();
  if ((result == kAvsReportFresh || result == kAvsReportCached) && !path.empty()) {
    if (result == kAvsReportCached) Box(kTextOlderReport, "", MessageIcon::kWarning);
    if (machine_id != m_detailMachine) return;  // the selection moved while the box showed
    m_detail->Navigate(q(path));
  } else {
    m_detail->SetHtml(q(AvStatusErrorPage(result)));
  }
  emit detailShown();
}

void CPageAVStats::resizeEvent(QResizeEvent* event) {
  CClientsPageBase::resizeEvent(event);
  LayoutPanes();
}

void CPageAVStats::LayoutPanes() {
  if (m_tree == nullptr) return;
  const QRect area = rect().adjusted(7, 7, -7, -7);
  if (!DetailShown()) {
    m_tree->setGeometry(area);
    return;
  }
  // The view's top edge: where the user put it, else half way down.
  int top = m_detailTop >= 0 ? m_detailTop : area.top() + area.height() / 2;
  top = std::clamp(top, area.top() + kMinPane, std::max(area.top() + kMinPane, area.bottom() - kMinPane));
  m_tree->setGeometry(area.left(), area.top(), area.width(), top - area.top() - 2);
  m_detail->setGeometry(area.left(), top, area.width(), area.bottom() - top + 1);
}

}  // namespace vr::console
