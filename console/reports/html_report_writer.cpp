// HtmlReportWriter, LoadHtmlTemplate and HtmlEscape.
#include "console/reports/html_report_writer.h"

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_text.h"
#include "console/reports/report_texts.h"
#include "console/res/html_resources.h"
#include "console/res/html_template.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Builds a report page in memory from HTML fragments that the constructor loads once. Open starts
// the page, WriteHead and the row methods append filled fragments, and WriteFoot closes and saves
// it; outside that span the writes do nothing. Peer texts are first cut by BoundReportText, then
// escaped, then put into the placeholders, while WriteRaw appends its markup unchanged.
int LoadHtmlTemplate(uint32_t id, std::string& text) {
  text = LoadHtmlResource(id);
  return text.empty() ? 0 : 1;
}

// Pairs are taken from the left, so "a", three blanks and "b" become "a&nbsp;&nbsp; b". The pair's
// entities are added outside html_escape, which would turn their '&' into an entity again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // start of the characters not yet written
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
      out += html_escape(text.substr(run, i - run));
      out += "&nbsp;&nbsp;";
      i += 2;
      run = i;
    } else {
      ++i;
    }
  }
  out += html_escape(text.substr(run));
  return out;
}

std::string_view BoundReportText(std::string_view text, bool* cut) {
  const bool longer = text.size() > kReportTextLimit;
  if (cut != nullptr) *cut = longer;
  if (!longer) return text;
  // A three-byte character at 4094 to 4096 moves the end from 4096 to 4094, its first byte. The
  // walk stops after three steps, the most a UTF-8 character needs, so a run of stray continuation
  // bytes loses no more than that. Reading text[end] is in range because the text is longer than
  // the limit.
  size_t end = kReportTextLimit;
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && kReportTextLimit - end < 3) --end;
  return text.substr(0, end);
}

namespace {

// `text` bounded, then escaped by `escape`, with the cut mark when it was cut.
std::string bounded_html(std::string_view text, std::string (*escape)(std::string_view)) {
  // Cutting comes before escaping, so no entity is split; the escaped text can therefore be longer
  // than the limit.
  bool cut = false;
  std::string out = escape(BoundReportText(text, &cut));
  if (cut) out += kReportTextCutMark;
  return out;
}

// A text of the head: bounded, then escaped as plain HTML text.
std::string head_text(std::string_view text) { return bounded_html(text, &html_escape); }

}  // namespace

std::string HtmlCellText(std::string_view text) { return bounded_html(text, &HtmlEscape); }

// A fragment that is not found leaves its member empty, and the page is built without it.
HtmlReportWriter::HtmlReportWriter() {
  (void)LoadHtmlTemplate(kHtmlReportHead, m_head);
  (void)LoadHtmlTemplate(kHtmlReportFoot, m_foot);
  (void)LoadHtmlTemplate(kHtmlReportRowTitle, m_title);
  (void)LoadHtmlTemplate(kHtmlReportRowBlank, m_blank);
  (void)LoadHtmlTemplate(kHtmlReportRowPlain, m_plain);
  (void)LoadHtmlTemplate(kHtmlReportRowEmphasised, m_emphasised);
  (void)LoadHtmlTemplate(kHtmlReportRowHighlighted, m_highlighted);
}

void HtmlReportWriter::Open(const std::string& target) {
  m_open = true;
  m_target = target;
  m_page.clear();
  m_titles = 0;
  m_saved = false;
}

std::string FillReportHead(const std::string& head, const std::string& description, const std::string& from,
                           const std::string& to, const std::string& size, const std::string& template_text,
                           const std::string& page_title) {
  std::string from_text = from, to_text = to;
  // Two empty texts count as equal too, so both then show the suffix alone.
  if (ini_text::iequals(from, to)) {
    const std::string last = LoadResCString(kTextLastResult);
    from_text += last;
    to_text += last;
  }
  return fill_template(head, {{"<:pagetitle:>", HtmlCellText(page_title)},
                              {"<:description:>", head_text(description)},
                              {"<:template:>", head_text(template_text)},
                              {"<:from:>", head_text(from_text)},
                              {"<:to:>", head_text(to_text)},
                              {"<:size:>", head_text(size)}});
}

void HtmlReportWriter::WriteHead(const std::string& /*file_name*/, const std::string& description,
                                 const std::string& from, const std::string& to, const std::string& size,
                                 const std::string& template_text, const std::string& page_title) {
  if (!m_open) return;
  m_page += FillReportHead(m_head, description, from, to, size, template_text, page_title);
  m_titles = 0;
}

void HtmlReportWriter::WriteTitleRow(const std::string& title) {
  if (!m_open) return;
  // Three titles give two blank rows, before the second and the third; WriteHead and Open set the
  // count back.
  if (m_titles != 0) m_page += m_blank;
  m_page += fill_template(m_title, {{"<:title:>", HtmlCellText(title)}});
  ++m_titles;
}

void HtmlReportWriter::WriteRow(const std::string& name, const std::string& value, bool emphasised,
                                bool highlighted) {
  if (!m_open) return;
  // Highlighted wins when both flags are set.
  const std::string& row = highlighted ? m_highlighted : emphasised ? m_emphasised : m_plain;
  m_page += fill_template(row, {{"<:name:>", HtmlCellText(name)}, {"<:value:>", HtmlCellText(value)}});
}

void HtmlReportWriter::WriteRaw(const std::string& markup) {
  if (m_open) m_page += markup;
}

void HtmlReportWriter::WriteFoot() {
  if (!m_open) return;
  m_page += m_foot;
  // Closing the page makes a second WriteFoot do nothing, so the foot is added once and m_saved
  // keeps its result. An empty target counts as saved without a write.
  m_open = false;
  m_saved = m_target.empty() || write_file_atomic(m_target, m_page);
}

}  // namespace vr::console
