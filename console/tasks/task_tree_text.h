// The items of a settings tree and of a template index as lines of text, for
// the vrtsk tool and for tests: one line per item, indented two blanks per level.
//
// Settings item: <kind> "<label>" state=<State> value="<Value>" [expanded]
// (a password's value masked as its label shows it). Index node:
// template "<name>" file="<FileName>" bitmaps=<s><l><m>, or group "<name>"
// bitmaps=<s><l><m>, where each bitmap is '+' present or '-' absent (small,
// large, menu). Texts are written as printable_text writes them.
#pragma once

#include <string>

#include "console/shell/task_tree/task_settings_model.h"
#include "console/shell/task_tree/template_index.h"

namespace vr::console {

[[nodiscard]] std::string TaskTreeText(const TaskSettingsModel& model);
[[nodiscard]] std::string TemplateIndexText(const TemplateIndexNode& root);

}  // namespace vr::console
