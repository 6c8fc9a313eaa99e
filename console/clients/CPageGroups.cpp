// The Groups page (see CPageGroups.h).
#include "console/clients/CPageGroups.h"

#include <QMenu>
#include <QPushButton>

#include "console/res/text_ids.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/pages/clients_link.h"
#include "console/clients/groups_tree.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/core/client_tables.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/toolbar_model.h"

namespace vr::console {

namespace {

// Runs the page that shows the client groups and their members and changes them on the server.
// Fill copies the group and client lists out of the shared tables and builds the rows from those
// copies; a group row carries a flagged group id, a client row its position in m_clients. A
// command takes the highlighted row, asks the user where needed and sends from a worker through
// RunPageJob. The callback then updates the shared tables, the page's copies and the rows. m_busy
// spans the time from the start of a job to its callback, and commands that would start another
// job return while it is set.
QString q(const std::string& text) { return QString::fromStdString(text); }

// One context menu line: the id handed to OnCommand, the label, and the id of the text that the
// status bar shows while the mouse is over it.
struct MenuItem {
  int command;
  const char* text;
  uint32_t help;
};
// The array order is the order on the menu. MakeContextMenu picks out 179 to 182 by number for the
// enabled state and the default entry, so a changed id must be changed there and in OnCommand too.
constexpr MenuItem kMenu[] = {{178, "&New Group...", kTextCreatesNewGroupClients},
                              {179, "&Delete Selected Group", kTextDeletesSelectedGroup},
                              {181, "Remove Selected &Client", kTextRemovesSelectedClientGroup},
                              {412, "Export &List...", kTextSavesClientsGroupsListsHtml},
                              {180, "&Properties", kTextDisplaysModifiesGroupNameDescription},
                              {182, "&Refresh\tF5", kTextRefreshesGroupsListServer}};

}  // namespace

CPageGroups::CPageGroups(ClientsPagesEnv& env, QWidget* parent)
    : CClientsPageBase(env, QStringLiteral("Groups"), parent) {}

bool CPageGroups::OnInitDialog() {
  BuildPage({q(LoadResCString(kTextGroupsColumn)), q(LoadResCString(kTextGroupDescriptionColumn))}, {250, 400}, false,
            &m_env.ctx.groups_sort, "Groups",
            {{kNewButton, "&New Group", 7, 90, false},
             {kDeleteButton, "&Delete Group", 101, 95, false},
             {kPropertiesButton, "Group &Properties", 200, 115, false},
             {kRemoveClientButton, "Remove &Client", 319, 105, false},
             {kRefreshButton, "Refresh", 498, 75, true}});
  // UpdateToolbarState follows the tree's state changes through this connection; the direct call
  // below sets the buttons once before any such signal.
  connect(m_tree, &CTreeListWnd::stateChanged, this, &CPageGroups::UpdateToolbarState);
  connect(m_tree, &CTreeListWnd::keyPressed, this, &CPageGroups::OnKey);
  connect(m_tree, &CTreeListWnd::doubleClickedAt, this, &CPageGroups::OnDoubleClick);
  connect(m_tree, &CTreeListWnd::contextMenuAt, this, &CPageGroups::OnContextMenu);
  UpdateToolbarState();
  return true;
}

bool CPageGroups::OnSetActive() {
  // Set before the load, because Fill writes the group count to the status bar only while m_shown
  // is true.
  m_shown = true;
  if (LoadGroupsTree(false) < 0 && Frame()) Frame()->SetStatusText(QString::fromUtf8(kNotConnectedStatus));
  if (Frame()) (void)Frame()->SetGroupsToolbar(true);
  return CPropertyViewPage::OnSetActive();
}

// Both copies are emptied together with the rows, since client row values are positions in
// m_clients and group rows are looked up in m_groups. The status text changes only if this page is
// the one shown.
void CPageGroups::OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) {
  if (hint == kUpdateNotConnected) {
    m_groups.clear();
    m_clients.clear();
    m_tree->Refill({});
    UpdateToolbarState();
    if (Frame() && m_shown) Frame()->SetStatusText(QString::fromUtf8(kNotConnectedStatus));
  }
  CClientsPageBase::OnUpdate(sender, hint, hint_object);
}

bool CPageGroups::OnKillActive() {
  // Cleared before the refill, so that Fill does not write this page's count to the status bar of
  // the page that comes next.
  m_shown = false;
  (void)LoadGroupsTree(false);
  if (Frame()) {
    Frame()->SetStatusText(QString());
    Frame()->ResetToolbarButtons(0);
  }
  return CPropertyViewPage::OnKillActive();
}

