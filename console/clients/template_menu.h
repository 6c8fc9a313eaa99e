// The template menu of the Clients page: the server's task templates as a menu
// whose groups are sub-menus and whose templates are commands 11120 + n, n
// counting from 1 in menu order, each template's file name kept in slot n of a
// table of 128 (slot 0 holds "null"). At most 127 templates fit the commands
// below 11249: the rest are left out and a greyed last item says how many.
// Without a catalogue (or without templates) the menu holds one greyed item
// "No Task Templates loaded." (530), with the hint 531 when the request for the
// catalogue itself went well.
//
// Names come from the server as written: each '&' is doubled so that it shows
// as itself rather than marking a shortcut. LoadTemplateMenu waits for the
// network and runs on a page's worker; the rest is plain data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/task_tree/template_index.h"

namespace vr::console {

inline constexpr int kFirstTemplateCommand = 11120;
inline constexpr int kTemplateSlotCount = 128;
inline constexpr int kTemplateCommandEnd = 11249;  // not included
inline constexpr int kMaxMenuTemplates = kTemplateSlotCount - 1;

struct TemplateMenuEntry {
  enum class Kind { kTemplate, kGroup, kText };
  Kind kind = Kind::kText;
  std::string text;  // as the menu shows it ('&' doubled)
  int command = 0;   // templates only
  bool enabled = true;
  QImage bitmap;     // the menu bitmap (14 x 14); null when none
  std::vector<TemplateMenuEntry> children;  // a group's entries
};

struct TemplateMenu {
  std::vector<TemplateMenuEntry> entries;
  std::vector<std::string> files;  // kTemplateSlotCount; slot n: the file name of command 11120 + n
  int left_out = 0;                // templates beyond kMaxMenuTemplates
};

// A name as a menu text: every '&' doubled.
[[nodiscard]] std::string MenuText(const std::string& name);
// The menu of an index.
[[nodiscard]] TemplateMenu BuildTemplateMenu(const TemplateIndexNode& root);
// The menu without templates: 530, and 531 when `request_succeeded`.
[[nodiscard]] TemplateMenu NoTemplatesMenu(bool request_succeeded);
// The template file name of a menu command; nullopt for other commands and
// empty slots.
[[nodiscard]] std::optional<std::string> TemplateOfCommand(const TemplateMenu& menu, int command);
[[nodiscard]] bool IsTemplateCommand(int command);

// The catalogue (OpenTemplateCatalogue, asked of the server when the cached
// copy cannot be read or is stale) made into the menu, bitmaps from Temp.
[[nodiscard]] TemplateMenu LoadTemplateMenu(ConsoleContext& ctx, ServerRequests& requests);

}  // namespace vr::console
