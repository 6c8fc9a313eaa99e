// The page header and footer that the console's own HTML printing uses: the
// values "header" and "footer" (names: texts 63268 and 63269) of the key
// "Software\Microsoft\Internet Explorer\PageSetup" in the machine's registry
// store. The console remembers them at start (SaveIePageSetup), sets its own
// for its printing (SetIePageSetup) and puts the remembered ones back at exit.
#pragma once

#include <string>

#include "common/registry/registry.h"
#include "console/shell/core/console_context.h"

namespace vr::console {

inline constexpr const char* kPageSetupKey = "Software\\Microsoft\\Internet Explorer\\PageSetup";

// Reads the two values into `saved` (the context's saved_page_setup at start;
// a value that is not there is remembered as empty). False when the store
// could not be read.
[[nodiscard]] bool SaveIePageSetup(PageSetupValues& saved, const RegistryStore& store);

// Writes the two values. False when the store could not be written.
[[nodiscard]] bool SetIePageSetup(RegistryStore& store, const std::string& header, const std::string& footer);

}  // namespace vr::console
