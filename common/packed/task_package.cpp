// Task packages: a task description (ini tree) and the files of its [Dependencies]
// list packed together, and the helpers that build that list and check templates.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <strings.h>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"

namespace vr {
namespace {

// Compresses a description and its numbered dependencies into memory and then writes the pieces to
// one package file, description first. CollectTaskDependencies fills the numbered keys from the
// folders of group sections, and TaskPackageBuilder::Build reads them back from 0000 until a
// number is missing, so the numbering must have no gaps. A builder keeps what it packed, keyed by
// resolved path, for its later packages. The template checks and DeleteGroupSections tie an item
// to its group by comparing the item's "Group" value with the group's section name, ignoring case.
constexpr const char* kDependencies = "Dependencies";

// Pads to four digits, so 0 gives "0000" and 12 gives "0012". Writer and reader of the list must
// share this form, or the keys would not match.
std::string dependency_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d", n);
  return key;
}

// Keeps the trailing slash: "tasks/a.tsk" gives "tasks/", and a bare "a.tsk" gives an empty
// string.
std::string folder_of(const std::string& path) {
  size_t p = path.find_last_of('/');
  if (p == std::string::npos) return std::string();
  return path.substr(0, p + 1);
}

// A dependency value as a path: absolute values stay; others are relative to the
// description's folder, with '\' read as '/'.
std::string resolve_dependency(const std::string& description_path, std::string value) {
  if (!value.empty() && value[0] == '/') return value;
  // A drive form such as "C:\x" counts as absolute and leaves before the backslashes are replaced.
  if (value.size() >= 2 && value[1] == ':') return value;
  std::replace(value.begin(), value.end(), '\\', '/');
  std::string dir = folder_of(description_path);
  return dir.empty() ? value : path_join(dir, value);
}

// The lengths are compared first because a view need not end in a NUL and strncasecmp is bounded
// by the size of `a` alone.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_group_section(const IniTreeDb& ini, const std::string& section) {
  std::string type;
  return ini.GetValue(section, "Type", type) == 1 && iequals(type, "group");
}

// Counts a key that is missing or "undefined" as one problem.
int undefined_problem(const IniTreeDb& ini, const std::string& section, const char* key) {
  std::string v;
  if (ini.GetValue(section, key, v) != 1) return 1;
  return iequals(v, "undefined") ? 1 : 0;
}

}  // namespace

// The text is read once and serves both as the parsed tree and as the packed first member, so the
// two agree. Failures up to the parse return -1 and leave package_path untouched; later ones
// return -2 and remove it.
int BuildTaskPackage(const std::string& description_path, const std::string& package_path) {
  if (description_path.empty() || description_path.size() > IniTreeDb::kMaxPath) return -1;
  const auto text = read_text_file(description_path);
  if (!text) return -1;
  const auto ini = IniTreeDb::FromText(description_path, *text);
  if (!ini) return -1;
  TaskPackageBuilder builder;
  return builder.Build(description_path, *ini, *text, package_path);
}

int TaskPackageBuilder::Build(const std::string& description_path, const IniTreeDb& description,
                              std::string_view text, const std::string& package_path) {
  // Also runs before the output is opened, so an older package at this path goes too and cannot be
  // taken for the new one.
  auto fail = [&] {
    std::remove(package_path.c_str());
    return -2;
  };
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (packer_.pack_bytes(bytes, std::string(base_name(description_path)), &head_) != 1) return fail();
  // The entries point into head_ and the buffers in packed_, which must stay unchanged until the
  // write loop ends.
  std::vector<iovec> iov{{head_.data(), head_.size()}};
  for (int n = 0;; ++n) {
    std::string value;
    if (description.GetValue(kDependencies, dependency_key(n), value) != 1) break;
    const std::string path = resolve_dependency(description_path, value);
    // The result is kept even when packing fails, so a path that failed once fails every later
    // Build of this builder. A dependency listed twice is packed once but written twice.
    auto [it, added] = packed_.try_emplace(path);
    if (added) it->second.rc = packer_.pack_file(path, std::string(base_name(path)), &it->second.bytes);
    if (it->second.rc != 1) return fail();
    iov.push_back({it->second.bytes.data(), it->second.bytes.size()});
  }
  const int fd = ::open(package_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail();
  bool ok = true;
  for (size_t first = 0; ok && first < iov.size();) {
    // writev takes at most IOV_MAX entries a call, so a longer list goes out in several rounds.
    const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX)));
    if (n < 0) {
      // An interrupted call is repeated from the same position; another error ends the loop
      // through `ok`.
      ok = errno == EINTR;
      continue;
    }
    // Handles a short write. With pieces of 100 and 50 bytes and n = 120, the first is skipped,
    // left becomes 20, and the second resumes 20 bytes in with 30 to go.
    size_t left = static_cast<size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  // close comes first in the expression so the descriptor is released even after a failed write,
  // and its own error fails the package.
  ok = ::close(fd) == 0 && ok;
  return ok ? 1 : fail();
}

