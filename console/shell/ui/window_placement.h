// A window's placement (its normal rectangle and whether it is maximized or
// minimized) kept in an ini value between runs, as 44 bytes in hexadecimal.
#pragma once

#include <cstdint>

#include <QRect>

class QWidget;

namespace vr {
class IniTreeDb;
}

namespace vr::console {

// RestoreWindowPlacement's failure.
inline constexpr uint32_t kPlacementFailed = 0x80004005;

// Reads [section] entry of `ini` (44 bytes as hexadecimal) and applies it to
// `window`; with `fit`, a normal rectangle off `screen` moves to the origin and
// one larger than the screen is cut to it. 0 done, kPlacementFailed when the
// value is missing, empty, of another size or cannot be applied.
uint32_t RestoreWindowPlacement(QWidget* window, const IniTreeDb* ini, const char* section, const char* entry,
                                bool fit, const QRect& screen);
// Writes the window's placement there; false when the ini refuses it.
bool SaveWindowPlacement(const QWidget* window, IniTreeDb* ini, const char* section, const char* entry);

}  // namespace vr::console
