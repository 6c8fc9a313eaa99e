// The console's login, logoff, password change and suspended wait (see
// connect_sequence.h).
#include "console/shell/core/connect_sequence.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "common/base/ipv4.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/local_agent.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

// Logs the console in to a server and off again, changes the server's password and waits while a
// server is suspended. ConnectToServer drives the login: it logs off first when connected, then
// repeats asking, saving the choice, login_once and report until a login succeeds, the user
// cancels or the console closes. login_once prepares the address and the encrypted block that
// OnServerConnected sends, and the status of that send decides the outcome. Suspend goes through
// the same loop with silent_ set, so the remembered password replaces the dialog. The connection
// state, server name and address sit in the shared context between calls.
constexpr int32_t kStatusNoAgent = 9094;
constexpr int32_t kStatusTimedOut = -5;
constexpr const char* kServerListSection = "ServerList";
constexpr const char* kBlankLine = "     ";

// One text of the table with one "%s".
std::string format_text(uint32_t id, const std::string& value) {
  // The table's text is itself the format, so it must hold no conversion besides its one %s.
  // snprintf cuts a longer result at 1023 bytes and still terminates it.
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, LoadResText(id), value.c_str());
  return buffer;
}

// Pads to four digits, so 7 gives "0007". Reading and adding servers both build their keys here
// and therefore agree.
std::string list_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d", n);
  return key;
}

}  // namespace

// A status without a case of its own, 0 for example, counts as no answer.
LoginOutcome ClassifyLoginStatus(int32_t status) {
  switch (status) {
    case proto::kStatusOk: return LoginOutcome::kConnected;
    case proto::kStatusWrongPassword: return LoginOutcome::kWrongPassword;
    case kStatusNoAgent: return LoginOutcome::kNoAgent;
    case proto::kStatusLoginRefused: return LoginOutcome::kAnotherConsole;
    case kStatusTimedOut: return LoginOutcome::kTimedOut;
    default: return LoginOutcome::kNoAnswer;
  }
}

uint32_t LoginOutcomeText(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::kConnected: return 0;
    case LoginOutcome::kWrongPassword: return kTextIncorrectServerPasswordTryAgain;
    case LoginOutcome::kNoAgent: return kTextVestrelLocalManagerServiceNot;
    case LoginOutcome::kAnotherConsole: return kTextAnotherConsoleAlreadyConnectedSame;
    case LoginOutcome::kTimedOut: return kTextUnableConnectOperationTimedOut;
    case LoginOutcome::kNoAnswer: return kTextUnableConnectCheckServerStatus;
  }
  // Reached only with a value outside the enum, because the switch returns for each named outcome.
  return kTextUnableConnectCheckServerStatus;
}

std::vector<std::string> ReadServerList(const IniTreeDb& ini) {
  std::vector<std::string> servers;
  for (int n = 0; n <= 9999; ++n) {
    std::string server;
    // The first absent key ends the list, so the keys must have no gaps: with "0000" and "0002"
    // present, one server is returned.
    if (ini.GetValue(kServerListSection, list_key(n), server) != 1) break;
    servers.push_back(std::move(server));
  }
  return servers;
}

// Changes the ini and leaves Save to the caller. The list is read without gaps, so its size is the
// next free number: servers under "0000" and "0001" put a new one under "0002". A name already
// listed counts as success and keeps its first spelling and place.
bool RememberServer(IniTreeDb& ini, const std::string& server) {
  const auto servers = ReadServerList(ini);
  for (const auto& s : servers) {
    if (strcasecmp(s.c_str(), server.c_str()) == 0) return true;
  }
  return ini.SetValue(kServerListSection, list_key(static_cast<int>(servers.size())), std::string_view(server)) == 1;
}

std::string NormaliseServerName(const std::string& name) {
  return strcasecmp(name.c_str(), "localhost") == 0 ? std::string("127.0.0.1") : name;
}

uint32_t ResolveServerAddress(const std::string& name) {
  if (name.empty()) return 0;
  addrinfo hints{};
  // IPv4 alone fits the 32-bit address the context keeps. Naming one socket type stops the same
  // address from coming back once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    uint32_t address = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
        address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        break;
      }
    }
    freeaddrinfo(found);
    // Zero stands for "not found", so a look-up without a usable address falls through to the
    // dotted form.
    if (address != 0) return address;
  }
  return parse_ipv4(name).value_or(0);
}

// ---- SuspendedTimeline --------------------------------------------------------

SuspendedTimeline::SuspendedTimeline(uint64_t start_ms, std::string base_text, uint32_t interval_ms,
                                     uint32_t limit_ms)
    : start_ms_(start_ms),
      next_tick_ms_(start_ms + interval_ms),
      base_(std::move(base_text)),
      text_(base_),
      interval_ms_(interval_ms),
      limit_ms_(limit_ms) {}

