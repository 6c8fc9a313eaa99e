// The printing page setup in the registry store (see page_setup.h).
#include "console/shell/core/page_setup.h"

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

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
  return read_value(store, kTextHeader, &saved.header) && read_value(store, kTextFooter, &saved.footer);
}

bool SetIePageSetup(RegistryStore& store, const std::string& header, const std::string& footer) {
  return store.set_string(kPageSetupKey, LoadResCString(kTextHeader), header) == RegStatus::kOk &&
         store.set_string(kPageSetupKey, LoadResCString(kTextFooter), footer) == RegStatus::kOk;
}

}  // namespace vr::console
