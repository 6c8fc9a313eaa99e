// TaskSettingsModel: the items of a task file (a task or template, ini text)
// as the task-settings tree shows and edits them, without widgets.
//
// Every section is one option, linked to its parent option by its key Parent:
// "null" (any case) makes it a top-level item, a Parent that names no section
// keeps it (and what hangs below it) out of the tree. A section needs Name, State,
// Type and Value and a known Type to become an item. A section is built at most
// once, so a section that names itself or a differently-cased twin as parent
// ends the recursion instead of repeating it. A "list" item's entries are the
// keys "0000", "0001", ... of the section its List names, made from the section
// its IType names, followed by an add-entry item made from
// [AddListItem_Template].
//
// Save writes State and Value of every item read from a section (a password's
// bytes inverted) and each list's entries, renumbered from "0000"; keys and lines
// it does not change are left as they were, so a section that is both an item
// and a list keeps its own keys. Values are single lines; a password is
// printable ASCII (its inverted bytes must never form a line end); an edit-number
// value is digits.
//
// One thread uses a model (the tree's GUI thread, or a tool).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini/ini_tree.h"
#include "console/shell/task_tree/task_item_plugin.h"
#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console {

// One item's record (what custom items receive, see tsi_plugin.h).
struct TaskSettingItem {
  uint32_t section_handle = 0;  // the section's number in the file from 1; 0 for list entries and add-entry items
  int32_t state = 0;
  int32_t type = kTaskItemUnknown;
  std::string name;
  std::string value;  // clear text for passwords
  std::string section;
};

struct TaskSettingNode {
  TaskSettingItem item;
  std::string help;
  bool expanded = false;
  TaskSettingNode* parent = nullptr;
  std::vector<std::unique_ptr<TaskSettingNode>> children;

  bool has_section() const { return item.section_handle != 0; }
};

class TaskSettingsModel {
 public:
  using Node = TaskSettingNode;
  static constexpr std::string_view kAddEntryTemplate = "AddListItem_Template";

  explicit TaskSettingsModel(TaskTreeLog log = {});

  // Builds the items of the file; 1 built, 0 when it cannot be read (the items
  // are then gone and nothing is open).
  [[nodiscard]] int Load(const std::string& path);
  // Writes every item back and saves the file: 0 saved, -1 when nothing is open,
  // a value could not be written or the file could not be saved.
  [[nodiscard]] int Save();
  // Frees the file; the items stay until the next Load or Clear.
  void Close();
  // Removes the items and closes the file.
  void Clear();
  bool IsOpen() const { return ini_ != nullptr; }
  const IniTreeDb* File() const { return ini_.get(); }

  const std::vector<std::unique_ptr<Node>>& Roots() const { return roots_; }
  // The item made from a section (by name without regard to case), or null.
  Node* FindSection(std::string_view section) const;

  // What an item shows.
  std::string Label(const Node& node) const;
  int Image(const Node& node) const;

  // Activation (a click on the item or Space).
  enum class Activation {
    kNothing,     // labels, lists, an item whose library did not run
    kChanged,     // state or value changed here (check, radio, custom)
    kOpenEdit,    // the caller opens an edit box (plain, digits or password by type)
    kOpenCombo,   // the caller opens the drop-down list of ComboEntries
  };
  struct ActivationResult {
    Activation what = Activation::kNothing;
    Node* added = nullptr;  // an add-entry item that became an entry: its new successor
  };
  // Check toggles (and expands when checked, collapses when not); radio becomes
  // the selected one of its radio siblings (they collapse); an add-entry item
  // becomes an entry of its list's item type, a new add-entry item follows it,
  // and the entry is activated in turn. A custom item's library runs (nothing
  // while the file is closed).
  ActivationResult ActivateItem(Node& node);
  // The add-entry item takes its list's item type and section; 1, or 0 when its
  // parent is no list or the list's IType has no Type.
  int ConvertAddItem(Node& node);

  // Unchecked check and radio items do not expand.
  bool CanExpand(const Node& node) const;
  // False when refused (the item stays collapsed).
  bool SetExpanded(Node& node, bool expanded);

  // List entries can be deleted, not the add-entry item nor anything else.
  bool CanDelete(const Node& node) const;
  // Removes the entry (the node is freed); false when it cannot be deleted.
  bool DeleteEntry(Node& node);

  // An editor's result for the item. kStored changes the value (cut to 255 bytes).
  enum class ValueResult { kStored, kNotOneLine, kNotPrintableAscii, kNotDigits };
  ValueResult SetItemValue(Node& node, std::string_view text);
  // A state set from outside the tree's clicks: a radio item set to 1 is
  // selected as a click selects it, a check item expands or collapses with it.
  void SetItemState(Node& node, int32_t state);

  // The texts of a combo item's entries ("0000", "0001", ... of its List).
  std::vector<std::string> ComboEntries(const Node& node) const;

 private:
  Node* AddItem(std::string_view section, Node* parent, bool entry);
  void BuildChildren(std::string_view parent_name, Node* parent_item);
  void FillList(Node& list);
  Node* Append(Node* parent, std::unique_ptr<Node> node);
  void ActivateCustom(Node& node);
  bool SaveItem(const Node& node);
  bool SaveList(const Node& list);
  std::string Read(std::string_view section, std::string_view key) const;

  TaskTreeLog log_;
  CustomItemRunner plugins_;
  std::unique_ptr<IniTreeDb> ini_;
  std::vector<std::unique_ptr<Node>> roots_;
  // Per section in file order: name and Parent (empty when missing), and
  // whether it has been built into the tree.
  struct SectionEntry {
    std::string name;
    std::string parent;
    bool has_parent = false;
    bool built = false;
  };
  std::vector<SectionEntry> sections_;
};

}  // namespace vr::console
