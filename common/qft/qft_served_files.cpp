// The server folder's files that peers may fetch, and the grant list of the
// files made for one peer (see the header).
#include "common/qft/qft_served_files.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "common/base/file_util.h"

namespace vr {
namespace {

// Sorts paths below the server folder by who may fetch them, and reads and writes the two small
// text files that name the console and the per-peer grants. A path gets its audience from its
// folder or suffix, and the requester is then tested against that audience. For a path open to
// nobody, the caller searches the grant list for an exact path, a fitting address and an unexpired
// time.
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() &&
         strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// The text must be longer than the prefix: a bare "Alerts/" does not match.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() > prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Files made for one peer: served only through the grant list.
bool granted_only(std::string_view relative) {
  if (starts_with(relative, std::string(kQftConsoleFilesFolder) + "/") ||
      starts_with(relative, std::string(kQftUpdateSettingsFolder) + "/")) {
    return true;
  }
  // A settings backup the settings tool wrote for the console.
  return starts_with(relative, "Temp/export-") && ends_with_nocase(relative, ".vrk");
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count as
// control characters.
bool has_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

QftAudience qft_server_file_audience(std::string_view relative) {
  // Grant-only paths leave first; otherwise "Temp/Console Files/a.xip" would reach the suffix test
  // below and go to the console without a grant.
  if (relative.empty() || relative.front() == '/' || granted_only(relative)) return QftAudience::kNobody;
  // Folders are tested before suffixes, so "Pending Tasks/a.xip" is open to the machines, not just
  // the console.
  for (std::string_view folder : {std::string_view("Pending Tasks/"), std::string_view("Task Templates/")}) {
    if (starts_with(relative, folder)) return QftAudience::kMachines;
  }
  for (std::string_view folder : {std::string_view("Task Results/"), std::string_view("Alerts/")}) {
    if (starts_with(relative, folder)) return QftAudience::kConsole;
  }
  const size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (ends_with_nocase(name, ".xip")) return QftAudience::kConsole;
  // A packed answer below a folder; beside the data files only their packed
  // copies would lie, and those are made for the console through the grant list.
  if (slash != std::string_view::npos && ends_with_nocase(name, ".xtmp")) return QftAudience::kConsole;
  return QftAudience::kNobody;
}

bool qft_audience_admits(QftAudience audience, const QftRequester& who) {
  switch (audience) {
    case QftAudience::kNobody: return false;
    case QftAudience::kConsole: return who.local || who.console;
    case QftAudience::kMachines: return who.local || who.console || who.registered;
  }
  return false;
}

std::string qft_console_file_text(uint32_t addr) {
  char line[16];
  std::snprintf(line, sizeof line, "%08X\n", addr);
  return line;
}

uint32_t qft_parse_console_file(std::string_view text) {
  // Exactly the form written above: eight upper-case digits and LF. A partly written line is
  // refused.
  if (text.size() != 9 || text[8] != '\n') return 0;
  uint32_t addr = 0;
  for (char c : text.substr(0, 8)) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    // Eight digits fill the 32 bits exactly. "0000001F" goes from 1 to 1 << 4 | 15 = 31.
    addr = addr << 4 | digit;
  }
  return addr;
}

std::vector<QftGrant> qft_read_grants(const std::string& list_path) {
  std::vector<QftGrant> out;
  const auto text = read_text_file(list_path, 4u << 20);
  if (!text) return out;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    // A last line without LF still counts.
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    const size_t t1 = line.find('\t');
    if (t1 == std::string::npos || t1 == 0) continue;
    unsigned addr = 0;
    long long expires = 0;
    int once = 0;
    if (std::sscanf(line.c_str() + t1 + 1, "%8X\t%lld\t%d", &addr, &expires, &once) != 3) continue;
    out.push_back({line.substr(0, t1), addr, static_cast<std::time_t>(expires), once != 0});
  }
  return out;
}

bool qft_write_grants(const std::string& list_path, const std::vector<QftGrant>& grants) {
  std::string text;
  for (const QftGrant& g : grants) {
    // A tab or LF inside the path would shift the fields or start a new line when read back.
    if (g.relative.empty() || has_control(g.relative)) continue;
    // The fields take at most 33 characters, with a 20-character expiry.
    char fields[64];
    std::snprintf(fields, sizeof fields, "\t%08X\t%lld\t%d\n", g.addr, static_cast<long long>(g.expires),
                  g.once ? 1 : 0);
    text += g.relative;
    text += fields;
  }
  return write_file_atomic(list_path, text);
}

std::optional<QftGrant> qft_find_grant(const std::vector<QftGrant>& grants, std::string_view relative,
                                       uint32_t sender, std::time_t now) {
  for (const QftGrant& g : grants) {
    // The first match wins, and its once flag applies. A grant is already over at the second it
    // expires.
    if (g.relative == relative && (g.addr == 0 || g.addr == sender) && now < g.expires) return g;
  }
  return std::nullopt;
}

}  // namespace vr
