// The Clients page (see CPageClients.h).
#include "console/clients/CPageClients.h"

#include <ctime>

#include <QPushButton>

#include "console/clients/CPageGroups.h"
#include "console/res/text_ids.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/clients_link.h"
#include "console/clients/groups_tree.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/core/client_tables.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/toolbar_model.h"
#include "console/shell/widgets/AddClientsToGroupDlg.h"

namespace vr::console {

namespace {


QString q(const std::string& text) { return QString::fromStdString(text); }

// The forms of the log lines with and without the address.
std::string client_line(uint32_t with_ip, uint32_t without_ip, const proto::MachineRecord& c,
                        const std::string* group = nullptr) {
  // The arguments must fit the chosen text in number and order: name, address, group with an
  // address; name, group without one. A null group drops the last argument, so such a call has to
  // pass texts that have no place for a group.
  if (HasIpText(c.ipv4)) {
    return group ? FormatText(LoadResStringStatic(with_ip), c.name.c_str(), ClientIpText(c.ipv4).c_str(),
                              group->c_str())
                 : FormatText(LoadResStringStatic(with_ip), c.name.c_str(), ClientIpText(c.ipv4).c_str());
  }
  return group ? FormatText(LoadResStringStatic(without_ip), c.name.c_str(), group->c_str())
               : FormatText(LoadResStringStatic(without_ip), c.name.c_str());
}

}  // namespace

// What a refill hands to the GUI thread.
struct CPageClients::ListSnapshot {
  int result = 1;          // 0: the client-list mutex could not be taken
  bool fetched = true;     // the lists came (or none were asked for)
  // Copied from LoadClientsTree's argument, so that Fill can tell a list fresh from the server
  // from one rebuilt out of the local tables.
  bool reload = false;
  std::vector<proto::MachineRecord> clients;
  std::vector<proto::GroupRecord> groups;
  std::vector<ClientAvStatsEntry> av;
  std::string server_name;
};

CPageClients::CPageClients(ClientsPagesEnv& env, QWidget* parent)
    : CClientsPageBase(env, QStringLiteral("Clients"), parent) {}

CPageClients::~CPageClients() = default;  // the feed detaches from the link

bool CPageClients::OnInitDialog() {
  QStringList titles;
  // Eight title ids go with the eight column widths below; a new column needs an entry in both.
  for (uint32_t id : {499u, 500u, 501u, 502u, 503u, 504u, 505u, 902u}) titles << q(LoadResCString(id));
  BuildPage(titles, {150, 150, 150, 100, 75, 75, 100, 91}, true, &m_env.ctx.clients_sort, "Clients",
            {{kAddToGroupButton, "&Add to Group", 7, 95, false},
             {kNewButton, "&New", 106, 60, false},
             {kPropertiesButton, "&Client Properties", 170, 115, false},
             {kDeleteButton, "&Delete Client", 289, 95, false},
             {kCheckAllButton, "Chck", 388, 45, false},
             {kUncheckAllButton, "Uck", 437, 45, false},
             {kRefreshButton, "Refresh", 498, 75, true}});
  // The New button has no command behind it: it is shown grey, never as one
  // that can be pressed.
  if (auto* b = Button(kNewButton)) b->setEnabled(false);
  // The checked part of the selection is made again after any change of the
  // rows or their checks.
  TreeListModel* model = m_tree->Model();
  // A model reset or a new sort order emits neither rowsInserted nor rowsRemoved, so those signals
  // are connected as well; otherwise a selection built from the old rows would stay in use.
  const auto rows_changed = [this] { m_checkedSelection.reset(); };
  connect(model, &TreeListModel::checksChanged, this, rows_changed);
  connect(model, &QAbstractItemModel::dataChanged, this, rows_changed);
  connect(model, &QAbstractItemModel::rowsInserted, this, rows_changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, rows_changed);
  connect(model, &QAbstractItemModel::modelReset, this, rows_changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, rows_changed);
  connect(m_tree, &CTreeListWnd::stateChanged, this, &CPageClients::UpdateToolbarState);
  connect(m_tree, &CTreeListWnd::keyPressed, this, &CPageClients::OnKey);
  connect(m_tree, &CTreeListWnd::contextMenuAt, this, &CPageClients::ShowClientsContextMenu);
  connect(m_tree, &CTreeListWnd::doubleClickedAt, this, &CPageClients::OnTreeDoubleClick);
  // The dispatcher's notices change the rows from now on.
  m_feed = std::make_unique<ClientRowsFeed>(*m_tree->Model(), m_rows);
  // A reread passes false: the rows are rebuilt from the local tables without another request to
  // the server.
  m_feed->SetReread([this] { (void)LoadClientsTree(false); });
  m_feed->SetStateChanged([this] {
    // The counts follow while this page is the one shown.
    if (View() && View()->GetActivePage() == this) ShowClientCounts();
  });
  // Connected last, once both callbacks are set, so that no notice arrives before they are in
  // place.
  m_feed->Connect(m_env.rows_link);
  UpdateToolbarState();
  return true;
}

CPageGroups* CPageClients::GroupsPage() const {
  // A page set in m_groups wins over the search through the view's pages. Null means there is no
  // view or no such page, and callers have to check for it.
  if (m_groups) return m_groups;
  if (View() == nullptr) return nullptr;
  for (int i = 0; i < View()->GetPageCount(); ++i) {
    if (auto* page = qobject_cast<CPageGroups*>(View()->GetPage(i))) return page;
  }
  return nullptr;
}

// ---- Page protocol ----

bool CPageClients::OnSetActive() {
  // Raised before anything else because ShowClientCounts returns at once while it is false, and
  // both the refill and the code below depend on that call.
  m_env.ctx.clients_page_active = true;
  if (m_env.ctx.load_on_activation.load()) (void)LoadClientsTree(false);
  if (Frame()) (void)Frame()->SetClientsToolbar(true);
  // The counts come back to the status bar with the page.
  if (m_tree && m_tree->Model()->TopLevelCount() > 0) {
    ShowClientCounts();
  } else if (Frame() && !m_env.ctx.connected()) {
    Frame()->SetStatusText(QString::fromUtf8(kNotConnectedStatus));
  }
  return CPropertyViewPage::OnSetActive();
}

void CPageClients::OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) {
  if (hint == kUpdateNotConnected) {
    // The rows of the last session would read as current: they go.
    m_rows.clear();
    m_avTable.clear();
    // Until this call the tree's rows still carry positions in the list just cleared; the range
    // check in RecordOf turns those into null.
    m_tree->Refill({});
    UpdateToolbarState();
    if (Frame() && m_env.ctx.clients_page_active.load()) Frame()->SetStatusText(QString::fromUtf8(kNotConnectedStatus));
  }
  CClientsPageBase::OnUpdate(sender, hint, hint_object);
}

