// Scans the task files for ids in use (see the header).
#include "server/core/task_ids.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/base/file_util.h"
#include "common/proto/task_records.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// The largest positive int32_t. Ids above it are skipped, so a highest id found here can be cast
// to the signed counter without turning negative.
constexpr uint32_t kMaxId = 0x7FFFFFFFu;

// The leading task id of a name made of `hex_digits` hexadecimal digits and one of
// the endings; nullopt for any other name.
std::optional<uint32_t> id_of_name(const std::string& name, size_t hex_digits,
                                   std::initializer_list<std::string_view> endings) {
  for (std::string_view end : endings) {
    // The exact length is compared first, so the reads below stay inside the name and
    // "0000001f.tsk" can match only as 8 digits, never as 16.
    if (name.size() != hex_digits + end.size()) continue;
    if (name.compare(hex_digits, end.size(), end) != 0) continue;
    uint32_t id = 0;
    // The id is always the first eight digits, so hex_digits must be at least 8; eight digits fill
    // a uint32_t without overflow. "1000000a0000beef.xip" gives 0x1000000a, and its second half
    // only has to be hexadecimal.
    for (size_t i = 0; i < 8; ++i) {
      const char c = name[i];
      const int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) return std::nullopt;
      id = id * 16 + static_cast<uint32_t>(d);
    }
    for (size_t i = 8; i < hex_digits; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    }
    return id;
  }
  return std::nullopt;
}

void raise(uint32_t& highest, std::optional<uint32_t> id) {
  // An id out of range is ignored, not clamped: one stray "ffffffff.tsk" would otherwise push the
  // counter to its end.
  if (id && *id <= kMaxId && *id > highest) highest = *id;
}

}  // namespace

uint32_t highest_task_id_on_disk(const ServerPaths& paths) {
  uint32_t highest = 0;
  std::error_code ec;
  // With the error_code forms a missing or unreadable folder throws nothing: the loop ends and the
  // ids found so far still count. The next scan's constructor resets ec, so a failure here does
  // not stop it.
  for (fs::directory_iterator it(paths.pending_tasks_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    raise(highest, id_of_name(name, 8, {".tsk"}));
    raise(highest, id_of_name(name, 16, {".tsk", ".xip"}));
  }
  for (fs::recursive_directory_iterator it(paths.results_dir, ec), end; !ec && it != end; it.increment(ec)) {
    raise(highest, id_of_name(it->path().filename().string(), 16, {".rsp"}));
  }
  if (auto data = read_file(paths.scheduler_file, 64u << 20)) {
    size_t trailing = 0;
    for (const auto& ev : proto::decode_sched_file(*data, &trailing)) raise(highest, ev.task_id);
  }
  // Both files are read and the higher id wins; one that cannot be read or decoded adds nothing.
  for (const std::string& file : {paths.active_tasks_file, paths.active_tasks_save}) {
    if (auto data = read_file(file, 256u << 20)) {
      proto::ActiveTasksHeader header;
      std::vector<proto::ActiveTaskRecord> records;
      if (proto::decode_active_tasks_file(*data, &header, &records)) {
        for (const auto& r : records) raise(highest, r.task_id);
      }
    }
  }
  return highest;
}

int32_t task_id_floor(int32_t current, uint32_t highest_on_disk) {
  // This check keeps the casts below from giving a negative number. With current 268435456, a
  // highest id of 0x10000005 gives 268435461, and a lower one leaves current as it is.
  if (highest_on_disk > kMaxId) return current;
  return static_cast<int32_t>(highest_on_disk) > current ? static_cast<int32_t>(highest_on_disk) : current;
}

// Only returns and logs the new value; the caller has to store it.
int32_t Server::raise_task_id_above_disk(int32_t current) {
  const uint32_t highest = highest_task_id_on_disk(paths_);
  const int32_t floor = task_id_floor(current, highest);
  if (floor != current) {
    log("VRSERVER: CurrentTaskID raised from " + std::to_string(current) + " to " +
        std::to_string(floor) + ", the highest task id on disk");
  }
  return floor;
}

}  // namespace vr::server
