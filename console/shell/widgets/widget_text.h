// String-table texts for the widgets, as Qt strings.
#pragma once

#include <cstdint>

#include <QString>

namespace vr::console {

// The text of `id` in the running program's table; empty when it has none.
[[nodiscard]] QString ResText(uint32_t id);

}  // namespace vr::console
