// Confinement of peer-named paths (see the header).
#include "common/base/confine.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace vr {

std::string real_folder(const std::string& folder) {
  char buf[PATH_MAX];
  if (folder.empty() || ::realpath(folder.c_str(), buf) == nullptr) return std::string();
  return buf;
}

bool path_is_below(std::string_view real, std::string_view root) {
  if (root.empty() || real.empty()) return false;
  // "/" is the one resolved folder that ends in a slash, so the general test below would look one
  // place too far and refuse "/etc".
  if (root == "/") return real.size() > 1 && real[0] == '/';
  // The slash after the prefix keeps neighbours out: with root "/srv/a", the path "/srv/ab/x"
  // shares the prefix but has 'b' at index 6.
  return real.size() > root.size() + 1 && real.substr(0, root.size()) == root &&
         real[root.size()] == '/';
}

std::optional<std::string> confine_real_path(const std::string& path, const std::string& real_root) {
  if (path.empty() || path[0] != '/' || real_root.empty() ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string last = p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  // For "/x" the substring before the slash is empty, which real_folder refuses, so the root is
  // named outright.
  const std::string parent = real_folder(slash == 0 ? std::string("/") : p.substr(0, slash));
  if (parent.empty()) return std::nullopt;
  std::string real = parent == "/" ? "/" + last : parent + "/" + last;
  if (!path_is_below(real, real_root)) return std::nullopt;
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a symlink and never report one.
  if (::lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
  return real;
}

}  // namespace vr
