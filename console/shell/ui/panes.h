// The main window's ten panes. A pane is one page of one of the four views the
// section bar switches between (Clients, Tasks, Alerts, Logs); the panes are
// numbered in Go-to order, as their Ctrl+digit keys (1 to 9, then 0 for 10).
#pragma once

namespace vr::console {

enum class Pane : int {
  kClients = 1,
  kGroups,
  kAvStatus,
  kTaskTemplates,
  kActiveTasks,
  kSchedTasks,
  kAlerts,
  kEmailSettings,
  kReports,
  kLog,
};

struct PanePlace {
  int view;  // 0 Clients, 1 Tasks, 2 Alerts, 3 Logs
  int page;  // the page's index in its view
};

// Where `pane` is shown.
[[nodiscard]] constexpr PanePlace PlaceOfPane(Pane pane) {
  switch (pane) {
    case Pane::kClients: return {0, 0};
    case Pane::kGroups: return {0, 1};
    case Pane::kAvStatus: return {0, 2};
    case Pane::kTaskTemplates: return {1, 0};
    case Pane::kActiveTasks: return {1, 1};
    case Pane::kSchedTasks: return {1, 2};
    case Pane::kAlerts: return {2, 0};
    case Pane::kEmailSettings: return {2, 1};
    case Pane::kReports: return {3, 0};
    case Pane::kLog: return {3, 1};
  }
  return {0, 0};
}

}  // namespace vr::console
