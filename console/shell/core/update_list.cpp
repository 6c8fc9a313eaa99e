// RequestUpdateList: the updates that the server's update service found
// (50003) offered to the user, and the choice sent back (50004). Runs on a
// worker of the dispatcher: it waits for the transfer and for the user.
//
// Both files get names of their own in Temp ("updatelst_s" for the list the
// server names, "updatelst_c" for the choice), so two offers never share one.
// The choice stays for the update service to read; Temp is emptied at the next login.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// A new empty file "<folder><prefix>XXXXXX" of this process; "" when none can be made.
std::string new_temp_file(const std::string& folder, const char* prefix) {
  std::string pattern = folder + prefix + "XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  (void)close(fd);
  return pattern;
}

// The chosen updates as the update service reads them: [General] UpdateProdsNum
// and, numbered from 0, [Product%d] ProductUpdate. False when a name cannot be
// stored or the file cannot be written.
bool write_choice(const std::string& path, const std::vector<std::string>& chosen) {
  auto ini = IniTreeDb::FromText(path, "[General]\n");
  if (!ini || ini->SetValue("General", "UpdateProdsNum", static_cast<int32_t>(chosen.size()), "%d") != 1) {
    return false;
  }
  for (size_t i = 0; i < chosen.size(); ++i) {
    char section[32];
    std::snprintf(section, sizeof section, "Product%zu", i);
    if (ini->SetValue(section, "ProductUpdate", std::string_view(chosen[i])) != 1) return false;
  }
  return ini->Save() == 0;
}

}  // namespace

int ServerRequests::RequestUpdateList(const std::string& remote_name) {
  std::optional<std::vector<std::string>> chosen;
  const std::string list = new_temp_file(ctx_.temp_folder(), "updatelst_s");
  if (list.empty() || remote_name.empty() || GetServerFile(remote_name, list) != kQftOk) {
    ctx_.log().log_stamped("CONSOLE: the update list could not be fetched from the server.");
  } else {
    chosen = ui_.ask_update_list(list);
  }
  std::error_code ec;
  if (!list.empty()) std::filesystem::remove(list, ec);

  std::string answer;
  if (chosen) {
    answer = new_temp_file(ctx_.temp_folder(), "updatelst_c");
    if (answer.empty() || !write_choice(answer, *chosen)) {
      ctx_.log().log_stamped("CONSOLE: the chosen updates could not be written into the temp folder.");
      if (!answer.empty()) std::filesystem::remove(answer, ec);
      answer.clear();
    }
  }
  // Without a choice the server still gets its answer, without data.
  std::vector<uint8_t> payload;
  if (!answer.empty()) {
    payload.assign(answer.begin(), answer.end());
    payload.push_back(0);
  }
  if (send(proto::kMsgLiveUpdateList, payload) != proto::kStatusOk) return -1;
  return answer.empty() ? 0 : 1;
}

}  // namespace vr::console
