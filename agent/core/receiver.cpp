// The receive loop on endpoint 8100 and the two queue workers.
//
// MessageReceiver waits in QcommReceive until a message arrives or the endpoint
// is stopped (-16 ends the loop). Every message passes the sender check first;
// a rejected one is logged and released without an answer. Accepted messages go
// to the handler registered for their id; ids without a handler get no answer.
// Every message is released after its handling.
#include <filesystem>
#include <vector>

#include "agent/core/acceptance.h"
#include "agent/core/agent.h"
#include "agent/core/deletion_rules.h"

namespace vr::agent {

void Agent::MessageReceiver(std::stop_token st) {
  uint32_t max_data = 0;
  (void)QcommGetLimits(endpoint_, nullptr, nullptr, nullptr, &max_data);
  if (max_data == 0) max_data = 65536;
  std::vector<uint8_t> buffer(max_data);
  while (!st.stop_requested()) {
    uint32_t sender = 0, port = 0, id = 0, length = 0;
    const int32_t handle = QcommReceive(endpoint_, &sender, &port, &id, &length, buffer.data(),
                                        static_cast<uint32_t>(buffer.size()));
    if (handle == QCOMM_STOPPED) break;
    if (handle < 1) continue;

    if (!is_trusted_sender(sender, server_addr_.load())) {
      log_.log_stamped("VRAGENT: message [%d] from [%08X] was rejected.", static_cast<int>(id), sender);
      if (accept_sender(sender, server_addr_.load(), ini_.read_int("ConnectInfo", "GuiServer")) ==
          Acceptance::kRejected) {
        log_.log_stamped("VRAGENT: message [%d] from [%08X] was rejected too.", static_cast<int>(id), sender);
        (void)QcommRelease(endpoint_, handle);
        continue;
      }
    }
    AgentMessage msg{sender, port, id, std::span<const uint8_t>(buffer.data(), std::min<size_t>(length, buffer.size()))};
    AgentReply reply(endpoint_, handle);
    if (auto it = handlers_.find(id); it != handlers_.end()) it->second(*this, msg, reply);
    (void)QcommRelease(endpoint_, handle);
  }
}

// The queue workers walk their tables one slot per step while entries wait
// (so an entry is tried again a whole pass later), and sleep while the table
// is empty.
void Agent::FileDeleteQueueThread(std::stop_token st) {
  while (delete_queue_->wait_for_entry(st)) {
    delete_queue_->visit_take([this](std::optional<FileDeleteEntry>& slot) {
      if (!slot) return;
      const bool gone = remove_confined_file(paths_, slot->path);
      if (gone) {
        slot->tries = FileDeleteEntry::kMaxTries;
      } else {
        ++slot->tries;
      }
      if (slot->tries >= FileDeleteEntry::kMaxTries) slot.reset();
    });
    if (!pause(st, std::chrono::milliseconds(7))) break;
  }
}

void Agent::DelFileNoticeQueueThread(std::stop_token st) {
  while (notice_queue_->wait_for_entry(st)) {
    if (auto entry = notice_queue_->peek_and_advance()) {
      const int32_t rc = send_to_server(entry->second.message_id, entry->second.data, false);
      notice_queue_->update(entry->first, [rc](std::optional<NoticeEntry>& slot) {
        if (!slot) return;
        if (rc == 1) {
          slot->tries = NoticeEntry::kMaxTries;
        } else {
          ++slot->tries;
        }
        if (slot->tries >= NoticeEntry::kMaxTries) slot.reset();
      });
    }
    if (!pause(st, std::chrono::milliseconds(58))) break;
  }
}

}  // namespace vr::agent
