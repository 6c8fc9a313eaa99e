// The settings tree's item images (16 x 16), drawn by the console itself in the
// order of TaskItemImage: check box off and on, radio button off and on, folder
// closed and open, edit box, drop-down list, list, add entry, custom editor.
#pragma once

#include <cstdint>

#include <QList>
#include <QPixmap>

namespace vr::console {

// The image set a tree asks for by its number (the console's one set is
// kTaskItemImagesId); an unknown number has no images.
inline constexpr uint32_t kTaskItemImagesId = 129;
[[nodiscard]] QList<QPixmap> TaskItemImages(uint32_t images_id);

}  // namespace vr::console
