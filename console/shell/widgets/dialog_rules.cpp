// Checks, limits and the scheduled-task record of the small dialogs.
#include "console/shell/widgets/dialog_rules.h"

#include <QStringView>

#include "console/res/text_ids.h"

namespace vr::console {

// A zero second_id marks a one-piece message, so quoted is ignored then. With text ids 5 and 6 and
// quoted "ab" the result is text 5, a blank, "ab" in quotes, a blank and text 6.
QString ComposeMessageText(const DialogMessage& m, const std::function<QString(uint32_t)>& text) {
  if (m.second_id == 0) return text(m.text_id);
  return text(m.text_id) + QStringLiteral(" \"") + m.quoted + QStringLiteral("\" ") + text(m.second_id);
}

size_t Utf8Size(const QString& text) { return static_cast<size_t>(text.toUtf8().size()); }

// Walks the text one whole character at a time and adds up its UTF-8 bytes. Two counters run side
// by side: i counts UTF-16 units for the final left(), used counts bytes for the limit.
QString CutToLimit(const QString& text, size_t max_bytes) {
  size_t used = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    qsizetype n = 1;
    // A character outside the basic plane takes two UTF-16 units and four UTF-8 bytes. Both units
    // are measured and kept together, since half a pair is no character.
    if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) n = 2;
    const size_t bytes = static_cast<size_t>(QStringView(text).mid(i, n).toUtf8().size());
    // Stopping at the first character that does not fit keeps the result a true start of the text;
    // a smaller character further on is not pulled forward.
    if (used + bytes > max_bytes) break;
    used += bytes;
    i += n;
  }
  return text.left(i);
}

std::optional<DialogMessage> CheckEmailAddress(const QString& address) {
  if (address.isEmpty())
    return DialogMessage{kTextCannotEnterBlankEmailAddress, kTextConsoleCaption, MessageIcon::kInformation, 0, {}};
  return std::nullopt;
}

std::optional<DialogMessage> CheckNewPassword(const QString& password, const QString& confirmation) {
  // The comparison comes first, so two differing entries are reported as a mismatch even when one
  // is also too long. After it, measuring one of them is enough.
  if (password != confirmation)
    return DialogMessage{kTextPasswordsDontMatchReenterNew, kTextInsufficientData, MessageIcon::kInformation, 0, {}};
  if (Utf8Size(password) > kPasswordLimit)
    return DialogMessage{kTextNewPasswordTooLongReenter, kTextInsufficientData, MessageIcon::kInformation, 0, {}};
  return std::nullopt;
}

std::optional<DialogMessage> CheckTaskName(const QString& name, bool with_icon) {
  if (name.isEmpty())
    return DialogMessage{kTextDialogEnterTaskName,
                         kTextTaskNameRequired,
                         with_icon ? MessageIcon::kWarning : MessageIcon::kInformation,
                         0,
                         {}};
  return std::nullopt;
}

std::optional<DialogMessage> CheckTemplateCopyName(const QString& name) {
  // Only the length is judged here; an empty name passes, so a caller that needs one must check
  // that itself.
  if (Utf8Size(name) > kTemplateCopyNameLimit)
    return DialogMessage{kTextDuplicatedTaskNameCannotExceed, kTextConsoleCaption, MessageIcon::kError, 0, {}};
  return std::nullopt;
}

std::optional<DialogMessage> CheckGroupName(const QString& name, QString* trimmed) {
  const QString t = name.trimmed();
  // Both refusals end up with an empty trimmed text; the untrimmed name tells whether nothing was
  // typed or only blanks.
  if (t.isEmpty())
    return DialogMessage{name.isEmpty() ? kTextEnterGroupName : kTextGroupNameCannotContainOnly,
                         kTextInvalidGroupName,
                         MessageIcon::kWarning,
                         0,
                         {}};
  // The caller may pass null when it needs only the verdict. On a refusal the target keeps its old
  // content.
  if (trimmed) *trimmed = t;
  return std::nullopt;
}

bool IsRefusedFilterCharacter(QChar c) {
  static const QString kRefused = QStringLiteral("`!@#$^&()=+[]{}\\|;:'\",<>/");
  return kRefused.contains(c);
}

