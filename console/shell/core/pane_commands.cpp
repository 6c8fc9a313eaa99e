#include "console/shell/core/pane_commands.h"

#include <algorithm>
#include <map>

namespace vr::console {

namespace {

bool Has(int state, int bits) { return (static_cast<unsigned>(state) & static_cast<unsigned>(bits)) != 0; }

std::optional<bool> ClientsRule(int state, int command) {
  switch (command) {
    case 136:  // Refresh, Check All and Uncheck All act whether or not a client is checked
    case 140:
    case 141: return true;
    case 138:
    case 257: return false;
    case 137:
    case 139:
    case 262:
    case 303: return state == 1;  // on the checked clients
    default: return std::nullopt;
  }
}

std::optional<bool> GroupsRule(int state, int command) {
  switch (command) {
    case 142:  // Refresh Groups
    case 143:  // New Group
      return true;
    case 144:  // Delete Group
    case 145:  // Group Properties
      return state == 2;
    case 146:  // Remove Client from Group
      return state == 1;
    default: return std::nullopt;
  }
}

// The frame's Tasks menu and toolbar (147-149) and the page's own menu (192,
// 193, 197, 33034, 33036) and Refresh button (1012).
std::optional<bool> TemplatesRule(int state, int command) {
  switch (command) {
    case 147:  // Refresh
    case 197:
    case 1012: return true;
    case 148:    // New Task from the selected template
    case 192:
    case 149:    // Delete Task Template
    case 193:
    case 33034:  // Duplicate
    case 33036:  // Rename
      return state == 2;
    default: return std::nullopt;
  }
}

// The frame's Tasks menu (152-158) and the page's own menu (201-207, 265,
// 359, 33014).
std::optional<bool> ActiveTasksRule(int state, int command) {
  const bool selection = Has(state, kTaskStateSelection);
  switch (command) {
    case 152:  // Refresh
    case 206: return true;
    case 153:  // Stop Task: the first selected task runs
    case 201: return selection && Has(state, kTaskStateSelectedRuns) && !Has(state, kTaskStateSelectedIdle);
    case 154:  // Stop All Tasks
    case 202:
    case 359:  // Query All Running Tasks
      return Has(state, 4);
    case 155:  // Delete Selected Task(s)
    case 205: return selection;
    case 156:  // Delete All Running Tasks
    case 203: return Has(state, 8);
    case 157:  // Delete All Finished Tasks
    case 204: return Has(state, kTaskStateFinished);
    case 265:  // Delete All Failed Tasks
      return Has(state, kTaskStateFailed);
    case 158:  // Properties: the description of the one selected task
    case 207: return Has(state, kTaskStateOneSelected);
    case 33014:  // Run Task Again: the one selected task, finished or failed
      return Has(state, kTaskStateOneSelected) && Has(state, kTaskStateSelectedDone);
    default: return std::nullopt;
  }
}

// The frame's Tasks menu and toolbar (159-164) and the page's own menu
// (208-213) and buttons.
std::optional<bool> SchedTasksRule(int state, int command) {
  switch (command) {
    case 159:  // Refresh
    case 212:
    case 160:  // New Scheduled Task
    case 213: return true;
    case 161:  // Run Task(s)
    case 208:
    case 162:  // Delete Task(s)
    case 209: return Has(state, kSchedStateSelection);
    case 163:  // Rename Task: the one selected task
    case 210:
    case 164:  // Properties: the one selected task's schedule
    case 211: return Has(state, kSchedStateOneSelected);
    default: return std::nullopt;
  }
}

// The frame's Alerts menu and toolbar (1910, 1980, 1890, 1900, 33047) and the
// page's own menu (333-337, 339, 33006, 33042).
std::optional<bool> AlertsRule(int state, int command) {
  switch (command) {
    case 1910:  // Refresh
    case 339: return true;
    case 1980:  // Delete Selected Alerts
    case 333:
    case 33042:  // Export Selected Alerts
      return Has(state, kAlertStateSelection);
    case 1890:  // Mark As Read
    case 334: return Has(state, kAlertStateUnreadSelected);
    case 1900:  // Mark As Unread
    case 335: return Has(state, kAlertStateReadSelected);
    case 337:  // Delete Read Alerts
      return Has(state, kAlertStateReadListed);
    case 336:    // Delete All Alerts
    case 33047:  // Export Alerts
      return Has(state, kAlertStateListed);
    case 33006:  // Display Alerts for All Clients
      return Has(state, kAlertStateFiltered);
    default: return std::nullopt;
  }
}

}  // namespace

const std::vector<int>& PaneCommands(int pane) {
  static const std::map<int, std::vector<int>> kPanes = {
      {1, {136, 137, 139, 303, 262, 257, 138, 140, 141}},
      {2, {142, 143, 144, 145, 146}},
      {3, {147, 148, 149}},
      {4, {152, 153, 154, 155, 156, 157, 158}},
      {5, {159, 160, 161, 162, 163, 164}},
      {6, {1910, 1980, 1890, 1900, 33047}},
      {7, {1990, 2000, 2140}},
      {8, {165, 166, 167, 168, 169, 170}},
      {9, {171}},
      {10, {262}}};
  static const std::vector<int> kNone;
  const auto it = kPanes.find(pane);
  return it == kPanes.end() ? kNone : it->second;
}

int PaneOfCommand(int command) {
  for (int pane = 1; pane <= 9; ++pane) {
    const std::vector<int>& commands = PaneCommands(pane);
    if (std::find(commands.begin(), commands.end(), command) != commands.end()) return pane;
  }
  return 0;
}

std::optional<bool> PaneCommandEnabled(int pane, int state, int command) {
  switch (pane) {
    case 1: return ClientsRule(state, command);
    case 2: return GroupsRule(state, command);
    case 3: return TemplatesRule(state, command);
    case 4: return ActiveTasksRule(state, command);
    case 5: return SchedTasksRule(state, command);
    case 6: return AlertsRule(state, command);
    default: return std::nullopt;
  }
}

}  // namespace vr::console