bool CPageClients::OnKillActive() {
  (void)LoadClientsTree(false);
  if (Frame()) {
    Frame()->SetStatusText(QString());
    Frame()->ResetToolbarButtons(0);
  }
  // A refill started above may finish after the page is left. Fill and ShowClientCounts then find
  // this flag down and leave the status bar to the page that is shown.
  m_env.ctx.clients_page_active = false;
  return CPropertyViewPage::OnKillActive();
}

bool CPageClients::OnCommand(int command) {
  // One action answers to its button and to several command numbers. 136, 137, 139, 140 and 141
  // also stand in UpdateToolbarState, where they decide whether the matching button is enabled, so
  // a changed number has to change in both places.
  switch (command) {
    case kRefreshButton:
    case 177:
    case 136: OnRefresh(); return true;
    case kDeleteButton:
    case 300:
    case 139: OnDeleteClients(); return true;
    case kAddToGroupButton:
    case 173:
    case 137: OnAddToGroup(); return true;
    case kCheckAllButton:
    case 185:
    case 140: CheckAll(); return true;
    case kUncheckAllButton:
    case 186:
    case 141: UncheckAll(); return true;
    case 305: SelectOnline(); return true;
    case 306: SelectOffline(); return true;
    case 880: SelectUnsupported(); return true;
    case 413: OnShowAlertsOfChecked(); return true;
    case 407: OnSearchClients(); return true;
    case 408:
      // A hook set in the environment replaces the built-in export altogether.
      if (m_env.export_clients_list) {
        m_env.export_clients_list(this);
      } else {
        (void)ExportClientsList(m_env.ctx, m_env.ui);
      }
      return true;
    // Unlike Refresh, this refills from the local tables and asks the server for nothing.
    case 0x400: (void)LoadClientsTree(false); return true;
    case kPropertiesButton:
    case kCmdClientProperties: OnClientProperties(); return true;
    case kCmdPing: OnPing(); return true;
    case kCmdManageServices: OnManageServices(); return true;
    case kCmdInstallProducts: OnInstallProducts(); return true;
    case kCmdRestoreDeleted: OnRestoreDeleted(); return true;
    case kCmdImportTemplates: OnImportTemplates(); return true;
    case kCmdExecuteTask:
      // The template menu at the tree, as the frame's Clients menu asks for it.
      TrackTaskTemplatesMenu(m_tree->viewport()->mapToGlobal(QPoint(24, 24)), MenuUse::kCommand);
      return true;
    case kNewButton:
    case 176: return true;  // no action
    default:
      // Template commands are recognised by a test, not by fixed numbers, so they are tried only
      // after all the cases above. False tells the caller that the command was not handled here.
      if (IsTemplateCommand(command)) {
        RunMenuCommand(command);
        return true;
      }
      return false;
  }
}

