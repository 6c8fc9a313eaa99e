// The main toolbar's model, apart from its widget: the 18 common buttons, the
// pages' own buttons from index 18, and the enabled value (1 or 0) that each
// page button carries. UpdateToolbarForPane sets those values from a page's
// notice (pane code and state); the update pass of the frame reads them back to
// enable the commands, on the toolbar and in the menus alike.
//
// A value is kept per command, whether or not the command has a button now, so
// a menu item of a page (Undelete, Import) follows the same notice.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vr::console {

// Commands of the common toolbar and of the frame.
inline constexpr int kCmdConnect = 32771;
inline constexpr int kCmdDisconnect = 2534;
inline constexpr int kCmdAbout = 57664;
inline constexpr int kCmdNoHandler = 1881;  // its buttons stay grey
inline constexpr int kCommonButtons = 18;

struct ToolButton {
  int command = 0;  // 0 for a separator
  int image = -1;
  bool separator = false;
};

class CToolbarModel {
 public:
  CToolbarModel();

  // The common buttons, with room for `count` buttons in all (0: 18). Button 0
  // is Connect (image 0), or Disconnect (image 1) while connected.
  void ResetToolbarButtons(int count = 0);
  // A page's button; false when the index is outside the toolbar.
  bool SetButton(int index, int command, int image, bool separator = false);
  // The page's toolbar (`entering`) or the common one. Page codes as
  // UpdateToolbarForPane's (1 Clients, 2 Groups, 4 Active Tasks, 5 Scheduled
  // Tasks, 6 Alerts).
  void SetPageToolbar(int pane, bool entering);

  void SetConnected(bool connected);
  bool Connected() const { return m_connected; }

  // A page's notice. Returns the commands to disable at once (state -1).
  std::vector<int> UpdateToolbarForPane(int pane, int state);

  // The one rule of a page command's state (console/shell/core/pane_commands.h),
  // read by the menus, the toolbar (through UpdateToolbarForPane) and the
  // page's own buttons alike: whether `command` acts in `pane` (1 Clients, 2
  // Groups, 3 Task Templates, 4 Active Tasks, 5 Scheduled Tasks, 6 Alerts) at
  // the page's `state`.
  // nullopt for a command that is not one of the pane's toolbar commands.
  static std::optional<bool> PaneCommandEnabled(int pane, int state, int command);

  // The enabled value a page button carries; nullopt for a command that has none.
  std::optional<int> Value(int command) const;
  // Whether the frame enables the command: always-enabled commands, 257 never,
  // page commands by their value; nullopt when the model has no say.
  std::optional<bool> CommandEnabled(int command) const;

  const std::vector<ToolButton>& Buttons() const { return m_buttons; }

  // The buttons of one page behind the common ones (command, image).
  static const std::vector<std::pair<int, int>>& PageButtons(int pane);
  // The commands UpdateToolbarForPane sets for a pane code.
  static const std::vector<int>& PaneCommands(int pane);

 private:
  void Set(int command, int value) { m_values[command] = value; }

  std::vector<ToolButton> m_buttons;
  std::map<int, int> m_values;
  bool m_connected = false;
};

}  // namespace vr::console
