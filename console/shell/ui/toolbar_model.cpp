/*
 * Keeps the main toolbar's buttons and, separately, an enabled value per page command.
 * ResetToolbarButtons rebuilds the button list, and SetPageToolbar calls it before putting a
 * page's buttons behind the common ones. Page notices go through UpdateToolbarForPane into
 * m_values, and CommandEnabled later combines those values with fixed lists of commands.
 * Rebuilding the buttons leaves the values alone, so changing the page's toolbar does not lose the
 * last notice.
 */
#include "console/shell/ui/toolbar_model.h"

#include <algorithm>

#include "console/shell/core/pane_commands.h"

namespace vr::console {

namespace {

// The common toolbar: command (image); 0 is a separator.
constexpr std::pair<int, int> kCommon[kCommonButtons] = {
    {kCmdConnect, 0}, {0, -1},   {kCmdAbout, 2}, {kCmdNoHandler, 13}, {129, 3},  {130, 4},
    {818, 45},        {0, -1},   {131, 5},       {132, 6},            {133, 7},  {0, -1},
    {1861, 8},        {187, 9},  {0, -1},        {134, 10},           {135, 11}, {kCmdNoHandler, 12}};

// Check All and Uncheck All act whether or not a client is checked, as the
// page's own buttons do.
const std::set<int> kAlwaysEnabled = {136, 140, 141, 142, 143, 147, 151, 152, 159, 160, 170};
constexpr int kAlwaysDisabled = 257;

}  // namespace

CToolbarModel::CToolbarModel() { ResetToolbarButtons(); }

// Panes without an entry, such as 3, get the shared empty list. Both tables are static, so the
// returned reference stays valid after the call.
const std::vector<std::pair<int, int>>& CToolbarModel::PageButtons(int pane) {
  static const std::map<int, std::vector<std::pair<int, int>>> kPages = {
      {1, {{136, 14}, {137, 15}, {139, 16}, {140, 17}, {141, 18}}},
      {2, {{142, 14}, {143, 20}, {144, 21}, {145, 22}, {146, 23}}},
      {4, {{152, 14}, {153, 35}, {154, 36}, {155, 37}}},
      {5, {{159, 14}, {160, 29}, {161, 30}, {162, 31}, {163, 32}, {164, 33}}},
      {6, {{1910, 14}, {1980, 39}, {1890, 40}, {1900, 41}}}};
  static const std::vector<std::pair<int, int>> kNone;
  const auto it = kPages.find(pane);
  return it == kPages.end() ? kNone : it->second;
}

const std::vector<int>& CToolbarModel::PaneCommands(int pane) { return vr::console::PaneCommands(pane); }

void CToolbarModel::ResetToolbarButtons(int count) {
  // The loop below writes all the common slots, so a smaller count, including the default 0, is
  // raised to 18.
  if (count < kCommonButtons) count = kCommonButtons;
  m_buttons.assign(static_cast<size_t>(count), ToolButton{});
  for (int i = 0; i < kCommonButtons; ++i) {
    const auto [command, image] = kCommon[i];
    m_buttons[static_cast<size_t>(i)] = ToolButton{command, image, command == 0};
  }
  // The table always puts Connect in slot 0; this restores Disconnect when the list is rebuilt
  // during a connection.
  SetConnected(m_connected);
}

bool CToolbarModel::SetButton(int index, int command, int image, bool separator) {
  if (index < 0 || index >= static_cast<int>(m_buttons.size())) return false;
  // A separator drops the command it was given and stores 0, as the common table does.
  m_buttons[static_cast<size_t>(index)] = ToolButton{separator ? 0 : command, image, separator};
  return true;
}

void CToolbarModel::SetPageToolbar(int pane, bool entering) {
  const auto& page = PageButtons(pane);
  if (!entering) {
    ResetToolbarButtons();
    return;
  }
  // The list must grow first, because SetButton refuses an index outside it. Pane 1 has five
  // buttons: 18 + 5 = 23 slots, and the loop fills 18 to 22.
  ResetToolbarButtons(kCommonButtons + static_cast<int>(page.size()));
  int index = kCommonButtons;
  for (const auto& [command, image] : page) (void)SetButton(index++, command, image);
}

void CToolbarModel::SetConnected(bool connected) {
  m_connected = connected;
  if (m_buttons.empty()) return;
  m_buttons[0] = connected ? ToolButton{kCmdDisconnect, 1, false} : ToolButton{kCmdConnect, 0, false};
}

// A command foreign to the pane gives nullopt, not false, so a caller can tell "not mine" from
// "disabled in this state".
std::optional<bool> CToolbarModel::PaneCommandEnabled(int pane, int state, int command) {
  const std::vector<int>& commands = PaneCommands(pane);
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) return std::nullopt;
  return vr::console::PaneCommandEnabled(pane, state, command);
}

std::vector<int> CToolbarModel::UpdateToolbarForPane(int pane, int state) {
  const std::vector<int>& commands = PaneCommands(pane);
  std::vector<int> disable_now;
  if (state == -1) disable_now = commands;
  // State 0 clears the pane's commands before the switch, so a case below can turn some on again:
  // pane 7 ends with 1990 and 2000 at 1, pane 9 with 171 at 1.
  if (state == 0) {
    for (int c : commands) Set(c, 0);
  }
  switch (pane) {
    case 1:  // Clients
    case 2:  // Groups
      // Other states write nothing here: state 2 on pane 1 keeps the values of the previous
      // notice.
      if (state == 1 || (pane == 2 && state == 2)) {
        for (int c : commands) Set(c, PaneCommandEnabled(pane, state, c).value_or(false) ? 1 : 0);
      }
      break;
    case 4:  // Active Tasks: the page's state bits
    case 5:  // Scheduled Tasks
    case 6:  // Alerts
      for (int c : commands) Set(c, PaneCommandEnabled(pane, state, c).value_or(false) ? 1 : 0);
      break;
    case 3:  // Task Templates
      // New Task and Delete act on a selected template (state 2); with none
      // selected (state 1) only Refresh is on.
      if (state == 1 || state == 2) {
        for (int c : commands) Set(c, PaneCommandEnabled(pane, state, c).value_or(false) ? 1 : 0);
      }
      break;
    case 7:  // E-mail settings
      if (state == 0) {
        Set(1990, 1);
        Set(2000, 1);
      } else if (state > 0) {
        for (int c : commands) Set(c, 1);
      }
      break;
    case 8:  // Reports
      if (state != 0) {
        for (int c : commands) Set(c, c >= 168 ? 1 : 0);
      }
      break;
    case 9:  // Activity Log
      if (state != -1) Set(171, 1);
      break;
    case 10:  // Undelete
      Set(262, state != 0 ? 1 : 0);
      break;
    default: break;
  }
  return disable_now;
}

std::optional<int> CToolbarModel::Value(int command) const {
  const auto it = m_values.find(command);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> CToolbarModel::CommandEnabled(int command) const {
  if (command == kAlwaysDisabled) return false;
  if (command == kCmdNoHandler) return false;
  // Asked before the stored value, so a notice that set 136 to 0 does not disable it.
  if (kAlwaysEnabled.count(command) != 0) return true;
  // The test is for a stored value, not for its being non-zero: a stored 0 answers false here.
  if (const auto v = Value(command)) return *v == 1;
  // A page command that no notice has set yet counts as disabled; a command on none of the ten
  // panes is left to the caller.
  for (int pane = 1; pane <= 10; ++pane) {
    const auto& commands = PaneCommands(pane);
    if (std::find(commands.begin(), commands.end(), command) != commands.end()) return false;
  }
  return std::nullopt;
}

}  // namespace vr::console
