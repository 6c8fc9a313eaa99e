// The server's alert store (see alert_store.h).
#include "common/base/peer_text.h"
#include "server/alerts/alert_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <strings.h>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_tree.h"
#include "common/ini/ini_document.h"
#include "common/proto/alert_files.h"
#include "common/proto/messages.h"

namespace vr::alerts {
namespace {

namespace fs = std::filesystem;

// The longest text stored under one Line key; WriteAlertLines drops the rest of a longer line.
constexpr size_t kMaxLinePiece = 1023;
constexpr int32_t kDefaultMaxDisplay = 1000;

// The key's index in the first section of that name, or -1.
int find_key(IniDocument& f, std::string_view section, std::string_view key, IniKeyType type, int* section_index) {
  *section_index = f.FindSection(section);
  return *section_index < 0 ? -1 : f.FindKey(*section_index, key, type);
}

// The lookup asks for the value type too, so ParseAlertFile can require a Time and a Date of the
// right kind without reading them.
bool has_key(IniDocument& f, std::string_view section, std::string_view key, IniKeyType type) {
  int si = -1;
  return find_key(f, section, key, type, &si) >= 0;
}

// nullopt means that the key is missing or unreadable; a key with an empty value gives an empty
// string, which callers accept.
std::optional<std::string> find_text(IniDocument& f, std::string_view section, std::string_view key) {
  int si = -1;
  const int ki = find_key(f, section, key, kIniString, &si);
  std::string text;
  if (ki < 0 || f.GetString(si, ki, text) != kIniOk) return std::nullopt;
  return IniDocument::Unquote(text);
}

// The Level key of a typed alert file, read as text or number.
std::optional<uint32_t> typed_level(IniDocument& f) {
  const int si = f.FindSection("Alert");
  if (si < 0) return std::nullopt;
  // Looked up without a type, because the file may hold the level as a number, in hex or as text;
  // the switch then picks the matching getter. Numbers are returned as they stand, with no range
  // check, so callers must check before they index with them.
  const int ki = f.FindKey(si, "Level");
  if (ki < 0) return std::nullopt;
  uint32_t number = 0;
  std::string text;
  switch (f.GetKeyType(si, ki)) {
    case kIniULong:
      if (f.GetULong(si, ki, number) != kIniOk) return std::nullopt;
      return number;
    case kIniHex:
      if (f.GetHex(si, ki, number) != kIniOk) return std::nullopt;
      return number;
    case kIniString:
      if (f.GetString(si, ki, text) != kIniOk) return std::nullopt;
      return proto::parse_alert_level(IniDocument::Unquote(text));
    default:
      return std::nullopt;
  }
}

std::string truncated(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

}  // namespace

// Turns a text into numbered keys: "a\nbc" becomes Line0000 = "a" and Line0001 = "bc". Each key
// brings its own newline in front, so the output ends without one. An empty text gives no keys,
// and a final newline adds no empty line.
std::string WriteAlertLines(std::string_view text) {
  std::string out;
  unsigned long n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view piece = text.substr(start, std::min(end - start, kMaxLinePiece));
    char key[32];
    std::snprintf(key, sizeof(key), "\nLine%.4lu = \"", n++);
    out += key;
    out.append(piece);
    out += '"';
    // Moves past the whole source line, not just past the piece that was kept, so a long line
    // still yields one key.
    start = last ? text.size() : end + 1;
  }
  return out;
}

AlertStore::AlertStore(AlertStoreContext ctx) : ctx_(std::move(ctx)) {}

void AlertStore::log(const std::string& line) const {
  if (ctx_.log) ctx_.log(line);
}

// Fetches the result file an agent's alert names, files it under the results directory and
// rewrites the alert's Task key to the new path. The caller must have set sender_ip, the peer to
// fetch from, and ip_text, which becomes part of the file name. mu_ is taken only for the rewrite,
// so a slow transfer does not block the console's requests.
bool AlertStore::take_task_result(const std::string& path, const std::string& remote, AlertParseResult* result) {
  if (!ctx_.fetch || !ctx_.take_task_id) return false;
  char name[32];
  // The alert number is only peeked at to name the temporary file; it is not used up.
  std::snprintf(name, sizeof(name), "%.8X.rsp", proto::peek_alert_number(ctx_.alerts_dir));
  const std::string temp = path_join(ctx_.temp_dir, name);
  if (ctx_.fetch(result->sender_ip, remote, temp) != 0) {
    log("VRSERVER: the result \"" + printable_text(remote) + "\" of alert " + path + " cannot be fetched");
    return false;
  }
  // Taken after the fetch, so a failed transfer costs no task id.
  const auto id = ctx_.take_task_id();
  const auto ip = parse_ipv4(result->ip_text);
  std::error_code ec;
  if (!id || !ip) {
    fs::remove(temp, ec);
    return false;
  }
  char rsp[40];
  // The name is 16 hex digits: the task id without its top bit, then the address. Id 80000012
  // gives 00000012 as the first half.
  std::snprintf(rsp, sizeof(rsp), "%08x%08x.rsp", *id & 0x7FFFFFFFu, *ip);
  const std::string target = path_join(ctx_.results_dir, rsp);
  fs::rename(temp, target, ec);
  // A rename fails between file systems, among other reasons; the temporary file is then removed
  // and the alert is not accepted.
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  // The alert names its result by the server's path from now on.
  std::lock_guard lock(mu_);
  IniDocument f;
  if (f.Load(path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts)) != kIniOk) return false;
  int si = -1;
  const int ki = find_key(f, "General", "Task", kIniString, &si);
  std::string key_name;
  // The key is removed and inserted again at its old index under the name as it was spelled in the
  // file, so its place and spelling survive the change of value.
  if (ki < 0 || f.GetKeyName(si, ki, key_name) != kIniOk || f.RemoveKey(si, ki) != kIniOk ||
      f.InsertString(si, ki, key_name, "\"" + target + "\"") != kIniOk) {
    return false;
  }
  return f.Save(path) == kIniOk;
}

