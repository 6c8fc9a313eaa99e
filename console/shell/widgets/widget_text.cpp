/*
 * Looks up a string-table text by id and decodes it from UTF-8.
 */
#include "console/shell/widgets/widget_text.h"

#include "common/strings/string_table.h"

namespace vr::console {

QString ResText(uint32_t id) {
  const char* text = program_string_table().find(id);
  return text ? QString::fromUtf8(text) : QString();
}

}  // namespace vr::console
