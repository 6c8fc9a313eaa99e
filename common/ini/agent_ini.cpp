// Locked passes over vragent.ini (see agent_ini.h).
#include "common/ini/agent_ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vr {
namespace {

// An exclusive flock held for one scope; works without the lock file when it
// cannot be created (the in-process mutex still orders the agent's own threads).
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

AgentIni::AgentIni(std::string path, std::string lock_path)
    : path_(std::move(path)), lock_path_(std::move(lock_path)) {}

int AgentIni::update(const std::function<bool(IniTreeDb&)>& fn) {
  std::lock_guard lock(mu_);
  FileLock file_lock(lock_path_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return -1;
  if (!fn(*ini)) return 1;
  return ini->Save() == 0 ? 1 : -2;
}

std::optional<int32_t> AgentIni::read_int(const char* section, const char* key, const char* format) const {
  return read<std::optional<int32_t>>([&](const IniTreeDb& ini) -> std::optional<int32_t> {
           std::string text;
           if (ini.GetValue(section, key, text) != 1) return std::nullopt;
           int32_t v = 0;
           // A value that does not scan counts as missing.
           int32_t probe = 0x5A5A5A5A;
           (void)ini.GetValue(section, key, probe, format);
           int32_t probe2 = 0x3C3C3C3C;
           (void)ini.GetValue(section, key, probe2, format);
           if (probe == 0x5A5A5A5A && probe2 == 0x3C3C3C3C) return std::nullopt;
           v = probe;
           return v;
         })
      .value_or(std::nullopt);
}

std::optional<std::string> AgentIni::read_text(const char* section, const char* key) const {
  return read<std::optional<std::string>>([&](const IniTreeDb& ini) -> std::optional<std::string> {
           std::string text;
           if (ini.GetValue(section, key, text) != 1) return std::nullopt;
           return text;
         })
      .value_or(std::nullopt);
}

}  // namespace vr
