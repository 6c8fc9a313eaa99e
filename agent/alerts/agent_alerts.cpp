// The agent's alert files (see agent_alerts.h).
#include "agent/alerts/agent_alerts.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "agent/core/agent.h"
#include "agent/core/agent_payloads.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_document.h"
#include "common/proto/alert_files.h"
#include "common/proto/messages.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;

// The shift by 20 counts in units of 1,048,576 bytes, so the limit is 4,194,304 bytes here and
// 67,108,864 for the result file below.
constexpr uint64_t kMaxAlertFile = 4u << 20;    // a product's alert file
constexpr uint64_t kMaxTaskFile = 64u << 20;    // the result file an alert names
// Applied when the message is parsed and again in NewAlert, so a direct caller meets the same
// limit.
constexpr size_t kMaxSourcePath = 2043;

// The index of the first section "General", added at the end when absent; -1
// when it cannot be added.
int general_section(IniDocument& f) {
  // AddSection appends, so the new section's index is the count less one.
  int si = f.FindSection("General");
  if (si < 0 && f.AddSection("General") == kIniOk) si = f.GetSectionCount() - 1;
  return si;
}

// Drops every key of that name, whatever its type.
void drop_key(IniDocument& f, int section, std::string_view name) {
  // The index is looked up afresh after each removal because the keys behind it move up. A failed
  // removal must end the loop, or the same key would be found forever.
  for (int ki = f.FindKey(section, name); ki >= 0; ki = f.FindKey(section, name)) {
    if (f.RemoveKey(section, ki) != kIniOk) return;
  }
}

bool has_key(IniDocument& f, int section, std::string_view name) { return f.FindKey(section, name) >= 0; }

}  // namespace

AgentAlerts::AgentAlerts(AlertEnv env, std::chrono::milliseconds resend_interval)
    : env_(std::move(env)), resend_interval_(resend_interval) {}

AgentAlerts::~AgentAlerts() { Stop(); }

void AgentAlerts::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

