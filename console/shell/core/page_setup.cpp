// The printing page setup in the registry store (see page_setup.h).
#include "console/shell/core/page_setup.h"

#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

constexpr uint32_t kTextHeaderName = 63268;
constexpr uint32_t kTextFooterName = 63269;

// The value's text; "" when it is missing or not a string. False on a store error.
bool read_value(const RegistryStore& store, uint32_t name_id, std::string* out) {
  out->clear();
  const RegStatus s = store.get_string(kPageSetupKey, LoadResCString(name_id), out);
  if (s == RegStatus::kIoError || s == RegStatus::kBadName) return false;
  if (s != RegStatus::kOk) out->clear();
  return true;
}

}  // namespace

bool SaveIePageSetup(PageSetupValues& saved, const RegistryStore& store) {
  return read_value(store, kTextHeaderName, &saved.header) && read_value(store, kTextFooterName, &saved.footer);
}

bool SetIePageSetup(RegistryStore& store, const std::string& header, const std::string& footer) {
  return store.set_string(kPageSetupKey, LoadResCString(kTextHeaderName), header) == RegStatus::kOk &&
         store.set_string(kPageSetupKey, LoadResCString(kTextFooterName), footer) == RegStatus::kOk;
}

}  // namespace vr::console
