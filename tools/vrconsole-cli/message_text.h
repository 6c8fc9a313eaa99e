// One line of text for a message the console received: sender, id and name,
// then the payload decoded as the catalogue gives it (records field by field,
// texts escaped, anything else as the first bytes in hexadecimal).
#pragma once

#include <string>
#include <string_view>

#include "qcomm/received_message.h"

namespace vr::console_cli {

std::string message_text(const qcomm::ReceivedMessage& msg);
// Peer text made safe for one output line (vr::printable_text).
std::string escaped(std::string_view text);

}  // namespace vr::console_cli
