// Text from a peer made safe for one line of a log or a tool's output: control
// characters, DEL, '"' and '\' become \xNN (the backslash "\\"); other bytes,
// UTF-8 sequences included, stay as they are. A peer can then neither start a
// line of its own nor end a quoted field.
#pragma once

#include <string>
#include <string_view>

namespace vr {

std::string printable_text(std::string_view text);

}  // namespace vr
