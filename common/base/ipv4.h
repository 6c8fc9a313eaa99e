// IPv4 addresses: the one place that converts between the text form, the API's
// host-order number (most significant byte = first part of the dotted form, so
// 127.0.0.1 is 0x7F000001) and the network byte order some stored records keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr {

// "a.b.c.d" -> host-order number; nullopt for anything else.
std::optional<uint32_t> parse_ipv4(std::string_view text);
// host-order number -> "a.b.c.d".
std::string format_ipv4(uint32_t host_order);
// The first IPv4 address of a host name through the system's resolver
// (getaddrinfo: the hosts file, then DNS), host order; nullopt when the name
// does not resolve. Blocks for as long as the resolver takes.
std::optional<uint32_t> lookup_ipv4(const std::string& name);

// Converts between the API's host-order number and the value a record stores in
// network byte order (the bytes a.b.c.d in memory order, read as a little-endian
// u32). Use only where a format says the field is in network order.
constexpr uint32_t ipv4_swap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint32_t ipv4_to_network_field(uint32_t host_order) { return ipv4_swap(host_order); }
constexpr uint32_t ipv4_from_network_field(uint32_t field) { return ipv4_swap(field); }

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr bool is_loopback(uint32_t host_order) { return (host_order >> 24) == 127; }

}  // namespace vr