// Three sets of ids meet here: the page's own buttons, the context menu (178 to 182 and 412) and
// the commands 142 to 146 that UpdateToolbarState also uses. Button ids hold for this page alone:
// 1014 is New here but Properties on the Clients page. False means that the command was not
// handled.
bool CPageGroups::OnCommand(int command) {
  switch (command) {
    case kRefreshButton:
    case 182:
    case 142: Refresh(); return true;
    case kNewButton:
    case 178:
    case 143: OnNewGroup(); return true;
    case kDeleteButton:
    case 144: OnDeleteGroup(); return true;
    // The menu's delete also refreshes the count in the status bar, unlike the button and 144.
    case 179: OnDeleteGroup(true); return true;
    case kPropertiesButton:
    case 180:
    case 145: OnGroupProperties(); return true;
    case kRemoveClientButton:
    case 181:
    case 146: OnRemoveClient(); return true;
    case 412:
      // A hook set in the environment replaces the built-in export.
      if (m_env.export_clients_list) {
        m_env.export_clients_list(this);
      } else {
        (void)ExportClientsList(m_env.ctx, m_env.ui);
      }
      return true;
    default: return false;
  }
}

// ---- Fill ----

int CPageGroups::LoadGroupsTree(bool reload) {
  // Without a connection nothing is touched, so the old rows stay; OnUpdate is what removes them.
  if (!m_env.ctx.connected()) return -1;
  if (!reload) {
    Fill();
    return 1;
  }
  // A reload asked for during another job is dropped, yet still answers 1: the result tells that
  // the console is connected, not that a fetch began.
  if (m_busy) return 1;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  // The worker captures the context and the ui but not the page. Widgets, m_groups and m_clients
  // are left to the callback.
  auto work = [&ctx, &ui](std::stop_token stop) {
    ServerRequests requests(ctx, ui, {}, stop);
    if (requests.RequestGroupsList() != 1) {
      // A failed request leaves an empty group list.
      ctx.tables.update([](ClientTables& t) { t.groups.clear(); });
    }
    return true;
  };
  const bool started =
      RunPageJob<bool>(m_env, this, q(LoadResCString(kTextClientsRequestingGroupsListServer)), work, [this](bool) {
        // The flag is cleared before jobFinished is emitted, so a listener can start the next
        // command at once.
        m_busy = false;
        Fill();
        emit jobFinished();
      });
  // No callback will clear the flag for a job that did not start, and a flag left set would block
  // later commands.
  if (!started) m_busy = false;
  return 1;
}

void CPageGroups::Fill() {
  // Both lists are copied in one read, so the member rows are built from groups and clients of the
  // same moment.
  m_env.ctx.tables.read([this](const ClientTables& t) {
    m_groups = t.groups;
    m_clients = t.clients;
    return 0;
  });
  m_tree->Refill(GroupRows(m_groups, m_clients));
  // A refill moves the highlight to the first row, whatever was highlighted before; an empty tree
  // gets none.
  if (m_tree->Model()->TopLevelCount() > 0) m_tree->setCurrentIndex(m_tree->Model()->TopLevel(0));
  if (Frame() && m_shown) Frame()->SetStatusText(q(GroupCountText(static_cast<int>(m_groups.size()), true)));
  UpdateToolbarState();
}

void CPageGroups::Refresh() {
  if (m_env.ctx.connected()) (void)LoadGroupsTree(true);
}

void CPageGroups::ShowGroupCounts() {
  if (Frame() && m_shown) Frame()->SetStatusText(q(GroupCountText(static_cast<int>(m_groups.size()), false)));
}

// ---- Highlighted row ----

const proto::GroupRecord* CPageGroups::GroupOf(const QModelIndex& row) const {
  // The result points into m_groups and is good only until that list changes, so callers copy the
  // record before they open a dialog or start a job. Null comes back for an invalid row, a client
  // row or an id that is not in the list.
  const quint64 value = m_tree->Model()->Data(row);
  if (!row.isValid() || !IsGroupRowValue(value)) return nullptr;
  for (const auto& g : m_groups) {
    if (g.group_id == GroupIdOfRow(value)) return &g;
  }
  return nullptr;
}

int CPageGroups::HighlightState() const {
  // The tree has two levels, so a row with a parent is a client and one without is a group. A tree
  // that does not exist yet counts as nothing highlighted.
  const QModelIndex row = m_tree ? m_tree->Highlighted() : QModelIndex();
  if (!row.isValid()) return 0;
  return row.parent().isValid() ? 1 : 2;
}

