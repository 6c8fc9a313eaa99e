// HtmlReportWriter: a report as one HTML page, from the console's HTML
// fragments (console/res/html): the page head (426) and foot (427), the title
// row (423), the blank row before every title but the first (422) and the
// name/value rows: plain (425), emphasised (424) and highlighted (437).
//
// Every text of the page is escaped: names, values, titles and the page title
// with HtmlEscape (runs of two blanks kept visible), the head's description,
// template, period and size (texts of the server) as plain HTML text. Each
// placeholder is filled in one pass, so a value holding a placeholder's text
// stays as it is. Each text is bounded (BoundReportText) before it is escaped,
// so a report holding huge texts from agents still prints in moments.
//
// The page is kept in memory and written at WriteFoot to a temporary file
// beside the target, then renamed over it: a reader never sees half a page,
// and a page that cannot be written leaves the target as it was (saved() is
// then false).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/reports/report_row_writer.h"

namespace vr::console {

// The fragment ids of the report page.
inline constexpr uint32_t kHtmlReportRowBlank = 422;
inline constexpr uint32_t kHtmlReportRowTitle = 423;
inline constexpr uint32_t kHtmlReportRowEmphasised = 424;
inline constexpr uint32_t kHtmlReportRowPlain = 425;
inline constexpr uint32_t kHtmlReportHead = 426;
inline constexpr uint32_t kHtmlReportFoot = 427;
inline constexpr uint32_t kHtmlReportRowHighlighted = 437;

// Empties `text`, then copies the console's HTML fragment `id` into it. 1 when
// loaded; 0 when the console has no fragment of that id (`text` stays empty).
[[nodiscard]] int LoadHtmlTemplate(uint32_t id, std::string& text);

// The most bytes of one text a page holds: a longer text is cut there, on a
// character boundary, and shown ending in kReportTextCutMark.
inline constexpr size_t kReportTextLimit = 4096;
inline constexpr std::string_view kReportTextCutMark = "\u2026";

// `text` cut as above; `cut` (when given) tells whether it was.
std::string_view BoundReportText(std::string_view text, bool* cut = nullptr);

// `text` for a cell of the page: every pair of blanks as "&nbsp;&nbsp;" (a
// third blank stays a blank), every other character as html_escape writes it
// ('&', '<', '>', '"' and '\'' as entities).
std::string HtmlEscape(std::string_view text);
// HtmlEscape of the bounded `text`, with the cut mark when it was cut.
std::string HtmlCellText(std::string_view text);

// The page head `head` (fragment 426) filled for one page: the page title with
// HtmlEscape, the description, template, period and size as plain HTML text;
// when `from` and `to` are equal without regard to case both get " (last
// result)" appended.
std::string FillReportHead(const std::string& head, const std::string& description, const std::string& from,
                           const std::string& to, const std::string& size, const std::string& template_text,
                           const std::string& page_title);

class HtmlReportWriter : public ReportRowWriter {
 public:
  HtmlReportWriter();

  // Starts a page for `target`; what was written of an earlier page is dropped.
  // An empty target keeps the page in memory only (page()).
  void Open(const std::string& target);
  // True once WriteFoot has put the whole page at the target (or in memory).
  bool saved() const { return m_saved; }
  // The last whole page, once WriteFoot has run.
  const std::string& page() const { return m_page; }

  void WriteHead(const std::string& file_name, const std::string& description, const std::string& from,
                 const std::string& to, const std::string& size, const std::string& template_text,
                 const std::string& page_title) override;
  // Adds the foot and writes the page (atomically) to the target.
  void WriteFoot() override;
  void WriteTitleRow(const std::string& title) override;
  void WriteRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) override;
  // Markup of the console's own between rows (never text of a peer: it is not
  // escaped).
  void WriteRaw(const std::string& markup);

 private:
  std::string m_head, m_foot, m_title, m_blank, m_plain, m_emphasised, m_highlighted;
  bool m_open = false;  // no page open: every write is skipped
  std::string m_target;
  std::string m_page;
  uint32_t m_titles = 0;  // title rows since the head
  bool m_saved = false;
};

}  // namespace vr::console
