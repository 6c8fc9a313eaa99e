// Applying and reporting the product's update settings (see update_settings.h).
#include "agent/update/update_settings.h"

#include <cstdio>
#include <strings.h>

#include "common/ini/ini_tree.h"

namespace vr::agent::update {
namespace {

bool equal_no_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_settings_key(std::string_view key) {
  for (std::string_view k : kUpdateSettingsKeys) {
    if (equal_no_case(k, key)) return true;
  }
  return false;
}

// The first section named "Settings" in any case, as the settings file spells it.
const std::string* settings_section(const std::vector<std::string>& sections) {
  for (const auto& s : sections) {
    if (equal_no_case(s, "Settings")) return &s;
  }
  return nullptr;
}

std::string text_of(const IniTreeDb& ini, const char* section, const char* key) {
  std::string v;
  if (ini.GetValue(section, key, v) != 1) v.clear();
  return v;
}

int32_t number_of(const IniTreeDb& ini, const char* section, const char* key) {
  int32_t v = 0;
  if (ini.GetValue(section, key, v) != 1) v = 0;
  return v;
}

// "[Panel_ProxyN]": "no" when the proxy is off, else its settings and the user
// line numbered `*user_lines` (counted up when written).
void proxy_panel(const IniTreeDb& ini, int n, const char* title, int* user_lines, std::string* out) {
  const std::string num = std::to_string(n);
  *out += "[Panel_Proxy" + num + "]\n";
  *out += std::string("Name   \t= ") + title + "\n";
  *out += "State\t= 1\n";
  if (number_of(ini, "Settings", ("UseProxy" + num).c_str()) == 0) {
    *out += "Value\t= no\n";
  } else {
    *out += "Value\t= " + text_of(ini, "Settings", ("ProxySets" + num).c_str()) + "\n";
    char key[32];
    std::snprintf(key, sizeof(key), "Value%08d", *user_lines);
    *out += std::string(key) + "\t= " + text_of(ini, "Settings", ("ProxyUser" + num).c_str()) + "\n";
    ++*user_lines;
  }
  *out += "\n";
}

void location_panel(const IniTreeDb& ini, int n, const char* title, std::string* out) {
  const std::string num = std::to_string(n);
  *out += "[Panel_Location" + num + "]\n";
  *out += std::string("Name   \t= ") + title + " \n";
  *out += "State\t= 1\n";
  *out += "Value\t= \"" + text_of(ini, "Settings", ("UpdateLocation" + num).c_str()) + "\"\n";
  *out += "\n";
}

constexpr const char* kSpacePanel = "[Panel_space]\nName=\nState=1\nValue=\"\"\n";

void time_panel(const IniTreeDb& ini, const char* key, std::string* out) {
  *out += std::string("[Panel_") + key + "]\n";
  *out += std::string("Name   \t= ") + key + "\n";
  *out += "State=1\n";
  *out += "Value\t= " + std::to_string(number_of(ini, "Statistics", key)) + "\n";
  *out += "ValueTime = 1\n";
}

}  // namespace

std::string unquote_setting(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  return std::string(raw);
}

int ApplyUpdateSettings(const IniTreeDb& settings, const std::string& update_ini_path,
                        const std::function<void()>& reload) {
  const auto sections = settings.SectionNames();
  if (sections.empty()) return -1;
  if (const std::string* section = settings_section(sections)) {
    if (auto ini = IniTreeDb::Load(update_ini_path)) {
      for (const auto& line : settings.SectionKeys(*section)) {
        if (!is_settings_key(line.key)) continue;
        (void)ini->SetValue("Settings", line.key, unquote_setting(line.raw_value));
      }
      (void)ini->Save();
    }
  }
  if (reload) reload();
  return 1;
}

int ReportUpdateSettings(const std::string& update_ini_path, std::string* out) {
  auto ini = IniTreeDb::Load(update_ini_path);
  if (!ini) return 0;
  int user_lines = 0;
  location_panel(*ini, 1, "Main Update Location", out);
  proxy_panel(*ini, 1, "Main Update Location Proxy", &user_lines, out);
  *out += kSpacePanel;
  location_panel(*ini, 2, "Alternate Update Location", out);
  proxy_panel(*ini, 2, "Alternate Update Location Proxy", &user_lines, out);
  *out += kSpacePanel;
  *out += "[Panel_Auto]\nName   \t= Automatic Update\nState=1\n";
  if (number_of(*ini, "Settings", "AutomaticUpdate") == 0) {
    *out += "Value\t= disabled\nErrorValue = \"1\"\n";
  } else {
    *out += "Value=\"Enabled, at every " + std::to_string(number_of(*ini, "Settings", "Hours")) + " hours\"\n";
  }
  time_panel(*ini, "LastUpdated", out);
  time_panel(*ini, "LastChecked", out);
  return 1;
}

}  // namespace vr::agent::update
