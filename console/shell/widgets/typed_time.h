// Typing into a time field of two-digit sections ("HH:mm:ss"): a digit typed
// into a section that is already full (its two digits around the cursor, or a
// selection over several sections) starts that section afresh, so "23" typed
// at the start of "14:05:00" gives 23 and not a refused "2314"; a separator
// typed just after the field moved on to the next section by itself is taken
// as that move, so "23:30:00" typed over the whole text gives 23:30:00.
#pragma once

class QDateTimeEdit;

namespace vr::console {

// Installs the rule on `edit` (owned by it).
void TakeTypedTime(QDateTimeEdit* edit);

}  // namespace vr::console
