// The update-settings dialogs' rules (see update_settings_logic.h).
#include "console/settings/update_settings_logic.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "agent/update/update_settings.h"
#include "common/ini/ini_tree.h"
#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console {

namespace {

using agent::update::kUpdateSettingsKeys;

// A whole decimal number (a leading '-' allowed), else nothing.
std::optional<int64_t> whole_number(std::string_view text) {
  // from_chars takes no leading blank or '+', and reports an overflow through `ec`. It stops at
  // the first character that does not fit, so the test of `ptr` against `end` is what refuses
  // "12x".
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return v;
}

// A missing key and a malformed number both come back as nothing, so callers need only one
// fallback for the two.
std::optional<int64_t> number_value(const IniTreeDb& ini, std::string_view section, std::string_view key) {
  std::string text;
  if (ini.GetValue(section, key, text) != 1) return std::nullopt;
  return whole_number(text);
}

// How the tree shows each key: its label, its item type and whether the key is
// a switch (check item, its state the value).
struct KeyItem {
  std::string_view key;
  // Labels of the value items hold a %s; those of the check items have none, as their value is
  // carried by the state.
  const char* label;
  const char* type;
};
// The row order is the order of the sections in the tree's copy, and both directions of the copy
// walk this table.
constexpr KeyItem kKeyItems[] = {
    {"Hours", "Hours between checks: %s", "editnr"},
    {"Minutes", "Minutes between checks: %s", "editnr"},
    {"UpdateLocation1", "Main update location: %s", "edit"},
    {"UseProxy1", "Use a proxy for the main location", "check"},
    {"ProxySets1", "Main location proxy: %s", "edit"},
    {"ProxyUser1", "Main location proxy user: %s", "edit"},
    {"ProxyPassword1", "Main location proxy password: %s", "editpsw"},
    {"UpdateLocation2", "Alternative update location: %s", "edit"},
    {"UseProxy2", "Use a proxy for the alternative location", "check"},
    {"ProxySets2", "Alternative location proxy: %s", "edit"},
    {"ProxyUser2", "Alternative location proxy user: %s", "edit"},
    {"ProxyPassword2", "Alternative location proxy password: %s", "editpsw"},
    {"AutomaticUpdate", "Check for updates automatically", "check"},
};
// Only the number of rows is compared: a key added to the agent's list without a row here stops
// the build, but a misspelt or reordered key does not.
static_assert(std::size(kKeyItems) == kUpdateSettingsKeys.size());

// `type` is a plain char pointer, so it is wrapped in a string_view to compare the characters and
// not the addresses.
bool is_check(const KeyItem& k) { return std::string_view(k.type) == "check"; }
bool is_password(const KeyItem& k) { return std::string_view(k.type) == "editpsw"; }

}  // namespace

// With the "C" locale and a UTC time zone, 0 seconds gives "01/01/70 00:00:00 (server time)". A
// time that localtime_r cannot convert reads "never", like a missing one.
std::string ServerTimeText(std::optional<int64_t> seconds, const char* locale) {
  if (!seconds) return "never";
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "never";
  char buf[128] = {};
  // The thread's own locale for the time format; the previous one comes back.
  locale_t wanted = newlocale(LC_TIME_MASK, locale, static_cast<locale_t>(0));
  // newlocale fails for a locale that is not installed; the "C" formats then stand in for it.
  if (wanted == static_cast<locale_t>(0)) wanted = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  // uselocale changes the calling thread alone, so workers can format times without disturbing the
  // locale of other threads.
  const locale_t previous = wanted ? uselocale(wanted) : static_cast<locale_t>(0);
  const size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
  // The thread must be switched back before the locale object is freed, as a locale in use may not
  // be freed.
  if (wanted) {
    (void)uselocale(previous);
    freelocale(wanted);
  }
  return std::string(buf, n) + " (server time)";
}

UpdateSettingsView ReadUpdateSettingsView(const IniTreeDb& file, const char* locale) {
  UpdateSettingsView v;
  v.last_updated = ServerTimeText(number_value(file, "Statistics", "lastupdated"), locale);
  v.last_checked = ServerTimeText(number_value(file, "Statistics", "lastchecked"), locale);
  if (file.GetValue("Settings", "UpdateLocation1", v.location1) != 1) v.location1 = "unknown";
  if (file.GetValue("Settings", "UpdateLocation2", v.location2) != 1) v.location2 = "unknown";
  const auto automatic = number_value(file, "Settings", "AutomaticUpdate");
  // A missing or malformed value counts as off; any nonzero number, such as 2 or -1, counts as on.
  v.automatic = automatic && *automatic != 0;
  return v;
}

