// The Clients page's template menu (see template_menu.h).
#include "console/clients/template_menu.h"

#include <cstdio>
#include <memory>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/template_catalogue.h"

namespace vr::console {

namespace {

// Turns the server's template catalogue into menu entries and maps a chosen command back to a
// template file. LoadTemplateMenu opens the catalogue and picks between BuildTemplateMenu and the
// placeholder of NoTemplatesMenu. Entries and files are filled together: a template in slot n gets
// the command kFirstTemplateCommand + n, and TemplateOfCommand subtracts the same base. Slot 0 is
// reserved, so numbering starts at 1.
TemplateMenuEntry text_entry(const std::string& text) {
  TemplateMenuEntry e;
  e.kind = TemplateMenuEntry::Kind::kText;
  e.text = text;
  e.enabled = false;
  return e;
}

// Adds the node's children to `out`; templates past the last slot are counted
// in `menu.left_out`. Groups left without entries are dropped.
void add_children(const TemplateIndexNode& node, TemplateMenu& menu, int& next,
                  std::vector<TemplateMenuEntry>& out) {
  // Walks depth first with one shared counter, so slots follow the order of the menu across
  // groups. Once they are used up the walk goes on, to count what is left out.
  for (const auto& child : node.children) {
    if (child->is_template()) {
      if (next > kMaxMenuTemplates) {
        ++menu.left_out;
        continue;
      }
      TemplateMenuEntry e;
      e.kind = TemplateMenuEntry::Kind::kTemplate;
      e.text = MenuText(child->name);
      e.command = kFirstTemplateCommand + next;
      e.bitmap = child->menu_bitmap;
      menu.files[static_cast<size_t>(next)] = child->file_name;
      ++next;
      out.push_back(std::move(e));
      continue;
    }
    TemplateMenuEntry group;
    group.kind = TemplateMenuEntry::Kind::kGroup;
    group.text = MenuText(child->name);
    group.bitmap = child->menu_bitmap;
    add_children(*child, menu, next, group.children);
    // Added only after its children are known, so a group whose templates all came too late for a
    // slot disappears as well.
    if (!group.children.empty()) out.push_back(std::move(group));
  }
}

int count_templates(const TemplateIndexNode& node) {
  int n = 0;
  for (const auto& child : node.children) n += child->is_template() ? 1 : count_templates(*child);
  return n;
}

}  // namespace

// A menu reads a single & as a shortcut mark, so each is doubled: "A&B" becomes "A&&B" and shows
// as A&B.
std::string MenuText(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

bool IsTemplateCommand(int command) {
  // The lower bound is exclusive, which keeps the reserved slot 0 from being chosen.
  return command > kFirstTemplateCommand && command < kTemplateCommandEnd;
}

TemplateMenu BuildTemplateMenu(const TemplateIndexNode& root) {
  TemplateMenu menu;
  menu.files.assign(kTemplateSlotCount, std::string());
  menu.files[0] = "null";
  int next = 1;
  add_children(root, menu, next, menu.entries);
  if (menu.left_out > 0) {
    char text[128];
    std::snprintf(text, sizeof text, "%d more templates not listed", menu.left_out);
    menu.entries.push_back(text_entry(text));
  }
  return menu;
}

TemplateMenu NoTemplatesMenu(bool request_succeeded) {
  TemplateMenu menu;
  menu.files.assign(kTemplateSlotCount, std::string());
  menu.files[0] = "null";
  menu.entries.push_back(text_entry(MenuText(LoadResCString(kTextNoTaskTemplatesLoaded))));
  if (request_succeeded) menu.entries.push_back(text_entry(MenuText(LoadResCString(kTextGoTasksTemplatesPageCtrl))));
  return menu;
}

std::optional<std::string> TemplateOfCommand(const TemplateMenu& menu, int command) {
  if (!IsTemplateCommand(command)) return std::nullopt;
  const auto slot = static_cast<size_t>(command - kFirstTemplateCommand);
  // An unused slot holds an empty name and gives no file, so the placeholder menu resolves to
  // nothing.
  if (slot >= menu.files.size() || menu.files[slot].empty()) return std::nullopt;
  return menu.files[slot];
}

TemplateMenu LoadTemplateMenu(ConsoleContext& ctx, ServerRequests& requests) {
  std::unique_ptr<IniTreeDb> catalogue = OpenTemplateCatalogue(ctx, requests, false);
  // The hint about the templates page is added only if the last request succeeded; after a failed
  // one the menu just says that no templates are loaded.
  if (!catalogue) return NoTemplatesMenu(requests.last_step() == RequestStep::kOk);
  TemplateIndexNode root;
  LoadTemplateIndex(root, *catalogue, ctx.temp_folder());
  // Counts templates and not nodes, so a catalogue of empty groups gets the placeholder too.
  if (count_templates(root) == 0) return NoTemplatesMenu(true);
  return BuildTemplateMenu(root);
}

}  // namespace vr::console