void CPageClients::OnKey(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F && modifiers.testFlag(Qt::ControlModifier)) OnSearchClients();
}

// ---- Refill ----

int CPageClients::LoadClientsTree(bool reload, std::function<void(int)> done) {
  // While another job runs, or while the Groups page makes a group, the request counts as done:
  // `done` gets 1 at once, the rows stay as they are and nothing is queued for later.
  if (m_suppressReload || m_busy) {
    if (done) done(1);
    return 1;
  }
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  // The worker captures the context and the ui but not the page. Its results travel in the
  // ListSnapshot, and the page's members change only in the callback below.
  auto work = [&ctx, &ui, reload](std::stop_token stop) {
    ListSnapshot lists;
    lists.reload = reload;
    if (reload) {
      ServerRequests requests(ctx, ui, {}, stop);
      // Only the machine list decides `fetched`; the result of the groups request is not looked
      // at.
      lists.fetched = requests.RequestMachinesList() == 1;
      if (lists.fetched) (void)requests.RequestGroupsList();  // the group column's names
      if (!lists.fetched) {
        // The tree is refilled from the emptied list.
        ctx.tables.update([](ClientTables& t) { t.clients.clear(); });
      }
    }
    // Both lists are copied in one read, so the group ids in the client records and the group
    // names belong to the same state. The returned 0 is not used.
    ctx.tables.read([&lists](const ClientTables& t) {
      lists.clients = t.clients;
      lists.groups = t.groups;
      return 0;
    });
    ClientsLink link(ctx, ui, stop);
    // The statistics are loaded for the copied clients after the read has ended. A success also
    // puts a short form into the shared tables, while the full entries go to the page with the
    // snapshot.
    if (link.LoadClientsAvStats(lists.clients, std::time(nullptr), &lists.av)) {
      ctx.tables.update([stats = ShortAvStats(lists.av)](ClientTables& t) mutable { t.av_stats = std::move(stats); });
    }
    lists.server_name = ctx.server_name();
    return lists;
  };
  const QString wait = reload ? q(LoadResCString(kTextClientsRequestingClientsListServer)) : QString();
  const bool started = RunPageJob<ListSnapshot>(m_env, this, wait, work, [this, done](ListSnapshot lists) {
    // Lowered before Fill and `done`, so that `done` can start another job; with the flag still up
    // its LoadClientsTree would be skipped.
    m_busy = false;
    if (lists.result != 0) Fill(lists);
    if (done) done(lists.result);
    emit jobFinished();
  });
  // The callback will not come in this case, so the flag is lowered and `done` is told 0 here. The
  // return value speaks only of the start; the outcome of a started refill reaches the caller
  // through `done`.
  if (!started) {
    m_busy = false;
    if (done) done(0);
  }
  return started ? 1 : 0;
}

void CPageClients::Fill(const ListSnapshot& lists) {
  // The data of each tree row is a position in m_rows, so the list and the tree are always
  // replaced together, in the same order. Sorting or erasing in m_rows alone would tie rows to the
  // wrong clients.
  m_rows = lists.clients;
  m_groupList = lists.groups;
  m_avTable = lists.av;
  m_tree->Refill(ClientRows(m_rows, m_groupList, lists.server_name, m_avTable));
  if (lists.fetched) {
    // The poll follows only a list just fetched from the server. Refills from the tables, such as
    // the feed's rereads and those on a page change, start none.
    if (m_env.ctx.connected() && lists.reload) (void)StartClientStatusPoll(m_env.ctx, m_env.ui);
    ShowClientCounts();
  } else if (Frame() && m_env.ctx.clients_page_active.load()) {
    Frame()->SetStatusText(q(LoadResCString(kTextCouldNotRetreiveClientsPress)));
  }
  UpdateToolbarState();
}

