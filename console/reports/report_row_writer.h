// ReportRowWriter: where a report's rows go.
//
// The report model writes every page (the on-screen list, the saved and the
// printed page) as one stream of calls: begin, WriteHead, title rows and
// name/value rows, WriteFoot, end. A writer decides how each call looks: the
// HTML page writer fills its fragments, the report list control adds rows.
#pragma once

#include <string>

namespace vr::console {

class ReportRowWriter {
 public:
  virtual ~ReportRowWriter() = default;

  // Called before and after a whole page (the list control stops and restarts
  // its drawing around the rows); nothing by default.
  virtual void begin() {}
  virtual void end() {}

  // The page's head: the report's file name, description, period (from, to),
  // size text and template text, and the title of the page.
  virtual void WriteHead(const std::string& file_name, const std::string& description,
                         const std::string& from, const std::string& to, const std::string& size,
                         const std::string& template_text, const std::string& page_title) = 0;
  virtual void WriteFoot() = 0;
  // A section title; a writer separates every title but the first of a page.
  virtual void WriteTitleRow(const std::string& title) = 0;
  // A name/value row; `highlighted` wins over `emphasised`.
  virtual void WriteRow(const std::string& name, const std::string& value, bool emphasised,
                        bool highlighted) = 0;
};

}  // namespace vr::console