// The limit is tested first. With the defaults and a start at 0, the ticks at 2000 up to 58000
// ping, and a call at 60000 ends the wait without one.
SuspendedTimeline::Step SuspendedTimeline::advance(uint64_t now_ms) {
  Step step;
  if (now_ms >= start_ms_ + limit_ms_) {
    step.timed_out = true;
    return step;
  }
  if (now_ms >= next_tick_ms_) {
    // Counts from the planned tick, not from now_ms, so a slow ping does not shift the later ones.
    // A first call at 5000 serves the tick of 2000 and plans 4000, which the next call serves at
    // once.
    next_tick_ms_ += interval_ms_;
    text_ += '.';
    // The dot that would make 101 characters resets the text to its base; the ping is due all the
    // same.
    if (text_.size() > kMaxTextLength) text_ = base_;
    step.ping = true;
  }
  return step;
}

// ---- ConnectSequence ----------------------------------------------------------

ConnectSequence::ConnectSequence(ConsoleContext& ctx, ConsoleUi& ui, std::string machine_root, const Clock& clock,
                                 ConnectWaits waits)
    : ctx_(ctx), ui_(ui), machine_root_(std::move(machine_root)), clock_(clock), waits_(waits) {}

// Reads the address from the context at each send, so the pings of a suspended console go to the
// server that login_once last stored.
int32_t ConnectSequence::send(uint32_t msg_id, const void* data, uint32_t size) {
  return QcommSend(ctx_.endpoint.load(), ctx_.server_ipv4.load(), proto::kServerPort, msg_id, size, data);
}

void ConnectSequence::empty_temp_folder() {
  std::error_code ec;
  // Best effort: a folder that cannot be opened sets ec and the loop never starts, and the first
  // failed removal ends it. Subfolders are neither entered nor removed. For a symbolic link the
  // link goes, not its target.
  for (std::filesystem::directory_iterator it(ctx_.temp_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) || it->is_symlink(ec)) {
      if (!std::filesystem::remove(it->path(), ec)) break;
    }
  }
}

void ConnectSequence::clear_lists() {
  ctx_.tables.update([](ClientTables& t) {
    t.clients.clear();
    t.groups.clear();
  });
}

// Relies on login_once having stored the address in the context and the password's block in
// encrypted_.
int ConnectSequence::OnServerConnected() {
  ui_.show_wait_dialog(LoadResCString(kTextConnectingVestrelDuridovadaServer));
  empty_temp_folder();
  const int32_t status = send(proto::kMsgConsoleLogin, encrypted_.data(), static_cast<uint32_t>(encrypted_.size()));
  // Kept in a member because the return value tells only connected or not, while login_once needs
  // the exact status to name the outcome.
  login_result_ = status;
  if (status == proto::kStatusOk) {
    ctx_.log().log("%s", kBlankLine);
    ctx_.log().log_stamped("%s", format_text(kTextConnectedServer, ctx_.server_name()).c_str());
  }
  ui_.close_wait_dialog();
  ctx_.connection = status == proto::kStatusOk ? kConnected : kNotConnected;
  // Runs after a failed login too, so no rows of an earlier server remain. It must come before the
  // group request, or it would wipe the groups just fetched.
  clear_lists();
  if (status == proto::kStatusOk) {
    ui_.show_wait_dialog(LoadResCString(kTextNewTaskRequestingGroupsListServer));
    ServerRequests requests(ctx_, ui_, waits_.requests);
    (void)requests.RequestGroupsList();
    ui_.close_wait_dialog();
  }
  return status == proto::kStatusOk ? 1 : 0;
}

LoginOutcome ConnectSequence::login_once(const std::string& server, const std::string& password) {
  // A name that cannot be resolved gives address 0; the attempt still goes on, and the status of
  // the send decides how it is reported.
  const uint32_t address = resolve ? resolve(server) : 0;
  ctx_.server_ipv4 = address;
  frame_server_ = server;
  frame_password_ = password;
  ctx_.set_server_name(server);  // the name the log lines and pages show
  // A silent login already uses the remembered password, so only a typed one is stored, before the
  // server has accepted it.
  if (!silent_) remembered_password_ = password;
  encrypted_ = crypto::EncryptPassword(password);
  // Set before the send, because in this state the dispatcher lets the server being logged in to
  // speak.
  ctx_.connection = kConnecting;
  login_result_ = 0;
  (void)OnServerConnected();
  // The block serves this one attempt and is wiped whether or not the login succeeded.
  encrypted_.fill(0);
  return ClassifyLoginStatus(login_result_);
}

