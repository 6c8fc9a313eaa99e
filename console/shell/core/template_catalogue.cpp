// The template catalogue and its stale flag (see template_catalogue.h).
#include "console/shell/core/template_catalogue.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vr::console {

// Gets the catalogue from the disk or the server and picks out its template sections.
// OpenTemplateCatalogue yields a loaded tree; CatalogueTemplateSections walks that tree's section
// names and passes each through CatalogueTemplateNumber. The stale flag in the context carries the
// outcome of one request over to later calls.
std::unique_ptr<IniTreeDb> OpenTemplateCatalogue(ConsoleContext& ctx, ServerRequests& requests, bool request_first) {
  if (!request_first && !ctx.template_catalogue_stale.load()) {
    if (auto cached = IniTreeDb::Load(ctx.template_catalogue_path())) return cached;
  }
  const std::string fetched = requests.RequestTaskTemplatesList();
  std::unique_ptr<IniTreeDb> catalogue = fetched.empty() ? nullptr : IniTreeDb::Load(fetched);
  ctx.template_catalogue_stale.store(catalogue == nullptr);
  return catalogue;
}

std::optional<int32_t> CatalogueTemplateNumber(std::string_view section) {
  constexpr std::string_view kPrefix = "template";
  // At most nine digits, so the number stays at 999999999 or below and cannot overflow int32_t.
  if (section.size() <= kPrefix.size() || section.size() > kPrefix.size() + 9) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(section[i])) != kPrefix[i]) return std::nullopt;
  }
  const std::string_view digits = section.substr(kPrefix.size());
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;  // "Template01" is no "%d" name
  int32_t number = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::vector<std::string> CatalogueTemplateSections(const IniTreeDb& catalogue) {
  // Section numbers are never negative, so a count of 0 lets none through.
  int32_t files = 0;
  (void)catalogue.GetValue("Templates", "Files", files, "%d");
  std::vector<std::pair<int32_t, std::string>> found;
  for (const std::string& section : catalogue.SectionNames()) {
    const auto number = CatalogueTemplateNumber(section);
    if (number && *number < files) found.emplace_back(*number, section);
  }
  // Stable, so that of "Template3" and "TEMPLATE3" the one listed first stays first and is kept
  // below.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sections;
  for (size_t i = 0; i < found.size(); ++i) {
    // Compares the numbers only, because the previous entry's string may already be moved out.
    if (i == 0 || found[i].first != found[i - 1].first) sections.push_back(std::move(found[i].second));
  }
  return sections;
}

}  // namespace vr::console