// Checks an alert file and reports a valid one to the hook. For an agent's alert, result carries
// the expected machine id and sender address in, and the parsed fields out; null means an alert of
// the server itself, which skips the owner check. Returns 1 when valid, 0 when not, and
// kAlertOfAnotherMachine when the file names a different machine.
int AlertStore::ParseAlertFile(const std::string& path, AlertParseResult* result) {
  IniDocument f;
  if (f.Load(path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts)) != kIniOk || f.FindSection("General") < 0) {
    return 0;
  }
  int si = -1;
  int ki = find_key(f, "General", "Machine_ID", kIniHex, &si);
  uint32_t machine_id = 0;
  if (ki < 0 || f.GetHex(si, ki, machine_id) != kIniOk) return 0;
  // An agent's alert belongs to the machine registered at its address (an
  // alert written before the agent's first registration names none).
  if (result != nullptr && machine_id != 0 && machine_id != result->machine_id) return kAlertOfAnotherMachine;
  uint32_t ip = 0;
  // The registered address takes precedence over the one in the file, which is read only when the
  // id is unknown. With neither, ip stays 0.
  if (auto known = ctx_.registered_address ? ctx_.registered_address(machine_id) : std::nullopt) {
    ip = *known;
  } else if ((ki = find_key(f, "General", "Machine_IP", kIniIp, &si)) >= 0) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (f.GetIp(si, ki, a, b, c, d) == kIniOk) ip = (a << 24) | ((b & 0xFF) << 16) | ((c & 0xFF) << 8) | (d & 0xFF);
  }
  const auto machine_name = find_text(f, "General", "Machine_name");
  const auto product_name = find_text(f, "General", "Product_name");
  if (!machine_name || !product_name || !has_key(f, "General", "Time", kIniTime) ||
      !has_key(f, "General", "Date", kIniDate)) {
    return 0;
  }
  const auto level = typed_level(f);
  if (!level) return 0;
  const auto subject = find_text(f, "Alert", "Subject");
  if (!subject) return 0;
  // The range check guards the index: level 2 takes level_prefix[1], while a level such as 0 or 7
  // is still accepted but gets no prefix.
  std::string mail_subject = (*level >= 1 && *level <= 3) ? ctx_.level_prefix[*level - 1] : std::string();
  mail_subject += *subject;
  if (::strcasecmp(mail_subject.c_str(), "task not recognized") == 0) return 0;

  AlertParseResult local;
  AlertParseResult* r = result != nullptr ? result : &local;
  r->machine_name = truncated(*machine_name, 63);
  // Must be set before take_task_result, which builds the result file's name from it.
  r->ip_text = format_ipv4(ip);
  r->level = *level;
  // An alert without a Task key skips this step. f still holds the file as it was before the
  // rewrite, but nothing is read from it afterwards.
  if (const auto task = find_text(f, "General", "Task")) {
    // Only an agent's alert may bring a result file.
    if (result == nullptr || !take_task_result(path, *task, r)) return 0;
  }
  r->machine_id = machine_id;
  // Last, so the hook sees only alerts that passed every check and whose result file, if any, is
  // in place. mu_ is not held by this function during the call.
  if (ctx_.on_valid_alert) ctx_.on_valid_alert(ValidAlert{path, mail_subject, *r});
  return 1;
}

