// The server's task template catalogue (taskstemplates.dat) as every page reads
// it: the copy fetched last, or a new one from the server (8182).
//
// A failed request marks the cached copy stale (ConsoleContext::
// template_catalogue_stale): from then on the catalogue is asked of the server
// instead of being read from the old file, until a request succeeds again. So a
// page never shows templates the server may no longer have because one refresh
// failed.
//
// Threads: OpenTemplateCatalogue waits for the network when it asks; it runs on
// a page's worker, never on the GUI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini/ini_tree.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// The catalogue: the cached copy (ctx.template_catalogue_path()) unless
// `request_first`, the copy is stale or it cannot be read; otherwise the server's
// answer to 8182. Null when no catalogue could be had. A request that fails (or
// whose file cannot be read) sets the stale flag, one that succeeds clears it.
[[nodiscard]] std::unique_ptr<IniTreeDb> OpenTemplateCatalogue(ConsoleContext& ctx, ServerRequests& requests,
                                                               bool request_first);

// The number of a "Template%d" section name as "%d" writes it (any case of
// "Template"), or nullopt ("Template01", "Template-1" and "Templates" are none).
[[nodiscard]] std::optional<int32_t> CatalogueTemplateNumber(std::string_view section);
// The template sections of a catalogue whose numbers lie below its [Templates]
// Files, in the order of their numbers (a number once: its first section).
[[nodiscard]] std::vector<std::string> CatalogueTemplateSections(const IniTreeDb& catalogue);

}  // namespace vr::console