void CPageGroups::UpdateToolbarState() {
  const int state = HighlightState();
  // Each button is on exactly when the menu's item of its command is.
  const std::pair<int, int> commands[] = {{kRefreshButton, 142},
                                          {kNewButton, 143},
                                          {kDeleteButton, 144},
                                          {kPropertiesButton, 145},
                                          {kRemoveClientButton, 146}};
  for (const auto& [id, command] : commands) {
    if (auto* b = Button(id)) {
      // A command for which the toolbar model has no answer leaves its button disabled.
      b->setEnabled(CToolbarModel::PaneCommandEnabled(static_cast<int>(ToolbarPane::kGroups), state, command).value_or(false));
    }
  }
  if (Frame()) (void)Frame()->UpdateToolbarForPane(ToolbarPane::kGroups, state);
}

// ---- New group ----

void CPageGroups::OnNewGroup(std::function<void(int)> done) {
  // Each way out goes through this wrapper, because `done` may be empty and calling an empty
  // std::function throws.
  auto finish = [done](int id) {
    if (done) done(id);
  };
  // Checked before the dialog opens, so the user does not type a name that could not be sent.
  if (!m_env.ctx.connected() || m_busy) return finish(0);
  QString name, description;
  if (!m_env.edit_group(this, true, &name, &description)) return finish(-1);
  proto::GroupRecord group;
  group.name = name.toStdString();
  group.description = description.toStdString();
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, group](std::stop_token stop) { return ClientsLink(ctx, ui, stop).NewGroup(group); };
  const bool started = RunPageJob<int32_t>(
      m_env, this, q(LoadResCString(kTextAddingNewGroup)), work, [this, group, finish](int32_t answer) mutable {
        // On success the answer itself is the new group's id; ReadNewGroupAnswer sorts the
        // failures out first.
        m_busy = false;
        const char* n = group.name.c_str();
        const char* d = group.description.c_str();
        switch (ReadNewGroupAnswer(answer)) {
          case GroupAnswer::kFailed:
            Box(LoadResCString(kTextCouldNotAddNewGroup), {}, MessageIcon::kError);
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextFailedAddNewGroup), n, d);
            finish(0);
            break;
          case GroupAnswer::kNameUsed:
            Box(LoadResCString(kTextGroupNameTaken), LoadResCString(kTextAddGroupErrorCaption), MessageIcon::kError);
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextFailedAddNewGroupAlready), n, d);
            finish(0);
            break;
          case GroupAnswer::kDone: {
            // The id must be set before the row is made and the group is stored, since the row's
            // value and later lookups depend on it.
            group.group_id = static_cast<uint32_t>(answer);
            (void)m_tree->Model()->AddRow({}, NewGroupRow(group));
            // The page's copy and the shared tables both take the group, so it shows without a
            // fetch and survives the next Fill.
            m_groups.insert(m_groups.begin(), group);
            AddGroup(m_env.ctx, group);
            ShowGroupCounts();
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextAddedGroup), n, d);
            finish(answer);
            break;
          }
        }
        emit jobFinished();
      });
  if (!started) {
    m_busy = false;
    finish(0);
  }
}

// ---- Delete group ----

