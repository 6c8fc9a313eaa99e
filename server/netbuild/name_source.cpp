/*
 * Looks names up one at a time; a failed look-up becomes 0.
 */
#include "server/netbuild/name_source.h"

#include "common/base/ipv4.h"

namespace vr::netbuild {

uint32_t SystemResolver::Resolve(const std::string& name) {
  std::lock_guard lock(lookup_mutex_);
  return lookup_ipv4(name).value_or(0);
}

}  // namespace vr::netbuild
