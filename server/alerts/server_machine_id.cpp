// The server's own machine id (see server_machine_id.h).
#include "server/alerts/server_machine_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "common/base/file_util.h"
#include "common/port/crc32.h"

namespace vr::alerts {

// Gets a 32-bit id for this host from a network adapter's hardware address and, when that yields
// 0, from a CRC of the machine-id text or of a fixed word.
uint32_t adapter_machine_id() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t id = 0;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    const uint8_t* b = ll->sll_addr;
    // Bytes 22 33 44 55 at positions 2 to 5 give 0x22334455.
    id = (uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) | b[5];
    break;
  }
  freeifaddrs(list);
  return id;
}

uint32_t machine_id_from_text(const std::string& text) {
  const uint32_t crc = q_crc32(0, text.data(), text.size());
  return crc != 0 ? crc : 1;
}

uint32_t GetServerMachineId() {
  if (const uint32_t id = adapter_machine_id(); id != 0) return id;
  const auto text = read_text_file("/etc/machine-id", 4096);
  return machine_id_from_text(text ? *text : std::string("vrserver"));
}

}  // namespace vr::alerts
