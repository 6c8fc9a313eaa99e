// The items of a task file and their edits (see task_settings_model.h).
#include "console/shell/task_tree/task_settings_model.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

#include "common/base/peer_text.h"

namespace vr::console {

namespace {

// Keeps a task file's options as a tree of nodes that is edited in memory and written back on
// request. Load lists the sections, then BuildChildren hangs each one under its parent and AddItem
// turns its keys into a node, filling lists on the way. Edits change nodes only; Save compares
// them with the open ini tree, updates what differs and then writes the file. Nodes are owned by
// their parent's child list or by the root list, so pointers to them last until they are deleted,
// cleared or reloaded. Section names are compared in lower case throughout.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_radio(const std::unique_ptr<TaskSettingNode>& n) { return n->item.type == kTaskItemRadio; }

}  // namespace

// The log is copied into log_ before it is moved into plugins_, because members are initialised in
// the order the class declares them. Swapping those two declarations would leave log_ with a
// moved-from function.
TaskSettingsModel::TaskSettingsModel(TaskTreeLog log) : log_(log), plugins_(std::move(log)) {}

void TaskSettingsModel::Close() { ini_.reset(); }

// Frees every node, so node pointers a caller still holds are invalid afterwards, also when Load
// calls this and then fails.
void TaskSettingsModel::Clear() {
  roots_.clear();
  sections_.clear();
  Close();
}

int TaskSettingsModel::Load(const std::string& path) {
  Clear();
  ini_ = IniTreeDb::Load(path);
  if (!ini_) return 0;
  for (const std::string& name : ini_->SectionNames()) {
    SectionEntry entry;
    entry.name = name;
    // A missing Parent is recorded apart from an empty one: BuildChildren skips sections without
    // the key altogether.
    entry.has_parent = ini_->GetValue(name, "Parent", entry.parent) == 1;
    sections_.push_back(std::move(entry));
  }
  BuildChildren("NULL", nullptr);
  return 1;
}

// A closed file, a missing key and an empty text all come back as "". Code that must tell them
// apart asks ini_ directly.
std::string TaskSettingsModel::Read(std::string_view section, std::string_view key) const {
  std::string text;
  if (!ini_ || ini_->GetValue(section, key, text) != 1) return {};
  return text;
}

// Growing the list moves the owning pointers, not the nodes, so the returned pointer and
// references to earlier siblings stay valid.
TaskSettingNode* TaskSettingsModel::Append(Node* parent, std::unique_ptr<Node> node) {
  node->parent = parent;
  auto& list = parent ? parent->children : roots_;
  list.push_back(std::move(node));
  return list.back().get();
}

// Scans all sections for those whose Parent matches and recurses for each before going on. With A
// under "null", B under A and C under "null", the order is A, B, C. The built flags are what end
// the recursion, so they must be set before it starts.
void TaskSettingsModel::BuildChildren(std::string_view parent_name, Node* parent_item) {
  const std::string wanted = lower(parent_name);
  for (size_t i = 0; i < sections_.size(); ++i) {
    SectionEntry& entry = sections_[i];
    if (entry.built || !entry.has_parent || lower(entry.parent) != wanted) continue;
    // The ini library reads a section by its name, whatever its case: every
    // section of that name is this one, and it is built once.
    const std::string name = lower(entry.name);
    for (SectionEntry& other : sections_) {
      if (lower(other.name) == name) other.built = true;
    }
    Node* item = AddItem(entry.name, parent_item, false);
    // A section that makes no item stays marked as built, and its children are not looked for, so
    // the whole branch is left out.
    if (!item) continue;
    BuildChildren(entry.name, item);
    int32_t expand = 0;
    // Goes through SetExpanded so that Expand=1 on an unchecked check or radio item has no effect.
    if (ini_->GetValue(entry.name, "Expand", expand, "%d") == 1 && expand == 1) (void)SetExpanded(*item, true);
  }
}

// Fills a detached node and appends it once all required keys are read, so a null result leaves
// the tree as it was. With `entry` true the section is a mere pattern shared by several nodes: the
// handle stays 0, and saving never writes State or Value back to that section.
TaskSettingNode* TaskSettingsModel::AddItem(std::string_view section, Node* parent, bool entry) {
  if (!ini_) return nullptr;
  auto node = std::make_unique<Node>();
  TaskSettingItem& item = node->item;
  std::string type_text;
  if (ini_->GetValue(section, "Name", item.name) != 1 || ini_->GetValue(section, "State", item.state, "%d") != 1 ||
      ini_->GetValue(section, "Type", type_text) != 1 || ini_->GetValue(section, "Value", item.value) != 1) {
    return nullptr;
  }
  item.type = TaskItemTypeOf(type_text);
  if (item.type == kTaskItemUnknown) return nullptr;
  node->help = Read(section, "Help");
  item.section = section;
  if (!entry) {
    const std::string name = lower(section);
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (lower(sections_[i].name) == name) {
        // Counted from 1 so that 0 can mean "no section"; of several names differing in case the
        // first one gives the number.
        item.section_handle = static_cast<uint32_t>(i + 1);
        break;
      }
    }
  }
  if (item.type == kTaskItemEditPsw) item.value = InvertBytes(item.value);
  Node* made = Append(parent, std::move(node));
  // Entries have no section of their own: an entry typed "list" holds nothing.
  if (made->item.type == kTaskItemList && !entry) {
    FillList(*made);
    (void)AddItem(kAddEntryTemplate, made, true);
  }
  return made;
}

