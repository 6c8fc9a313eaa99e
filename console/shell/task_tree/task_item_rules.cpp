// Item types, images, labels, password storage, list keys and the drop-down
// search (see task_item_rules.h).
#include "console/shell/task_tree/task_item_rules.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "common/base/bytes.h"

namespace vr::console {

namespace {

// Turns the raw texts of one task-setting item into its type, image, label and stored form, with
// functions that keep no state between calls. The number a Type text yields is its keyword's
// position in this table, so the order here must match TaskItemType; the image and shown-value
// functions then branch on that number. Keyword lookup and drop-down search share one prefix test
// that ignores case.
constexpr std::array<const char*, 10> kKeywords = {"label", "check", "radio",   "edit",   "combo",
                                                   "editnr", "list", "additem", "custom", "editpsw"};

// An empty prefix matches every text. The casts keep bytes above 0x7F from reaching tolower as
// negative numbers, which it does not accept.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

int32_t TaskItemTypeOf(std::string_view type_text) {
  int32_t type = kTaskItemUnknown;
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    // The loop goes on after a match because "edit" also begins "editnr" and "editpsw": "EditNr"
    // first gives 3, then 5.
    if (starts_with_no_case(type_text, kKeywords[i])) type = static_cast<int32_t>(i);
  }
  return type;
}

const char* TaskItemKeyword(int32_t type) {
  if (type < 0 || static_cast<size_t>(type) >= kKeywords.size()) return "?";
  return kKeywords[static_cast<size_t>(type)];
}

int TaskItemImageOf(int32_t type, int32_t state, bool has_children, bool expanded) {
  switch (type) {
    case kTaskItemLabel: return has_children && expanded ? kImageFolderOpen : kImageFolderClosed;
    case kTaskItemCheck: return state == 1 ? kImageChecked : kImageUnchecked;
    case kTaskItemRadio: return state == 1 ? kImageRadioOn : kImageRadioOff;
    case kTaskItemEdit:
    case kTaskItemEditNr:
    case kTaskItemEditPsw: return kImageEdit;
    case kTaskItemCombo: return kImageCombo;
    case kTaskItemList: return kImageList;
    case kTaskItemAddItem: return kImageAddItem;
    case kTaskItemCustom: return kImageCustom;
    default: return kImageFolderClosed;
  }
}

std::string TaskItemShownValue(int32_t type, std::string_view value) {
  if (type == kTaskItemEditPsw) return value.empty() ? std::string() : std::string(kPasswordMask);
  return std::string(value);
}

std::string TaskItemLabel(std::string_view name, std::string_view shown_value) {
  std::string label;
  const size_t at = name.find("%s");
  if (at == std::string_view::npos) {
    label = name;
  } else {
    label.reserve(name.size() + shown_value.size());
    // The inserted value is not searched again: "Port %s" with the value "%s1" gives "Port %s1".
    label.append(name.substr(0, at)).append(shown_value).append(name.substr(at + 2));
  }
  return CutText(label, kTaskItemTextLimit);
}

std::string InvertBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

bool IsPasswordText(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Inverted, 0x20 to 0x7E become 0xDF to 0x81, clear of 0x0A and 0x0D; a byte 0xF5 would turn
    // into a line feed.
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

bool IsDigitsText(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string ListEntryKey(size_t index) {
  char key[24];
  std::snprintf(key, sizeof key, "%04zu", index);
  return key;
}

bool IsListEntryKey(std::string_view key) {
  if (key.size() < 4 || !IsDigitsText(key)) return false;
  // Beyond four digits a leading zero is refused: "0012" and "10000" pass, "00012" does not.
  return key.size() == 4 || key[0] != '0';
}

int FindComboEntry(const std::vector<std::string>& entries, std::string_view value) {
  const size_t n = entries.size();
  for (size_t step = 1; step <= n; ++step) {
    // Three entries are tried in the order 1, 2, 0. An empty value therefore picks entry 1 when
    // there are two or more. With no entries the loop body is skipped, so there is no remainder by
    // zero.
    const size_t i = step % n;
    if (starts_with_no_case(entries[i], value)) return static_cast<int>(i);
  }
  return -1;
}

std::string CutText(std::string_view text, size_t limit) {
  return std::string(text.substr(0, fit_text_length(text, limit + 1)));
}

}  // namespace vr::console
