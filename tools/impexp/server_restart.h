// Starting the server again the way it ran: through systemctl when its unit
// is installed and a systemctl program is known (VR_SYSTEMCTL, see
// common/service), else "vrserver debug" detached, with this process's
// environment (VR_HOME and the machine's variables included).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vr::impexp {

// `server_program`: the vrserver beside the tool. True when it was started;
// the log names how, and the pid of a detached server.
[[nodiscard]] bool restart_server(const std::string& server_program,
                                  const std::function<void(std::string_view)>& log);

}  // namespace vr::impexp
