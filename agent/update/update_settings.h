// The local product's update settings: applying the settings a console prepared
// to the product's update ini, and reporting the current ones as result panels.
//
// The update ini is the product's own file; the agent learns its path from the
// product service (ini_path_request.h) and touches only [Settings] keys of the
// list below, written under the spelling the settings file uses. After a change
// the service is told to read its settings again (50101), whatever happened.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace vr {
class IniTreeDb;
}

namespace vr::agent::update {

// The [Settings] keys an update settings file may set.
inline constexpr std::array<std::string_view, 13> kUpdateSettingsKeys = {
    "Hours",          "Minutes",   "UpdateLocation1", "UseProxy1",      "ProxySets1",
    "ProxyUser1",     "ProxyPassword1", "UpdateLocation2", "UseProxy2", "ProxySets2",
    "ProxyUser2",     "ProxyPassword2", "AutomaticUpdate"};

// A settings value as written: one pair of enclosing double quotes removed (a
// value of at least two characters that begins and ends with one); anything
// else, a lone quote included, unchanged.
std::string unquote_setting(std::string_view raw);

// Copies the known keys of the [Settings] section (any case) of `settings` into
// [Settings] of the update ini at `update_ini_path`, in file order, and saves it;
// then calls `reload` (50101 to the product service) in every case. Nothing is
// written when the section is missing or the update ini cannot be loaded.
// Returns -1 at once (no reload) when `settings` has no sections, else 1.
int ApplyUpdateSettings(const IniTreeDb& settings, const std::string& update_ini_path,
                        const std::function<void()>& reload);

// Appends the nine result panels of the update ini at `update_ini_path` to
// `out`. 0 (nothing appended) when the ini cannot be loaded, else 1.
int ReportUpdateSettings(const std::string& update_ini_path, std::string* out);

}  // namespace vr::agent::update
