// The template filler (see html_template.h).
#include "console/res/html_template.h"

#include "common/base/peer_text.h"

namespace vr::console {

// Scans a template once, swapping placeholders for values, and prepares peer text to serve as such
// a value.
std::string fill_template(std::string_view tmpl, std::span<const TemplateFill> fills) {
  std::string out;
  out.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    const TemplateFill* best = nullptr;
    for (const TemplateFill& f : fills) {
      // With equal placeholders the first fill wins, since a later one must be longer to replace
      // it.
      if (f.first.empty() || (best != nullptr && f.first.size() <= best->first.size())) continue;
      if (tmpl.compare(i, f.first.size(), f.first) == 0) best = &f;
    }
    if (best != nullptr) {
      out += best->second;
      i += best->first.size();
    } else {
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

// Cleaning runs first, so the escaper sees the replaced bytes.
std::string html_peer_text(std::string_view text) { return vr::html_escape(vr::clean_peer_name(text)); }

}  // namespace vr::console
