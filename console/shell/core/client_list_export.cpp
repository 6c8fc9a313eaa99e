// The client-list export (see client_list_export.h).
#include "console/shell/core/client_list_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/res/html_resources.h"
#include "console/res/html_template.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// The sort the export gives both lists: column 0 (name), ascending.
constexpr int kExportSortColumn = 0;
constexpr bool kExportSortAscending = true;

// The HTML templates.
constexpr uint32_t kHtmlPage = 409;
constexpr uint32_t kHtmlGroup = 410;
constexpr uint32_t kHtmlClient = 411;

// The text form's built-in templates; the page is kTextPlainClientListHeading
// followed by kPlainPage.
constexpr const char* kPlainPage = "_SERVER_NAME_\n_GROUP_CODE_";
// The two placeholders stand side by side, so the label and the heading text are joined with
// nothing between them; a space or colon there has to come from the label's own text. The block
// for clients without a group passes an empty label, and its heading starts right after the blank
// line.
constexpr const char* kPlainGroup = "\n\nREPLACEME_IS_GROUPREPLACEME_GROUP_NAME_DESC_NR_CLIENTS\n_CLIENT_CODE_";
constexpr const char* kPlainClient =
    " REPLACEME_CLIENT_NAME REPLACEME_CLIENT_IP REPLACEME_CLIENT_STATUS REPLACEME_CLIENT_VER"
    " REPLACEME_CLIENT_SERVER_IP REPLACEME_CLIENT_OS REPLACEME_ENGINES_VERSION\n";
constexpr const char* kTextUnknownVersion = "unknown";

// The string-table texts of one form.
struct FormTexts {
  // Both tables below fill these fields by position. All are uint32_t, so two ids in the wrong
  // order still compile and only show up as a wrong sentence in the export or in a message box.
  uint32_t cannot_open, group_plural, group_singular, group_desc_plural, group_desc_singular, group_label,
      ungrouped_plural, ungrouped_singular, done;
};
constexpr FormTexts kHtmlTexts{
    kTextCannotOpenFileHtml,        kTextHtmlGroupClients,         kTextHtmlGroupClient,
    kTextHtmlDescribedGroupClients, kTextHtmlDescribedGroupClient, kTextHtmlGroupLabel,
    kTextHtmlNotGroupedClients,     kTextHtmlNotGroupedClient,     kTextHtmlClientListExported};
constexpr FormTexts kTextTexts{
    kTextCannotOpenFileText,         kTextPlainGroupClients,         kTextPlainGroupClient,
    kTextPlainDescribedGroupClients, kTextPlainDescribedGroupClient, kTextPlainGroupLabel,
    kTextPlainNotGroupedClients,     kTextPlainNotGroupedClient,     kTextPlainClientListExported};

// Texts of both forms.

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes. Measuring uses up `args`,
// hence the copy made beforehand. For "a %d" with 12 the first pass gives 4, the buffer gets 5
// bytes for the closing NUL, and the string is cut back to 4. An empty result or a formatting
// error gives an empty string. Formats loaded from the string table are not literals, so the
// compiler cannot check their arguments; a changed text must keep the same conversions in the same
// order.
std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// Builds the page from the inside out: client rows go into group blocks and the blocks into the
// page template. It keeps only a reference to the snapshot, which therefore has to outlive the
// builder.
class PageBuilder {
 public:
  PageBuilder(const ClientListSnapshot& s, ClientListForm form)
      : s_(s), html_(form == ClientListForm::kHtml), texts_(html_ ? kHtmlTexts : kTextTexts) {
    // Loaded once here because the same two templates are filled again for each block and each
    // row; the page template is used once and is loaded in page().
    group_template_ = html_ ? LoadHtmlResource(kHtmlGroup) : std::string(kPlainGroup);
    client_template_ = html_ ? LoadHtmlResource(kHtmlClient) : std::string(kPlainClient);
  }

