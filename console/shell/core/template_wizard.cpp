// The new-task wizard for a template on chosen clients (see template_wizard.h).
#include "console/shell/core/template_wizard.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/qft/qft.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/target_sections.h"
#include "console/shell/core/template_catalogue.h"

namespace vr::console {

namespace {

// Turns a template's file name into a local copy aimed at the chosen clients and runs the wizard
// on it. LoadTaskTemplatesIndex looks the name up with find_in_catalogue, takes the local path
// from TemplateCopyPath, fetches to it, then rewrites and saves the copy. The order matters, since
// each step works on what the one before it left. Failures before the wizard return early, except
// a failed fetch.
constexpr const char* kDestination = "Destination";

// The FileName of the first catalogue entry (lowest number below [Templates]
// Files) whose file name is `name`; empty when none is.
std::string find_in_catalogue(const IniTreeDb& catalogue, const std::string& name) {
  // An entry whose FileName cannot be read is passed over. The whole FileName is returned, not
  // just `name`, because the fetch asks the server for that path.
  for (const std::string& section : CatalogueTemplateSections(catalogue)) {
    std::string file_name;
    if (catalogue.GetValue(section, "FileName", file_name) == 1 && base_name(file_name) == name) return file_name;
  }
  return {};
}

}  // namespace

std::string TemplateCopyPath(ConsoleContext& ctx, const std::string& remote) {
  const std::string copy_name(base_name(remote));
  std::error_code ec;
  // Made before real_folder looks at it. An error is not reported here; an empty root is refused
  // below.
  std::filesystem::create_directories(ctx.templates_folder(), ec);
  const std::string root = real_folder(ctx.templates_folder());
  const std::string local = ctx.templates_folder() + copy_name;
  // The order counts: confine_real_path is reached only with a plain name and a root that is not
  // empty.
  if (!is_safe_base_name(copy_name) || root.empty() || !confine_real_path(local, root)) {
    ctx.log().log_stamped("CONSOLE: task template \"%s\" refused: its copy would not lie in the templates folder.",
                          printable_text(remote).c_str());
    return {};
  }
  return local;
}

int LoadTaskTemplatesIndex(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, NewTaskWizard& wizard,
                           const std::string& template_path, std::span<const uint32_t> machine_ids) {
  WaitCursor wait(ui);
  const std::string name(base_name(template_path));

  std::unique_ptr<IniTreeDb> catalogue = OpenTemplateCatalogue(ctx, requests, false);
  if (!catalogue) return kTemplateUnavailable;
  const std::string remote = find_in_catalogue(*catalogue, name);
  catalogue.reset();
  if (remote.empty()) return kTemplateNotInCatalogue;

  const std::string local = TemplateCopyPath(ctx, remote);
  if (local.empty()) return kTemplateUnavailable;

  ui.show_wait_dialog(LoadResCString(kTextPreparingTaskWizard));
  const int32_t fetched = requests.GetServerFile(remote, local);
  // Closed before the result is looked at, so the dialog goes away after a failed fetch too.
  ui.close_wait_dialog();
  if (fetched != kQftOk) {
    ctx.log().log_stamped("CONSOLE: task template \"%s\" not fetched (%d); the local copy is used.",
                          printable_text(remote).c_str(), fetched);
  }

  std::vector<uint32_t> ids;
  // When no id is left, the rewrite and the save below are skipped and the copy keeps the
  // [Destination] section it came with.
  for (uint32_t id : machine_ids) {
    if (id != 0) ids.push_back(id);
  }
  // Reads the new copy or, after a failed fetch, whatever lies at that path. The save below must
  // succeed because the wizard gets the path, not this tree.
  std::unique_ptr<IniTreeDb> tsi = IniTreeDb::Load(local);
  // The wizard must not run on a copy that does not name the chosen clients.
  if (!tsi || (!ids.empty() && (!RewriteTargetSection(*tsi, kDestination, LoadResCString(kTextTarget), "mynull", ids) ||
                                tsi->Save() != 0))) {
    ui.show_box(LoadResCString(kTextCouldNotOpenTsiFile), LoadResCString2(kTextTsiFileErrorCaption), BoxIcon::kError);
    return kTemplateUnavailable;
  }
  tsi.reset();

  ctx.new_task_wizard_flag = 0;
  NewTaskWizardRequest request;
  request.template_path = local;
  request.caption = LoadResCString(kTextExportVestrelTasksWizard);
  request.watermark_bitmap = kWizardWatermarkBitmap;
  request.header_bitmap = kWizardHeaderBitmap;
  request.targets_page = false;
  wizard.RunWizard(request);
  return kWizardRan;
}

}  // namespace vr::console