std::optional<DialogMessage> CheckNetFilter(const QString& filter) {
  // The first refused character ends the scan, and the message quotes the whole filter rather than
  // that character. An empty filter passes.
  for (QChar c : filter) {
    if (IsRefusedFilterCharacter(c)) {
      // "The filter" "<filter>" and the text naming the refused characters.
      return DialogMessage{kTextFilter, kTextConsoleCaption, MessageIcon::kError,
                           kTextContainsCharactersNotAllowedFilter, filter};
    }
  }
  return std::nullopt;
}

namespace {

QString text_of(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TaskPropertiesValues TaskPropertiesFromRecord(const proto::SchedEventRecord& r) {
  TaskPropertiesValues v;
  // A stored 0xFFFFFFFF becomes -1 in the cast, which QDate and QTime hold to be invalid, so the
  // "nothing valid" mark of ApplyTaskProperties reads back as an empty optional.
  const QDate date(static_cast<int>(r.year), static_cast<int>(r.month), static_cast<int>(r.day));
  if (date.isValid()) v.date = date;
  const QTime time(static_cast<int>(r.hour), static_cast<int>(r.minute), static_cast<int>(r.second));
  if (time.isValid()) v.time = time;
  v.name = text_of(r.name);
  v.description = text_of(r.description);
  const uint32_t kind = r.kind & ~kScheduleRunWhenOnline;
  // The online bit is masked off before the range check: 0x25 gives kind 5 and index 4. A kind
  // outside 1 to 9, such as 0, falls back to the first entry so that the index stays inside the
  // list.
  v.schedule_index = kind >= 1 && kind <= 9 ? static_cast<int>(kind) - 1 : 0;
  v.run_when_online = (r.kind & kScheduleRunWhenOnline) != 0;
  return v;
}

void ApplyTaskProperties(const TaskPropertiesValues& values, proto::SchedEventRecord* record) {
  constexpr uint32_t kInvalid = 0xFFFFFFFFu;  // -1: the picker held nothing valid
  // The inverse of the split in TaskPropertiesFromRecord: index 4 with the online box on gives 5 |
  // 0x20 = 0x25. The index is not checked here and must be 0 to 8.
  record->kind = static_cast<uint32_t>(values.schedule_index + 1) |
                 (values.run_when_online ? kScheduleRunWhenOnline : 0u);
  record->run_counter = 0;
  record->flags = kScheduleEditedFlags;
  record->name = CutToLimit(values.name, kTaskNameLimit).toStdString();
  QString description = values.description;
  // Replaced before the cut, so the limit applies to the text that is stored. A line feed without
  // a carriage return stays as it is.
  description.replace(QStringLiteral("\r\n"), QStringLiteral("  "));
  record->description = CutToLimit(description, kTaskDescriptionLimit).toStdString();
  const bool date_ok = values.date && values.date->isValid();
  record->day = date_ok ? static_cast<uint32_t>(values.date->day()) : kInvalid;
  record->month = date_ok ? static_cast<uint32_t>(values.date->month()) : kInvalid;
  record->year = date_ok ? static_cast<uint32_t>(values.date->year()) : kInvalid;
  const bool time_ok = values.time && values.time->isValid();
  record->second = time_ok ? static_cast<uint32_t>(values.time->second()) : kInvalid;
  record->minute = time_ok ? static_cast<uint32_t>(values.time->minute()) : kInvalid;
  record->hour = time_ok ? static_cast<uint32_t>(values.time->hour()) : kInvalid;
}

int FindSchedTaskById(const std::vector<proto::SchedEventRecord>& table, uint32_t task_id) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].task_id == task_id) return static_cast<int>(i);
  return -1;
}

bool CommitTaskProperties(std::vector<proto::SchedEventRecord>& table, uint32_t task_id,
                          const TaskPropertiesValues& values) {
  // The position is looked up at the moment of writing and used at once, so rows added or removed
  // while the dialog was open cannot divert the write to another task.
  const int index = FindSchedTaskById(table, task_id);
  if (index < 0) return false;
  ApplyTaskProperties(values, &table[static_cast<size_t>(index)]);
  return true;
}

}  // namespace vr::console
