// Filling the console's page templates (the HTML resources of console/res/html
// and the built-in text forms of the exports).
//
// A template is text with placeholders ("%AVSTATSCOLUMN1%", "_SERVER_NAME_",
// ...). fill_template replaces every placeholder in one pass from left to
// right: a value put in is never searched again, so a client named like a
// placeholder stays as typed, and each place is filled once. Where two
// placeholders start at one place the longer one wins ("%AVSTATSCOLUMN1%"
// never eats the start of "%AVSTATSCOLUMN10%").
//
// Values are put in as given: text from agents or servers goes through
// html_peer_text first. A filled page is saved with write_file_atomic
// (common/base/file_util.h), so a failed export never leaves half a file.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vr::console {

// A placeholder and the text that replaces it.
using TemplateFill = std::pair<std::string_view, std::string>;

// `tmpl` with every placeholder of `fills` replaced by its value (see above).
// An empty placeholder is never matched.
std::string fill_template(std::string_view tmpl, std::span<const TemplateFill> fills);
inline std::string fill_template(std::string_view tmpl, std::initializer_list<TemplateFill> fills) {
  return fill_template(tmpl, std::span<const TemplateFill>(fills.begin(), fills.size()));
}

// Peer text for a page's text or attribute: valid UTF-8 without control bytes,
// markup characters as entities.
std::string html_peer_text(std::string_view text);

}  // namespace vr::console
