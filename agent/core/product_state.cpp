// Local product state and the [AVStats] keys (see product_state.h).
#include "agent/core/product_state.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/ini/agent_ini.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/registry/registry.h"

namespace vr::agent {
namespace {

// Carries the product's state between three forms: the simulated machine's registry and files, the
// [AVStats] keys, and the AvStatsRecord. FillLocalProductStatus collects the first into a
// LocalProductState, and RefreshAvStatsIni writes that out as keys. LoadAvStatsFromIni and
// SaveAvStatsToIni convert between the keys and the record. The writers and the reader share key
// names and text formats, so a change to one has to be made in the others too.
constexpr const char* kSection = "AVStats";

// A [Settings] number of one of the product's ini files; 0 when unreadable.
int32_t product_number(const std::string& file, const char* key) {
  auto ini = IniTreeDb::Load(file);
  int32_t v = 0;
  if (ini) (void)ini->GetValue("Settings", key, v, "%d");
  return v;
}

// Never gives 0. As product_number returns 0 for a missing file or key, an installed product with
// an unreadable setting shows as 1 (off), and 0 (unknown) is left for an absent product.
uint32_t on_off(int32_t v) { return v != 0 ? 2 : 1; }

// "%u" of a key; missing or unreadable gives `fallback`.
uint32_t read_u32(const IniTreeDb& ini, const char* key, uint32_t fallback) {
  std::string text;
  if (ini.GetValue(kSection, key, text) != 1) return fallback;
  unsigned v = 0;
  char tail = 0;
  // A leading number is enough: "12x" reads as 12, while "x" or an empty text gives the fallback.
  if (std::sscanf(text.c_str(), "%u%c", &v, &tail) < 1) return fallback;
  return v;
}

uint32_t read_status(const IniTreeDb& ini, const char* key) {
  const uint32_t v = read_u32(ini, key, 0);
  // Numbers outside the 0 to 2 scale become 0 (unknown), so a loaded record holds no other status.
  return v > 2 ? 0 : v;
}

}  // namespace

// The outputs change only when a matching line is found, so the caller must set their defaults
// first. If a line occurs twice, the last one wins. True means the file was opened, not that
// either line was there.
bool ReadSignatureInfo(const std::string& path, uint32_t& signatures, std::string& version) {
  std::ifstream in(path);
  if (!in) return false;
  static constexpr std::string_view kSig = "Signature number:";
  static constexpr std::string_view kVer = "Version:";
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind(kSig, 0) == 0) {
      int n = 0;
      if (std::sscanf(line.c_str() + kSig.size(), "%d", &n) == 1) signatures = static_cast<uint32_t>(n);
    } else if (line.rfind(kVer, 0) == 0) {
      std::string v = line.substr(kVer.size());
      const size_t first = v.find_first_not_of(" \t");
      version = first == std::string::npos ? std::string() : v.substr(first);
    }
  }
  return true;
}

int FillLocalProductStatus(const std::string& machine_root, LocalProductState& state) {
  // Starting from a fresh state keeps old values from surviving the early return below.
  state = LocalProductState{};
  RegistryStore reg(machine_root);
  // InstallDir alone decides whether the product is present; nothing else is read without it.
  if (reg.get_string(kProductInstallKey, "InstallDir", &state.install_dir) != RegStatus::kOk) {
    state.install_dir.clear();
    return 0;
  }
  state.present = true;
  (void)reg.get_string(kWindowsCurrentVersionKey, "CommonFilesDir", &state.common_files_dir);
  const std::string& dir = state.install_dir;
  if (auto ini = IniTreeDb::Load(path_join(dir, "vrmcon.ini"))) {
    (void)ini->GetValue("Settings", "Product", state.product_name);
  }
  state.antispam = on_off(product_number(path_join(dir, "antispam.ini"), "ScanSpam"));
  state.shield = on_off(product_number(path_join(dir, "vshield.ini"), "AVStatus"));
  state.firewall = on_off(product_number(path_join(dir, "vshield.ini"), "FWStatus"));
  state.update = on_off(product_number(path_join(dir, "live.ini"), "Auto"));
  if (auto live = IniTreeDb::Load(path_join(dir, "live.ini"))) {
    uint32_t secs = 0;
    std::string text;
    // The value is read as text and as a number so that an empty entry does not pass for a time.
    // has_last_update then tells a stored 0 from no entry.
    if (live->GetValue("Settings", "LastUpdatedSec", text) == 1 &&
        live->GetValue("Settings", "LastUpdatedSec", secs, "%u") == 1 && !text.empty()) {
      state.last_update = secs;
      state.has_last_update = true;
    }
  }
  // Without CommonFilesDir the signature count stays 0 and the engine version empty.
  if (!state.common_files_dir.empty()) {
    (void)ReadSignatureInfo(path_join(state.common_files_dir, kUpdateTxtTail), state.signatures,
                            state.engines_version);
  }
  return 1;
}

