// A CFrameServices for page tests: every call is recorded as one line, in
// order ("status <text>", "toolbar <pane> <state>", "progress start", ...).
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "console/shell/ui/frame_services.h"

namespace vr::console::testing {

// The overrides turn their arguments into text and pass it to Add, so one list keeps the order
// across different kinds of call. Views is the exception: it answers without leaving a line.
class RecordingFrame : public CFrameServices {
 public:
  std::vector<std::string> calls;
  int toolbar_result = 0;  // what the toolbar calls answer
  // Holds the last value given to SetInputBlocked, for tests that need the present state and not
  // the history.
  bool input_blocked = false;

  void SetStatusText(const QString& text) override { Add("status " + text.toStdString()); }
  int UpdateToolbarForPane(ToolbarPane pane, int state) override {
    // The pane is written as its enum number, so an expected line changes when the enumerators are
    // renumbered.
    Add("toolbar " + std::to_string(static_cast<int>(pane)) + " " + std::to_string(state));
    return toolbar_result;
  }
  void UpdateMenuForPane(int menu) override { Add("menu " + std::to_string(menu)); }
  void ResetToolbarButtons(int count) override { Add("reset toolbar " + std::to_string(count)); }
  bool SetToolbarButton(int index, int command, int style, int image) override {
    Add("button " + std::to_string(index) + " " + std::to_string(command) + " " + std::to_string(style) + " " +
        std::to_string(image));
    // Here 0 counts as success and gives true, while the int calls return toolbar_result
    // unchanged; a test that sets it to nonzero makes both kinds fail together.
    return toolbar_result == 0;
  }
  int SetClientsToolbar(bool entering) override { return Page("clients", entering); }
  int SetGroupsToolbar(bool entering) override { return Page("groups", entering); }
  int SetActiveTasksToolbar(bool entering) override { return Page("active tasks", entering); }
  int SetScheduledTasksToolbar(bool entering) override { return Page("scheduled tasks", entering); }
  int SetAlertsToolbar(bool entering) override { return Page("alerts", entering); }
  void ShowAlertsOfCheckedClients() override { Add("alerts of checked clients"); }
  void LaunchDeploymentTool(const QString& targets) override { Add("deploy " + targets.toStdString()); }
  void ProgressStart() override { Add("progress start"); }
  void ProgressRecords(int done, int total) override {
    // Records and percentages share the first word and differ in form: 1 of 4 gives "progress
    // 1/4", position 25 gives "progress 25%".
    Add("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  void ProgressPosition(int percent) override { Add("progress " + std::to_string(percent) + "%"); }
  void ProgressEnd() override { Add("progress end"); }
  void SetInputBlocked(bool blocked) override {
    input_blocked = blocked;
    Add(blocked ? "input blocked" : "input unblocked");
  }
  // Returns a reference, so a view that registers itself writes into the member below, where the
  // test can read it.
  TabViewPointers& Views() override { return views; }

  TabViewPointers views;

 private:
  void Add(std::string line) { calls.push_back(std::move(line)); }
  // Page("clients", true) records "enter clients toolbar"; with false the line begins with
  // "leave".
  int Page(const char* name, bool entering) {
    Add(std::string(entering ? "enter " : "leave ") + name + " toolbar");
    return toolbar_result;
  }
};

}  // namespace vr::console::testing
