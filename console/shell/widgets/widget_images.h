// The console's own images for the shared controls, from its resources.
#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>

namespace vr::console {

// Images of the client lists (16 x 16): 0 online, 1 offline, 2 group, 3-5 online
// with an alert, 6-8 offline with an alert, 9 a client without a machine id.
[[nodiscard]] QList<QIcon> ClientImages();
// Sort marks (16 x 16): 0 ascending, 1 descending.
[[nodiscard]] QList<QPixmap> SortMarkImages();
// The toolbar's logo and the colour drawn transparent in it.
[[nodiscard]] QPixmap ToolbarLogo();
inline constexpr QRgb kToolbarLogoTransparent = 0xFFCCCCCC;

// The 16 x 16 pieces of a horizontal strip.
[[nodiscard]] QList<QPixmap> SplitImageStrip(const QPixmap& strip, int size);

}  // namespace vr::console
