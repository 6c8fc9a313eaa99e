// The one rule of a page command's state: whether a command acts in its pane
// at the page's state. The frame's menus and toolbar (through the toolbar
// model), the pages' own buttons and their right-click menus all read it, so
// an item is never enabled in one place and greyed in another for the same
// state.
//
// Pane codes and states are those of the pages' toolbar notices
// (UpdateToolbarForPane):
//  1 Clients: 1 when a client is checked.
//  2 Groups: 1 a client row highlighted, 2 a group.
//  3 Task Templates: 2 when the first selected row is a template, else 1.
//  4 Active Tasks: the kTaskState bits.
//  5 Scheduled Tasks: the kSchedState bits.
//  6 Alerts: the kAlertState bits.
// A command is named by the frame's id or by its page's own id (the right-
// click menu's); both give the same answer.
#pragma once

#include <optional>
#include <vector>

namespace vr::console {

// The Active Tasks page's state.
inline constexpr int kTaskStateSelectedRuns = 1;      // the first selected row's task runs
inline constexpr int kTaskStateSelectedIdle = 2;      // it does not, or its record is gone
inline constexpr int kTaskStateRunning = 4 | 8;       // the list holds running tasks
inline constexpr int kTaskStateFinished = 16;         // ... finished ones
inline constexpr int kTaskStateFailed = 32;           // ... failed ones
inline constexpr int kTaskStateSelection = 0x80;      // rows are selected
inline constexpr int kTaskStateOneSelected = 0x100;   // exactly one row is selected
inline constexpr int kTaskStateSelectedDone = 0x200;  // the first selected task finished or failed

// The Scheduled Tasks page's state.
inline constexpr int kSchedStateSelection = 1;    // rows are selected
inline constexpr int kSchedStateOneSelected = 2;  // exactly one row is selected

// The Alerts page's state.
inline constexpr int kAlertStateSelection = 1;        // rows are selected
inline constexpr int kAlertStateUnreadSelected = 2;   // a selected alert is unread
inline constexpr int kAlertStateReadSelected = 4;     // a selected alert is read
inline constexpr int kAlertStateReadListed = 8;       // the list holds read alerts
inline constexpr int kAlertStateListed = 16;          // the list holds alerts
inline constexpr int kAlertStateFiltered = 32;        // the list shows some clients' alerts only

// The frame's commands that a pane's notice sets, by pane code.
[[nodiscard]] const std::vector<int>& PaneCommands(int pane);
// The pane whose page a frame command acts on (one of PaneCommands); 0 none.
[[nodiscard]] int PaneOfCommand(int command);

// Whether `command` acts in `pane` at the page's `state`; nullopt for a
// command the pane does not own or a pane without a rule here.
[[nodiscard]] std::optional<bool> PaneCommandEnabled(int pane, int state, int command);

}  // namespace vr::console