void CPageGroups::OnDeleteGroup(bool thenCounts) {
  if (m_busy) return;
  const proto::GroupRecord* found = GroupOf(m_tree->Highlighted());
  if (found == nullptr) return;
  // A copy, because GroupOf points into m_groups and a refill could replace that list while the
  // question box is open.
  const proto::GroupRecord group = *found;
  if (Box(FormatText(LoadResStringStatic(kTextReallyWantDeleteGroup), group.name.c_str()),
          LoadResCString(kTextClientsDelete), MessageIcon::kQuestion,
          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, group](std::stop_token stop) { return ClientsLink(ctx, ui, stop).DeleteGroup(group); };
  const bool started = RunPageJob<int32_t>(
      m_env, this, q(LoadResCString(kTextDeletingGroup)), work, [this, group, thenCounts](int32_t answer) {
        m_busy = false;
        const char* n = group.name.c_str();
        const char* d = group.description.c_str();
        // Anything but 1 is a failure. It is written to the activity log without a message box,
        // and lists and rows stay as they were.
        if (answer != 1) {
          m_env.ctx.log().log_stamped(LoadResStringStatic(kTextFailedDeleteGroup), n, d);
        } else {
          m_env.ctx.log().log_stamped(LoadResStringStatic(kTextDeletedGroup), n, d);
          DeleteGroup(m_env.ctx, group.group_id);
          // The former members stay in the client list with group 0. This repeats on the page's
          // copy what the shared tables need, so no refill is necessary.
          for (auto& c : m_clients) {
            if (c.group_id == group.group_id) c.group_id = 0;
          }
          std::erase_if(m_groups, [&](const auto& g) { return g.group_id == group.group_id; });
          (void)m_tree->Model()->RemoveRow(m_tree->Model()->FindTopLevel(kGroupRowFlag | group.group_id));
          // True for the menu's delete and the Delete key; on the other ways the old status text
          // stays.
          if (thenCounts) ShowGroupCounts();
        }
        UpdateToolbarState();
        emit jobFinished();
      });
  if (!started) m_busy = false;
}

// ---- Properties ----

void CPageGroups::OnGroupProperties(std::function<void(int)> done) {
  // Here 0 covers several outcomes: a busy page, a cancelled dialog, a name already in use, a job
  // that did not start, and success. A caller cannot tell them apart by the number.
  auto finish = [done](int result) {
    if (done) done(result);
  };
  if (m_busy) return finish(0);
  const int state = HighlightState();
  if (state == 0) return finish(-2);
  if (state == 1) return finish(-3);
  const proto::GroupRecord* found = GroupOf(m_tree->Highlighted());
  if (found == nullptr) {
    Box(LoadResCString(kTextCouldNotGetGroupInformation), LoadResCString(kTextClientsError), MessageIcon::kError);
    return finish(-4);
  }
  // The old record is kept for the log line, which shows name and description before and after the
  // change.
  const proto::GroupRecord old = *found;
  QString name = q(old.name), description = q(old.description);
  if (!m_env.edit_group(this, false, &name, &description)) return finish(0);
  // The change goes out in a copy; the list takes it once the server agreed.
  proto::GroupRecord changed = old;
  // The copy of the old record keeps the group id and other fields; only name and description are
  // replaced.
  changed.name = name.toStdString();
  changed.description = description.toStdString();
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, changed](std::stop_token stop) { return ClientsLink(ctx, ui, stop).ModifyGroup(changed); };
  const bool started = RunPageJob<int32_t>(
      m_env, this, q(LoadResCString(kTextSettingGroupProperties)), work, [this, old, changed, finish](int32_t answer) {
        m_busy = false;
        int result = 0;
        switch (ReadModifyGroupAnswer(answer)) {
          case GroupAnswer::kFailed:
            Box(LoadResCString(kTextCouldNotSetGroupProperties), LoadResCString(kTextClientsError),
                MessageIcon::kError);
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextGroupFailedModified), old.name.c_str(),
                                        old.description.c_str(), changed.name.c_str(), changed.description.c_str());
            result = -5;
            break;
          case GroupAnswer::kNameUsed:
            Box(LoadResCString(kTextGroupNameTakenOnModify), LoadResCString(kTextModifyGroupErrorCaption),
                MessageIcon::kError);
            break;
          case GroupAnswer::kDone: {
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextGroupModified), old.name.c_str(),
                                        old.description.c_str(), changed.name.c_str(), changed.description.c_str());
            // The shared tables must change before the Fill below, which copies the list from
            // them; in the other order the tree would show the old name.
            ReplaceGroup(m_env.ctx, changed);
            break;
          }
        }
        // Fill rebuilds the tree, so after a successful change the highlight is on the first row
        // and not on the edited group.
        if (result == 0 && ReadModifyGroupAnswer(answer) == GroupAnswer::kDone) Fill();
        finish(result);
        emit jobFinished();
      });
  if (!started) {
    m_busy = false;
    finish(0);
  }
}

// ---- Remove client ----

