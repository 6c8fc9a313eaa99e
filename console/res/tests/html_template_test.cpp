// The template filler: placeholders replaced once, in one pass, the longer of
// two that start at one place, and peer text made safe for a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/res/html_template.h"

namespace vr::console {
namespace {

TEST(AvStatusLogHtmlTemplate, FillsEachPlaceOnceWithoutSearchingTheValuesAgain) {
  struct Case {
    const char* what;
    const char* tmpl;
    std::vector<TemplateFill> fills;
    const char* expected;
  };
  const Case cases[] = {
      {"every occurrence", "<td>%A%</td><td>%A%</td>", {{"%A%", "x"}}, "<td>x</td><td>x</td>"},
      {"a value that looks like a placeholder stays", "%A%|%B%", {{"%A%", "%B%"}, {"%B%", "b"}}, "%B%|b"},
      {"the longer placeholder wins where both start",
       "%AVSTATSCOLUMN1%,%AVSTATSCOLUMN10%",
       {{"%AVSTATSCOLUMN1%", "one"}, {"%AVSTATSCOLUMN10%", "ten"}},
       "one,ten"},
      {"the longer one wins whatever the order of the fills",
       "%AVSTATSCOLUMN10%",
       {{"%AVSTATSCOLUMN10%", "ten"}, {"%AVSTATSCOLUMN1%", "one"}},
       "ten"},
      {"a placeholder cut off at the end is text", "ab%A", {{"%A%", "x"}}, "ab%A"},
      {"an empty placeholder never matches", "abc", {{"", "x"}}, "abc"},
      {"no fills", "%A%", {}, "%A%"},
      {"an empty template", "", {{"%A%", "x"}}, ""},
      {"a value may be empty", "[%A%]", {{"%A%", ""}}, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_template(c.tmpl, c.fills), c.expected) << c.what << ": " << c.tmpl;
  }
}

TEST(AvStatusLogHtmlTemplate, PeerTextIsCleanAndEscaped) {
  EXPECT_EQ(html_peer_text("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
  EXPECT_EQ(html_peer_text("a\r\nb"), "a??b");       // no control byte reaches the page
  EXPECT_EQ(html_peer_text("\xC3("), "?(");           // nor a broken UTF-8 sequence
  EXPECT_EQ(html_peer_text("Zürich"), "Zürich");
}

}  // namespace
}  // namespace vr::console
