// The directory as the network builder's name source, through libldap.
//
// The directory is the one libldap's own configuration names (ldap.conf, ~/.ldaprc,
// or the LDAPURI, LDAPTIMEOUT, LDAPNETWORK_TIMEOUT variables, as for the ldap
// tools); every query opens a connection, binds anonymously and closes it.
//   Domains   the rootDSE's namingContexts, in the directory's order.
//   Computers the subtree below the current domain's naming context (the rootDSE's
//             defaultNamingContext, else its first namingContexts), or below the
//             naming context a domain names, searched with
//             "(&(objectClass=computer)(name=*))" for "name" (cut to 64
//             characters) and "operatingSystem" (cut to 254).
// Without a time-out of the configuration's own, a connection gives up after
// kDefaultNetworkTimeoutS and a query after kDefaultTimeoutS.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/netbuild/name_source.h"

namespace vr::netbuild {

class LdapDirectory final : public NameSource {
 public:
  static constexpr int kDefaultNetworkTimeoutS = 10;
  static constexpr int kDefaultTimeoutS = 60;
  static constexpr const char* kComputerFilter = "(&(objectClass=computer)(name=*))";

  using LogFn = std::function<void(std::string_view)>;
  explicit LdapDirectory(LogFn log) : log_(std::move(log)) {}

  [[nodiscard]] bool ListDomains(std::vector<std::string>* out) override;
  [[nodiscard]] bool ListComputers(const std::string& domain, bool current_domain,
                                   std::vector<DirectoryComputer>* out) override;

 private:
  void log(const std::string& line) const {
    if (log_) log_(line);
  }
  const LogFn log_;
};

}  // namespace vr::netbuild
