// The local product's alerts on a simulated machine: the source alert file as
// the product writes it, handed to the machine's agent with message 16000.
//
// The file goes to "<root>/product/alerts/<seconds>-<pid>-<n>.alert":
//   [General] Machine_name (from "<root>/etc/hostname", else the host's name),
//             Product_name, Date (month/day/year), Time, and Task when a
//             result file is named
//   [Alert]   Level (as given: 1-3 or a word), Subject, Line0000, Line0001...
#pragma once

#include <string>
#include <vector>

namespace vr::productsim {

struct AlertOptions {
  std::string root;
  std::string level;    // "1".."3" or "information", "warning", "critical"
  std::string subject;
  std::vector<std::string> lines;
  std::string task;     // path of a result file, empty: none
  std::string product = "Vestrel Desktop";
};

// True for the levels the product writes.
bool valid_product_level(const std::string& level);
// Writes the source alert file; its path, or an empty string on failure.
std::string write_source_alert(const AlertOptions& o);

}  // namespace vr::productsim
