// LoadTaskTemplatesIndex: the Clients page's "run a task template on the
// checked clients". It finds the template in the server's template catalogue
// (taskstemplates.dat: [Templates] Files, [Template%d] FileName), fetches the
// template from the server into the console's "Task Templates/" folder, writes
// the clients into the copy's [Destination] section, and opens the new-task
// wizard on the copy without its targets page.
//
// The catalogue comes through OpenTemplateCatalogue (the copy fetched last,
// asked of the server again when it cannot be read or is stale). The template is found
// by its file name (what follows the last '/' or '\' of the path given), which
// must equal the file name of a catalogue entry exactly (case counts). The copy
// keeps that file name; a catalogue entry whose file name is not a plain name
// ("..", empty) or whose copy would lead out of "Task Templates/" is refused.
// A failed fetch is not an error of its own: the copy already there is used (it
// is missing, and reported, when there is none). The [Destination] keys "%04d"
// of an earlier run are removed before the new ones are written, so a stale
// copy never aims the task at the clients chosen before.
//
// Threads: waits for the network; runs on a page's worker, never on the GUI
// thread. The wizard runs modally (NewTaskWizard blocks the worker meanwhile).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/new_task_wizard.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

inline constexpr int kWizardRan = 0;
inline constexpr int kTemplateNotInCatalogue = 1;  // nothing happened
inline constexpr int kTemplateUnavailable = -1;    // no catalogue, or the copy cannot be opened or saved

// What the new-task wizard is opened with here.
inline constexpr uint32_t kWizardWatermarkBitmap = 344;
inline constexpr uint32_t kWizardHeaderBitmap = 103;

// The local copy of a template the catalogue names by `remote` (its FileName):
// its base name inside "Task Templates/" (the folder made when missing). Empty,
// with a log line, when that is no plain name or the copy would lead out of the
// folder.
[[nodiscard]] std::string TemplateCopyPath(ConsoleContext& ctx, const std::string& remote);

// `machine_ids`: the checked clients' ids (ids of 0 are skipped). One of the
// results above; the wait cursor shows until it returns.
[[nodiscard]] int LoadTaskTemplatesIndex(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests,
                                         NewTaskWizard& wizard, const std::string& template_path,
                                         std::span<const uint32_t> machine_ids);

}  // namespace vr::console
