// The value rules of the typed ini document (internal to vr_ini): turn the
// trimmed text after '=' into a typed key value. Kept apart from the loader so a
// table of texts can test them directly.
#pragma once

#include <string_view>

#include "common/ini/ini_document.h"

namespace vr::ini_rule {

// Sets key.type, key.num and key.text from `value` (already trimmed). Never fails: what no other type fits is a string.
void type_value(std::string_view value, IniValueRule rule, IniKey& key);

}  // namespace vr::ini_rule
