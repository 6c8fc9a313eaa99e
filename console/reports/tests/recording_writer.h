// A row writer that records every call as one line of text, for tests that
// compare a report's whole output with the stream they expect.
//   "begin", "end", "foot"
//   "head|<file>|<description>|<from>|<to>|<size>|<template>|<page title>"
//   "title|<title>"
//   "row|<name>|<value>" followed by "|E" when emphasised and "|H" when highlighted
#pragma once

#include <string>
#include <vector>

#include "console/reports/report_row_writer.h"

namespace vr::console::testing {

class RecordingWriter : public ReportRowWriter {
 public:
  std::vector<std::string> calls;

  void begin() override { calls.push_back("begin"); }
  void end() override { calls.push_back("end"); }
  void WriteHead(const std::string& file_name, const std::string& description, const std::string& from,
                 const std::string& to, const std::string& size, const std::string& template_text,
                 const std::string& page_title) override {
    calls.push_back("head|" + file_name + "|" + description + "|" + from + "|" + to + "|" + size + "|" +
                    template_text + "|" + page_title);
  }
  void WriteFoot() override { calls.push_back("foot"); }
  void WriteTitleRow(const std::string& title) override { calls.push_back("title|" + title); }
  void WriteRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) override {
    calls.push_back("row|" + name + "|" + value + (emphasised ? "|E" : "") + (highlighted ? "|H" : ""));
  }
};

}  // namespace vr::console::testing
