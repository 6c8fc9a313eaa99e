// The checks and results of the console's small dialogs, apart from their
// widgets: what each dialog refuses on OK (as the string-table message it shows),
// the limits of its fields, and the scheduled-task record that the task
// properties dialog writes.
//
// Field limits count the bytes of the text's UTF-8 form, which is what the
// records and messages the values go into hold; a text is always cut on a
// character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QDate>
#include <QString>
#include <QTime>

#include "common/proto/task_records.h"
#include "console/res/text_ids.h"

namespace vr::console {

enum class MessageIcon { kInformation, kWarning, kError, kQuestion };

// A message box with texts from the string table. A message of two pieces
// (second_id not 0) reads: the first text, a blank, `quoted` in double quotes,
// a blank, the second text.
struct DialogMessage {
  uint32_t text_id = 0;
  uint32_t caption_id = 0;
  MessageIcon icon = MessageIcon::kInformation;
  uint32_t second_id = 0;
  QString quoted;
  bool operator==(const DialogMessage&) const = default;
};

// The text of a message, its pieces loaded through `text`.
[[nodiscard]] QString ComposeMessageText(const DialogMessage& m,
                                         const std::function<QString(uint32_t)>& text);

// String id of the console's title, the caption of its message boxes.

// Field limits (UTF-8 bytes).
inline constexpr size_t kEmailAddressLimit = 255;
inline constexpr size_t kPasswordLimit = 32;
inline constexpr size_t kTaskNameLimit = 15;
inline constexpr size_t kTaskDescriptionLimit = 254;
inline constexpr size_t kTemplateCopyNameLimit = 130;
inline constexpr size_t kGroupNameLimit = 31;
inline constexpr size_t kGroupDescriptionLimit = 63;
inline constexpr size_t kFilterDomainLimit = 255;
inline constexpr size_t kFilterStringLimit = 255;
inline constexpr size_t kFilterGroupLimit = 31;

// The longest start of `text` whose UTF-8 form fits in `max_bytes`.
[[nodiscard]] QString CutToLimit(const QString& text, size_t max_bytes);
[[nodiscard]] size_t Utf8Size(const QString& text);

// Each check: nothing when the value is accepted, else the message to show.
[[nodiscard]] std::optional<DialogMessage> CheckEmailAddress(const QString& address);
[[nodiscard]] std::optional<DialogMessage> CheckNewPassword(const QString& password,
                                                            const QString& confirmation);
[[nodiscard]] std::optional<DialogMessage> CheckTaskName(const QString& name, bool with_icon);
[[nodiscard]] std::optional<DialogMessage> CheckTemplateCopyName(const QString& name);
// The name trimmed of blanks at both ends goes to `trimmed` when accepted.
[[nodiscard]] std::optional<DialogMessage> CheckGroupName(const QString& name, QString* trimmed);
// Refuses a filter holding any of the 25 characters `!@#$^&()=+[]{}\|;:'",<>/
// (wildcards "*" and "?" are fine). The message names the filter.
[[nodiscard]] std::optional<DialogMessage> CheckNetFilter(const QString& filter);
[[nodiscard]] bool IsRefusedFilterCharacter(QChar c);

// What the task properties dialog shows and edits.
struct TaskPropertiesValues {
  std::optional<QDate> date;  // none: the picker holds no valid date
  std::optional<QTime> time;
  QString name;
  QString description;
  int schedule_index = 0;  // position in the schedule list, kind - 1
  bool run_when_online = false;
};

// Schedule kinds 1 to 9 and their string-table texts, in list order.
inline constexpr uint32_t kScheduleKindTexts[9] = {
    kTextOneTimeOnly,  kTextDialogEveryHour,           kTextDialogEvery6Hours,           kTextDialogEvery12Hours,
    kTextEveryDay,     kTextDialogEveryTwoDays48Hours, kTextDialogEveryThreeDays72Hours, kTextDialogWeekly,
    kTextDialogMonthly};
inline constexpr uint32_t kScheduleRunWhenOnline = 0x20;
inline constexpr uint32_t kScheduleEditedFlags = 0xC01;

[[nodiscard]] TaskPropertiesValues TaskPropertiesFromRecord(const proto::SchedEventRecord& r);
// Writes the values into the record: kind = index + 1 (| 0x20 with the online
// box), flags 0xC01, the word after the kind 0, the name, the description with
// every CR LF as two blanks, day/month/year and second/minute/hour (each -1 when
// its picker holds nothing valid). The task id and the rest stay.
void ApplyTaskProperties(const TaskPropertiesValues& values, proto::SchedEventRecord* record);
// The dialog's OK (the table is the page's copy, on the GUI thread): finds the record of
// `task_id` by its id (a position may name another task by then) and writes the
// values into it. False, with nothing written, when the task is gone.
[[nodiscard]] bool CommitTaskProperties(std::vector<proto::SchedEventRecord>& table, uint32_t task_id,
                                        const TaskPropertiesValues& values);
// Position of the record of `task_id`, or -1.
[[nodiscard]] int FindSchedTaskById(const std::vector<proto::SchedEventRecord>& table,
                                    uint32_t task_id);

}  // namespace vr::console