void CPageClients::OnRefresh() {
  const bool connected = m_env.ctx.connected();
  EnableServerButtons(connected);
  // Without a connection the rows stay as they are and only the buttons are brought up to date.
  if (connected) (void)LoadClientsTree(true);
}

void CPageClients::EnableServerButtons(bool) {
  // The buttons of the menu's commands keep the menu's rule; New, which has
  // no command, stays grey.
  UpdateToolbarState();
}

void CPageClients::ShowClientCounts() {
  if (!m_env.ctx.clients_page_active.load()) return;  // another pane owns the status bar
  // The figures come from the shared tables, not from the tree or m_rows. Code that changes a
  // client here must therefore update the tables before it asks for the counts.
  const ClientCounts counts = m_figures.Get(m_env.ctx.tables).counts;
  if (Frame()) Frame()->SetStatusText(q(ClientCountsText(counts)));
}

void CPageClients::UpdateToolbarState() {
  const bool any = Selection().checked > 0;
  // A button with a menu command is on exactly when the menu's item is.
  const std::pair<int, int> commands[] = {
      {kRefreshButton, 136}, {kAddToGroupButton, 137}, {kDeleteButton, 139}, {kCheckAllButton, 140},
      {kUncheckAllButton, 141}};
  for (const auto& [id, command] : commands) {
    if (auto* b = Button(id)) {
      // A command for which the toolbar model gives no answer leaves its button disabled.
      b->setEnabled(CToolbarModel::PaneCommandEnabled(static_cast<int>(ToolbarPane::kClients), any ? 1 : 0, command).value_or(false));
    }
  }
  // Properties is not in the table above and has its own rule: at least one checked client. The
  // buttons are set before the frame is tested, so they are right without a frame too.
  if (auto* b = Button(kPropertiesButton)) b->setEnabled(any);
  if (Frame() == nullptr) return;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kClients, any ? 1 : 0);
  // This pane is given the number of completely deleted clients itself, not a 0 or 1 as the call
  // above.
  const int purged = m_figures.Get(m_env.ctx.tables).completely_deleted;
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kDeletedClients, purged);
}

// ---- Checked rows ----

const proto::MachineRecord* CPageClients::RecordOf(const QModelIndex& row) const {
  if (!row.isValid()) return nullptr;
  const quint64 at = m_tree->Model()->Data(row);
  // With three records the positions 0 to 2 are good and 3 gives null. The pointer leads into
  // m_rows and must not be kept past a refill.
  return at < m_rows.size() ? &m_rows[at] : nullptr;
}

int CPageClients::CountCheckedClients() const {
  if (m_tree == nullptr) return 0;
  int n = 0;
  // Goes by the check mark alone, while CheckedRows also wants a record behind the row; the two
  // can differ, so AddCheckedToGroup tests its own list again.
  for (int i = 0; i < m_tree->Model()->TopLevelCount(); ++i) n += m_tree->Model()->Checked(m_tree->Model()->TopLevel(i));
  return n;
}

int CPageClients::CountCheckedUnsupportedClients() const {
  int n = 0;
  for (int i = 0; i < m_tree->Model()->TopLevelCount(); ++i) {
    const QModelIndex row = m_tree->Model()->TopLevel(i);
    const auto* c = RecordOf(row);
    // The whole && chain is the condition of the ?:, so a row adds 1 only if it is checked, has a
    // record and is unsupported. The null test has to stand before the dereference.
    n += m_tree->Model()->Checked(row) && c && IsUnsupportedClient(*c) ? 1 : 0;
  }
  return n;
}

std::vector<std::pair<quint64, proto::MachineRecord>> CPageClients::CheckedRows() const {
  // Returns copies, each with its position in m_rows: the worker can use the records without
  // touching the page, and the callback finds the row again by the position.
  std::vector<std::pair<quint64, proto::MachineRecord>> out;
  for (int i = 0; i < m_tree->Model()->TopLevelCount(); ++i) {
    const QModelIndex row = m_tree->Model()->TopLevel(i);
    const auto* c = RecordOf(row);
    if (m_tree->Model()->Checked(row) && c) out.emplace_back(m_tree->Model()->Data(row), *c);
  }
  return out;
}

