// Writing taskstemplates.dat (see template_catalogue.h).
//
// Each section's keys are gathered first and the file is made from them at the
// end. The ini tree puts a new key directly under its section header, so the
// keys of a section are set last to first to stand in the order listed above.
#include "server/templates/template_catalogue.h"

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/packed/template_files.h"

namespace vr::templates {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

struct Section {
  std::string name;
  Keys keys;
};

// Copies [from] `key` into `keys` under `as`, when present.
void copy_key(const IniTreeDb& tsi, const char* from, const char* key, const char* as, Keys& keys) {
  std::string value;
  if (tsi.GetValue(from, key, value) == 1) keys.emplace_back(as, value);
}

Section template_section(int n, const IniTreeDb& tsi, const std::string& path) {
  Section s;
  char name[32];
  std::snprintf(name, sizeof name, "Template%d", n);
  s.name = name;
  copy_key(tsi, "Task", "Type", "TaskType", s.keys);
  copy_key(tsi, "Task", "Name", "TaskName", s.keys);
  for (const char* key : kTemplateBitmapKeys) copy_key(tsi, "Task", key, key, s.keys);
  std::string script;
  if (tsi.GetValue("Script", "Name", script) == 1) {
    s.keys.emplace_back("ScriptName", script);
    s.keys.emplace_back("FileName", path);
  }
  copy_key(tsi, "Display", "Group", "GroupName", s.keys);
  return s;
}

}  // namespace

int WriteTaskTemplatesCatalogue(const std::string& templates_dir, const std::string& catalogue_path) {
  std::vector<Section> sections;
  Section deps{"Dependencies", {}};
  std::set<std::string> listed;
  const std::vector<std::string> files = ListTaskTemplates(templates_dir);
  for (size_t n = 0; n < files.size(); ++n) {
    const auto tsi = IniTreeDb::Load(files[n]);
    if (!tsi) continue;
    sections.push_back(template_section(static_cast<int>(n), *tsi, files[n]));
    for (const TemplateBitmap& bmp : TemplateBitmaps(*tsi, templates_dir)) {
      if (!IsPlainRegularFile(bmp.path) || !listed.insert(bmp.path).second) continue;
      char key[24];
      std::snprintf(key, sizeof key, "%04zu", deps.keys.size());
      deps.keys.emplace_back(key, bmp.path);
    }
  }
  if (!deps.keys.empty()) sections.push_back(std::move(deps));
  sections.push_back(Section{"Templates", {{"Files", std::to_string(files.size())}}});

  std::string headers;
  for (const Section& s : sections) headers += "[" + s.name + "]\n";
  auto ini = IniTreeDb::FromText(catalogue_path, headers);
  if (!ini) return -1;
  for (const Section& s : sections) {
    for (auto it = s.keys.rbegin(); it != s.keys.rend(); ++it) {
      // A value that cannot stand on one line is left out; nothing else fails.
      (void)ini->SetValue(s.name, it->first, it->second);
    }
  }
  return ini->Save() == 0 ? 0 : -1;
}

}  // namespace vr::templates
