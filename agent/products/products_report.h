// The installed-products report: the result sections of the "getproducts" task.
//
// For every product at the top of the tree three sections (its name, version
// and date), one "[Installed products]" section listing them, and a pie chart
// section with one serie per product. With no product, one section says so.
// The exact text is listed in docs/protocol.md ("Agent files").
#pragma once

#include <string>
#include <vector>

#include "agent/products/products_db.h"

namespace vr::agent {

// The result sections (the result file's header is written by the caller).
std::string products_report_sections(const std::vector<ProductInfo>& products);

}  // namespace vr::agent
