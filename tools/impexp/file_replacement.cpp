// The undoable replacement of server files (see the header).
#include "tools/impexp/file_replacement.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "tools/impexp/categories.h"

namespace vr::impexp {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool path_stays_inside(const std::string& home, const std::string& real_home, const std::string& relative) {
  if (real_home.empty()) return false;
  fs::path dir = fs::path(path_join(home, relative)).parent_path();
  std::error_code ec;
  // The deepest folder that exists already; the rest is made below it.
  while (!fs::exists(fs::symlink_status(dir, ec))) {
    if (dir == dir.parent_path()) return false;
    dir = dir.parent_path();
  }
  if (!fs::is_directory(dir, ec)) return false;
  const std::string real = real_folder(dir.string());
  if (real.empty() || (real != real_home && !path_is_below(real, real_home))) return false;
  const std::string full = path_join(home, relative);
  if (fs::exists(fs::symlink_status(full, ec))) return confine_real_path(full, real_home).has_value();
  return true;
}

FileReplacement::FileReplacement(std::string home, LogFn log)
    : home_(std::move(home)), real_home_(real_folder(home_)), log_(std::move(log)) {}

FileReplacement::~FileReplacement() {
  if (!done_) roll_back();
}

bool FileReplacement::confined(const std::string& relative, std::string* full) const {
  if (!path_stays_inside(home_, real_home_, relative)) {
    log_("impexp: refused, outside the server folder: " + relative);
    return false;
  }
  *full = path_join(home_, relative);
  return true;
}

bool FileReplacement::set_aside(const std::vector<std::string>& relative) {
  for (const std::string& rel : relative) {
    if (aside_.count(rel) != 0) continue;  // a file of two categories
    std::string full;
    if (!confined(rel, &full)) return false;
    const std::string copy = full + std::string(kBeforeImportSuffix);
    std::error_code ec;
    fs::remove(copy, ec);
    if (::link(full.c_str(), copy.c_str()) != 0 &&
        !fs::copy_file(full, copy, fs::copy_options::overwrite_existing, ec)) {
      log_("impexp: cannot set aside " + rel);
      return false;
    }
    aside_[rel] = copy;
  }
  return true;
}

bool FileReplacement::write(const std::string& relative, const std::string& source) {
  std::string full;
  std::error_code ec;
  fs::create_directories(fs::path(path_join(home_, relative)).parent_path(), ec);
  if (ec || !confined(relative, &full)) return false;
  // A file in the way that no category listed is set aside like the others.
  if (aside_.count(relative) == 0 && fs::exists(fs::symlink_status(full, ec))) {
    if (!set_aside({relative})) return false;
  }
  const auto bytes = read_file(source);
  if (!bytes) {
    log_("impexp: cannot read the backup's copy of " + relative);
    return false;
  }
  // Recorded first: a failed write may still have replaced nothing, and the
  // roll back then finds the set-aside copy or no file at all.
  written_.insert(relative);
  if (!write_file_atomic(full, *bytes)) {
    log_("impexp: cannot write " + relative);
    return false;
  }
  return true;
}

bool FileReplacement::commit() {
  done_ = true;
  bool ok = true;
  std::error_code ec;
  for (const auto& [rel, copy] : aside_) {
    if (written_.count(rel) == 0 && !fs::remove(path_join(home_, rel), ec) && ec) {
      log_("impexp: cannot remove the old file " + rel);
      ok = false;
    }
    if (!fs::remove(copy, ec) && ec) {
      log_("impexp: cannot remove " + copy);
      ok = false;
    }
  }
  return ok;
}

void FileReplacement::roll_back() {
  done_ = true;
  std::error_code ec;
  for (const std::string& rel : written_) {
    const std::string full = path_join(home_, rel);
    const auto it = aside_.find(rel);
    if (it != aside_.end()) {
      if (std::rename(it->second.c_str(), full.c_str()) != 0) log_("impexp: cannot put back " + rel);
    } else {
      fs::remove(full, ec);
    }
  }
  // The files that were not replaced are still in place: their copies go.
  for (const auto& [rel, copy] : aside_) {
    if (written_.count(rel) == 0) fs::remove(copy, ec);
  }
  aside_.clear();
  written_.clear();
}

}  // namespace vr::impexp
