// Settings items and index nodes as text (see task_tree_text.h).
#include "console/tasks/task_tree_text.h"

#include "common/base/peer_text.h"

namespace vr::console {

namespace {

// Writes a settings tree or a template index as indented lines, walking depth first so that a
// parent's line precedes those of its children. Both entry points pass one string down the
// recursion, which appends to it, and an empty tree yields an empty string.
void describe(const TaskSettingsModel& model, const TaskSettingNode& node, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += TaskItemKeyword(node.item.type);
  out += " \"" + printable_text(model.Label(node)) + "\" state=" + std::to_string(node.item.state) + " value=\"" +
         printable_text(TaskItemShownValue(node.item.type, node.item.value)) + "\"";
  if (node.expanded) out += " expanded";
  out += "\n";
  // Children are written even when the node is not expanded; the flag only adds a word to the
  // line.
  for (const auto& child : node.children) describe(model, *child, depth + 1, out);
}

void describe(const TemplateIndexNode& node, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += node.is_template() ? "template \"" : "group \"";
  out += printable_text(node.name) + "\"";
  if (node.is_template()) out += " file=\"" + printable_text(node.file_name) + "\"";
  out += " bitmaps=";
  out += node.small_bitmap.isNull() ? '-' : '+';
  out += node.large_bitmap.isNull() ? '-' : '+';
  out += node.menu_bitmap.isNull() ? '-' : '+';
  out += "\n";
  for (const auto& child : node.children) describe(*child, depth + 1, out);
}

}  // namespace

std::string TaskTreeText(const TaskSettingsModel& model) {
  std::string out;
  for (const auto& root : model.Roots()) describe(model, *root, 0, out);
  return out;
}

std::string TemplateIndexText(const TemplateIndexNode& root) {
  std::string out;
  // The index root gets no line of its own, so its children start at depth 0.
  for (const auto& child : root.children) describe(*child, 0, out);
  return out;
}

}  // namespace vr::console
