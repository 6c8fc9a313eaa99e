// Files the server makes for one peer: the packed copies of its data files for
// the console, the settings backups, the update settings handed on to the
// agents. Each lies in "Temp" under a name with a random part and is served
// only to the peers the grant list names (common/qft/qft_served_files.h), for
// ten minutes; a file made for one fetch is removed by the serving side once
// fetched, every other one when its time is over, and all of them at the
// server's start.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/qft/qft_served_files.h"

namespace vr::server {

class ConsoleFiles {
 public:
  static constexpr std::time_t kLifetimeSeconds = 600;
  using Log = std::function<void(std::string_view)>;
  using Now = std::function<std::time_t()>;

  // `home`: the server folder. `now`: the wall clock the serving side compares
  // (the grant list is read by another program); null: the system time.
  ConsoleFiles(std::string home, Log log, Now now = nullptr);

  // At start: removes every file of the kinds made for one peer ("Temp/Console
  // Files", "Temp/Update Settings", "Temp/export-*.vrk") except `keep` (the
  // backup the next console login reports) and the grant list. Returns how
  // many files went.
  int clean_at_start(const std::string& keep);

  // A new path in "Temp/Console Files" (made when missing) for a file whose
  // base name would be `base`: "<random>-<base>".
  std::string console_file_path(std::string_view base) const;
  // The same in "Temp/Update Settings".
  std::string update_settings_path(std::string_view base) const;

  // Lets `addr` (0: any sender) fetch `path` (below the server folder) for ten
  // minutes; `once`: removed once fetched. False when the list cannot be saved
  // (the file is removed then: nobody could fetch it).
  bool grant(const std::string& path, uint32_t addr, bool once);
  // Removes the files whose time is over and their lines. Cheap when nothing expired.
  void expire();

 private:
  std::string relative_of(const std::string& path) const;
  bool save_locked();

  std::string home_;
  std::string list_path_;
  Log log_;
  Now now_;
  std::mutex mu_;
  std::vector<QftGrant> grants_;  // guarded by mu_
};

}  // namespace vr::server
