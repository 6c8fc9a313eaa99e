// The rules of one task-setting item that do not need the tree: its type from
// the Type text, its image, its label, the stored form of a password, the keys
// of list entries and the search of a drop-down list. Shared by the settings
// model, its editors and the vrtsk tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vr::console {

// Item types, as the task file's Type keywords name them (and as custom items
// receive them).
enum TaskItemType : int32_t {
  kTaskItemUnknown = -1,
  kTaskItemLabel = 0,
  kTaskItemCheck = 1,
  kTaskItemRadio = 2,
  kTaskItemEdit = 3,
  kTaskItemCombo = 4,
  kTaskItemEditNr = 5,
  kTaskItemList = 6,
  kTaskItemAddItem = 7,
  kTaskItemCustom = 8,
  kTaskItemEditPsw = 9,
};

// Images of the item strip (16 x 16 each).
enum TaskItemImage : int {
  kImageUnchecked = 0,
  kImageChecked = 1,
  kImageRadioOff = 2,
  kImageRadioOn = 3,
  kImageFolderClosed = 4,
  kImageFolderOpen = 5,
  kImageEdit = 6,
  kImageCombo = 7,
  kImageList = 8,
  kImageAddItem = 9,
  kImageCustom = 10,
  kTaskItemImageCount = 11,
};

// Longest value and label (the record's text fields hold 256 bytes).
inline constexpr size_t kTaskItemTextLimit = 255;
// What a password item shows for a value that is not empty.
inline constexpr std::string_view kPasswordMask = "************";

// The type of a Type text: the last keyword of label, check, radio, edit, combo,
// editnr, list, additem, custom, editpsw that the text begins with (without
// regard to case); kTaskItemUnknown when none does.
[[nodiscard]] int32_t TaskItemTypeOf(std::string_view type_text);
// The keyword of a type ("?" for an unknown one).
[[nodiscard]] const char* TaskItemKeyword(int32_t type);

// The image of an item: check State, radio State + 2, the folder of a label
// (open only while it has children and is expanded), the type's own otherwise.
[[nodiscard]] int TaskItemImageOf(int32_t type, int32_t state, bool has_children, bool expanded);

// What the label shows of a value: nothing or the mask for a password, the
// value itself otherwise.
[[nodiscard]] std::string TaskItemShownValue(int32_t type, std::string_view value);
// The label: `name` with its first "%s" replaced by `shown_value` as plain text
// (nothing else in the name is a conversion), cut to kTaskItemTextLimit bytes on
// a character boundary.
[[nodiscard]] std::string TaskItemLabel(std::string_view name, std::string_view shown_value);

// A password as stored in the file: every byte with its bits inverted (the same
// function turns it back).
[[nodiscard]] std::string InvertBytes(std::string_view text);
// Whether a password can be stored: printable ASCII only (0x20 to 0x7E), so that
// no inverted byte is a line end.
[[nodiscard]] bool IsPasswordText(std::string_view text);
// Whether an edit-number value is digits only (an empty one is).
[[nodiscard]] bool IsDigitsText(std::string_view text);

// The key of list entry `index` ("%04d").
[[nodiscard]] std::string ListEntryKey(size_t index);
// Whether a key is a list entry's key: decimal digits as "%04d" writes them.
[[nodiscard]] bool IsListEntryKey(std::string_view key);

// The entry a drop-down list selects for `value`: the first whose text begins
// with `value` (without regard to case), searched from the second entry on and
// then the first; -1 when none does.
[[nodiscard]] int FindComboEntry(const std::vector<std::string>& entries, std::string_view value);

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
[[nodiscard]] std::string CutText(std::string_view text, size_t limit);

}  // namespace vr::console
