// ConnectSequence: how the console logs in to a server and off again.
//
// ConnectToServer is the Connect/Disconnect command. Not connected, it asks for
// a server and its password (ConsoleUi::ask_server), remembers the servers used
// in vrconsole.ini ([ServerList] "0000", "0001", ... in the order of first use,
// [ConnectInfo] Server the last one), resolves the name (the resolver first,
// then the dotted form), logs in with message 8100 and the password's 32-byte
// DES-CBC block, and reports the server's answer in words; a refused login
// asks again, Cancel closes the console. Connected, it asks whether to log off
// (unless told to leave without asking), sends 8110 and empties the client and
// group lists. A successful login records the server in the local agent's
// GuiServer (0 again at logoff), empties the temp folder first and fetches the
// group list after it.
//
// The suspended console: while the server stops for a settings import or
// export, Suspend() shows the waiting dialog, pings the server (8924) every
// 2000 ms with a growing row of dots and, when it answers, logs in again with
// the same server and password without a dialog; after 60000 ms it reports
// text 939 and asks for a server. SuspendedTimeline is that timeline on its own,
// driven by a clock.
//
// Threads: every call waits for the network or for the user, so it runs on a
// worker of its own, never on the GUI thread; one call at a time per object
// (the frame starts the next one after the last one ended). The connection
// state lives in the context (kConnecting while a login or logoff runs).
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/crypto/des_cbc.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// The connection state while a login or a logoff runs.
inline constexpr int32_t kConnecting = -1;

// How a login attempt ended, by the status of message 8100 (see LoginOutcome).
enum class LoginOutcome : int {
  kConnected,       // 1
  kWrongPassword,   // 9092: text 263
  kNoAgent,         // 9094: text 264
  kAnotherConsole,  // 9095: text 266
  kTimedOut,        // -5: text 267
  kNoAnswer,        // anything else: text 269
};
LoginOutcome ClassifyLoginStatus(int32_t status);
// The text of the box that reports an outcome (0 for kConnected).
uint32_t LoginOutcomeText(LoginOutcome outcome);

// [ServerList] of vrconsole.ini: "0000", "0001", ... up to the first missing key.
std::vector<std::string> ReadServerList(const IniTreeDb& ini);
// Adds `server` under the next "%04d" key unless the list holds it already
// (compared without case); false when the ini refuses the key.
[[nodiscard]] bool RememberServer(IniTreeDb& ini, const std::string& server);
// "localhost" in any case becomes "127.0.0.1"; anything else is kept.
std::string NormaliseServerName(const std::string& name);
// The host-order IPv4 address of a name: the system's name look-up
// (getaddrinfo) first, then the dotted form; 0 when neither gives one.
uint32_t ResolveServerAddress(const std::string& name);

// The suspended console's waiting text and pings on a clock: every 2000 ms one
// "." is added (past 100 characters the text starts again from its base) and a
// ping is due; 60000 ms after the start the wait has timed out.
class SuspendedTimeline {
 public:
  struct Step {
    bool ping = false;       // the text changed and 8924 is due
    bool timed_out = false;  // the dialog ends with -1
  };
  SuspendedTimeline(uint64_t start_ms, std::string base_text, uint32_t interval_ms = 2000,
                    uint32_t limit_ms = 60000);
  // What is due at `now_ms`: at most one ping per call (a late call catches up
  // one tick at a time); the time-out wins over a ping due at the same moment.
  Step advance(uint64_t now_ms);
  const std::string& text() const { return text_; }

  static constexpr size_t kMaxTextLength = 100;

 private:
  uint64_t start_ms_, next_tick_ms_;
  std::string base_, text_;
  uint32_t interval_ms_, limit_ms_;
};

// The waits of the sequence (tests shorten them).
struct ConnectWaits {
  uint32_t ping_interval_ms = 2000;
  uint32_t suspend_limit_ms = 60000;
  uint32_t poll_ms = 20;  // how often the suspended wait looks at its clock
  RequestWaits requests;  // the group list after the login
};

class ConnectSequence {
 public:
  // `ctx` and `ui` outlive the object. `machine_root` is the machine's folder
  // (registry store: the local agent's ini). `clock` drives the suspended wait.
  ConnectSequence(ConsoleContext& ctx, ConsoleUi& ui, std::string machine_root, const Clock& clock,
                  ConnectWaits waits = {});

  // The server's address for a name (tests replace it; default
  // ResolveServerAddress).
  std::function<uint32_t(const std::string&)> resolve = ResolveServerAddress;

  // The Connect/Disconnect command: logs in (asking again until connected or
  // Cancel) when not connected, else logs off (then asks for a server again,
  // unless the console is closing).
  void ConnectToServer();
  // The login proper with the block kept by ConnectToServer: wait dialog, temp
  // folder emptied, 8100, the lists emptied, the group list fetched. 1 connected.
  int OnServerConnected();
  // 8110 and the lists freed; the state ends at 0. Returns 1.
  int Disconnect();
  // 8103 with the current and the new password's blocks; the box and log line
  // say how it went. 1 changed, 0 not.
  int ChangePassword(const std::string& current, const std::string& new_password);
  // The suspended console (message 3604): the connection ends, the waiting
  // dialog pings the server; then the login again (silently after an answer).
  // Returns how the wait ended: 1 the server answered, -1 timed out, 0 stopped.
  int Suspend(std::stop_token stop = {});

  // Flags of the frame.
  void set_silent_reconnect(bool on) { silent_ = on; }
  bool silent_reconnect() const { return silent_; }
  void set_leave_without_asking(bool on) { leave_without_asking_ = on; }
  int32_t login_result() const { return login_result_; }
  // The server of the current connection as the user gave it ("" when none).
  const std::string& frame_server_name() const { return frame_server_; }

 private:
  // One login attempt with `server` and `password`; the outcome.
  LoginOutcome login_once(const std::string& server, const std::string& password);
  void report(LoginOutcome outcome, const std::string& server);
  void logoff();
  int RunSuspendedWait(std::stop_token stop);
  void empty_temp_folder();
  void clear_lists();
  int32_t send(uint32_t msg_id, const void* data, uint32_t size);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  std::string machine_root_;
  const Clock& clock_;
  ConnectWaits waits_;
  bool silent_ = false;
  bool leave_without_asking_ = false;
  int32_t login_result_ = 0;
  std::string frame_server_, frame_password_, remembered_password_;
  crypto::PasswordBlock encrypted_{};  // the login block of the current attempt
};

}  // namespace vr::console
