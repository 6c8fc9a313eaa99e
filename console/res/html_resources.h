// The console's HTML templates (the files of console/res/html, named by their
// numeric id and compiled into the program): the client-list export's page,
// group block and client row (409, 410, 411), and the templates of the pages
// that write HTML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vr::console {

namespace res {
// One compiled template: its id and its bytes.
struct HtmlResourceEntry {
  uint32_t id;
  const unsigned char* bytes;
  size_t size;
};
// The generated table, ending with a row whose bytes are null.
const HtmlResourceEntry* html_resource_table();
}  // namespace res

// The text of HTML resource `id`; empty when the program has none of that id.
std::string LoadHtmlResource(uint32_t id);

}  // namespace vr::console
