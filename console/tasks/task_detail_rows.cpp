// The rows of a task detail pane (see task_detail_rows.h).
#include "console/tasks/task_detail_rows.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/base/ipv4.h"
#include "common/ini/ini_text.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console {

namespace {

using ini_text::iequals;

// Turns parsed task descriptions and result files into rows of a two-column pane. Descriptions go
// through DescriptionWalk, which indexes sections by their parent and descends from the two roots,
// while results are read section by section in file order. Both look machines up in id tables
// copied from the console beforehand, so no lock is held while rows are written. Rows are appended
// at the end, so the order of the calls is the order on screen.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

QString Local(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Res(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

// The value shown in a cell: one pair of enclosing double quotes removed.
std::string Unquote(std::string_view raw) {
  // The size test keeps a lone quote as it is, since it would be both front and back.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  return std::string(raw);
}

std::optional<std::string> Value(const IniTreeDb& db, std::string_view section, std::string_view key) {
  std::string out;
  if (db.GetValue(section, key, out) != 1) return std::nullopt;
  return out;
}

// A whole decimal number with an optional sign (as "%d" reads it); nothing
// for any other text.
std::optional<int32_t> Number(std::string_view text) {
  text = ini_text::trim_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = ini_text::parse_u32(text);
  // The limit keeps the cast and the negation within int32_t. "-5" gives -5, but "-2147483648"
  // gives nothing because its magnitude is one too large.
  if (!magnitude || *magnitude > 0x7FFFFFFFu) return std::nullopt;
  return negative ? -static_cast<int32_t>(*magnitude) : static_cast<int32_t>(*magnitude);
}

std::optional<uint32_t> MachineId(std::string_view text) { return ini_text::parse_hex32(ini_text::trim_blanks(text)); }

// Both cells of a row.
void RowBold(ListPaneModel& pane, int row, bool bold) {
  (void)pane.SetCellBold(row, 0, bold);
  (void)pane.SetCellBold(row, 1, bold);
}
void RowColour(ListPaneModel& pane, int row, uint32_t colour) {
  (void)pane.SetCellTextColor(row, 0, colour);
  (void)pane.SetCellTextColor(row, 1, colour);
}

// Gives a negative row when the insert failed. An empty value leaves the second cell untouched.
int AppendRow(ListPaneModel& pane, const QString& name, const QString& value = {}) {
  const int row = pane.InsertRow(ListPaneModel::kAppend, name);
  if (row >= 0 && !value.isEmpty()) (void)pane.SetCellText(row, 1, value);
  return row;
}

// ---- Task descriptions ----

// What a list value names, by the list's section.
enum class ListValueKind { kText, kMachine, kGroup };

// Walks a description's section tree depth first. The parent index is built once in the
// constructor and the set of shown sections lasts as long as the object, so both roots must be
// walked with the same object for a section to appear only once.
class DescriptionWalk {
 public:
  // `groups`: null for a running task's description, set for a scheduled one's.
  DescriptionWalk(ListPaneModel& pane, const IniTreeDb& task, const ClientIdTable& clients,
                  const GroupIdTable* groups = nullptr)
      : m_pane(pane), m_task(task), m_clients(clients), m_groups(groups) {
    std::unordered_set<std::string> seen;
    for (const std::string& name : task.SectionNames()) {
      // A name repeated in other letter case is indexed once, under its first spelling.
      if (!seen.insert(ini_text::to_lower(name)).second) continue;
      std::string parent;
      if (task.GetValue(name, "Parent", parent) == 1) m_children[ini_text::to_lower(parent)].push_back(name);
    }
  }

  // Appends the subtree below a parent. A section is marked before its children are visited, so a
  // loop ends: a section "null" whose Parent is "null" is shown once, and the nested walk then
  // finds it marked. Children are visited even when AddItem left their parent out.
  void Walk(const std::string& parent) {
    const auto it = m_children.find(ini_text::to_lower(parent));
    if (it == m_children.end()) return;
    for (const std::string& section : it->second) {
      // Skipped before the descent, so nothing below such a section is reached through it.
      if (StartsWithNoCase(section, "Panel_Inform_User")) continue;
      if (!m_shown.insert(ini_text::to_lower(section)).second) continue;
      AddItem(section);
      Walk(section);
    }
  }

 private:
  // Appends one item and its list values. Whether and how it shows is decided before the first row
  // is inserted, so an item that is left out leaves no partial row.
  void AddItem(const std::string& section) {
    const auto name = Value(m_task, section, "Name");
    const auto state_text = Value(m_task, section, "State");
    const auto type = Value(m_task, section, "Type");
    const auto value = Value(m_task, section, "Value");
    // All four keys must be present, and State must also be a number.
    if (!name || !state_text || !type || !value) return;
    const std::optional<int32_t> state = Number(*state_text);
    if (!state) return;
    // Only a Hide that reads as the number 1 hides the item; other text is ignored.
    if (const auto hide = Value(m_task, section, "Hide"); hide && Number(*hide) == 1) return;
    const int32_t kind = TaskItemTypeOf(*type);
    if (kind == kTaskItemUnknown || kind == kTaskItemEditPsw) return;  // a password is never shown

    const std::string parent = Value(m_task, section, "Parent").value_or(std::string());
    const bool root = iequals(parent, "null") || iequals(parent, "mynull");
    const bool scheduled = m_groups != nullptr;
    // A running task's cleared root gets no row, yet Walk still goes on to its children.
    if (root && *state == 0 && !scheduled) return;
    const std::string label = root ? *name : "   + " + *name;

    std::string text = label;
    QString second;
    if (!root) second = Res(*state != 0 ? kTextYes : kTextNo);
    const std::string trimmed(ini_text::trim_blanks(*value));
    // An edit's value stands inside its label: name "Path: %s" with value "C:\x" gives "   + Path:
    // C:\x" and an empty second cell. With a blank value the item shows its ShowName instead, or
    // nothing when that key is missing.
    if (kind == kTaskItemEdit) {
      if (trimmed.empty()) {
        const auto show_name = Value(m_task, section, "ShowName");
        if (!show_name) return;
        text = "   + " + *show_name;
        second = Local(trimmed);
      } else {
        text = TaskItemLabel(label, trimmed);
        second.clear();
      }
    } else if (kind == kTaskItemCombo || kind == kTaskItemEditNr) {
      text = TaskItemLabel(label, *value);
      second.clear();
    }

    std::vector<std::string> list_values;
    ListValueKind values_kind = ListValueKind::kText;
    if (kind == kTaskItemList) {
      const std::string list = Value(m_task, section, "List").value_or(std::string());
      // A running task's targets are its rows above: its description shows no target list.
      if (!scheduled && (iequals(list, "Destination") || iequals(list, "Target_Groups"))) return;
      const auto itype = Value(m_task, section, "IType");
      // The target lists are the wizard's own: their values are machine and
      // group ids whatever item type they name (a template need not describe
      // the type of a list it does not hold).
      const bool targets = StartsWithNoCase(list, "Destination") || StartsWithNoCase(list, "Target_Groups");
      // Values are listed when IType names a section that has a Type key, or when a scheduled
      // task's list is a target list. Otherwise the item keeps its own row without values.
      if ((itype && !itype->empty() && Value(m_task, *itype, "Type")) || (scheduled && targets)) {
        if (scheduled) {
          // The prefix match lets a list such as "Destination_2" count as machines too.
          values_kind = StartsWithNoCase(list, "Destination")     ? ListValueKind::kMachine
                        : StartsWithNoCase(list, "Target_Groups") ? ListValueKind::kGroup
                                                                  : ListValueKind::kText;
        } else if (StartsWithNoCase(list, "Executed_Machines")) {
          values_kind = ListValueKind::kMachine;
        }
        list_values = ListValues(list);
      }
    }

    const int row = AppendRow(m_pane, Local(text), second);
    if (row < 0) return;
    if (root) {
      RowBold(m_pane, row, true);
    } else {
      // Any state other than 0 counts as set, as it did for the Yes or No text.
      RowColour(m_pane, row, *state != 0 ? kColourOptionSet : kColourOptionClear);
    }
    if (const auto bold = Value(m_task, section, "Bold")) {
      // Bold overrides the first cell only, so a root with Bold 0 keeps a bold second cell.
      // Numbers other than 0 and 1 change nothing.
      if (const auto b = Number(*bold); b == 1 || b == 0) (void)m_pane.SetCellBold(row, 0, *b == 1);
    }
    for (const std::string& v : list_values) (void)AppendRow(m_pane, Local(ListValueLine(v, values_kind)));
  }

  // Formats one list value by its kind. The group case dereferences m_groups, which holds because
  // kGroup is chosen only for scheduled tasks, where the pointer is set.
  std::string ListValueLine(const std::string& value, ListValueKind kind) const {
    std::string line = "          - ";
    switch (kind) {
      case ListValueKind::kMachine: {
        // Text that is no hex number becomes id 0, which ClientIdTableOf leaves out of its table,
        // so it shows as an unknown machine.
        const uint32_t id = MachineId(value).value_or(0);
        return line + m_clients.Name(id) + " [" + format_ipv4(m_clients.Ipv4(id)) + "]";
      }
      case ListValueKind::kGroup: {
        const auto id = MachineId(value);
        const GroupIdEntry* group = id ? m_groups->Find(*id) : nullptr;
        if (group == nullptr) return line + LoadResCString(kTextTargetGroupDeleted);
        return line + group->name + " [" + group->description + "]";
      }
      case ListValueKind::kText: break;
    }
    return line + value;
  }

  // The keys "0000", "0001", ... of the list's section, up to the first one missing.
  std::vector<std::string> ListValues(const std::string& list) const {
    std::unordered_map<std::string, std::string> keys;
    // emplace keeps the first of two equal keys.
    for (const IniTreeDb::KeyLine& k : m_task.SectionKeys(list)) keys.emplace(k.key, Unquote(k.raw_value));
    std::vector<std::string> out;
    // Counts up by key, whatever the order in the file. Keys "0000", "0001" and "0003" give two
    // values, because the gap at "0002" ends the list.
    for (size_t i = 0;; ++i) {
      const auto it = keys.find(ListEntryKey(i));
      if (it == keys.end()) break;
      out.push_back(it->second);
    }
    return out;
  }

  ListPaneModel& m_pane;
  const IniTreeDb& m_task;
  const ClientIdTable& m_clients;
  // Being null also selects the rules for running tasks in AddItem.
  const GroupIdTable* m_groups;
  std::unordered_map<std::string, std::vector<std::string>> m_children;  // by lower-case parent
  std::unordered_set<std::string> m_shown;                               // lower-case section names
};

// ---- Result files ----

std::string ServerTimeText(std::string_view seconds_text) {
  // Text without a leading number converts to 0, so it shows the epoch and not the text itself.
  const std::time_t t = static_cast<std::time_t>(std::strtol(std::string(seconds_text).c_str(), nullptr, 10));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::string(seconds_text);
  char buffer[128];
  if (std::strftime(buffer, sizeof buffer, "%x %X", &tm) == 0) return std::string(seconds_text);
  return std::string(buffer) + " (server time)";
}

}  // namespace

// A second Add for the same id replaces the entry.
void ClientIdTable::Add(uint32_t machine_id, std::string name, uint32_t ipv4) {
  m_clients[machine_id] = ClientIdEntry{std::move(name), ipv4};
}

std::string ClientIdTable::Name(uint32_t machine_id) const {
  const auto it = m_clients.find(machine_id);
  return it != m_clients.end() ? it->second.name : LoadResCString(kTextRequestUnknown);
}

ClientIdTable ClientIdTableOf(ConsoleContext& ctx) {
  return ctx.tables.read([](const ClientTables& t) {
    ClientIdTable table;
    for (const proto::MachineRecord& c : t.clients) {
      // Id 0 stays out because unreadable machine ids are turned into 0 and must not match a
      // client.
      if (c.machine_id != 0) table.Add(c.machine_id, c.name, c.ipv4);
    }
    return table;
  });
}

uint32_t ClientIdTable::Ipv4(uint32_t machine_id) const {
  const auto it = m_clients.find(machine_id);
  return it != m_clients.end() ? it->second.ipv4 : 0;
}

void GroupIdTable::Add(uint32_t group_id, std::string name, std::string description) {
  m_groups[group_id] = GroupIdEntry{std::move(name), std::move(description)};
}

// The pointer leads into the table: it lives no longer than the table, and a later Add of the same
// id changes what it points to.
const GroupIdEntry* GroupIdTable::Find(uint32_t group_id) const {
  const auto it = m_groups.find(group_id);
  return it != m_groups.end() ? &it->second : nullptr;
}

GroupIdTable GroupIdTableOf(ConsoleContext& ctx) {
  return ctx.tables.read([](const ClientTables& t) {
    GroupIdTable table;
    for (const proto::GroupRecord& g : t.groups) table.Add(g.group_id, g.name, g.description);
    return table;
  });
}

void ResetDetailColumns(ListPaneModel& pane, int name_width, int value_width) {
  pane.SetColumns({{Res(kTextActionName), name_width}, {Res(kTextActionValue), value_width}});
}

void AddTaskDescriptionRows(ListPaneModel& pane, const IniTreeDb& task, const ClientIdTable& clients) {
  DescriptionWalk walk(pane, task, clients);
  walk.Walk("null");
  walk.Walk("mynull");
}

void AddSchedTaskDescriptionRows(ListPaneModel& pane, const IniTreeDb& task, const ClientIdTable& clients,
                                 const GroupIdTable& groups) {
  // Passing the groups is what switches the walk to the scheduled rules.
  DescriptionWalk walk(pane, task, clients, &groups);
  walk.Walk("null");
  walk.Walk("mynull");
}

// Gives each section one row and fills it while going through the keys in file order, appending
// further rows for numbered values, machine data, date and time. The order of keys therefore
// matters: ValueTime and ErrorLevel act on what earlier keys have written.
int AddTaskResultRows(ListPaneModel& pane, const IniTreeDb& result, const ClientIdTable& clients,
                      ResultRowsKind kind) {
  const bool full = kind == ResultRowsKind::kResult;
  std::vector<std::string> sections;
  {
    std::unordered_set<std::string> seen;
    for (const std::string& name : result.SectionNames()) {
      // Names equal but for letter case count as one section, taken at its first place.
      if (seen.insert(ini_text::to_lower(name)).second) sections.push_back(name);
    }
  }
  if (sections.empty()) {
    const int row = AppendRow(pane, Res(kTextActiveEmptyReponseFile));
    RowBold(pane, row, true);
    return kResultEmpty;
  }
  for (const std::string& section : sections) {
    if (full && StartsWithNoCase(section, "SUMMARY_")) continue;
    // Inserted empty before the keys are read, so that Name and Value can fill it in either order
    // and extra rows land below it.
    const int section_row = AppendRow(pane, QString());
    if (section_row < 0) return kResultShown;
    // The row of the latest numbered value in this section. At -1 there is none yet, and an
    // ErrorLevel key has nothing to colour.
    int last_value_row = -1;
    bool valued = false;
    for (const IniTreeDb::KeyLine& k : result.SectionKeys(section)) {
      const std::string value = Unquote(k.raw_value);
      const std::string& key = k.key;
      if (iequals(key, "Name")) {
        (void)pane.SetCellText(section_row, 0, Local(value));
        const bool no_products = iequals(value, "No Products Installed.");
        if (no_products || (full && StartsWithNoCase(section, "error_message_display"))) {
          RowBold(pane, section_row, true);
          RowColour(pane, section_row, kColourRed);
        }
      } else if (iequals(key, "Value")) {
        (void)pane.SetCellText(section_row, 1, Local(value));
        valued = true;
      } else if (key.size() == 13 && StartsWithNoCase(key, "Value")) {
        // Thirteen characters are "Value" and eight more, which keeps this apart from "Value" and
        // "ValueTime". The ErrorLevel keys have the same eight-character tail, making eighteen.
        last_value_row = AppendRow(pane, QString(), Local(value));
      } else if (full && iequals(key, "ErrorValue")) {
        if (!value.empty()) RowColour(pane, section_row, kColourRed);
      } else if (full && iequals(key, "ValueTime")) {
        if (!value.empty()) {
          // Converts the seconds already in the cell, so the section's Value key has to come
          // before ValueTime. The key's own text only switches the conversion on.
          const QString shown = pane.CellText(section_row, 1);
          (void)pane.SetCellText(section_row, 1, Local(ServerTimeText(shown.toStdString())));
        }
      } else if (key.size() == 18 && StartsWithNoCase(key, "ErrorLevel")) {
        if (!value.empty() && last_value_row >= 0) RowColour(pane, last_value_row, kColourRed);
      } else if (iequals(key, "Description")) {
        (void)pane.SetCellText(section_row, 0, Res(kTextActiveDescription));
        (void)pane.SetCellText(section_row, 1, Local(value));
        // Description takes over both cells of the section's row, replacing a name or value
        // written earlier.
        RowBold(pane, section_row, true);
      } else if (iequals(key, "Machine_ID")) {
        // An unreadable or unknown id shows the address 0.0.0.0.
        const uint32_t id = MachineId(value).value_or(0);
        RowBold(pane, AppendRow(pane, Res(kTextActiveComputerIp), Local(format_ipv4(clients.Ipv4(id)))), true);
      } else if (iequals(key, "Machine_name")) {
        RowBold(pane, AppendRow(pane, Res(full ? kTextActiveMachineName : kTextActiveComputerName), Local(value)),
                true);
      } else if (iequals(key, "Date")) {
        (void)AppendRow(pane, Res(kTextDate), Local(value));
      } else if (iequals(key, "Time")) {
        (void)AppendRow(pane, Res(kTextTime), Local(value));
      }
    }
    // An empty row sets the General block apart from the sections after it.
    if (iequals(section, "General")) (void)AppendRow(pane, QString());
    // A section with no Value key and nothing in its second cell loses its name too and stays as a
    // blank row. A Value key that is present but empty keeps the name, which is why the flag is
    // needed beside the cell test.
    if (!valued && pane.CellText(section_row, 1).isEmpty()) (void)pane.SetCellText(section_row, 0, QString());
  }
  return kResultShown;
}

}  // namespace vr::console