  // Walks all clients once per group and once more for the ungrouped ones, so the work grows with
  // clients times groups. A client whose group_id is neither 0 nor the id of a listed group
  // appears in no block.
  std::string page() const {
    std::string blocks;
    for (const auto& g : s_.groups) {
      int count = 0;
      // The rows come first because the heading needs their count: 1 picks the singular text, 0
      // and everything above 1 the plural.
      const std::string rows = client_rows(g.group_id, &count);
      std::string label;
      if (g.description.empty()) {
        // Names are cleaned but not escaped here. group_block() passes the finished label through
        // value(), and escaping at both places would turn "&" into "&amp;amp;" in the HTML form.
        label = format_text(LoadResText(count == 1 ? texts_.group_singular : texts_.group_plural),
                            clean_peer_name(g.name).c_str(), count);
      } else {
        label = format_text(LoadResText(count == 1 ? texts_.group_desc_singular : texts_.group_desc_plural),
                            clean_peer_name(g.name).c_str(), clean_peer_name(g.description).c_str(), count);
      }
      blocks += group_block(LoadResCString(texts_.group_label), label, rows);
    }
    int count = 0;
    // Group id 0 stands for "no group".
    const std::string rows = client_rows(0, &count);
    blocks += group_block(
        "", format_text(LoadResText(count == 1 ? texts_.ungrouped_singular : texts_.ungrouped_plural), count), rows);
    const std::string page_template =
        html_ ? LoadHtmlResource(kHtmlPage) : LoadResCString(kTextPlainClientListHeading) + kPlainPage;
    // `blocks` goes in without value(), since it already holds finished markup whose values were
    // escaped one by one.
    return fill_template(page_template, {{"_SERVER_NAME_", value(s_.server_name)}, {"_GROUP_CODE_", blocks}});
  }

 private:
  // Peer text as the form shows it: clean UTF-8, escaped in HTML.
  std::string value(std::string_view text) const {
    return html_ ? html_peer_text(text) : clean_peer_name(text);
  }

  // Label and heading are plain text and are escaped here; `rows` comes from client_row() with its
  // values already escaped, so a second pass would show the row markup as text.
  std::string group_block(const std::string& label, const std::string& text, const std::string& rows) const {
    return fill_template(group_template_, {{"REPLACEME_IS_GROUP", value(label)},
                                           {"REPLACEME_GROUP_NAME_DESC_NR_CLIENTS", value(text)},
                                           {"_CLIENT_CODE_", rows}});
  }

  // The rows of the clients of `group_id` that are not deleted.
  std::string client_rows(uint32_t group_id, int* count) const {
    std::string rows;
    *count = 0;
    for (const auto& c : s_.clients) {
      // Either deletion flag is enough to leave a client out. The count goes up only past this
      // line, so the number in the heading matches the rows below it.
      if (c.deleted != 0 || c.completely_deleted != 0 || c.group_id != group_id) continue;
      ++*count;
      rows += client_row(c);
    }
    return rows;
  }

  std::string client_row(const proto::MachineRecord& c) const {
    const std::string na = LoadResCString(kTextNotAvailable);
    std::string ip = FormatIpAddress(c.ipv4);
    if (ip == "0.0.0.0") ip = na;
    std::string status = na;
    std::string server = na;
    // Without a machine id both status and server keep the "not available" text, whatever the
    // countdown says. With one, a countdown above 0 means online and 0 or less offline; the server
    // is the one this console is connected to, the same for all such rows.
    if (c.machine_id != 0) {
      status = LoadResCString(c.countdown > 0 ? kTextExportOnline : kTextExportOffline);
      server = s_.server_name;
    }
    std::string version;
    // The version is a packed 32-bit number shown in dotted form by the address formatter; 0 means
    // it is not known.
    if (c.agent_version != 0) {
      version = FormatIpAddress(c.agent_version);
    } else {
      version = html_ ? LoadResCString(kTextExportUnknown) : std::string(kTextUnknownVersion);
    }
    return fill_template(client_template_, {{"REPLACEME_CLIENT_NAME", value(c.name)},
                                            {"REPLACEME_CLIENT_IP", value(ip)},
                                            {"REPLACEME_CLIENT_STATUS", value(status)},
                                            {"REPLACEME_CLIENT_VER", value(version)},
                                            {"REPLACEME_CLIENT_SERVER_IP", value(server)},
                                            {"REPLACEME_CLIENT_OS", value(c.os_name)},
                                            {"REPLACEME_ENGINES_VERSION", value(engines(c.machine_id))}});
  }

  // The first statistics entry of the client: "%s (%u %s)" with its signature
  // count, or the engines version alone for a count of 0; text 854 without an
  // entry or an engines version.
  std::string engines(uint32_t machine_id) const {
    // Only the first entry for the machine counts: if its engines version is empty, a later entry
    // is not tried and the fallback text is used. While the snapshot has no statistics, every
    // client gets that fallback.
    const auto it = std::find_if(s_.av_stats.begin(), s_.av_stats.end(),
                                 [&](const ClientAvStats& e) { return e.machine_id == machine_id; });
    std::string text;
    if (it != s_.av_stats.end() && !it->engines_version.empty()) {
      text = it->signature_count != 0 ? format_text("%s (%u %s)", it->engines_version.c_str(), it->signature_count,
                                                    LoadResText(kTextSignatures))
                                      : it->engines_version;
    }
    return text.empty() ? LoadResCString(kTextNoEnginesVersion) : text;
  }

