// Fuzz target of what the QFT serving side takes from a requester: the block
// request, and the path of an open request as confinement and the server
// folder's list of served files judge it. A path judged inside a folder must
// really lie below it; a served server file is never the settings or a data file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base/confine.h"
#include "common/qft/qft_served_files.h"
#include "common/qft/qft_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto r = vr::qft::decode_block_request(data, static_cast<uint32_t>(size))) {
    const auto again = vr::qft::encode_block_request(*r);
    auto back = vr::qft::decode_block_request(again.data(), static_cast<uint32_t>(again.size()));
    if (!back || back->id != r->id || back->block != r->block || back->flags != r->flags) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/tmp/" + std::string(text.substr(0, text.find('\0')));
  if (auto real = vr::confine_real_path(path, "/tmp")) {
    if (!vr::path_is_below(*real, "/tmp")) std::abort();
  }
  const std::string relative(text.substr(0, text.find('\0')));
  if (vr::qft_server_file_audience(relative) != vr::QftAudience::kNobody) {
    // The settings and data files lie directly in the server's folder.
    if (relative == "vrserver.ini" || relative == "machines.dat" || relative == "groups.dat" ||
        relative == "vrserver.log" || relative == vr::kQftConsoleFile) {
      std::abort();
    }
  }
  return 0;
}