// Goes through kKeyItems and skips the keys the file lacks, so ApplyUpdateSettingsTree later finds
// no section for them and leaves them alone.
std::string UpdateSettingsTreeText(const IniTreeDb& file) {
  auto tree = IniTreeDb::FromText("", "");
  for (const auto& k : kKeyItems) {
    std::string value;
    if (file.GetValue("Settings", k.key, value) != 1) continue;
    const std::string section(k.key);
    std::string state = "0";
    // A switch moves from the value to the state: a file value of "2" becomes State "1" with an
    // empty Value.
    if (is_check(k)) {
      const auto on = whole_number(value);
      state = on && *on != 0 ? "1" : "0";
      value.clear();
    } else if (is_password(k)) {
      // The tree keeps passwords inverted; one it cannot hold stays out of it.
      if (!IsPasswordText(value)) continue;
      // ApplyUpdateSettingsTree calls the same function to get the clear text back, so the two
      // calls have to stay paired.
      value = InvertBytes(value);
    }
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"Parent", "null"}, {"Name", k.label}, {"Type", k.type}, {"State", state}, {"Value", value}};
    if (tree->AddNewKeys(section, keys) != 1) continue;
  }
  return tree->Text();
}

// The reverse of UpdateSettingsTreeText. A key whose section or value is missing from the tree
// keeps what the file has, and that is not counted as a failure.
bool ApplyUpdateSettingsTree(const IniTreeDb& tree, IniTreeDb& file) {
  bool ok = true;
  for (const auto& k : kKeyItems) {
    if (!tree.HasSection(k.key)) continue;
    std::string value;
    if (is_check(k)) {
      if (tree.GetValue(k.key, "State", value) != 1) continue;
      const auto on = whole_number(value);
      // Written back as strictly "1" or "0", so a switch that the file held as "2" is rewritten as
      // "1" even when the user did not touch it.
      value = on && *on != 0 ? "1" : "0";
    } else {
      if (tree.GetValue(k.key, "Value", value) != 1) continue;
      if (is_password(k)) value = InvertBytes(value);
    }
    std::string current;
    // An equal value is not written again; a key the file lacks is written even when its new value
    // is empty.
    if (file.GetValue("Settings", k.key, current) == 1 && current == value) continue;
    // SetValue stands left of the `&&` so that it still runs after an earlier failure; one bad key
    // does not keep the later ones from being written.
    ok = file.SetValue("Settings", k.key, value) == 1 && ok;
  }
  return ok;
}

std::vector<UpdateProduct> LoadUpdateList(const IniTreeDb& list) {
  std::vector<UpdateProduct> products;
  const auto count = number_value(list, "General", "UpdateProdsNum");
  if (!count || *count <= 0) return products;
  // The count is only an upper limit: with a count of 1000000 and sections Product0 and Product1,
  // the loop ends at n = 2.
  for (int64_t n = 0; n < *count; ++n) {
    char section[32];
    std::snprintf(section, sizeof section, "Product%lld", static_cast<long long>(n));
    if (!list.HasSection(section)) break;
    UpdateProduct p;
    (void)list.GetValue(section, "ProductLabel", p.label);
    (void)list.GetValue(section, "ProductUpdate", p.update);
    // Files have no count of their own; the first missing FileName ends the list, so a gap in the
    // numbers hides the files after it.
    for (int m = 0;; ++m) {
      char key[32];
      std::snprintf(key, sizeof key, "FileName%d", m);
      UpdateFile f;
      if (list.GetValue(section, key, f.name) != 1) break;
      std::snprintf(key, sizeof key, "FileOp%d", m);
      std::string op;
      // Without a FileOp the operation stays 0, and the file is still listed.
      if (list.GetValue(section, key, op) == 1 && !op.empty()) f.operation = op[0];
      std::snprintf(key, sizeof key, "FileSize%d", m);
      const auto size = number_value(list, section, key);
      f.size = size && *size > 0 ? static_cast<uint64_t>(*size) : 0;
      p.total_size += f.size;
      p.files.push_back(std::move(f));
    }
    products.push_back(std::move(p));
  }
  return products;
}

std::string UpdateSizeText(uint64_t bytes) {
  // The division rounds down and the minimum lifts small sizes: 0 and 1500 bytes both give 1 KB,
  // 2048 gives 2 KB.
  const uint64_t kb = std::max<uint64_t>(1, bytes / 1024);
  return std::to_string(kb) + " KB";
}

}  // namespace vr::console
