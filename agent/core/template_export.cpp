// The agent's template export (see template_export.h).
#include "agent/core/template_export.h"

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "agent/core/agent.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/packed/template_files.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"

namespace vr::agent {

// Answers a server request by packing the task templates and offering the package back. The
// handler set by install_template_export runs ExportTaskTemplates, which has
// WriteTemplateExportList write a list of templates and their bitmaps, has BuildTaskPackage make a
// package from that list, and then sends the package's path. Each step needs the one before it, so
// a failed list or package is logged and ends the export before anything is sent.
int WriteTemplateExportList(const std::string& templates_dir, const std::string& list_path) {
  std::vector<std::string> files;
  std::set<std::string> listed;
  for (const std::string& tsi_path : ListTaskTemplates(templates_dir)) {
    // Listed before it is parsed, so a template that fails to load still goes in, without its
    // bitmaps.
    files.push_back(tsi_path);
    const auto tsi = IniTreeDb::Load(tsi_path);
    if (!tsi) continue;
    for (const TemplateBitmap& bmp : TemplateBitmaps(*tsi, templates_dir)) {
      // A bitmap shared by several templates is listed once.
      if (IsPlainRegularFile(bmp.path) && listed.insert(bmp.path).second) files.push_back(bmp.path);
    }
  }
  auto list = IniTreeDb::FromText(list_path, "[Dependencies]\n");
  if (!list) return 0;
  // A new key goes directly under the section header: set last to first, so
  // the keys stand in their order.
  for (size_t n = files.size(); n-- > 0;) {
    char key[24];
    // Four digits are a minimum: the first file gets "0000".
    std::snprintf(key, sizeof key, "%04zu", n);
    if (list->SetValue("Dependencies", key, files[n]) != 1) return 0;
  }
  // Save reports success as 0, SetValue as 1.
  return list->Save() == 0 ? 1 : 0;
}

int ExportTaskTemplates(Agent& agent) {
  const std::string list = path_join(agent.paths().temp, "importtasktemplates.dat");
  const std::string package = list + ".xtmp";
  if (WriteTemplateExportList(agent.paths().templates, list) != 1) {
    agent.log().log_stamped("VRAGENT: template list %s cannot be written", list.c_str());
    return 0;
  }
  if (const int rc = BuildTaskPackage(list, package); rc != 1) {
    agent.log().log_stamped("VRAGENT: template package %s cannot be built (%d)", package.c_str(), rc);
    return 0;
  }
  // Only the path travels, so the package stays on disk. The send result is logged but does not
  // change the return value.
  const int32_t rc = agent.send_to_server(proto::kMsgImportTaskTemplates, proto::encode_path(package), true);
  agent.log().log_stamped("VRAGENT: templates offered to the server (%d)", static_cast<int>(rc));
  return 1;
}

void install_template_export(Agent& agent) {
  agent.set_handler(proto::kMsgRequestImportTaskTemplates,
                    [](Agent& a, const AgentMessage&, AgentReply&) { (void)ExportTaskTemplates(a); });
}

}  // namespace vr::agent