std::optional<std::string> AgentAlerts::WriteAlertFile(const std::string& source_path) {
  const auto source = read_text_file(source_path, kMaxAlertFile);
  if (!source) {
    log("VRAGENT: alert file [" + source_path + "] cannot be read");
    return std::nullopt;
  }
  IniDocument f;
  // Parsing under the alert rule refuses malformed text here, before a number is used up or a file
  // made.
  if (f.LoadText(*source, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts)) != kIniOk) {
    log("VRAGENT: alert file [" + source_path + "] is not a valid alert");
    return std::nullopt;
  }
  const int g = general_section(f);
  if (g < 0) return std::nullopt;
  std::optional<std::string> task_text;
  {
    // Only a Task of string type is followed; the value is stored with its quotes, which must go
    // before it can serve as a path.
    const int ki = f.FindKey(g, "Task", kIniString);
    std::string text;
    if (ki >= 0 && f.GetString(g, ki, text) == kIniOk) task_text = IniDocument::Unquote(text);
  }
  std::optional<std::vector<uint8_t>> task_data;
  // The result is read into memory before a number is taken, so an unreadable one leaves nothing
  // behind and a later number can reuse the bytes.
  if (task_text) {
    task_data = read_file(*task_text, kMaxTaskFile);
    if (!task_data) {
      log("VRAGENT: the result file [" + *task_text + "] of an alert cannot be read");
      return std::nullopt;
    }
  }
  const uint32_t machine_id = env_.machine_id ? env_.machine_id() : 0;
  const uint32_t ip = env_.own_address ? env_.own_address() : 0;
  // The product's own values are dropped whatever their type or count, so exactly one of each key
  // remains, holding the agent's value.
  drop_key(f, g, "Machine_ID");
  drop_key(f, g, "Machine_IP");
  // The address is in host order, highest byte first: 0x7F760203 gives 127, 118, 2 and 3.
  if (f.AddHex(g, "Machine_ID", machine_id) != kIniOk ||
      f.AddIp(g, "Machine_IP", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF) != kIniOk) {
    return std::nullopt;
  }
  if (!has_key(f, g, "Machine_name") && env_.computer_name) {
    if (f.AddString(g, "Machine_name", env_.computer_name()) != kIniOk) return std::nullopt;
  }
  // Date and Time are replaced as a pair when either is missing, so that both describe the same
  // moment.
  if (!has_key(f, g, "Date") || !has_key(f, g, "Time")) {
    const std::time_t now = env_.clock != nullptr ? env_.clock->now() : std::time(nullptr);
    std::tm tm{};
    (void)localtime_r(&now, &tm);
    drop_key(f, g, "Date");
    drop_key(f, g, "Time");
    // tm_mon counts from 0 and tm_year from 1900: September 2007 arrives as 8 and 107 and is
    // stored as 9 and 2007.
    if (f.AddDate(g, "Date", static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday),
                  static_cast<uint32_t>(tm.tm_year + 1900)) != kIniOk ||
        f.AddTime(g, "Time", static_cast<uint32_t>(tm.tm_hour), static_cast<uint32_t>(tm.tm_min),
                  static_cast<uint32_t>(tm.tm_sec)) != kIniOk) {
      return std::nullopt;
    }
  }

  std::string companion;  // the result copy made for the number being tried
  // The callback makes the text for one candidate number and may run again for a later one.
  // Returning nullopt gives up the alert.
  const auto number = proto::publish_alert_file(env_.alerts_dir, [&](uint32_t n) -> std::optional<std::string> {
    std::error_code ec;
    // A companion made for an earlier candidate carries the wrong number and would be left without
    // an alert.
    if (!companion.empty()) fs::remove(companion, ec);
    companion.clear();
    if (task_data) {
      // Number 2 gives 00000002.alert.rsp. The companion is written before the alert's text is
      // returned, so a stored alert never names a copy still to be made.
      companion = path_join(env_.alerts_dir, proto::alert_file_name(n) + ".rsp");
      if (!write_file_atomic(companion, *task_data)) {
        companion.clear();
        return std::nullopt;
      }
      // The Task key names the companion from now on, in its place and spelling.
      const int ki = f.FindKey(g, "Task", kIniString);
      std::string name;
      if (f.GetKeyName(g, ki, name) != kIniOk || f.RemoveKey(g, ki) != kIniOk ||
          f.InsertString(g, ki, name, "\"" + companion + "\"") != kIniOk) {
        return std::nullopt;
      }
    }
    return f.SaveText();
  });
  // Without a stored alert nothing refers to the companion, so it is removed as well.
  if (!number) {
    std::error_code ec;
    if (!companion.empty()) fs::remove(companion, ec);
    log("VRAGENT: the alert of [" + source_path + "] cannot be stored");
    return std::nullopt;
  }
  return path_join(env_.alerts_dir, proto::alert_file_name(*number));
}

bool AgentAlerts::SendAlertNotice(const std::string& alert_path) {
  const uint32_t machine_id = env_.machine_id ? env_.machine_id() : 0;
  // Only the result 1 counts as taken; a missing callback counts as not taken.
  return env_.send_notice && env_.send_notice(machine_id, alert_path) == 1;
}

