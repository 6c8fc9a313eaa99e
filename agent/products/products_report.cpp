// The "getproducts" result sections, written exactly as the report merger and
// the console's charts read them.
#include "agent/products/products_report.h"

#include <cstdio>

namespace vr::agent {
namespace {

constexpr const char* kName = "Name";
constexpr const char* kVersion = "Version";
constexpr const char* kDate = "Date";
constexpr const char* kInstalled = "Installed products";
constexpr const char* kNoProducts = "No Products Installed.";

std::string format(const char* fmt, auto... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// One "[section]" with a labelled text: each product gets three, named after
// its own section so that they stay unique in the file.
std::string labelled_section(const ProductInfo& p, const char* label, const std::string& value) {
  const std::string section = p.section + "_" + label;
  return format("[%s]\nName=\"%s\"\nValue=\"%s\"\nType=string\nExclude=1\n\n", section.c_str(),
                label, value.c_str());
}

}  // namespace

std::string products_report_sections(const std::vector<ProductInfo>& products) {
  if (products.empty()) {
    return format("[%s]\nName=\"%s\"\nValue=\"%s\"\nType=string\n\n", kInstalled, kInstalled,
                  kNoProducts);
  }
  std::string out;
  for (const auto& p : products) {
    out += labelled_section(p, kName, p.name);
    out += labelled_section(p, kVersion, p.version);
    out += labelled_section(p, kDate, p.date);
  }
  out += format("[%s]\nName=\"%s\"\n", kInstalled, kInstalled);
  int n = 0;
  for (const auto& p : products) {
    out += format("Value%d=\"%s\"\n", n++, p.name.c_str());
    out += format("Value%d=\"      %s\"\n", n++, p.version.c_str());
  }
  out += "\n[SUMMARY_CHART_Installed_Products]\nChartName=\"Installed Products\"\nChartType = ipie3d\n";
  unsigned long serie = 0;
  for (const auto& p : products) {
    out += format("ChartSerie%.4lu=1 %s\n", serie++, p.name.c_str());
  }
  out += "\n";
  return out;
}

}  // namespace vr::agent
