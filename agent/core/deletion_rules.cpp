// Confinement of the deletions the server asks for (see deletion_rules.h).
#include "agent/core/deletion_rules.h"

#include <strings.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/core/agent_paths.h"
#include "common/base/confine.h"
#include "common/base/file_util.h"

namespace vr::agent {
namespace {

// The base name ends with the suffix and has a name before it.
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  const size_t slash = s.rfind('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  // The strict comparison refuses a file named just ".rsp": its 4 characters leave no name before
  // the suffix.
  return s.size() > suffix.size() &&
         strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// True when `path` lies strictly inside `folder` (both normalised).
bool inside(const std::string& path, const std::string& folder) {
  // The separator test keeps a sibling such as "/vr/Temp2/a.xip" from passing as inside
  // "/vr/Temp". The length test demands at least one character after the separator and makes the
  // index valid.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

struct Rule {
  // Points at a local of checked_deletion_path, so a Rule must not outlive that call.
  const std::string* folder;
  std::vector<std::string_view> suffixes;
};

}  // namespace

// Trailing slashes are stripped before the joins, but a lone "/" is kept.
AgentPaths AgentPaths::under(const std::string& program_folder) {
  AgentPaths p;
  p.program = program_folder;
  while (p.program.size() > 1 && p.program.back() == '/') p.program.pop_back();
  p.temp = path_join(p.program, "Temp");
  p.templates = path_join(p.program, "Task Templates");
  p.results = path_join(p.program, "Task Results");
  p.alerts = path_join(p.program, "Alerts");
  p.log = path_join(p.program, "vragent.log");
  p.products = path_join(p.program, "products.dat");
  p.products_bak = path_join(p.program, "products.dat.bak");
  p.ini = path_join(p.program, "vragent.ini");
  p.ini_lock = path_join(p.program, "vragent.ini.lock");
  return p;
}

std::optional<std::string> normalise_absolute_path(std::string_view name) {
  if (name.empty() || (name[0] != '/' && name[0] != '\\')) return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && (name[i] == '/' || name[i] == '\\')) ++i;
    size_t j = i;
    while (j < name.size() && name[j] != '/' && name[j] != '\\') {
      // A NUL is refused because file calls taking C strings would end the path there and act on a
      // different file than the one checked.
      if (name[j] == '\0') return std::nullopt;
      ++j;
    }
    const std::string_view part = name.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    // Refused rather than folded away: after a symlinked folder, ".." leads to the parent of the
    // link's target, which the text alone cannot show.
    if (part == "..") return std::nullopt;
    out += '/';
    out += part;
  }
  // Reached when only separators and "." components were given, such as "/./", so the root itself
  // is never returned.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> checked_deletion_path(const AgentPaths& paths, DeletionKind kind,
                                                 std::string_view name) {
  auto path = normalise_absolute_path(name);
  if (!path) return std::nullopt;
  // The agent's own folders get the same normalisation as the name, since inside() compares plain
  // text. If one of them cannot be normalised, every deletion is refused, whatever its kind.
  const auto results = normalise_absolute_path(paths.results);
  const auto temp = normalise_absolute_path(paths.temp);
  const auto alerts = normalise_absolute_path(paths.alerts);
  if (!results || !temp || !alerts) return std::nullopt;
  std::vector<Rule> rules;
  switch (kind) {
    case DeletionKind::kResultFile:
      rules.push_back({&*results, {".rsp"}});
      break;
    case DeletionKind::kPackageOrAlert:
      rules.push_back({&*temp, {".xip"}});
      rules.push_back({&*alerts, {".alert"}});
      break;
    case DeletionKind::kConfirmedAlert:
      rules.push_back({&*alerts, {".alert"}});
      break;
  }
  for (const Rule& r : rules) {
    if (!inside(*path, *r.folder)) continue;
    for (std::string_view suffix : r.suffixes) {
      if (!ends_with_nocase(*path, suffix)) continue;
      // The text lies inside; so must the real file (no symlinked sub-folder
      // leading out, no symlink in the file's place).
      auto real = confine_real_path(*path, real_folder(*r.folder));
      // The suffix is tested again on the resolved path, and that path is what the caller gets to
      // queue or remove. A failure here refuses at once, without trying further rules.
      if (real && ends_with_nocase(*real, suffix)) return real;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool remove_confined_file(const AgentPaths& paths, const std::string& path) {
  // Confined to the whole program folder, not to the folder of one deletion kind: kind and suffix
  // are settled earlier by checked_deletion_path.
  const auto real = confine_real_path(path, real_folder(paths.program));
  std::error_code ec;
  // symlink_status looks at the entry itself, so a symlink in the file's place, even a dangling
  // one, counts as still present and gives false.
  if (!real) return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  // remove returns false for a file that was already missing; the second test turns that into
  // success, so repeating a deletion does no harm.
  return std::filesystem::remove(*real, ec) || !std::filesystem::exists(*real, ec);
}

}  // namespace vr::agent