int ForEachFileRecursive(const std::string& folder, const std::string& ending,
                         const std::function<void(const std::string&)>& callback) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 1;
  // The names are gathered and the folder closed before descending, so deep trees do not hold one
  // open directory per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the dependency numbers repeatable.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string& name : names) {
    std::string path = path_join(folder, name);
    struct stat st{};
    // lstat does not follow links, so a link to a folder is not entered and cannot cause a loop.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ForEachFileRecursive(path, ending, callback);
    } else if (path.size() >= ending.size() &&
               path.compare(path.size() - ending.size(), ending.size(), ending) == 0) {
      callback(path);
    }
  }
  return 1;
}

int AddDependencyEntry(const std::string& path, IniTreeDb& ini, int& counter) {
  // The number moves on only after a successful store, so a failed one leaves no gap that would
  // end the list early.
  if (ini.SetValue(kDependencies, dependency_key(counter), path) == 1) ++counter;
  return 1;
}

int CollectTaskDependencies(const std::string& description_path) {
  std::unique_ptr<IniTreeDb> ini = IniTreeDb::Load(description_path);
  if (!ini) return -1;
  // One counter serves all groups: two groups with 2 and 3 files fill 0000 to 0004.
  int counter = 0;
  for (const std::string& section : ini->SectionNames()) {
    if (!is_group_section(*ini, section)) continue;
    std::string folder;
    if (ini->GetValue(section, "IFolder", folder) != 1) continue;
    ForEachFileRecursive(folder, ".task",
                         [&](const std::string& path) { AddDependencyEntry(path, *ini, counter); });
  }
  return ini->Save() == 0 ? 1 : -1;
}

int ValidateTaskGroupEntry(IniTreeDb& ini, const std::string& group) {
  int problems = 0;
  for (const std::string& section : ini.SectionNames()) {
    std::string g;
    if (ini.GetValue(section, "Group", g) != 1 || !iequals(g, group)) continue;
    problems += undefined_problem(ini, section, "Image");
    problems += undefined_problem(ini, section, "qCommID");
  }
  return problems;
}

int ValidateTaskTemplate(IniTreeDb& ini) {
  std::vector<std::string> sections = ini.SectionNames();
  // -1 sets a file without sections apart from 0, a template without problems.
  if (sections.empty()) return -1;
  int problems = 0;
  for (const std::string& section : sections) {
    if (!is_group_section(ini, section)) continue;
    // "Version" is optional: missing or "undefined" is not a problem.
    problems += undefined_problem(ini, section, "IFolder");
    problems += undefined_problem(ini, section, "UCmd");
    // A group's items add one problem at most, however many they have: a missing "UCmd" plus three
    // item problems gives 2.
    if (ValidateTaskGroupEntry(ini, section) > 0) ++problems;
  }
  return problems;
}

int CheckTaskTemplateFile(const std::string& path) {
  std::unique_ptr<IniTreeDb> ini = IniTreeDb::Load(path);
  if (!ini) return -1;
  return ValidateTaskTemplate(*ini);
}

int DeleteGroupSections(IniTreeDb& ini, const std::string& group) {
  int rc = -1;
  for (const std::string& section : ini.SectionNames()) {
    std::string g;
    if (ini.GetValue(section, "Group", g) == 1 && iequals(g, group)) rc = ini.DeleteSection(section);
  }
  // The group's own section goes last, and its result is the one returned, so a group without a
  // section gives -1.
  rc = ini.DeleteSection(group);
  return rc;
}

}  // namespace vr
