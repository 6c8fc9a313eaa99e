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

// One "[section]" with a labelled text: each product gets three, named after
// its own section so that they stay unique in the file.
std::string labelled_section(const ProductInfo& p, const char* label, const std::string& value) {
  return "[" + p.section + "_" + label + "]\nName=\"" + label + "\"\nValue=\"" + value +
         "\"\nType=string\nExclude=1\n\n";
}

}  // namespace

std::string products_report_sections(const std::vector<ProductInfo>& products) {
  if (products.empty()) {
    return std::string("[") + kInstalled + "]\nName=\"" + kInstalled + "\"\nValue=\"" + kNoProducts +
           "\"\nType=string\n\n";
  }
  std::string out;
  for (const auto& p : products) {
    out += labelled_section(p, kName, p.name);
    out += labelled_section(p, kVersion, p.version);
    out += labelled_section(p, kDate, p.date);
  }
  out += std::string("[") + kInstalled + "]\nName=\"" + kInstalled + "\"\n";
  int n = 0;
  for (const auto& p : products) {
    out += "Value" + std::to_string(n++) + "=\"" + p.name + "\"\n";
    out += "Value" + std::to_string(n++) + "=\"      " + p.version + "\"\n";
  }
  out += "\n[SUMMARY_CHART_Installed_Products]\nChartName=\"Installed Products\"\nChartType = ipie3d\n";
  unsigned long serie = 0;
  for (const auto& p : products) {
    char key[32];
    std::snprintf(key, sizeof key, "ChartSerie%.4lu", serie++);
    out += std::string(key) + "=1 " + p.name + "\n";
  }
  out += "\n";
  return out;
}

}  // namespace vr::agent
