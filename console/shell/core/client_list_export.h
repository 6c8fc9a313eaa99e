// The export of the client list, grouped, to an HTML or a text file.
//
// ExportClientsList is the Clients and Groups pages' "Export" command: it asks
// for a file (save dialog), sorts the client and group lists by name, and
// writes them as HTML when the chosen name ends in ".html", ".HTML", ".htm" or
// ".HTM" (exactly these), as text otherwise. The page is one block per group in
// the group list's order, each listing the group's clients in the client list's
// order, then a "Not groupped" block for the clients without a group (written
// even when empty). Deleted clients are left out.
//
// The HTML form fills the templates 409 (page), 410 (group block) and 411
// (client row) of console/res/html; the text form has built-in templates with
// the same placeholders. Every placeholder of a template is replaced in one
// pass over the template, never inside a value put in before, so a client
// named "_CLIENT_CODE_" stays as typed; in the HTML form every value is
// escaped. The page is written to a temporary file beside the target and
// renamed over it once the user agreed to replace an existing file.
//
// Threads: runs on the GUI thread (it waits for the user, never for the
// network); the lists are read under "MutexToProtectClients".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// Results of WriteClientListHtml and WriteClientListText.
inline constexpr int kClientListWritten = 0;
inline constexpr int kClientListNotWritten = 1;  // empty path, or the user kept the existing file
inline constexpr int kClientListCannotWrite = 2;  // the file could not be written (a box said so)

enum class ClientListForm { kHtml, kText };

// What the export reads of the console's state, taken at one moment.
struct ClientListSnapshot {
  std::vector<proto::MachineRecord> clients;  // in the client list's order
  std::vector<proto::GroupRecord> groups;     // in the group list's order
  std::vector<ClientAvStats> av_stats;        // empty while the Clients page does not exist
  std::string server_name;                    // the server the console is connected to
};

// The save dialog's filter and default extension.
inline constexpr const char* kClientListFilter = "HTML (*.html)|*.html|Text (Tab Delimited) (*.txt)|*.txt||";
inline constexpr const char* kClientListDefaultExt = "html";

// True when `path` selects the HTML form.
bool IsHtmlExportPath(std::string_view path);

// The whole page of that form.
std::string BuildClientList(const ClientListSnapshot& snapshot, ClientListForm form);

// The lists as they are now; nullopt when "MutexToProtectClients" stayed taken
// for 5 s. The statistics are taken only while the Clients page exists.
std::optional<ClientListSnapshot> TakeClientListSnapshot(ConsoleContext& ctx, ConsoleUi& ui);

// Writes the page of that form to `path`: asks before replacing a file that
// exists (text 63263); tells a file that cannot be written (796 / 809) and a
// written one (808 / 816). kClientListWritten, kClientListNotWritten or
// kClientListCannotWrite.
[[nodiscard]] int WriteClientListHtml(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui);
[[nodiscard]] int WriteClientListText(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui);

// The command: save dialog, sort of both lists by name (ascending), wait
// cursor, and the writer the path's end selects. Always 0 (the writers tell
// the user what happened).
int ExportClientsList(ConsoleContext& ctx, ConsoleUi& ui);

}  // namespace vr::console
