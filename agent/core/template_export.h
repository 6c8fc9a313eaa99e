// The agent's template export (message 8183 from the server): the templates of
// "Task Templates" are packed with their bitmaps and offered to the server.
//
//   1. "importtasktemplates.dat" in the temp folder lists, in [Dependencies]
//      under running keys "0000", "0001", ...: each "*.tsi" file, then the
//      bitmaps its [Task] Icon_bmp, List_bmp and Context_bmp name (plain file
//      names of existing files in "Task Templates" only)
//   2. the list is packed with everything it names into the same name plus
//      ".xtmp" (a task package)
//   3. 8184 with the package's path (NUL included) goes to the server, which
//      fetches it from this machine's file transfer and unpacks it into its
//      own "Task Templates".
#pragma once

#include <string>

namespace vr::agent {

class Agent;

// Writes the list file `list_path` for `templates_dir`. 1 written; 0 not.
[[nodiscard]] int WriteTemplateExportList(const std::string& templates_dir, const std::string& list_path);

// Steps 1 to 3. 1 when the package was offered to the server, else 0.
int ExportTaskTemplates(Agent& agent);

void install_template_export(Agent& agent);

}  // namespace vr::agent