void ConnectSequence::report(LoginOutcome outcome, const std::string& server) {
  const uint32_t text = LoginOutcomeText(outcome);
  const BoxIcon icon = outcome == LoginOutcome::kAnotherConsole ? BoxIcon::kExclamation : BoxIcon::kError;
  ui_.show_box(LoadResCString(text), LoadResCString2(kTextConsoleTitle), icon);
  switch (outcome) {
    case LoginOutcome::kWrongPassword:
      ctx_.log().log_stamped("Connecting to server [%s] failed. Wrong password.", server.c_str());
      break;
    case LoginOutcome::kTimedOut:
      ctx_.log().log_stamped("Connecting to server [%s] failed. Operation timed out.", server.c_str());
      break;
    case LoginOutcome::kNoAnswer:
      ctx_.log().log_stamped("%s", format_text(kTextConnectingServerFailedUnableConnect, server).c_str());
      break;
    // The outcomes without a local agent or with another console connected get the box but no log
    // line of their own.
    default: break;
  }
}

void ConnectSequence::ConnectToServer() {
  if (ctx_.connection.load() != kNotConnected) {
    logoff();
    // Still connected here means the user declined the log-off; closing means the console is on
    // its way out. Neither case goes on to ask for a server.
    if (ctx_.closing.load() || ctx_.connection.load() != kNotConnected) {
      ctx_.log().log_stamped("CONSOLE: serv going down 10");
      return;
    }
  }
  while (true) {
    std::string server, password;
    std::vector<std::string> servers;
    std::string last;
    {
      // The values are copied under the lock, which is released before ask_server waits for the
      // user; an open dialog must not hold up others that need the ini.
      std::lock_guard<std::mutex> lock(ctx_.ini_mutex);
      if (ctx_.ini) {
        servers = ReadServerList(*ctx_.ini);
        (void)ctx_.ini->GetValue("ConnectInfo", "Server", last);
      }
    }
    if (silent_) {
      // The context's name comes first; frame_server_ steps in when that name has been cleared.
      server = ctx_.server_name().empty() ? frame_server_ : ctx_.server_name();
      password = remembered_password_;
    } else {
      const ServerChoice choice = ui_.ask_server(servers, last);
      if (!choice.ok) {
        ctx_.log().log_stamped("CONSOLE: serv going down 10");
        ctx_.log().log_stamped("CONSOLE: serv going down 11");
        ui_.request_close();
        ctx_.log().log_stamped("CONSOLE: serv going down 12");
        return;
      }
      if (choice.server.empty()) {
        ui_.show_box(LoadResCString(kTextEnterSelectServerConnect), LoadResCString2(kTextConsoleTitle),
                     BoxIcon::kExclamation);
        continue;
      }
      server = NormaliseServerName(choice.server);
      // Cut to the block size here, so this login and a later silent one use the same characters.
      password = choice.password.substr(0, crypto::kPasswordBlockSize);
    }
    {
      std::lock_guard<std::mutex> lock(ctx_.ini_mutex);
      if (ctx_.ini) {
        // Done before the login, so a server whose login then fails is offered again next time. A
        // silent login leaves the list alone.
        bool saved = silent_ || RememberServer(*ctx_.ini, server);
        // SetValue stands to the left of &&, so the last server is set even when the list refused
        // its key.
        saved = ctx_.ini->SetValue("ConnectInfo", "Server", std::string_view(server)) == 1 && saved;
        if (!saved || ctx_.ini->Save() != 0) {
          ctx_.log().log_stamped("CONSOLE: the server list could not be saved in %s", ctx_.ini_path().c_str());
        }
      }
    }

    const LoginOutcome outcome = login_once(server, password);
    if (outcome == LoginOutcome::kConnected) {
      silent_ = false;
      ui_.show_connection(true, server);
      // A failure here is only logged; the login to the server stands.
      if (SetGuiServer(machine_root_, ctx_.server_ipv4.load()) != GuiServerResult::kOk) {
        ctx_.log().log_stamped("CONSOLE: GuiServer of the local agent could not be set");
      }
      ctx_.log().log_stamped("CONSOLE: serv going down 10");
      return;
    }
    report(outcome, server);
    if (outcome != LoginOutcome::kAnotherConsole) ctx_.set_server_name(std::string());
    // A silent login gets one attempt: after a failure the next turn asks the user for server and
    // password.
    silent_ = false;
    ui_.show_connection(false, std::string());
    if (outcome == LoginOutcome::kTimedOut && ctx_.closing.load()) return;
    ctx_.log().log_stamped("CONSOLE: serv going down 10");
    if (ctx_.closing.load()) return;
  }
}

int ConnectSequence::Disconnect() {
  ui_.show_wait_dialog(LoadResCString(kTextDisconnectingVestrelDuridovadaServer));
  (void)send(proto::kMsgConsoleLogoff, nullptr, 0);
  ui_.close_wait_dialog();
  clear_lists();
  // Ends the connection whatever the log-off send returned, so a server that no longer answers
  // cannot keep the console connected.
  ctx_.connection = kNotConnected;
  return 1;
}