int AgentAlerts::ResendAlerts() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(env_.alerts_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Companions and temporary files share the folder and are left out by the name test.
    if (proto::is_alert_file_name(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  // The names are fixed-width hexadecimal, so text order is number order and older alerts go
  // first.
  std::sort(names.begin(), names.end());
  int sent = 0;
  for (const auto& name : names) {
    if (SendAlertNotice(path_join(env_.alerts_dir, name))) ++sent;
  }
  return sent;
}

void AgentAlerts::AlertWriterThread(std::string source_path) {
  // The alert is stored before it is announced, so a failed notice does not lose it.
  const auto path = WriteAlertFile(source_path);
  if (!path) return;
  // A notice the server does not take is announced again by the next resend pass.
  if (!SendAlertNotice(*path)) log("VRAGENT: alert " + *path + " not yet taken by the server");
}

void AgentAlerts::reap_writers(bool all) {
  std::list<Writer> done;
  {
    std::lock_guard lock(writers_mu_);
    for (auto it = writers_.begin(); it != writers_.end();) {
      if (all || it->done->load()) {
        // The iterator steps on before its node leaves the list; splice moves the node without
        // touching the running thread.
        done.splice(done.end(), writers_, it++);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock (the list's destructor joins each jthread).
}

int AgentAlerts::NewAlert(const std::string& source_path) {
  if (source_path.empty() || source_path.size() > kMaxSourcePath) return 0;
  // Finished writers are collected on each new alert, so their threads do not pile up until Stop.
  reap_writers(false);
  // The lock is held from the stopping_ test to the insertion: either Stop finds this writer in
  // the list, or the writer is never started.
  std::lock_guard lock(writers_mu_);
  if (stopping_) return 0;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    writers_.push_back(Writer{std::jthread([this, source_path, done] {
                                AlertWriterThread(source_path);
                                // Set as the last act, so joining a writer marked done hardly
                                // waits.
                                done->store(true);
                              }),
                              done});
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

void AgentAlerts::AlertResendThread(std::stop_token st) {
  while (!st.stop_requested()) {
    (void)ResendAlerts();
    std::unique_lock lock(wait_mu_);
    // The predicate is always false, so the wait lasts until the interval ends or a stop is
    // requested; the loop condition then tells the two apart.
    if (wait_cv_.wait_for(lock, st, resend_interval_, [] { return false; })) break;
  }
}

int AgentAlerts::StartAlertResendThread() {
  if (resend_.joinable()) return -1;
  try {
    resend_ = std::jthread([this](std::stop_token st) { AlertResendThread(st); });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void AgentAlerts::Stop() {
  // A resend pass under way is finished first. A second call finds nothing to join, so the
  // destructor may follow an explicit Stop.
  if (resend_.joinable()) {
    resend_.request_stop();
    resend_.join();
  }
  {
    std::lock_guard lock(writers_mu_);
    // Set before the writers are collected, so none can be added behind the final join.
    stopping_ = true;
  }
  reap_writers(true);
}

namespace {

// Shared by the start, stop and message callbacks. A caller of current() holds its own reference,
// so the object outlives a stop that happens meanwhile.
struct AlertPart {
  std::mutex mu;
  std::shared_ptr<AgentAlerts> alerts;  // set while the part runs
  std::shared_ptr<AgentAlerts> current() {
    std::lock_guard lock(mu);
    return alerts;
  }
  SystemClock clock;
};

}  // namespace

void install_alert_part(Agent& agent, std::chrono::milliseconds resend_interval) {
  auto part = std::make_shared<AlertPart>();
  auto start = [&agent, part, resend_interval] {
    AlertEnv env;
    env.alerts_dir = agent.paths().alerts;
    env.clock = &part->clock;
    env.machine_id = [&agent] { return agent.stored_machine_id(); };
    env.own_address = [&agent] { return agent.own_address(); };
    env.computer_name = [&agent] {
      auto name = agent.ini().read_text("LocalData", "CName");
      return name ? *name : agent.machine_record().name;
    };
    env.send_notice = [&agent](uint32_t machine_id, const std::string& path) {
      ByteWriter w;
      w.u32(machine_id);
      w.cstring(path);
      return agent.send_to_server(proto::kMsgAlertReady, w.data(), false);
    };
    env.log = [&agent](const std::string& line) { agent.log().log_stamped("%s", line.c_str()); };
    // Each start makes a new object, because stopping_ is never reset once Stop has set it.
    auto alerts = std::make_shared<AgentAlerts>(std::move(env), resend_interval);
    if (alerts->StartAlertResendThread() != 0) return -1;
    std::lock_guard lock(part->mu);
    // Handed to the message handler only once the resend thread runs; until then alert messages
    // are answered 0.
    part->alerts = std::move(alerts);
    return 0;
  };
  auto stop = [part] {
    std::shared_ptr<AgentAlerts> alerts;
    {
      std::lock_guard lock(part->mu);
      // Taken out under the lock but stopped outside it, so current() need not wait while writers
      // are joined.
      alerts = std::move(part->alerts);
    }
    if (alerts) alerts->Stop();
  };
  agent.add_part("alerts", std::move(start), std::move(stop));
  agent.set_handler(proto::kMsgAlertFromOldAgent, [part](Agent& a, const AgentMessage& m, AgentReply& r) {
    auto alerts = part->current();
    const auto path = parse_file_name(m.data, kMaxSourcePath);
    if (!alerts || !path) {
      a.log().log_stamped("VRAGENT: alert notice with %zu bytes refused", m.data.size());
      r.answer(0);
      return;
    }
    // The answer 1 says that a writer was started, not that the alert has been stored.
    r.answer(alerts->NewAlert(*path));
  });
}

}  // namespace vr::agent
