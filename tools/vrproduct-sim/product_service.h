// The local product's programs that the agent talks to, played on a simulated
// machine:
//
//   serve   the product service on port 6826 of the machine (the agent reaches
//           it as 127.0.0.1). 50001 from the agent is answered 1, then (unless
//           silent) a 50001 carrying the update ini's path goes back to the
//           agent (127.0.0.1:8100). 50101, 50000 and 50004 are recorded, one
//           line each, in "<root>/product-service.log":
//             "msg id=<id> from=<addr> len=<n> data=<hex>"
//           Messages to emit (50003, 50006) are sent to the agent once at the
//           start, again every second until it answers, for at most 30 s.
//   status  the status program ("/qcomm"): listens on its port; on 31001
//           {machine id} it writes "report.htm" and "Images/shield.png" into its
//           report folder, sends 31002 {machine id, path at offset 68} to
//           127.0.0.1:8100 and ends; it also ends after 60 s without a request.
//           Its report folder is "<VR_HOME>/Temp/AvStats": started by the agent
//           it inherits the agent's folder, whose files the agent serves.
// Both run until SIGTERM or SIGINT. Exit status 0, 1 when the port cannot be
// opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::productsim {

inline constexpr uint32_t kProductServicePort = 6826;
inline constexpr uint32_t kStatusProgramPort = 6827;

struct ServeOptions {
  std::string root;              // machine root (the planted product)
  bool silent = false;           // never answer a path request
  std::vector<uint32_t> emit;    // 50003 / 50006 to send to the agent
  std::vector<uint32_t> check_status;  // status codes answering a 50000, in order
};
// The 1044-byte update status block (50006) with `code` in its second word.
std::vector<uint8_t> update_status_block(uint32_t code);
int run_product_service(const ServeOptions& o);

struct StatusOptions {
  uint32_t port = kStatusProgramPort;
  std::string report_folder;     // empty: <VR_HOME or the program's folder>/Temp/AvStats
};
int run_status_program(const StatusOptions& o);

// The update ini the service names ("update.ini" in the install folder).
std::string update_ini_path(const std::string& root);

}  // namespace vr::productsim
