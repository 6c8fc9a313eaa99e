// LoadHtmlResource over the generated table (html_table.cpp).
#include "console/res/html_resources.h"

namespace vr::console {

std::string LoadHtmlResource(uint32_t id) {
  for (const res::HtmlResourceEntry* e = res::html_resource_table(); e->bytes != nullptr; ++e) {
    if (e->id == id) return std::string(reinterpret_cast<const char*>(e->bytes), e->size);
  }
  return {};
}

}  // namespace vr::console