void TaskSettingsModel::FillList(Node& list) {
  const std::string itype = Read(list.item.section, "IType");
  const std::string entries = Read(list.item.section, "List");
  if (itype.empty() || entries.empty()) return;
  for (size_t i = 0;; ++i) {
    std::string text;
    // Reading stops at the first gap: with "0000", "0001" and "0003" two entries are made.
    if (ini_->GetValue(entries, ListEntryKey(i), text) != 1) break;
    Node* entry = AddItem(itype, &list, true);
    if (!entry) break;  // the item type is not an item: no entries
    // The pattern section supplies name, type, state and help; its own Value is replaced by the
    // entry's text.
    entry->item.value = std::move(text);
  }
}

std::string TaskSettingsModel::Label(const Node& node) const {
  return TaskItemLabel(node.item.name, TaskItemShownValue(node.item.type, node.item.value));
}

int TaskSettingsModel::Image(const Node& node) const {
  return TaskItemImageOf(node.item.type, node.item.state, !node.children.empty(), node.expanded);
}

TaskSettingNode* TaskSettingsModel::FindSection(std::string_view section) const {
  const std::string wanted = lower(section);
  std::vector<Node*> stack;
  for (const auto& r : roots_) stack.push_back(r.get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // List entries are passed over because their section text names the shared pattern, not a
    // section of their own.
    if (n->has_section() && lower(n->item.section) == wanted) return n;
    for (const auto& c : n->children) stack.push_back(c.get());
  }
  return nullptr;
}

bool TaskSettingsModel::CanExpand(const Node& node) const {
  return !((node.item.type == kTaskItemCheck || node.item.type == kTaskItemRadio) && node.item.state == 0);
}

// Collapsing always succeeds; only expanding can be refused.
bool TaskSettingsModel::SetExpanded(Node& node, bool expanded) {
  if (expanded && !CanExpand(node)) return false;
  node.expanded = expanded;
  return true;
}

void TaskSettingsModel::SetItemState(Node& node, int32_t state) {
  if (node.item.type == kTaskItemRadio && state == 1) {
    auto& siblings = node.parent ? node.parent->children : roots_;
    // This clears the node itself too, so its state has to be set after the loop. Siblings of
    // other types are untouched, and setting a radio to 0 does not select another.
    for (auto& s : siblings) {
      if (!is_radio(s)) continue;
      s->item.state = 0;
      s->expanded = false;
    }
  }
  node.item.state = state;
  // Must follow the assignment above, since CanExpand looks at the new state.
  if (node.item.type == kTaskItemCheck) (void)SetExpanded(node, state == 1);
}