std::string last_update_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  char buf[96];
  // tm_mon counts from 0 and tm_year from 1900, hence + 1 and - 70: the year 2024 is 124 in
  // tm_year and is written as 54. Each number then fits the single byte that LoadAvStatsFromIni
  // stores it in.
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year - 70,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int RefreshAvStatsIni(const std::string& machine_root, AgentIni& ini) {
  LocalProductState s;
  // The state is gathered before the ini update begins, so the callback only writes finished
  // values.
  const bool present = FillLocalProductStatus(machine_root, s) == 1;
  const int rc = ini.update([&](IniTreeDb& t) {
    auto num = [&](const char* key, uint32_t v) { (void)t.SetValue(kSection, key, v, "%u"); };
    num("Registered", present ? 1 : 0);
    (void)t.SetValue(kSection, "ProductName", present ? s.product_name : std::string());
    // These need no check of `present`: without a product the reset state already holds 0, which
    // overwrites what an earlier run left.
    num("PulseUpdateStatus", s.update);
    num("AntispamStatus", s.antispam);
    num("FirewallStatus", s.firewall);
    num("ShieldStatus", s.shield);
    (void)t.SetValue(kSection, "LastUpdate",
                     present && s.has_last_update ? last_update_text(s.last_update) : std::string());
    (void)t.SetValue(kSection, "EnginesVersion", present ? s.engines_version : std::string());
    num("VirusSignatures", present ? s.signatures : 0);
    return true;
  });
  return rc == 1 ? 1 : 0;
}

int LoadAvStatsFromIni(const AgentIni& ini, AvStatsRecord& rec) {
  // The reset comes first so that a failed load leaves an empty record and not the caller's old
  // values. The callback fills its own record, copied over only on success.
  AvStatsRecordReset(rec);
  const auto loaded = ini.read<AvStatsRecord>([](const IniTreeDb& t) {
    AvStatsRecord r;
    // Only 1 counts as registered; every other number loads as 0.
    r.status = read_u32(t, "Registered", 0) == 1 ? 1 : 0;
    r.ShieldStatus = read_status(t, "ShieldStatus");
    r.FirewallStatus = read_status(t, "FirewallStatus");
    r.AntispamStatus = read_status(t, "AntispamStatus");
    r.PulseUpdateStatus = read_status(t, "PulseUpdateStatus");
    std::string text;
    if (t.GetValue(kSection, "LastUpdate", text) == 1) {
      unsigned v[6];
      // "%u" skips leading blanks, so this format reads the space-separated text. With fewer than
      // six numbers, LastUpdate keeps its initial value.
      if (std::sscanf(text.c_str(), "%u%u%u%u%u%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        for (int i = 0; i < 6; ++i) r.LastUpdate[i] = static_cast<uint8_t>(v[i]);
      }
    }
    text.clear();
    if (t.GetValue(kSection, "EnginesVersion", text) == 1) r.EnginesVersion = MakePString(text);
    text.clear();
    if (t.GetValue(kSection, "ProductName", text) == 1) r.ProductName = MakePString(text);
    r.VirusSignatures = read_u32(t, "VirusSignatures", 0);
    return r;
  });
  if (!loaded) return 0;
  rec = *loaded;
  return 1;
}

// Values are written as they stand; the 0 to 2 limit on statuses is applied when they are loaded.
int SaveAvStatsToIni(AgentIni& ini, const AvStatsRecord& rec) {
  const int rc = ini.update([&](IniTreeDb& t) {
    auto num = [&](const char* key, uint32_t v) { (void)t.SetValue(kSection, key, v, "%u"); };
    num("Registered", rec.status);
    num("ShieldStatus", rec.ShieldStatus);
    num("FirewallStatus", rec.FirewallStatus);
    num("AntispamStatus", rec.AntispamStatus);
    num("PulseUpdateStatus", rec.PulseUpdateStatus);
    char buf[64];
    // Same layout as last_update_text, so the loader reads either writer's text.
    std::snprintf(buf, sizeof buf, "%u %u %u %u %u %u", rec.LastUpdate[0], rec.LastUpdate[1],
                  rec.LastUpdate[2], rec.LastUpdate[3], rec.LastUpdate[4], rec.LastUpdate[5]);
    (void)t.SetValue(kSection, "LastUpdate", std::string(buf));
    (void)t.SetValue(kSection, "EnginesVersion", rec.EnginesVersion);
    num("VirusSignatures", rec.VirusSignatures);
    (void)t.SetValue(kSection, "ProductName", rec.ProductName);
    return true;
  });
  return rc == 1 ? 1 : 0;
}

}  // namespace vr::agent