void ConnectSequence::logoff() {
  // A copy, because the context's name is cleared at the end.
  const std::string server = ctx_.server_name();
  if (!leave_without_asking_ &&
      !ui_.ask_yes_no(format_text(kTextReallyWantDisconnectServer, server), LoadResCString(kTextDisconnecting))) {
    // Declining also calls off a pending close. The connection state stays as it was, which is how
    // ConnectToServer recognises the refusal.
    ctx_.closing.set(false);
    return;
  }
  if (SetGuiServer(machine_root_, 0) != GuiServerResult::kOk) {
    ctx_.log().log_stamped("CONSOLE: GuiServer of the local agent could not be cleared");
  }
  // The flag holds for one log-off; the next one asks again unless it is set anew.
  leave_without_asking_ = false;
  ctx_.connection = kConnecting;
  (void)Disconnect();
  if (!ctx_.closing.load()) ui_.show_connection(false, std::string());
  ctx_.log().log_stamped("Disconnected from server [%s].", server.c_str());
  const std::string dashes(58, '-');
  ctx_.log().log("%s End Session [%s]%s", dashes.c_str(), server.c_str(), dashes.c_str());
  ctx_.log().log("%s", kBlankLine);
  frame_server_.clear();
  ctx_.set_server_name(std::string());
}

int ConnectSequence::ChangePassword(const std::string& current, const std::string& new_password) {
  auto old_block = crypto::EncryptPassword(current.substr(0, crypto::kPasswordBlockSize));
  auto new_block = crypto::EncryptPassword(new_password.substr(0, crypto::kPasswordBlockSize));
  auto block = proto::encode_change_password(old_block, new_block);
  const int32_t status = send(proto::kMsgChangePassword, block.data(), static_cast<uint32_t>(block.size()));
  // All three buffers are wiped after the send has read them and before a box waits for the user,
  // whatever the status.
  std::fill(block.begin(), block.end(), uint8_t{0});
  std::fill(old_block.begin(), old_block.end(), uint8_t{0});
  std::fill(new_block.begin(), new_block.end(), uint8_t{0});
  if (status == proto::kStatusOk) {
    ui_.show_box(LoadResCString(kTextPasswordSuccessfullyChanged), LoadResCString2(kTextPasswordDoneCaption),
                 BoxIcon::kInformation);
    ctx_.log().log_stamped("%s", LoadResText(kTextChangedServerPassword));
    // Without this a silent login after a suspend would send the old password. It is cut to the
    // same length as the one sent.
    remembered_password_ = new_password.substr(0, crypto::kPasswordBlockSize);
    return 1;
  }
  ui_.show_box(LoadResCString(kTextPasswordCouldNotSuccessfullyChanged), LoadResCString2(kTextPasswordErrorCaption),
               BoxIcon::kError);
  ctx_.log().log_stamped("%s", LoadResText(kTextFailedChangeServerPassword));
  return 0;
}

int ConnectSequence::RunSuspendedWait(std::stop_token stop) {
  SuspendedTimeline timeline(clock_.steady_ms(), LoadResCString(kTextWaitingReconnectServer), waits_.ping_interval_ms,
                             waits_.suspend_limit_ms);
  ui_.show_suspended(LoadResCString(kTextConsoleSuspendedFewSecondsSo), timeline.text());
  while (true) {
    // The clock is read afresh each turn, because the ping below can itself take time.
    const SuspendedTimeline::Step step = timeline.advance(clock_.steady_ms());
    if (step.timed_out) {
      ui_.close_suspended();
      return -1;
    }
    if (step.ping) {
      ui_.set_suspended_text(timeline.text());
      // Any other status just means the server is not back yet, and the next tick tries again.
      if (send(proto::kMsgServerPing, nullptr, 0) == proto::kStatusOk) {
        ui_.close_suspended();
        return 1;
      }
    }
    // Looked at after the ping, so an answer in the same turn wins over a stop request.
    if (stop.stop_requested() || ctx_.closing.load()) {
      ui_.close_suspended();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waits_.poll_ms));
  }
}

int ConnectSequence::Suspend(std::stop_token stop) {
  // Set first so that ConnectToServer goes straight to the login instead of asking to log off. The
  // server's name and address stay, since the pings and the silent login need them.
  ctx_.connection = kNotConnected;
  const int end = RunSuspendedWait(stop);
  // A closing console must not log in again, even when the server has just answered.
  if (ctx_.closing.load()) return end;
  if (end == 1) {
    silent_ = true;
  } else {
    silent_ = false;
    if (end == -1)
      ui_.show_box(LoadResCString(kTextExportProcessMightFailedReason), LoadResCString2(kTextConsoleTitle),
                   BoxIcon::kError);
  }
  ConnectToServer();
  return end;
}

}  // namespace vr::console