TaskSettingsModel::ActivationResult TaskSettingsModel::ActivateItem(Node& node) {
  switch (node.item.type) {
    // State 1 becomes 0; anything else, such as 0 or 2, becomes 1.
    case kTaskItemCheck: SetItemState(node, 1 - (node.item.state == 1 ? 1 : 0)); return {Activation::kChanged};
    case kTaskItemRadio: SetItemState(node, 1); return {Activation::kChanged};
    case kTaskItemEdit:
    case kTaskItemEditNr:
    case kTaskItemEditPsw: return {Activation::kOpenEdit};
    case kTaskItemCombo: return {Activation::kOpenCombo};
    case kTaskItemCustom: ActivateCustom(node); return {Activation::kChanged};
    case kTaskItemAddItem: {
      // The node is converted where it stands and a new add-entry item goes to the end: [a, b,
      // add] becomes [a, b, c, add]. ConvertAddItem refuses the add-entry type, so the nested
      // activation cannot come back to this case. `added` is null when the template section makes
      // no item.
      if (ConvertAddItem(node) != 1) return {};
      Node* added = AddItem(kAddEntryTemplate, node.parent, true);
      ActivationResult again = ActivateItem(node);
      again.added = added;
      return again;
    }
    default: return {};
  }
}

// All checks come before the first change, so a result of 0 leaves the node as it was. The state
// and the zero section handle are kept, which makes the node an entry saved through its list.
int TaskSettingsModel::ConvertAddItem(Node& node) {
  if (!ini_ || !node.parent || node.parent->item.type != kTaskItemList) return 0;
  const std::string itype = Read(node.parent->item.section, "IType");
  std::string type_text;
  if (itype.empty() || ini_->GetValue(itype, "Type", type_text) != 1) return 0;
  const int32_t type = TaskItemTypeOf(type_text);
  if (type == kTaskItemUnknown || type == kTaskItemAddItem) return 0;
  // The new entry looks like the list's other entries: their pattern and help.
  std::string name;
  if (ini_->GetValue(itype, "Name", name) == 1) node.item.name = std::move(name);
  node.help = Read(itype, "Help");
  node.item.type = type;
  node.item.section = itype;
  node.item.value.clear();
  return 1;
}

bool TaskSettingsModel::CanDelete(const Node& node) const {
  return node.parent && node.parent->item.type == kTaskItemList && node.item.type != kTaskItemAddItem;
}

// `node` is dangling after a true result. The remaining entries get new numbers when the list is
// saved.
bool TaskSettingsModel::DeleteEntry(Node& node) {
  if (!CanDelete(node)) return false;
  auto& siblings = node.parent->children;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == &node; }));
  return true;
}

TaskSettingsModel::ValueResult TaskSettingsModel::SetItemValue(Node& node, std::string_view text) {
  // The explicit length 3 keeps the zero byte in the set; a plain C string would end before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return ValueResult::kNotOneLine;
  if (node.item.type == kTaskItemEditPsw && !IsPasswordText(text)) return ValueResult::kNotPrintableAscii;
  if (node.item.type == kTaskItemEditNr && !IsDigitsText(text)) return ValueResult::kNotDigits;
  // Reached only after the whole text passed the checks, so a refused text leaves the old value in
  // place.
  node.item.value = CutText(text, kTaskItemTextLimit);
  return ValueResult::kStored;
}

void TaskSettingsModel::ActivateCustom(Node& node) {
  if (!ini_) return;
  CustomItemValues values;
  values.section = node.item.section_handle;
  values.state = node.item.state;
  values.type = node.item.type;
  values.name = node.item.name;
  values.value = node.item.value;
  values.section_name = node.item.section;
  // The value is compared in its cut form: a 300-byte ASCII value reaches the function as 255
  // bytes, and if those come back unchanged the full 300 stay.
  const std::string before = CutText(node.item.value, kTaskItemTextLimit);
  if (plugins_.Run(*ini_, Read(node.item.section, "Dll"), Read(node.item.section, "Function"), values) !=
      CustomItemRun::kCalled) {
    return;
  }
  // The state is taken over even when the value is refused below.
  node.item.state = values.state;
  if (values.value == before) return;  // a longer value the record could not hold stays whole
  // Has to come before SetItemValue, which would refuse the line end.
  if (values.value == "\n") values.value.clear();  // a line end alone means "no value"
  if (SetItemValue(node, values.value) != ValueResult::kStored && log_) {
    log_("CONSOLE: custom item \"" + printable_text(node.item.section) + "\" left a value that cannot be stored (\"" +
         printable_text(values.value) + "\"); the value is kept.");
  }
}

