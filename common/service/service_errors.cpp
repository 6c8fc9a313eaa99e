// Texts of the codes the service front end reports: the service manager's codes
// (the numbers the services have always reported), systemctl's statuses that
// mean nothing more specific, and errno values.
#include <cstring>
#include <string>

#include "common/service/service.h"

namespace vr {

std::string ServiceErrorText(uint32_t code) {
  switch (code) {
    case 0: return "the operation completed";
    case kServiceDatabaseLocked: return "the service database is locked";
    case kServiceAlreadyRunning: return "the service is already running";
    case kServiceDoesNotExist: return "no service of this name is installed";
    case kServiceNotActive: return "the service is not running";
    case kServiceSpecificError: return "the service ended with an error code of its own (see its log)";
    case kServiceMarkedForDelete: return "the service is marked for removal";
    case kServiceExists: return "a service of this name is already installed";
    case kServiceStopTimeout: return "the service did not stop in time";
    default: break;
  }
  if (code >= kSystemctlStatusBase && code <= kSystemctlStatusBase + 255) {
    return "systemctl ended with status " + std::to_string(code - kSystemctlStatusBase);
  }
  if (code < 4096) {
    char buf[256];
    // The GNU strerror_r returns the text, which may not be `buf`.
    const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    return text;
  }
  return "unknown error " + std::to_string(code);
}

}  // namespace vr