void CPageGroups::OnRemoveClient() {
  if (m_busy) return;
  const QModelIndex row = m_tree->Highlighted();
  // Only a client row has a parent, so a highlighted group or an empty highlight ends here without
  // a message.
  if (!row.isValid() || !row.parent().isValid()) return;
  const proto::GroupRecord* group = GroupOf(row.parent());
  if (group == nullptr) {
    Box(LoadResCString(kTextCouldNotGetParentGroup), LoadResCString(kTextClientsError), MessageIcon::kError);
    return;
  }
  // The row's value is a position in m_clients, not a machine id, so it is checked against the
  // list's size before use.
  const quint64 at = m_tree->Model()->Data(row);
  if (at >= m_clients.size()) {
    Box(LoadResCString(kTextCouldNotGetClientInformation), LoadResCString(kTextClientsError), MessageIcon::kError);
    return;
  }
  const proto::MachineRecord client = m_clients[at];
  // The client's own group id must match the group it is shown under, or nothing is sent.
  if (client.group_id != group->group_id) return;
  const proto::GroupRecord g = *group;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  auto work = [&ctx, &ui, client](std::stop_token stop) {
    return ClientsLink(ctx, ui, stop).RemoveClientFromGroup(client);
  };
  const bool started = RunPageJob<int32_t>(
      m_env, this, q(LoadResCString(kTextRemovingClientGroup)), work, [this, client, g, at](int32_t answer) {
        m_busy = false;
        if (answer != 1) {
          Box(LoadResCString(kTextCouldNotRemoveClient), LoadResCString(kTextClientsError), MessageIcon::kError);
        } else {
          // The log line is written only when the shared tables gave back the client that was
          // removed.
          if (const auto removed = RemoveClientFromGroup(m_env.ctx, client, g.group_id)) {
            m_env.ctx.log().log_stamped(LoadResStringStatic(kTextClientRemovedGroup), removed->name.c_str(),
                                        FormatIpAddress(removed->ipv4).c_str(), g.name.c_str(), g.description.c_str());
          }
          m_clients[at].group_id = 0;
          const QModelIndex group_row = m_tree->Model()->FindTopLevel(kGroupRowFlag | g.group_id);
          // The member row is found by its value, as its place under the group depends on the
          // model. The loop stops after the removal, which shifts the row numbers behind it.
          for (int i = 0; i < m_tree->Model()->rowCount(group_row); ++i) {
            const QModelIndex member = m_tree->Model()->index(i, 0, group_row);
            if (m_tree->Model()->Data(member) == at) {
              (void)m_tree->Model()->RemoveRow(member);
              break;
            }
          }
          (void)m_tree->Model()->SetCellText(group_row, kGroupColumnName,
                                             GroupRowText(g, CountGroupMembers(m_clients, g.group_id)));
        }
        UpdateToolbarState();
        emit jobFinished();
      });
  if (!started) m_busy = false;
}

// ---- Mouse and keys ----

void CPageGroups::OnKey(int key, Qt::KeyboardModifiers) {
  // Handled keys end with the focus back on the tree, even if the command did nothing; other keys
  // return early and leave the focus alone.
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OnGroupProperties(); break;
    case Qt::Key_Delete:
      if (!m_env.ctx.connected()) break;
      // Delete acts on what is highlighted: a client leaves its group, a group is deleted after
      // the question.
      if (HighlightState() == 1) {
        OnRemoveClient();
      } else if (HighlightState() == 2) {
        OnDeleteGroup(true);
      }
      break;
    case Qt::Key_N: OnNewGroup(); break;
    default: return;
  }
  m_tree->setFocus();
}

void CPageGroups::OnDoubleClick(QPoint pos) {
  if (!m_env.ctx.connected()) return;
  const QModelIndex at = m_tree->indexAt(pos);
  // A double click on empty space fetches the group list again.
  if (!at.isValid()) {
    (void)LoadGroupsTree(true);
    return;
  }
  if (at.parent().isValid() || at.column() != 0) return;
  // Only a click on the group's text (not on its button or icon).
  const QRect cell = m_tree->visualRect(at);
  // The text begins after the icon and a gap of 4 pixels. With a cell that starts at 20 and an
  // icon 16 wide, clicks from x = 40 on open the properties.
  const int text_left = cell.left() + m_tree->iconSize().width() + 4;
  if (pos.x() >= text_left) {
    m_tree->setCurrentIndex(at);
    OnGroupProperties();
  }
}

QMenu* CPageGroups::MakeContextMenu(bool onItem) {
  auto* menu = new QMenu(this);
  const int state = HighlightState();
  for (const auto& item : kMenu) {
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    bool enabled = true;
    // Delete and Properties need a highlighted group, Remove Client a highlighted client; the
    // other entries stay enabled.
    if (item.command == 179 || item.command == 180) enabled = state == 2;
    if (item.command == 181) enabled = state == 1;
    action->setEnabled(enabled);
    const int command = item.command;
    const uint32_t help = item.help;
    connect(action, &QAction::triggered, this, [this, command] { (void)OnCommand(command); });
    connect(action, &QAction::hovered, this, [this, help] {
      if (Frame()) Frame()->SetStatusText(q(LoadResCString(help)));
    });
    // The default entry is Properties over a row and Refresh over empty space. It depends on the
    // mouse position, while the enabled states follow the highlight.
    if (command == (onItem ? 180 : 182)) menu->setDefaultAction(action);
  }
  return menu;
}

void CPageGroups::OnContextMenu(QPoint globalPos) {
  const bool on_item = m_tree->indexAt(m_tree->viewport()->mapFromGlobal(globalPos)).isValid();
  QMenu* menu = MakeContextMenu(on_item);
  // The menu is made anew for each right click; without this attribute closed menus would pile up
  // as children of the page.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

}  // namespace vr::console
