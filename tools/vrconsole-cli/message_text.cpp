// Decoded one-line texts of the messages the console receives.
#include "tools/vrconsole-cli/message_text.h"

#include <cstdio>
#include <cstring>

#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"

namespace vr::console_cli {

namespace {

// Shows at most `most` bytes, two digits each, and marks the cut: 40 bytes give 64 digits and
// "...", while exactly 32 bytes give 64 digits alone. The buffer holds one byte's two digits and
// the terminator.
std::string hex(std::span<const uint8_t> d, size_t most = 32) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < d.size() && i < most; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  if (d.size() > most) out += "...";
  return out;
}

std::string id8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The payload need not be terminated, so the search for the NUL is bounded by its size. Bytes
// after the first NUL are left out.
std::string text_of(std::span<const uint8_t> d) {
  const auto* p = reinterpret_cast<const char*>(d.data());
  return std::string(p, strnlen(p, d.size()));
}

// A case that decodes its payload returns the text; one that cannot breaks out to the hexadecimal
// form at the end. A malformed message is therefore still shown, and an empty one gives an empty
// string.
std::string decoded(const qcomm::ReceivedMessage& msg) {
  using namespace proto;
  const auto d = msg.data;
  switch (msg.id) {
    case kMsgClientUp:
    case kMsgClientDown: {
      InformRecord r;
      if (!decode_inform(d, &r)) break;
      const MachineRecord& m = r.machine;
      return "machine=" + id8(m.machine_id) + " name=" + escaped(m.name) + " ip=" + format_ipv4(m.ipv4) +
             " countdown=" + std::to_string(m.countdown) + " group=" + std::to_string(m.group_id) + " os=\"" +
             escaped(m.os_name) + "\"";
    }
    case kMsgTaskStatus: {
      TaskStatus s;
      if (!decode_task_status(d, &s)) break;
      char b[96];
      std::snprintf(b, sizeof b, "task=%08X machine=%08X state=%03X", s.task_id, s.machine_id, s.state);
      return b;
    }
    case kMsgTaskResultReady:
    case kMsgTaskResultReadyErrors:
    case kMsgTaskResultFile: {
      ResultFileNotice n;
      if (!decode_result_file_notice(d, &n)) break;
      return "task=" + id8(n.task_id) + " machine=" + id8(n.machine_id) + " path=\"" + escaped(n.path) + "\"";
    }
    case kMsgSchedEventMoved: {
      SchedEventMoved m;
      if (!decode_sched_event_moved(d, &m)) break;
      return "old=" + id8(m.old_task_id) + " new=" + id8(m.new_task_id) + " name=\"" + escaped(m.event.name) +
             "\"";
    }
    case kMsgSchedCreate: {
      SchedCreateReply r;
      if (!decode_sched_create_reply(d, &r)) break;
      return "task=" + id8(r.task_id) + " result=" + std::to_string(r.result);
    }
    case kMsgClientsChanged: {
      MachinePath p;
      // An empty payload has a meaning of its own here, so it is tested before the decoder sees
      // it.
      if (d.empty()) return "(start-up scan)";
      if (!decode_clients_changed(d, &p)) break;
      return "machine=" + id8(p.machine_id) + " name=" + escaped(p.path);
    }
    case kMsgConsoleTakenOver:
    case kMsgSchedFired:
    case kMsgServerTime: {
      uint32_t w = 0;
      if (!decode_u32(d, &w)) break;
      // The three messages carry a single 32-bit word; only the takeover's is an address, the
      // others print as decimal numbers.
      return msg.id == kMsgConsoleTakenOver ? "console=" + format_ipv4(w) : "value=" + std::to_string(w);
    }
    case kMsgOldAgentAlertNotice: {
      std::string t;
      if (!decode_text_notice(d, &t)) break;
      return "text=\"" + escaped(t) + "\"";
    }
    default: {
      // Texts (answers carrying a file name, notices) print as text.
      const std::string t = text_of(d);
      // Text must fill the payload, with or without one closing NUL. "abc" plus a NUL is 4 bytes
      // with a length of 3 and counts as text; "ab", NUL, "c" has a length of 2 in 4 bytes and
      // prints as 61620063. Unprintable characters are not tested for, which is why the result is
      // escaped.
      const bool is_text = !t.empty() && (t.size() + 1 == d.size() || t.size() == d.size());
      if (is_text) return "text=\"" + escaped(t) + "\"";
      break;
    }
  }
  return d.empty() ? std::string() : "data=" + hex(d);
}

}  // namespace

std::string escaped(std::string_view text) { return printable_text(text); }

std::string message_text(const qcomm::ReceivedMessage& msg) {
  std::string line = "msg from=" + format_ipv4(msg.sender) + ":" + std::to_string(msg.port) +
                     " id=" + std::to_string(msg.id) + " name=" + std::string(proto::message_name(msg.id)) +
                     " len=" + std::to_string(msg.data.size());
  // Appended only when there is something to show, so a message without payload leaves no trailing
  // space.
  const std::string rest = decoded(msg);
  if (!rest.empty()) line += " " + rest;
  return line;
}

}  // namespace vr::console_cli
