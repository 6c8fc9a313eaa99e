// vragent.ini: the agent's settings file, shared by several of its threads and
// by the local console (which writes [ConnectInfo] GuiServer).
//
// No tree of the file stays loaded: every pass loads it, reads or changes it and
// frees it. A change runs under the object's mutex and an exclusive flock on
// "vragent.ini.lock" beside the file (taken by every writer of the file, other
// processes included), and is saved with a temporary file and rename, so two
// writers never lose each other's keys and a reader never sees half a file. The
// machine id written by a registration is therefore never lost by a later save.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/ini/ini_tree.h"

namespace vr {

class AgentIni {
 public:
  AgentIni(std::string path, std::string lock_path);

  // Loads the file and calls fn with it. nullopt when the file cannot be loaded.
  template <typename T>
  std::optional<T> read(const std::function<T(const IniTreeDb&)>& fn) const {
    std::lock_guard lock(mu_);
    auto ini = IniTreeDb::Load(path_);
    if (!ini) return std::nullopt;
    return fn(*ini);
  }

  // Loads the file under both locks and calls fn; when fn returns true the file is
  // saved. 1 done (saved or nothing to save); -1 the file cannot be loaded; -2
  // the save failed.
  [[nodiscard]] int update(const std::function<bool(IniTreeDb&)>& fn);

  // Reads one "%d"-style number; nullopt when the file or the key is missing.
  [[nodiscard]] std::optional<int32_t> read_int(const char* section, const char* key,
                                                const char* format = "%d") const;
  [[nodiscard]] std::optional<std::string> read_text(const char* section, const char* key) const;

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  const std::string lock_path_;
  mutable std::mutex mu_;
};

}  // namespace vr
