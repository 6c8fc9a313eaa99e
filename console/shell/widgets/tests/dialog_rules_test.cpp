// What the small dialogs refuse on OK, their limits, and the scheduled-task
// record that the task properties dialog writes.
#include <vector>

#include <gtest/gtest.h>

#include "console/shell/widgets/dialog_rules.h"

namespace vr::console {
namespace {

// Reduces a check's result to its message id, with nullopt for an accepted value, so one EXPECT_EQ
// covers both outcomes.
std::optional<uint32_t> id_of(const std::optional<DialogMessage>& m) {
  if (!m) return std::nullopt;
  return m->text_id;
}

TEST(DialogRulesTest, GroupNames) {
  struct Case {
    const char* name;
    std::optional<uint32_t> message;
    const char* kept;
  };
  // The ids tell the two refusals apart: 255 for blanks only, a tab included, and 250 for an empty
  // name. The accepted rows show that outer blanks go while inner ones and "&" stay.
  const Case cases[] = {
      {"   ", 255, ""},          // blanks only
      {"\t ", 255, ""},
      {"", 250, ""},            // empty
      {"  Sales  ", std::nullopt, "Sales"},
      {"R&D east", std::nullopt, "R&D east"},
  };
  for (const Case& c : cases) {
    QString kept;
    const auto m = CheckGroupName(QString::fromLatin1(c.name), &kept);
    EXPECT_EQ(id_of(m), c.message) << "'" << c.name << "'";
    // The trimmed name is looked at only for accepted names, as a refusal does not write it.
    if (m) {
      EXPECT_EQ(m->caption_id, 254u);
      EXPECT_EQ(m->icon, MessageIcon::kWarning);
    } else {
      EXPECT_EQ(kept, QString::fromLatin1(c.kept));
    }
  }
}

TEST(DialogRulesTest, FilterCharacters) {
  const QString refused = QStringLiteral("`!@#$^&()=+[]{}\\|;:'\",<>/");
  // The list is spelled out again here instead of being taken from the code under test, and its
  // size guards against a slip in the escapes.
  ASSERT_EQ(refused.size(), 25);
  for (QChar c : refused) {
    // The refused character stands in the middle, so a check of only the first or last character
    // would fail here.
    const QString filter = QStringLiteral("pc") + c + QStringLiteral("1");
    const auto m = CheckNetFilter(filter);
    ASSERT_TRUE(m) << filter.toStdString();
    EXPECT_EQ(m->text_id, 63121u);
    EXPECT_EQ(m->second_id, 63122u);
    EXPECT_EQ(m->icon, MessageIcon::kError);
    // The loader returns the id itself as text, which makes the order of the pieces and the quotes
    // around the filter visible without the string table.
    EXPECT_EQ(ComposeMessageText(*m, [](uint32_t id) { return QString::number(id); }),
              QStringLiteral("63121 \"") + filter + QStringLiteral("\" 63122"));
  }
  // These hold both wildcards, some punctuation that is not on the list, and the empty filter,
  // which this check lets through.
  for (const char* ok : {"pc-*", "office?", "a.b_c d%~", ""})
    EXPECT_FALSE(CheckNetFilter(QString::fromLatin1(ok))) << ok;
}

TEST(DialogRulesTest, PasswordsEmailNamesAndCopies) {
  const QString p32(32, u'p');
  const QString p33(33, u'p');
  EXPECT_FALSE(CheckNewPassword(p32, p32));
  // The confirmation is 33 bytes long, yet the answer is the mismatch (214) and not the length
  // (220), which fixes the order of the two checks.
  EXPECT_EQ(id_of(CheckNewPassword(p32, p32 + "x")), 214u);
  EXPECT_EQ(id_of(CheckNewPassword("Secret", "secret")), 214u);  // case counts
  EXPECT_EQ(id_of(CheckNewPassword(p33, p33)), 220u);
  // 16 two-byte characters fill the 32-byte field; one more does not fit.
  const QString umlauts(16, QChar(0xE4));
  EXPECT_FALSE(CheckNewPassword(umlauts, umlauts));
  // Only 17 characters, but 16 * 2 + 1 = 33 bytes: a limit counted in characters would let this
  // pass.
  EXPECT_EQ(id_of(CheckNewPassword(umlauts + "x", umlauts + "x")), 220u);
  EXPECT_EQ(CheckNewPassword(p33, p33)->caption_id, 215u);

  EXPECT_EQ(id_of(CheckEmailAddress("")), 194u);
  EXPECT_FALSE(CheckEmailAddress("admin@example.org"));
  EXPECT_EQ(id_of(CheckTaskName("", true)), 230u);
  EXPECT_EQ(CheckTaskName("", true)->icon, MessageIcon::kWarning);
  EXPECT_EQ(CheckTaskName("", true)->caption_id, 231u);
  EXPECT_FALSE(CheckTaskName("Scan", false));
  // The pair 130 and 131 pins the limit as inclusive.
  EXPECT_FALSE(CheckTemplateCopyName(QString(130, u'n')));
  EXPECT_EQ(id_of(CheckTemplateCopyName(QString(131, u'n'))), 936u);
}

TEST(DialogRulesTest, LimitsCutOnCharacterBoundaries) {
  struct Case {
    const char* utf8;
    size_t limit;
    const char* kept;
  };
  // Each multi-byte character is tried with a limit one byte short of it and with one that just
  // holds it, so a cut inside a character would show up.
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"K\xC3\xB6ln", 2, "K"},             // the two bytes of the umlaut do not fit
      {"K\xC3\xB6ln", 3, "K\xC3\xB6"},
      {"a\xF0\x9F\x98\x80", 4, "a"},       // a four-byte character stays whole
      {"a\xF0\x9F\x98\x80", 5, "a\xF0\x9F\x98\x80"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    const QString kept = CutToLimit(QString::fromUtf8(c.utf8), c.limit);
    EXPECT_EQ(kept.toUtf8().toStdString(), std::string(c.kept)) << c.utf8 << " / " << c.limit;
  }
}

TEST(DialogRulesTest, TaskPropertiesWriteTheRecord) {
  // The record starts with values that differ from the expected ones, so a field that is not
  // written is noticed; the task id is the one that must survive.
  proto::SchedEventRecord r;
  r.task_id = 77;
  r.kind = 3;
  r.run_counter = 5;
  r.flags = 0xC20;
  TaskPropertiesValues v;
  v.date = QDate(2026, 12, 24);
  v.time = QTime(18, 30, 15);
  v.name = "Nightly scan";
  // Holds both kinds of line break: the CR LF must become two blanks, the single line feed must
  // stay.
  v.description = "line one\r\nline two\nthree";
  v.schedule_index = 4;
  v.run_when_online = true;
  ApplyTaskProperties(v, &r);
  // Index 4 is kind 5, joined with the online bit.
  EXPECT_EQ(r.kind, 5u | 0x20u);
  EXPECT_EQ(r.run_counter, 0);
  EXPECT_EQ(r.flags, 0xC01u);
  EXPECT_EQ(r.name, "Nightly scan");
  EXPECT_EQ(r.description, "line one  line two\nthree");
  EXPECT_EQ(r.day, 24u);
  EXPECT_EQ(r.month, 12u);
  EXPECT_EQ(r.year, 2026u);
  EXPECT_EQ(r.hour, 18u);
  EXPECT_EQ(r.minute, 30u);
  EXPECT_EQ(r.second, 15u);
  EXPECT_EQ(r.task_id, 77u);

  // Pickers without a valid value write -1; long texts are cut to their fields.
  v.date.reset();
  // An empty optional for the date and a present but invalid time are two ways to hold nothing
  // valid; both must end in the same mark.
  v.time = QTime();
  v.run_when_online = false;
  v.schedule_index = 0;
  v.name = QString(20, u'n');
  v.description = QString(300, u'd');
  ApplyTaskProperties(v, &r);
  EXPECT_EQ(r.kind, 1u);
  for (uint32_t field : {r.day, r.month, r.year, r.second, r.minute, r.hour}) EXPECT_EQ(field, 0xFFFFFFFFu);
  EXPECT_EQ(r.name.size(), kTaskNameLimit);
  EXPECT_EQ(r.description.size(), kTaskDescriptionLimit);

  // Read back into the dialog's values.
  const TaskPropertiesValues back = TaskPropertiesFromRecord(r);
  // Closes the circle: the marks written above are read as no date and no time, not as some
  // default.
  EXPECT_FALSE(back.date);
  EXPECT_FALSE(back.time);
  EXPECT_EQ(back.schedule_index, 0);
}

TEST(DialogRulesTest, TaskPropertiesFindTheirTaskByIdAtOk) {
  std::vector<proto::SchedEventRecord> table(3);
  for (uint32_t i = 0; i < 3; ++i) table[i].task_id = 10 + i;
  TaskPropertiesValues v;
  v.name = "edited";
  // The task moved up a place meanwhile: the record of its id is written.
  table.erase(table.begin());
  // After the erase the ids are 11 and 12, so task 12 is at position 1 instead of 2.
  ASSERT_TRUE(CommitTaskProperties(table, 12, v));
  EXPECT_EQ(table[1].name, "edited");
  EXPECT_EQ(table[0].name, "");
  // The task is gone: nothing is written.
  const auto before = table;
  // Id 10 left with the erased first entry. The whole table is compared with a copy, so a write to
  // any other task would show.
  EXPECT_FALSE(CommitTaskProperties(table, 10, v));
  EXPECT_EQ(table, before);
}

}  // namespace
}  // namespace vr::console