// Reserves a number whose file name is free. nullopt means that no number could be taken or that
// 4096 in a row were occupied; the limit keeps a crowded directory from looping for long.
std::optional<std::string> AlertStore::TakeAlertPath() {
  for (int i = 0; i < 4096; ++i) {
    uint32_t n = 0;
    if (!proto::take_alert_number(ctx_.alerts_dir, &n)) return std::nullopt;
    const std::string path = path_join(ctx_.alerts_dir, proto::alert_file_name(n));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as occupied. The .tmp
    // name is tested too, as a file under it would collide just the same.
    if (fs::exists(fs::symlink_status(path, ec)) || fs::exists(fs::symlink_status(path + ".tmp", ec))) {
      log("VRSERVER: alert file " + path + " already exists; the next number is used");
      continue;
    }
    return path;
  }
  return std::nullopt;
}

void AlertStore::CountNewAlert(const std::string& name, uint32_t machine_id, uint32_t level) {
  if (machine_id == 0) return;  // such alerts are stored but never listed or counted
  // A new alert is counted as unread, as ScanAlertFiles would count it from a file without a read
  // mark.
  std::lock_guard lock(mu_);
  (void)counts_.Add(name, machine_id, level, true);
}

// Writes an alert of the server, counts it, tells the console and then parses it like any other,
// which calls the hook. Returns 0 when the file cannot be written, otherwise the result of the
// parse. A null machine name means the server's name and address 0 means 127.0.0.1.
int AlertStore::WriteLocalAlert(const std::string& product, uint32_t level, const std::string& subject,
                                const std::string& body, const std::string* machine_name, uint32_t machine_id,
                                uint32_t ipv4) {
  const std::string name = truncated(machine_name != nullptr ? *machine_name : ctx_.server_name, 128);
  const std::string address = ipv4 == 0 ? std::string("127.0.0.1") : format_ipv4(ipv4);
  const std::time_t now = ctx_.clock != nullptr ? ctx_.clock->now() : std::time(nullptr);
  std::tm tm{};
  (void)localtime_r(&now, &tm);
  // Levels other than 1 and 2 are written as critical; counted_level below follows the same rule,
  // so level 0 is both stored and counted as 3.
  const char* level_line = level == 1 ? "Level=information\n" : level == 2 ? "Level=warning\n" : "Level=critical\n";
  char head[256];
  std::snprintf(head, sizeof(head), "Machine_ID=%08X\n", machine_id);
  std::string text = "[General]\nMachine_IP=" + address + "\n" + head;
  text += "Machine_name=\"" + name + "\"\n";
  text += "Product_name=\"" + product + "\"\n";
  // tm counts months from 0 and years from 1900, hence the + 1 and + 1900. The date is written
  // month first.
  std::snprintf(head, sizeof(head), "Date=%.2d/%.2d/%.4d\nTime=%.2d:%.2d:%.2d\n\n", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  text += head;
  text += "[Alert]\n";
  text += level_line;
  text += "Subject=\"" + subject + "\"\n";
  text += WriteAlertLines(body);
  const auto number = proto::publish_alert_file(ctx_.alerts_dir, [&text](uint32_t) { return text; });
  if (!number) {
    log("VRSERVER: the server's alert \"" + subject + "\" cannot be written");
    return 0;
  }
  const uint32_t counted_level = level >= 1 && level <= 2 ? level : 3;
  // Counted before the console is told, so a console that asks for the mask at once finds the new
  // alert. The count does not depend on the parse that follows.
  CountNewAlert(name, machine_id, counted_level);
  if (ctx_.console_changed) ctx_.console_changed(machine_id, truncated(name, 60));
  return ParseAlertFile(path_join(ctx_.alerts_dir, proto::alert_file_name(*number)), nullptr);
}

// Reads what it can: a missing value leaves the record's default, and only a file that does not
// load gives nullopt. Callers test empty() before they list or count the alert.
std::optional<StoredAlert> AlertStore::ReadStoredAlert(const std::string& path) {
  auto db = IniTreeDb::Load(path);
  if (!db) return std::nullopt;
  StoredAlert a;
  proto::AlertRecord& r = a.record;
  std::string text;
  (void)db->GetValue("General", "Machine_ID", r.machine_id, "%X");
  if (db->GetValue("General", "Machine_IP", text) == 1) r.machine_ip = text;
  if (db->GetValue("General", "Machine_name", text) == 1) r.machine_name = text;
  if (db->GetValue("General", "Product_name", text) == 1) r.product_name = text;
  if (db->GetValue("General", "Time", text) == 1) r.time = truncated(text, 15);
  if (db->GetValue("General", "Date", text) == 1) r.date = truncated(text, 15);
  if (db->GetValue("Alert", "Subject", text) == 1) r.subject = text;
  // The level is kept twice: a.level as parsed, for the counts, and r.level in its stored form,
  // for the console's list. A level that cannot be converted leaves this marker in the record.
  r.level = kNoStoredLevel;
  if (db->GetValue("Alert", "Level", text) == 1) {
    if (const auto level = proto::parse_alert_level(text)) {
      a.level = *level;
      uint32_t stored = 0;
      if (proto::alert_level_to_stored(*level, &stored)) r.level = stored;
    }
  }
  int32_t read = 0, deleted = 0;
  (void)db->GetValue("Extra", "ReadByUser", read);
  (void)db->GetValue("Extra", "Deleted", deleted);
  r.read_by_user = read;
  a.deleted = deleted == 1;
  r.path = path;
  return a;
}

// Only regular files with an alert file name are returned, no links, and in sorted order, so that
// lists and their cut-off do not depend on the directory's order. A directory that cannot be read
// gives an empty result.
std::vector<std::string> AlertStore::alert_files() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(ctx_.alerts_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (proto::is_alert_file_name(name) && it->is_regular_file(ec) && !it->is_symlink(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Rebuilds the counts from the files under one lock, so no reader sees them half filled during the
// scan. If the server is stopping, the loop ends early and the counts stay partial.
void AlertStore::ScanAlertFiles() {
  std::lock_guard lock(mu_);
  counts_.Reset();
  for (const std::string& name : alert_files()) {
    if (stopping()) break;
    const auto a = ReadStoredAlert(path_join(ctx_.alerts_dir, name));
    if (!a || a->empty()) continue;
    (void)counts_.Add(a->record.machine_name, a->record.machine_id, a->level, a->unread());
  }
}

// Writes the records a console may see. Returns 0 when the list stayed below the limit, 1 when it
// reached it, and -1 when the file cannot be written; with a limit of 1000, exactly 1000 records
// already give 1.
int AlertStore::WriteAlertsFile(const std::string& path, std::span<const uint32_t> filter) {
  // Asked before mu_ is taken, since the callback may read or write the settings.
  const int32_t max_display = ctx_.max_display ? ctx_.max_display() : kDefaultMaxDisplay;
  std::vector<proto::AlertRecord> records;
  {
    std::lock_guard lock(mu_);
    for (const std::string& name : alert_files()) {
      if (stopping() || static_cast<int64_t>(records.size()) >= max_display) break;
      const std::string file = path_join(ctx_.alerts_dir, name);
      auto a = ReadStoredAlert(file);
      if (!a) continue;
      // Comes before the test for deleted alerts, so a marked file is removed only by a list whose
      // filter admits its machine. An empty filter admits all.
      if (!filter.empty() && std::find(filter.begin(), filter.end(), a->record.machine_id) == filter.end()) continue;
      if (a->deleted) {
        std::error_code ec;
        fs::remove(file, ec);
        continue;
      }
      if (a->record.empty()) continue;
      records.push_back(std::move(a->record));
    }
  }
  if (!write_file_atomic(path, proto::encode_alerts_file(records))) return -1;
  // Skipped and removed files never entered records, so they do not count toward the limit.
  return static_cast<int64_t>(records.size()) >= max_display ? 1 : 0;
}

// Accepts only a path that is alerts_dir, a slash and an alert file name, compared exactly. This
// is what keeps console requests from changing or deleting files elsewhere.
std::optional<std::string> AlertStore::console_alert_path(const std::string& path) const {
  const std::string prefix = ctx_.alerts_dir + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (!proto::is_alert_file_name(std::string_view(path).substr(prefix.size()))) return std::nullopt;
  return path;
}

// Under mu_: the console's alert loaded for a change, with its record.
int32_t AlertStore::load_console_alert(const std::string& path, std::unique_ptr<IniTreeDb>* db,
                                       StoredAlert* alert) const {
  const auto p = console_alert_path(path);
  if (!p) return kAlertNoPath;
  std::error_code ec;
  // A symbolic link is not followed and so is not a regular file: a link with an alert's name is
  // refused.
  if (!fs::is_regular_file(fs::symlink_status(*p, ec))) return kAlertNotLoaded;
  *db = IniTreeDb::Load(*p);
  auto a = *db ? ReadStoredAlert(*p) : std::nullopt;
  if (!a) return kAlertNotLoaded;
  *alert = std::move(*a);
  return kAlertMarkDone;
}

int32_t AlertStore::set_read_mark(const std::string& path, bool read) {
  std::lock_guard lock(mu_);
  std::unique_ptr<IniTreeDb> db;
  StoredAlert a;
  if (const int32_t rc = load_console_alert(path, &db, &a); rc != kAlertMarkDone) return rc;
  if (a.unread() != read) return kAlertMarkDone;  // already so: nothing changes
  // Read is stored as -1 and unread as 0. The file is saved before the counts change, so a failed
  // save leaves both as they were.
  if (db->SetValue("Extra", "ReadByUser", int32_t{read ? -1 : 0}) != 1 || db->Save() != 0) return kAlertNotLoaded;
  if (!a.empty()) {
    (void)(read ? counts_.MarkRead(a.record.machine_id, a.level) : counts_.MarkUnread(a.record.machine_id, a.level));
  }
  return kAlertMarkDone;
}

int32_t AlertStore::MarkAlertRead(const std::string& path) { return set_read_mark(path, true); }

int32_t AlertStore::MarkAlertUnread(const std::string& path) { return set_read_mark(path, false); }

int32_t AlertStore::DeleteAlert(const std::string& path) {
  std::lock_guard lock(mu_);
  std::unique_ptr<IniTreeDb> db;
  StoredAlert a;
  if (const int32_t rc = load_console_alert(path, &db, &a); rc != kAlertMarkDone) return rc;
  // Marked first: a file that cannot be removed now goes at the next list.
  if (db->SetValue("Extra", "Deleted", int32_t{1}) != 1 || db->Save() != 0) return kAlertNotLoaded;
  std::error_code ec;
  fs::remove(db->Path(), ec);
  // Uses the level and read state loaded before the change, so the alert leaves the same count it
  // was in.
  if (!a.empty()) (void)counts_.Remove(a.record.machine_id, a.level, a.unread());
  return kAlertMarkDone;
}

// Returns the number of files removed. A file that cannot be removed is marked deleted instead and
// is not in that number.
int AlertStore::PurgeAlerts() {
  int deleted = 0;
  {
    std::lock_guard lock(mu_);
    for (const std::string& name : alert_files()) {
      const std::string file = path_join(ctx_.alerts_dir, name);
      std::error_code ec;
      if (fs::remove(file, ec)) {
        ++deleted;
        continue;
      }
      if (auto db = IniTreeDb::Load(file)) {
        if (db->SetValue("Extra", "Deleted", int32_t{1}) != 1 || db->Save() != 0) log("VRSERVER: " + file + " cannot be marked deleted");
      }
    }
  }
  // ScanAlertFiles takes mu_ itself, so the block above must end first. Between the two locks,
  // other calls can still see the old counts.
  ScanAlertFiles();
  return deleted;
}

uint32_t AlertStore::PresenceMask(uint32_t machine_id) {
  std::lock_guard lock(mu_);
  return counts_.PresenceMask(machine_id);
}

std::optional<AlertCounts> AlertStore::Counts(uint32_t machine_id) {
  std::lock_guard lock(mu_);
  const AlertCounts* c = counts_.Find(machine_id);
  if (c == nullptr) return std::nullopt;
  // A copy, because c points into counts_, which may change as soon as the lock is released.
  return *c;
}

}  // namespace vr::alerts
