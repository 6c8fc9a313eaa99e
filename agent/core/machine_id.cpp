// MakeUniqueMachineId and its Linux sources (see machine_id.h).
#include "agent/core/machine_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <chrono>
#include <fstream>

#include "common/base/file_util.h"
#include "common/port/crc32.h"

namespace vr::agent {
namespace {

// Builds a 32-bit id from two inputs: a seed, which is the CRC of a profile text, and a word taken
// from an adapter address, a UUID or a clock. MachineIdSources::system binds the Linux readers
// into function objects, and MakeUniqueMachineId calls them in order, asking a later word source
// only while the word is still 0. The value 0 therefore means "nothing found" all the way through.
// Nothing is stored between calls, and a UUID or clock word differs from call to call, so the
// caller has to keep the result.
constexpr uint32_t kIgnoredAdapterWord = 0x53540000u;
constexpr uint32_t kIdWhenNothingKnown = 0xFFFFFFFFu;

// Splitting the word by shifts fixes the byte order on every host: 0x12345678 is fed as 78 56 34
// 12. `start` is the CRC so far, which lets two calls chain.
uint32_t crc_of_word_le(uint32_t start, uint32_t word) {
  const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                        static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  return q_crc32(start, b, sizeof b);
}

std::optional<std::string> first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // A blank first line counts as unreadable; later lines are not tried.
  if (line.empty()) return std::nullopt;
  return line;
}

std::vector<std::vector<uint8_t>> system_adapters() {
  std::vector<std::vector<uint8_t>> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives one entry per address, and ifa_addr may be null; only AF_PACKET entries
    // carry a hardware address.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_hatype != ARPHRD_ETHER && ll->sll_hatype != ARPHRD_IEEE802) continue;
    out.emplace_back(ll->sll_addr, ll->sll_addr + ll->sll_halen);
  }
  freeifaddrs(list);
  return out;
}

std::optional<std::vector<uint8_t>> system_uuid() {
  const auto text = first_line_of("/proc/sys/kernel/random/uuid");
  if (!text) return std::nullopt;
  std::vector<uint8_t> bytes;
  int hi = -1;
  for (char c : *text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // Dashes are skipped and hex digits pair up, high half first: '3' then 'f' gives 3 << 4 | 15 =
    // 0x3f.
    if (hi < 0) {
      hi = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (bytes.size() != 16) return std::nullopt;
  return bytes;
}

}  // namespace

// Uses bytes 2 to 5 only: 52:54:00:12:34:56 gives 0x00123456. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t hardware_address_word(std::span<const uint8_t> a) {
  if (a.size() < 6) return 0;
  return static_cast<uint32_t>(a[2]) << 24 | static_cast<uint32_t>(a[3]) << 16 |
         static_cast<uint32_t>(a[4]) << 8 | a[5];
}

MachineIdSources MachineIdSources::system(const std::string& machine_root) {
  MachineIdSources s;
  // The root is captured by value, since the function may be called after the argument is gone.
  s.profile = [machine_root]() -> std::optional<std::string> {
    if (auto own = first_line_of(path_join(machine_root, "etc/machine-id"))) return own;
    return first_line_of("/etc/machine-id");
  };
  s.adapters = system_adapters;
  s.uuid = system_uuid;
  s.tick_count = [] {
    // The cast keeps the low 32 bits, so the count wraps about every 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  return s;
}

MadeMachineId MakeUniqueMachineId(const MachineIdSources& sources) {
  MadeMachineId made;
  if (sources.profile) {
    if (auto text = sources.profile()) made.seed = q_crc32(0, text->data(), text->size());
  }
  uint32_t word = 0;
  if (sources.adapters) {
    for (const auto& address : sources.adapters()) {
      const uint32_t w = hardware_address_word(address);
      if (w != 0 && w != kIgnoredAdapterWord) {
        word = w;
        made.source = IdSource::kAdapter;
        break;
      }
    }
  }
  if (word == 0 && sources.uuid) {
    if (auto u = sources.uuid(); u && u->size() >= 6) {
      // The last six bytes are passed and the first two of them skipped, so a 16-byte UUID
      // contributes bytes 12 to 15.
      word = hardware_address_word(std::span<const uint8_t>(*u).subspan(u->size() - 6));
      if (word != 0) made.source = IdSource::kUuid;
    }
  }
  if (word == 0) {
    word = sources.tick_count ? sources.tick_count() : 0;
    made.source = IdSource::kClock;
  }
  made.word = word;
  made.id = crc_of_word_le(crc_of_word_le(0, made.seed), word);
  // This CRC maps zero bytes from 0 to 0: with every source failing the id would
  // be 0, which the server reads as "no id".
  if (made.id == 0) made.id = kIdWhenNothingKnown;
  return made;
}

}  // namespace vr::agent
