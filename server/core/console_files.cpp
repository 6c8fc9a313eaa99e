// Files made for one peer, their grant list and their removal (see the header).
#include "server/core/console_files.h"

#include <filesystem>
#include <system_error>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/random_token.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// The random token goes in front, so the base name and its extension stay readable at the end and
// two files with the same base get different names.
std::string fresh_path(const std::string& home, const char* folder, std::string_view base) {
  const std::string dir = path_join(home, folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return path_join(dir, random_hex_token() + "-" + std::string(base));
}

}  // namespace

ConsoleFiles::ConsoleFiles(std::string home, Log log, Now now)
    : home_(std::move(home)), list_path_(path_join(home_, kQftGrantList)), log_(std::move(log)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::time(nullptr); };
}

// The comparison with keep is by spelling, without resolving links, so keep must be written the
// way path_join builds the paths from home_. A folder that does not exist gives an empty
// iteration, not an error.
int ConsoleFiles::clean_at_start(const std::string& keep) {
  std::lock_guard lock(mu_);
  int removed = 0;
  std::error_code ec;
  auto remove = [&](const fs::path& p) {
    std::error_code rm;
    if (!keep.empty() && p == fs::path(keep)) return;
    if (fs::remove(p, rm)) ++removed;
  };
  for (const char* folder : {kQftConsoleFilesFolder, kQftUpdateSettingsFolder}) {
    for (const auto& entry : fs::directory_iterator(path_join(home_, folder), ec)) {
      std::error_code kind;
      if (entry.is_regular_file(kind) || entry.is_symlink(kind)) remove(entry.path());
    }
  }
  for (const auto& entry : fs::directory_iterator(path_join(home_, "Temp"), ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code kind;
    if (name.starts_with("export-") && name.ends_with(".vrk") && !entry.is_directory(kind)) remove(entry.path());
  }
  // The grants go as a whole, so a kept file has to be granted again before a peer can fetch it.
  grants_.clear();
  fs::remove(list_path_, ec);
  return removed;
}

std::string ConsoleFiles::console_file_path(std::string_view base) const {
  return fresh_path(home_, kQftConsoleFilesFolder, base);
}

std::string ConsoleFiles::update_settings_path(std::string_view base) const {
  return fresh_path(home_, kQftUpdateSettingsFolder, base);
}

// Both sides are resolved before the root is cut off: with the root /srv, /srv/Temp/a becomes
// Temp/a. The root "/" already ends in its slash, hence the separate case. An empty result means
// the path cannot be granted.
std::string ConsoleFiles::relative_of(const std::string& path) const {
  const std::string root = real_folder(home_);
  if (root.empty()) return {};
  const auto real = confine_real_path(path, root);
  if (!real) return {};
  return real->substr(root == "/" ? 1 : root.size() + 1);
}

// The caller holds mu_.
bool ConsoleFiles::save_locked() {
  // Lines of files already gone (fetched once) are left out.
  std::erase_if(grants_, [&](const QftGrant& g) {
    std::error_code ec;
    return !fs::exists(path_join(home_, g.relative), ec);
  });
  return qft_write_grants(list_path_, grants_);
}

bool ConsoleFiles::grant(const std::string& path, uint32_t addr, bool once) {
  // This has to come before the lock below: expire takes mu_ itself, and a std::mutex locked twice
  // by one thread would deadlock.
  expire();
  const std::string relative = relative_of(path);
  std::lock_guard lock(mu_);
  if (!relative.empty()) {
    grants_.push_back({relative, addr, now_() + kLifetimeSeconds, once});
    if (save_locked()) return true;
    grants_.pop_back();
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (log_) log_("VRSERVER: " + path + " cannot be handed out: the served-file list cannot be saved");
  return false;
}

// A file granted at 1000 expires at 1600: it is still kept at 1599 and removed at 1600. The list
// is written again only when a grant went.
void ConsoleFiles::expire() {
  std::lock_guard lock(mu_);
  const std::time_t now = now_();
  bool changed = false;
  std::erase_if(grants_, [&](const QftGrant& g) {
    if (now < g.expires) return false;
    std::error_code ec;
    fs::remove(path_join(home_, g.relative), ec);
    changed = true;
    return true;
  });
  if (changed && !save_locked() && log_) log_("VRSERVER: the served-file list cannot be saved");
}

}  // namespace vr::server
