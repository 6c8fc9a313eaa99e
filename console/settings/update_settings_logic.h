// The update-settings dialogs' rules without widgets: what the main dialog
// shows of the product's update settings file, the settings tree's copy of
// that file, the found-updates list and its sizes.
//
// The product's update settings file is flat: [Settings] holds the keys the
// agent applies (agent/update/update_settings.h), [Statistics] the times of the
// last update and check. The task-settings tree edits item sections, so it is
// given a copy with one item section per settings key the file holds, and the
// edited values go back into [Settings] of the file that is sent.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vr {
class IniTreeDb;
}

namespace vr::console {

// "%x %X (server time)" of the seconds as local time under the locale named
// `locale` for times ("" the user's, from the environment); "never" without a
// value. The calling thread's locale is left as it was.
std::string ServerTimeText(std::optional<int64_t> seconds, const char* locale = "");

// What the main dialog shows.
struct UpdateSettingsView {
  std::string last_updated;  // ServerTimeText of [Statistics] lastupdated
  std::string last_checked;
  std::string location1;     // [Settings] UpdateLocation1, or "unknown"
  std::string location2;
  bool automatic = false;    // [Settings] AutomaticUpdate nonzero
};
UpdateSettingsView ReadUpdateSettingsView(const IniTreeDb& file, const char* locale = "");

// The settings tree's copy: one item section per known [Settings] key present
// (in the order of the agent's list), each a top-level item of the tree. Its
// sections are named after their keys.
std::string UpdateSettingsTreeText(const IniTreeDb& file);
// The copy's values written back into [Settings] of `file` (a check item's
// state as 1 or 0, a password turned back into clear text). False when a value
// could not be written.
bool ApplyUpdateSettingsTree(const IniTreeDb& tree, IniTreeDb& file);

// ---- The found-updates list ----
struct UpdateFile {
  std::string name;
  char operation = 0;   // FileOp's first character
  uint64_t size = 0;    // bad or negative sizes count 0
};
struct UpdateProduct {
  std::string label;    // ProductLabel, shown
  std::string update;   // ProductUpdate, sent back when chosen
  uint64_t total_size = 0;
  bool chosen = false;
  std::vector<UpdateFile> files;
};
// [General] UpdateProdsNum bounds the products read, "Product0", "Product1", ...
// up to the first missing section (the number never sizes anything); a
// missing or unreadable number means no products. Files are read from
// "FileName0" up to the first missing name.
std::vector<UpdateProduct> LoadUpdateList(const IniTreeDb& list);
// "%lu KB" of the size in KB, at least 1.
std::string UpdateSizeText(uint64_t bytes);

}  // namespace vr::console
