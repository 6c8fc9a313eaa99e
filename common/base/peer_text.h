// Text that came from a peer, made safe to keep and to show.
//
// Names and paths from agents, consoles and files may carry control bytes (a
// line end that would forge a whole log line, terminal escapes) or bytes that
// are not UTF-8. Log lines write control bytes as "\xNN"; a quoted field of a
// log line or a tool's output also escapes '"' and '\'; names that are stored
// are made valid UTF-8 with every control byte and every byte of an invalid
// sequence replaced by '?'; HTML pages get markup characters as entities.
#pragma once

#include <string>
#include <string_view>

namespace vr {

// `text` with every control byte (below 0x20 except tab, and 0x7F) written as "\xNN".
std::string escape_control_bytes(std::string_view text);

// `text` for one line of a log or a tool's output, inside quotes or not: every
// byte below 0x20 (tab included), DEL and '"' written as "\xnn", '\' as "\\";
// other bytes, UTF-8 sequences included, kept. A peer can then neither start a
// line of its own nor end a quoted field.
std::string printable_text(std::string_view text);

// `text` as valid UTF-8 without control bytes: each control byte and each byte of
// an invalid or cut-off UTF-8 sequence becomes '?'. The length never grows.
std::string clean_peer_name(std::string_view text);

// `text` for an HTML page's text or attribute value: '&', '<', '>', '"' and '\''
// written as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;"; nothing else changed.
std::string html_escape(std::string_view text);

}  // namespace vr