void CPageClients::CheckAll() { m_tree->Model()->SetAllChecked(true); }
void CPageClients::UncheckAll() { m_tree->Model()->SetAllChecked(false); }

void CPageClients::SelectOnline() {
  m_tree->Model()->CheckWhere([this](quint64 at) { return at < m_rows.size() && IsOnlineClient(m_rows[at]); });
}

void CPageClients::SelectOffline() {
  m_tree->Model()->CheckWhere([this](quint64 at) { return at < m_rows.size() && IsOfflineClient(m_rows[at]); });
}

void CPageClients::SelectUnsupported() {
  m_tree->Model()->CheckWhere(
      [this](quint64 at) { return at < m_rows.size() && IsUnsupportedClient(m_rows[at]); });
}

void CPageClients::OnShowAlertsOfChecked() {
  // Emptied first, so that the ids of an earlier call do not add up with the new ones.
  m_env.ctx.alert_client_filter.clear();
  if (Frame() == nullptr) return;
  for (const auto& [row, c] : CheckedRows()) m_env.ctx.alert_client_filter.push_back(c.machine_id);
  Frame()->ShowAlertsOfCheckedClients();
}

// ---- Delete ----

void CPageClients::OnDeleteClients() {
  if (m_busy) return;
  if (Box(LoadResCString(kTextReallyWantDeleteSelectedClient), LoadResCString(kTextDialogDelete),
          MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  // Read after the question is answered, so the list reflects the check marks as they are then,
  // not as they were when the box opened.
  const auto targets = CheckedRows();
  if (targets.empty()) return;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, targets](std::stop_token stop) {
    ClientsLink link(ctx, ui, stop);
    std::vector<bool> deleted;
    // One entry is pushed for each target even after a stop, which keeps deleted[i] in step with
    // targets[i]. With three targets and a stop after the first success the result is true, false,
    // false, and the last two are never sent.
    for (const auto& [row, c] : targets) deleted.push_back(!stop.stop_requested() && link.DeleteClient(c) == 1);
    return deleted;
  };
  (void)RunPageJob<std::vector<bool>>(
      m_env, this, q(LoadResCString(kTextDeletingSelectedClients)), work, [this, targets](std::vector<bool> deleted) {
        m_busy = false;
        for (size_t i = 0; i < targets.size(); ++i) {
          if (!deleted[i]) continue;
          const auto& c = targets[i].second;
          // The line goes through "%s" because a client's name may contain a percent sign, which
          // must not be read as a format.
          m_env.ctx.log().log_stamped("%s",
                                      client_line(kTextLogClientDeletedWithAddress, kTextLogClientDeleted, c).c_str());
          (void)m_tree->Model()->RemoveRow(m_tree->Model()->FindTopLevel(targets[i].first));
          // The record is marked, not erased. Erasing position 2 of 5 would move the client at 3
          // down to 2, and the tree row that still holds 3 would then show another client's data.
          m_rows[targets[i].first].deleted = 1;
          // The counts follow the server's state at once.
          MarkClientDeleted(m_env.ctx, c.machine_id, c.name);
        }
        ShowClientCounts();
        UpdateToolbarState();
        emit jobFinished();
      });
}

// ---- Groups ----

void CPageClients::OnAddToGroup() {
  if (m_busy || CountCheckedClients() == 0) return;
  const std::vector<proto::GroupRecord> groups = m_env.ctx.tables.read([](const ClientTables& t) { return t.groups; });
  uint32_t group_id = 0;
  // Accepted means that an existing group was picked and group_id is set; kNewGroup asks for a new
  // one; anything else ends the action without a change.
  const int choice = m_env.pick_group(this, groups, &group_id);
  if (choice == QDialog::Accepted) {
    AddCheckedToGroup(group_id, false);
    return;
  }
  if (choice != AddClientsToGroupDlg::kNewGroup) return;
  CPageGroups* groups_page = GroupsPage();
  if (groups_page == nullptr) return;
  // The Groups page makes the group; this page stays as it is meanwhile.
  m_suppressReload = true;
  // Changing pages runs OnKillActive here and OnSetActive on the way back, and both can ask for a
  // refill. The flag raised above turns those away, so the checked rows are not replaced before
  // AddCheckedToGroup reads them.
  const int here = View() ? View()->GetActiveIndex() : -1;
  for (int i = 0; View() && i < View()->GetPageCount(); ++i) {
    if (View()->GetPage(i) == groups_page) (void)View()->SetActivePage(i);
  }
  groups_page->OnNewGroup([this, here](int id) {
    // The way back comes before the flag is lowered; in the other order OnSetActive could start a
    // refill, which would set m_busy and replace the rows about to be used.
    if (View() && here >= 0) (void)View()->SetActivePage(here);
    m_suppressReload = false;
    // Only a real group id goes on: 0 would take the clients out of their groups.
    if (id > 0) AddCheckedToGroup(static_cast<uint32_t>(id), true);
  });
}

void CPageClients::AddCheckedToGroup(uint32_t group_id, bool handover) {
  const auto targets = CheckedRows();
  if (targets.empty()) return;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, targets, group_id](std::stop_token stop) {
    ClientsLink link(ctx, ui, stop);
    std::vector<bool> added;
    for (const auto& [row, c] : targets) {
      added.push_back(!stop.stop_requested() && link.AddClientToGroup(c, group_id) == 1);
    }
    return added;
  };
  (void)RunPageJob<std::vector<bool>>(
      m_env, this, q(LoadResCString(kTextAddingSelectedClientsGroup)), work,
      [this, targets, group_id, handover](std::vector<bool> added) {
        m_busy = false;
        // Either path hands over only the group's id, so the name for the cell, the log and the
        // messages is looked up once the job is done.
        const std::string name = m_env.ctx.tables.read(
            [group_id](const ClientTables& t) { return FindGroupNameById(t.groups, group_id); });
        bool failed = false;
        for (size_t i = 0; i < targets.size(); ++i) {
          const auto& c = targets[i].second;
          if (!added[i]) {
            failed = true;
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextClientCouldNotAddedGroup), c.name.c_str(),
                                        ClientIpText(c.ipv4).c_str(), name.c_str());
            Box(handover ? LoadResCString(kTextClientCouldNotAdded)
                         : FormatText(LoadResStringStatic(kTextClientCouldNotAddedSelected), c.name.c_str()),
                {}, MessageIcon::kError);
            // A failure does not end the loop: the remaining clients still get their new group
            // shown and logged.
            continue;
          }
          const QModelIndex row = m_tree->Model()->FindTopLevel(targets[i].first);
          (void)m_tree->Model()->SetCellText(row, kClientGroup, q(name));
          // The cell and the record are changed in place, with no refill. Both are needed, since
          // the tree shows its own text while the page's commands read m_rows.
          m_rows[targets[i].first].group_id = group_id;
          const std::string line =
              handover ? FormatText(LoadResStringStatic(kTextLogClientAddedToGroupWithAddress), c.name.c_str(),
                                    ClientIpText(c.ipv4).c_str(), name.c_str())
                       : client_line(kTextLogClientAddedToGroupWithAddress, kTextLogClientAddedToGroup, c, &name);
          m_env.ctx.log().log_stamped("%s", line.c_str());
          // The next refill copies its records from the shared tables, so the move has to be
          // recorded there as well as on the page.
          MoveClientToGroup(m_env.ctx, c.machine_id, c.name, group_id);
        }
        // One closing message for the whole run, on top of those for single clients: three clients
        // with one failure give two error boxes.
        if (failed) {
          Box(LoadResCString(kTextNotAllSelectedClientsSuccessfully), {}, MessageIcon::kError);
        } else {
          Box(LoadResCString(kTextAllSelectedClientsSuccessfullyAdded), LoadResCString(kTextOperationCompleted),
              MessageIcon::kInformation);
        }
        emit jobFinished();
      });
}

// ---- Search ----

void CPageClients::OnSearchClients() {
  QStringList titles;
  for (int i = 0; i < m_tree->Model()->columnCount(); ++i) {
    titles << m_tree->Model()->headerData(i, Qt::Horizontal).toString();
  }
  // Declared before the dialog that holds a pointer to it, so it is destroyed after the dialog.
  // m_search is a member and therefore keeps its content from one opening to the next.
  CTreeListSearchRows rows(m_tree);
  CSearchClients dlg(SearchMode::kClients, titles, &rows, m_env.ctx.ini.get(), &m_search, [this] { UncheckAll(); },
                     this);
  dlg.SetMessageBox(m_env.box);
  (void)dlg.exec();
}

}  // namespace vr::console
