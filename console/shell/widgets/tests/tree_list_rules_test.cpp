// Cell texts, natural order and elision of the tree list's rows.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <QList>

#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {
namespace {

TEST(TreeListItemTest, CellTextsStayInTheirColumns) {
  struct Case {
    const char* what;
    std::vector<QString> before;
    int column;
    QString text;
    std::vector<QString> after;
  };
  const Case cases[] = {
      {"column beyond the row adds empty columns", {"a"}, 3, "x", {"a", "", "", "x"}},
      {"middle column replaced", {"a", "b", "c"}, 1, "x", {"a", "x", "c"}},
      {"empty first column kept", {"", "b"}, 1, "x", {"", "x"}},
      {"first column replaced", {"a", "b"}, 0, "", {"", "b"}},
      {"texts that hold a pilcrow or umlauts stay whole",
       {QString::fromUtf8("K\xC3\xB6ln"), QString::fromUtf8("\xC2\xB6")},
       1,
       QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xC2\xB6 x"),
       {QString::fromUtf8("K\xC3\xB6ln"), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xC2\xB6 x")}},
      {"negative column changes nothing", {"a"}, -1, "x", {"a"}},
  };
  for (const Case& c : cases) {
    TreeListItem item;
    item.cells = c.before;
    item.SetCellText(c.column, c.text);
    EXPECT_EQ(item.cells, c.after) << c.what;
    for (size_t k = 0; k < c.after.size(); ++k)
      EXPECT_EQ(item.GetCellText(static_cast<int>(k)), c.after[k]) << c.what << ", column " << k;
    EXPECT_EQ(item.GetCellText(static_cast<int>(c.after.size())), QString()) << c.what;
  }
}

TEST(TreeListNaturalCompareTest, OrderOfPairs) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  };
  const Case cases[] = {
      {"PC9", "PC10", -1},            // numbers, not texts
      {"Client2", "Client10", -1},
      {"item 5", "item 12", -1},
      {"abc", "abc5", -1},            // no number before a number
      {"abc", "ABD", -1},             // texts without digits: case does not count
      {"pc2", "PC10", -1},            // prefixes compare without case
      {"pc10", "PC10", 0},
      {"pc10", "PC9", 1},
      {"A01", "A1", -1},              // equal numbers: the whole texts decide
      {"A1", "a01", 1},
      {"x007", "x7", -1},
      {"x0", "x", 1},                 // a zero is still a number
      {"x0", "x00", -1},               // equal numbers: the shorter text first
      {"n123456789012345678901234567890", "n123456789012345678901234567891", -1},  // no overflow
      {"n99999999999999999999", "n100000000000000000000", -1},
      {"n000000000000000000000000000012", "n11", 1},
      {"", "a", -1},
      {"", "", 0},
      {"a1b2", "a1b10", 1},           // only the first number counts
  };
  for (const Case& c : cases) {
    const int r = TreeListNaturalCompare(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.a << " vs " << c.b;
    const int back = TreeListNaturalCompare(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.b << " vs " << c.a;
    const int down = TreeListNaturalCompare(QString::fromLatin1(c.a), QString::fromLatin1(c.b), false);
    EXPECT_EQ((down > 0) - (down < 0), -c.expected) << c.a << " vs " << c.b << " descending";
  }
}

// Random names of letters in both cases, digits with leading zeros and long runs:
// the comparison must be a strict weak order, or sorting is undefined.
TEST(TreeListNaturalCompareTest, RandomNamesNeverBreakTransitivity) {
  std::mt19937 random(2026);
  const QString alphabet = QStringLiteral("aAbBpPcC00019 -");
  std::vector<QString> names;
  for (int i = 0; i < 120; ++i) {
    QString name;
    const int length = static_cast<int>(random() % 7);
    for (int k = 0; k < length; ++k) name += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
    if (random() % 5 == 0) name += QString(static_cast<qsizetype>(random() % 25 + 1), u'9');
    names.push_back(name);
  }
  auto sgn = [](const QString& a, const QString& b) {
    const int r = TreeListNaturalCompare(a, b);
    return (r > 0) - (r < 0);
  };
  for (const QString& a : names) {
    EXPECT_EQ(sgn(a, a), 0) << a.toStdString();
    for (const QString& b : names) {
      ASSERT_EQ(sgn(a, b), -sgn(b, a)) << a.toStdString() << " / " << b.toStdString();
      for (const QString& c : names) {
        if (sgn(a, b) <= 0 && sgn(b, c) <= 0) {
          ASSERT_LE(sgn(a, c), 0) << a.toStdString() << " <= " << b.toStdString() << " <= " << c.toStdString();
        }
      }
    }
  }
  // A descending sort is the exact reverse of an ascending one (up to ties).
  std::vector<QString> up = names;
  std::vector<QString> down = names;
  std::stable_sort(up.begin(), up.end(), [](const QString& a, const QString& b) { return TreeListNaturalCompare(a, b, true) < 0; });
  std::stable_sort(down.begin(), down.end(), [](const QString& a, const QString& b) { return TreeListNaturalCompare(a, b, false) < 0; });
  for (size_t i = 0; i < up.size(); ++i)
    EXPECT_EQ(sgn(up[i], down[down.size() - 1 - i]), 0) << i;
}

TEST(ElideCellTextTest, CutsWithDotsAndDrawsNothingInTinyColumns) {
  // Every character is 10 pixels wide.
  const auto measure = [](const QString& s) { return static_cast<int>(s.size()) * 10; };
  struct Case {
    const char* text;
    int width;
    const char* shown;
  };
  const Case cases[] = {
      {"abc", 38, "abc"},      // 30 <= 38 - 8: fits
      {"abcd", 38, "ab..."},   // cut to "abc", then one more and the dots
      {"abcdef", 28, "a..."},  // cut to "ab", then one more and the dots
      {"abcdef", 20, "..."},   // cut to "a", then one more: the dots alone
      {"abc", 5, "..."},       // everything goes, the dots stay
      {"abc", 4, ""},          // 4 pixels or less: nothing
      {"abc", 0, ""},
      {"", 50, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ElideCellText(QString::fromLatin1(c.text), c.width, measure), QString::fromLatin1(c.shown))
        << c.text << " in " << c.width;
  // A character outside the basic plane is never split.
  const QString wide = QString::fromUtf8("ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80");  // two emoji
  const auto per_char = [](const QString& s) { return static_cast<int>(s.toUcs4().size()) * 10; };
  EXPECT_EQ(ElideCellText(wide, 38, per_char), QStringLiteral("ab..."));
  const QString wider = wide + QString::fromUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(ElideCellText(wider, 48, per_char), QString::fromUtf8("ab\xF0\x9F\x98\x80..."));
}

}  // namespace
}  // namespace vr::console
