// The remembered layout of a tree-list (see list_layout.h).
#include "console/shell/core/list_layout.h"

#include <charconv>
#include <vector>

#include "common/ini/ini_tree.h"

namespace vr::console {

namespace {

constexpr std::string_view kSection = "ListColumns";
// A stored width outside 1 to 4000 makes ParseListLayout refuse the whole text, not just that
// column.
constexpr int32_t kMaxWidth = 4000;
// Bounds two things: the number of widths, at most 64, and the sort column, which runs from -1 to
// 63.
constexpr size_t kMaxColumns = 64;

}  // namespace

// Column 2, direction 1 and widths 120 and 80 give "2 1 120 80". A nonzero direction is written as
// 1, because the parser accepts only 0 and 1.
std::string ListLayoutText(const SortMemory& memory) {
  std::string text = std::to_string(memory.column) + " " + std::to_string(memory.direction != 0 ? 1 : 0);
  for (int32_t w : memory.widths) text += " " + std::to_string(w);
  return text;
}

bool ParseListLayout(std::string_view text, SortMemory* out) {
  std::vector<int32_t> numbers;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    // A number has to end at a blank or at the end of the text, so "12x" is refused, as is a value
    // that overflows int32_t.
    if (ec != std::errc() || (end != text.data() + text.size() && *end != ' ')) return false;
    numbers.push_back(value);
    at = static_cast<size_t>(end - text.data());
  }
  if (numbers.size() < 2 || numbers.size() > kMaxColumns + 2) return false;
  if (numbers[0] < -1 || numbers[0] >= static_cast<int32_t>(kMaxColumns) || (numbers[1] != 0 && numbers[1] != 1)) {
    return false;
  }
  for (size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] < 1 || numbers[i] > kMaxWidth) return false;
  }
  // The output is touched only after every check has passed, so a refused text leaves the caller's
  // layout as it was.
  out->column = numbers[0];
  out->direction = numbers[1];
  out->widths.assign(numbers.begin() + 2, numbers.end());
  return true;
}

void LoadListLayout(const IniTreeDb* ini, std::string_view list, SortMemory* memory) {
  if (memory == nullptr || memory->loaded) return;
  // Set before the read, so a missing or malformed value is not looked up again on later calls.
  memory->loaded = true;
  std::string text;
  SortMemory stored;
  if (ini != nullptr && ini->GetValue(kSection, list, text) == 1 && ParseListLayout(text, &stored)) {
    // The assignment below replaces the whole struct, flag included, so the flag must be set in
    // the copy too.
    stored.loaded = true;
    *memory = stored;
  }
}

void SaveListLayout(IniTreeDb* ini, std::string_view list, const SortMemory& memory) {
  if (ini == nullptr) return;
  if (ini->SetValue(kSection, list, ListLayoutText(memory)) == 1) (void)ini->Save();
}

}  // namespace vr::console
