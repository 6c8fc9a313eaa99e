// What the detail pane tests of the task pages compare: the pane's rows as
// text, the ordinary text colour in that form, and the task file of a test
// with the one client it names.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ini/ini_tree.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/tasks/task_detail_rows.h"

namespace vr::console::testing {

// Each row as "name|value|bold marks|colours": B a bold cell, - a plain one,
// each cell's text colour in hex (FFFFFFFF without a style).
inline std::vector<std::string> DumpDetailRows(const ListPaneModel& pane) {
  std::vector<std::string> out;
  for (int r = 0; r < pane.RowCount(); ++r) {
    std::string line = pane.CellText(r, 0).toStdString() + "|" + pane.CellText(r, 1).toStdString() + "|";
    for (int c = 0; c < 2; ++c) {
      const auto style = pane.CellStyle(r, c);
      line += style && style->bold ? "B" : "-";
    }
    for (int c = 0; c < 2; ++c) {
      const auto style = pane.CellStyle(r, c);
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "|%X", style ? style->text_colour : 0xFFFFFFFFu);
      line += buffer;
    }
    out.push_back(line);
  }
  return out;
}

// The ordinary text colour as DumpDetailRows writes it.
inline std::string DefaultColourText() {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", kColourWindowText);
  return buffer;
}

// A task or result file read from `text`, and the console's client table
// with machine 1 "alpha" at 10.0.0.1 that the test files name.
struct DetailFixture {
  std::unique_ptr<IniTreeDb> file;
  ClientIdTable clients;
};
inline DetailFixture MakeDetailFixture(const char* name, const std::string& text) {
  DetailFixture f{IniTreeDb::FromText(name, text), {}};
  EXPECT_NE(f.file, nullptr) << name;
  f.clients.Add(1, "alpha", 0x0A000001);
  return f;
}

}  // namespace vr::console::testing
