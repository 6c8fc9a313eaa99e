// The rows of a task detail pane, without widgets: a task description (.tsk)
// turned into its settings, and a task result (.rsp) or failure result turned
// into its sections, both written into a ListPaneModel ("Action Name",
// "Action Value"). The Active Tasks and Scheduled Tasks pages show them below
// their lists.
//
// Texts from the files are shown as text, never used as a format: a label's
// first "%s" is replaced by the item's value and every other '%' stays as it
// is (TaskItemLabel). Items are of the kinds of TaskItemTypeOf. Machine ids in the files are looked up in a ClientIdTable built once per
// display (unknown machines show text 787 and "0.0.0.0").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/ini/ini_tree.h"
#include "console/shell/core/console_context.h"
#include "console/shell/widgets/ListPaneModel.h"

namespace vr::console {

// The text colours of the description rows: a set option, a cleared one.
inline constexpr uint32_t kColourOptionSet = 0x000008;
inline constexpr uint32_t kColourOptionClear = 0x9E9E9E;

// The console's clients by machine id: name and IPv4 (host order).
struct ClientIdEntry {
  std::string name;
  uint32_t ipv4 = 0;
};
class ClientIdTable {
 public:
  void Add(uint32_t machine_id, std::string name, uint32_t ipv4);
  // The client's name; text 787 ("unknown") for a machine not in the table.
  [[nodiscard]] std::string Name(uint32_t machine_id) const;
  // The client's IPv4; 0 for a machine not in the table.
  [[nodiscard]] uint32_t Ipv4(uint32_t machine_id) const;
  [[nodiscard]] size_t Size() const { return m_clients.size(); }

 private:
  std::unordered_map<uint32_t, ClientIdEntry> m_clients;
};
// The console's client list as a table (one pass under its mutex; empty when
// the mutex stays taken).
[[nodiscard]] ClientIdTable ClientIdTableOf(ConsoleContext& ctx);

// The console's groups by id: name and description.
struct GroupIdEntry {
  std::string name, description;
};
class GroupIdTable {
 public:
  void Add(uint32_t group_id, std::string name, std::string description);
  // The group of that id; null when the console holds no such group.
  [[nodiscard]] const GroupIdEntry* Find(uint32_t group_id) const;
  [[nodiscard]] size_t Size() const { return m_groups.size(); }

 private:
  std::unordered_map<uint32_t, GroupIdEntry> m_groups;
};
// The console's group list as a table (taken under the client list's mutex;
// empty when it stays taken or the console holds no groups).
[[nodiscard]] GroupIdTable GroupIdTableOf(ConsoleContext& ctx);

// The pane's two columns ("Action Name", "Action Value") with these widths;
// the rows are deleted.
void ResetDetailColumns(ListPaneModel& pane, int name_width, int value_width);

// The settings of a task description appended to `pane` (which has its
// columns): the items below the roots "null", then "mynull", each followed by
// its children; sections named "Panel_Inform_User..." are left out with
// their subtrees, and every section is shown at most once. Root items show
// bold (a root with state 0 is left out, its children are not); other items
// show "   + name" with "Yes" or "No" in the near-black or grey colour; edit,
// combo and number items show their label with the value in place of "%s";
// passwords are never shown; lists show their values ("          - value";
// machines of "Executed_Machines" with name and address), except the target
// lists "Destination" and "Target_Groups", which show nothing.
void AddTaskDescriptionRows(ListPaneModel& pane, const IniTreeDb& task, const ClientIdTable& clients);

// The settings of a scheduled task's description, as above with these
// differences: every root item shows, bold, whatever its state; a list item
// always keeps its own row, and its values show for every list: the machines
// of "Destination..." with name and address, the groups of
// "Target_Groups..." with name and description (text 63182 for a group the
// console does not hold), any other value as it is. The two target lists
// show their values also when the item type they name is not in the file.
void AddSchedTaskDescriptionRows(ListPaneModel& pane, const IniTreeDb& task, const ClientIdTable& clients,
                                 const GroupIdTable& groups);

// The results of the result displays.
inline constexpr int kResultShown = 0;
inline constexpr int kResultNotTransferred = -25;  // the first fetch failed
inline constexpr int kResultRefetchFailed = -2;    // the copy was unreadable and the second fetch failed
inline constexpr int kResultUnreadable = -3;       // unreadable after the transfer
inline constexpr int kResultEmpty = -4;            // the file has no sections

// Which display a result file is shown by.
enum class ResultRowsKind {
  kResult,   // a finished task: SUMMARY_ sections hidden, error marks shown
  kFailure,  // a failed task: every section, no error marks
};

// The rows of a result file appended to `pane` (which has its columns):
// kResultShown, or kResultEmpty after the single bold row "Empty reponse
// file." for a file without sections.
int AddTaskResultRows(ListPaneModel& pane, const IniTreeDb& result, const ClientIdTable& clients, ResultRowsKind kind);

}  // namespace vr::console