  const ClientListSnapshot& s_;
  const bool html_;
  // Members are initialised in the order they are declared, and texts_ is chosen by html_, so
  // html_ has to stay above it.
  const FormTexts texts_;
  std::string group_template_, client_template_;
};

// lstat does not follow links, so a link whose target is gone still counts as an existing file and
// leads to the question. Any error, such as a missing folder, counts as "does not exist"; the
// write that follows then reports the failure.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The shared path of both forms. An empty path or a refused overwrite ends without a message;
// every later exit shows one box, with texts taken from the form's own table.
int write_client_list(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui, ClientListForm form) {
  if (path.empty()) return kClientListNotWritten;
  const FormTexts& texts = form == ClientListForm::kHtml ? kHtmlTexts : kTextTexts;
  if (file_exists(path) && !ui.ask_yes_no(format_text(LoadResText(kTextFileAlreadyExistsWantOverwrite), path.c_str()),
                                          LoadResCString(kTextConsoleCaption))) {
    return kClientListNotWritten;
  }
  // Taken after the user has answered, so the file shows the lists as they are then and not as
  // they were when the question opened.
  const auto snapshot = TakeClientListSnapshot(ctx, ui);
  if (!snapshot) {
    ctx.log().log_stamped("CONSOLE: the client list stayed locked; it was not exported.");
    ui.show_box(format_text(LoadResText(texts.cannot_open), path.c_str()), LoadResCString(kTextConsoleCaption),
                BoxIcon::kExclamation);
    return kClientListCannotWrite;
  }
  // One write of the whole page into a temporary file, renamed over the target.
  if (!write_file_atomic(path, BuildClientList(*snapshot, form))) {
    ui.show_box(format_text(LoadResText(texts.cannot_open), path.c_str()), LoadResCString(kTextConsoleCaption),
                BoxIcon::kExclamation);
    return kClientListCannotWrite;
  }
  ui.show_box(format_text(LoadResText(texts.done), path.c_str()), LoadResCString(kTextConsoleCaption),
              BoxIcon::kInformation);
  return kClientListWritten;
}

}  // namespace

// Compares the exact spellings only: "list.HTM" selects HTML, while "list.Html" falls through to
// text.
bool IsHtmlExportPath(std::string_view path) {
  const auto ends = [&](std::string_view end) {
    // The length test has to come first: for the path "a" and ".html", 1 - 5 would wrap around to
    // a huge position and substr would throw.
    return path.size() >= end.size() && path.substr(path.size() - end.size()) == end;
  };
  return ends(".html") || ends(".HTML") || ends(".htm") || ends(".HTM");
}

std::string BuildClientList(const ClientListSnapshot& snapshot, ClientListForm form) {
  return PageBuilder(snapshot, form).page();
}

std::optional<ClientListSnapshot> TakeClientListSnapshot(ConsoleContext& ctx, ConsoleUi& ui) {
  // Asked before the tables are read, so no call into the windows happens while they are held.
  const bool page = ui.clients_page_exists();
  // Copies everything in a single read, so clients, groups and statistics belong to the same
  // moment; the page can then be built and written without holding the tables.
  ClientListSnapshot s = ctx.tables.read([page](const ClientTables& t) {
    ClientListSnapshot copy;
    copy.clients = t.clients;
    copy.groups = t.groups;
    if (page) copy.av_stats = t.av_stats;
    return copy;
  });
  s.server_name = ctx.server_name();
  return s;
}

int WriteClientListHtml(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui) {
  return write_client_list(path, ctx, ui, ClientListForm::kHtml);
}

int WriteClientListText(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui) {
  return write_client_list(path, ctx, ui, ClientListForm::kText);
}

int ExportClientsList(ConsoleContext& ctx, ConsoleUi& ui) {
  const std::string path = ui.ask_save_path(kClientListFilter, kClientListDefaultExt);
  if (path.empty()) return 0;
  // Sorts the console's own lists, not a copy, so the new order remains after the export. The
  // snapshot taken later inside the writer picks it up. A cancelled save dialog returns above and
  // leaves the order untouched.
  ctx.tables.update([](ClientTables& t) {
    SortClientList(t.groups, t.clients, kExportSortColumn, kExportSortAscending);
    SortGroupList(t.groups, kExportSortColumn, kExportSortAscending);
  });
  // Lives until the function returns and so spans the whole writer, including its questions and
  // boxes.
  WaitCursor wait(ui);
  (void)(IsHtmlExportPath(path) ? WriteClientListHtml(path, ctx, ui) : WriteClientListText(path, ctx, ui));
  return 0;
}

}  // namespace vr::console
