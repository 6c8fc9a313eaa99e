// Where the network builder finds the machines of the network, and how it turns
// a machine's name into an address. The server uses the directory (see
// ldap_directory.h) and the system's resolver; tests and the benchmark give
// their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vr::netbuild {

// One machine the directory lists.
struct DirectoryComputer {
  std::string name;  // at most 64 characters
  std::string os;    // at most 254 characters
};

class NameSource {
 public:
  virtual ~NameSource() = default;
  // The domains of the network, in the order the source lists them. False when
  // the source cannot be reached (`out` is then left empty).
  [[nodiscard]] virtual bool ListDomains(std::vector<std::string>* out) = 0;
  // The machines of `domain`; `current_domain` asks for the domain the source
  // itself names as its own (the domain text is then not used). False when the
  // source or the domain cannot be reached.
  [[nodiscard]] virtual bool ListComputers(const std::string& domain, bool current_domain,
                                           std::vector<DirectoryComputer>* out) = 0;
};

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // The host-order IPv4 address of `name`; 0 when it does not resolve.
  virtual uint32_t Resolve(const std::string& name) = 0;
};

// The system's resolver (hosts file, then DNS), one look-up at a time: the
// server's look-up lock.
class SystemResolver final : public HostResolver {
 public:
  uint32_t Resolve(const std::string& name) override;

 private:
  std::mutex lookup_mutex_;
};

}  // namespace vr::netbuild
