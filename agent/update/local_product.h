// What the agent's tasks need of the local product's service: the path of the
// product's update ini, and a way to apply update settings to it (one writer
// of the file at a time, the service told to read it again afterwards).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace vr {
class IniTreeDb;
}

namespace vr::agent::update {

// The product service's port on 127.0.0.1.
inline constexpr uint32_t kProductServicePort = 6826;

class LocalProductLink {
 public:
  virtual ~LocalProductLink() = default;
  // GetLocalUpdateIniPath: the path from the service, nullopt without an answer.
  virtual std::optional<std::string> GetLocalUpdateIniPath(std::stop_token stop) = 0;
  // ApplyUpdateSettings (update_settings.h) on the update ini at `ini_path`,
  // then 50101 to the service. Its result.
  virtual int ApplySettings(const IniTreeDb& settings, const std::string& ini_path) = 0;
};

}  // namespace vr::agent::update
