// The console's own drawings for the E-mail Settings page and the Network
// Builder wizard, painted in code: the level marks of the address list, the
// wizard's watermark and header pictures, and the drop markers of the filter
// list. GUI thread only (they are pixmaps).
#pragma once

#include <QPixmap>

namespace vr::console {

// 16 x 16: a ticked box (`on`) or an empty one.
[[nodiscard]] QPixmap MailLevelImage(bool on);
// The wizard's side picture (164 x 560, tall enough for the wizard's height)
// and its header picture (49 x 49).
[[nodiscard]] QPixmap NetBuilderWatermark();
[[nodiscard]] QPixmap NetBuilderHeader();
// The drop marker (32 x 9): an arrow into the gap above the first row, below
// the last row, or between two rows.
enum class DropMarkerKind { kAboveFirst, kBetween, kBelowLast };
[[nodiscard]] QPixmap DropMarkerImage(DropMarkerKind kind);

}  // namespace vr::console
