// The result header, byte for byte, with a fixed clock and time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "agent/tasks/result_file.h"
#include "common/base/clock.h"

namespace vr::agent::tasks {
namespace {

// Compares the whole header text with a fixed expectation, so a change in key order, spacing,
// quoting or number format fails here. The time zone is set to UTC first because the Time and Date
// lines depend on it.
TEST(ResultFile, GoldenHeader) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  FakeClock clock(1189850400 + 3 * 3600 + 4 * 60 + 5);  // 15.09.2007 13:04:05 UTC
  ResultHeader h;
  // Printed as eight upper-case hex digits with leading zeros kept, unlike the lower-case ids in
  // the result file's name.
  h.machine_id = 0x00ab12cd;
  h.machine_ip = 0x7F2A0305;  // 127.42.3.5
  h.machine_name = "client-one";
  h.template_name = "Run a program";
  h.description = "Run Program Report";
  h.written_at = clock.now();
  EXPECT_EQ(result_header_text(h),
            "[General]\n"
            "Machine_ID = 00AB12CD\n"
            "Machine_IP = 127.42.3.5\n"
            "Machine_name = \"client-one\"\n"
            "Template = \"Run a program\"\n"
            "Description = \"Run Program Report\"\n"
            "Time = 13:04:05\n"
            "Date = 09/15/2007\n"
            "Status = \"finished\"\n"
            "\n");
}

// Names longer than 128 characters are cut: of 200 the first 128 stay, and the search for 129 in a
// row proves that no more got through.
TEST(ResultFile, NameAndLongComputerName) {
  EXPECT_EQ(result_file_name(0x1000002a, 0xbeef), "1000002a0000beef.rsp");
  ResultHeader h;
  h.machine_name = std::string(200, 'n');
  const std::string text = result_header_text(h);
  EXPECT_NE(text.find("Machine_name = \"" + std::string(128, 'n') + "\"\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(129, 'n')), std::string::npos);
}

}  // namespace
}  // namespace vr::agent::tasks