// Needs an open file, which Save checks. Each call stands before "&& ok", so one failure does not
// keep the remaining items from being tried.
bool TaskSettingsModel::SaveItem(const Node& node) {
  bool ok = true;
  if (node.has_section()) {
    const TaskSettingItem& item = node.item;
    // Keys whose text already says the same are left as they are.
    int32_t state = 0;
    if (ini_->GetValue(item.section, "State", state, "%d") != 1 || state != item.state) {
      ok = ini_->SetValue(item.section, "State", item.state, "%d") == 1 && ok;
    }
    // The comparison uses the stored form, because the file holds a password inverted while the
    // node holds it clear.
    const std::string stored = item.type == kTaskItemEditPsw ? InvertBytes(item.value) : item.value;
    std::string current;
    if (ini_->GetValue(item.section, "Value", current) != 1 || current != stored) {
      ok = ini_->SetValue(item.section, "Value", stored) == 1 && ok;
    }
    if (item.type == kTaskItemList) ok = SaveList(node) && ok;
  }
  for (const auto& child : node.children) ok = SaveItem(*child) && ok;
  return ok;
}

bool TaskSettingsModel::SaveList(const Node& list) {
  const std::string section = Read(list.item.section, "List");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& child : list.children) {
    // The key is taken from the number of entries so far, so after the middle of three is deleted
    // the others become "0000" and "0001".
    if (child->item.type != kTaskItemAddItem) entries.emplace_back(ListEntryKey(entries.size()), child->item.value);
  }
  if (section.empty()) {
    if (entries.empty()) return true;
    if (log_) log_("CONSOLE: list \"" + printable_text(list.item.section) + "\" names no List section; its entries are not saved.");
    return false;
  }
  // Only the entry keys are the list's: other keys of the section stay.
  std::vector<std::string> keys;
  for (const auto& line : ini_->SectionKeys(section)) {
    if (IsListEntryKey(line.key)) keys.push_back(line.key);
  }
  bool same = keys.size() == entries.size();
  for (size_t i = 0; same && i < entries.size(); ++i) {
    std::string text;
    // Order counts as well as text: keys standing as "0001", "0000" in the section are rewritten.
    same = keys[i] == entries[i].first && ini_->GetValue(section, keys[i], text) == 1 && text == entries[i].second;
  }
  if (same) return true;
  // All old entry keys go before the new ones are added, so a list that shrank from five to three
  // leaves no "0003" or "0004" behind.
  for (const std::string& key : keys) (void)ini_->DeleteKey(section, key);
  return ini_->AddNewKeys(section, entries) == 1;
}

int TaskSettingsModel::Save() {
  if (!ini_) return -1;
  bool ok = true;
  for (const auto& root : roots_) ok = SaveItem(*root) && ok;
  // The file is written only when every item was taken over. Changes already made to the open ini
  // tree are not rolled back.
  if (!ok) {
    if (log_) log_("CONSOLE: task file \"" + printable_text(ini_->Path()) + "\" not saved: a value could not be written.");
    return -1;
  }
  return ini_->Save();
}

// Read anew on each call and ended by the first missing number; empty when the file is closed or
// List is missing.
std::vector<std::string> TaskSettingsModel::ComboEntries(const Node& node) const {
  std::vector<std::string> entries;
  const std::string section = Read(node.item.section, "List");
  if (section.empty()) return entries;
  for (size_t i = 0;; ++i) {
    std::string text;
    if (ini_->GetValue(section, ListEntryKey(i), text) != 1) break;
    entries.push_back(std::move(text));
  }
  return entries;
}

}  // namespace vr::console
