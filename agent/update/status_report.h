// The antivirus status report of the local product for the server.
//
// On 31001 the agent has the product's status program write a report: the
// program named by [AvstatsServer] of products.dat is started with "/qcomm"
// unless its service is installed, then it gets 31001 {machine id} on its port.
// The program answers with 31002 carrying the report's path; the agent lists
// the report and the files of the "Images" folder beside it in
// "<folder>%08X_avs.rsp", packs them into "<folder>%08X_avs.xip" and announces
// the package to the server with 31002.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vr::agent::update {

// [AvstatsServer] of products.dat.
struct AvstatsServerEntry {
  std::string service_name;  // Servicename: installed = nothing to start
  std::string image;         // Image: the status program
  uint32_t port = 0;         // qCommID: where it listens
};

// What the package step made of a report path.
struct StatusPackage {
  std::string list_path;     // "<folder>%08X_avs.rsp"
  std::string package_path;  // "<folder>%08X_avs.xip"
  int packed = 0;            // BuildTaskPackage's result
};

// Lists and packs the report at `report_path` ('/' or '\' separators; it must
// be absolute) for `machine_id`. nullopt when nothing is to be sent: a path
// that is not absolute or names no file part, or a list file that cannot be
// created or loaded. A failed packing still gives the package path.
[[nodiscard]] std::optional<StatusPackage> BuildProductStatusPackage(uint32_t machine_id,
                                                                    const std::string& report_path);

}  // namespace vr::agent::update
