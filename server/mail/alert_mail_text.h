// The text of an alert's mail, built from the stored alert file:
//   the Greetings, "\n"
//   "Product = " Product_name "\n"
//   "Alert Level = " the level "\n"
//   "Machine name = " Machine_name "(a.b.c.d)" "\n"
//   "Date = " " dd/mm/yyyy (hh:mm:ss)" (the file holds the month first; the mail
//     shows the day first) "\n---------------------------------\r\n"
//   for each [Alert] key beginning with "Line" or "Value": "\n" and its value
//   for each further section with a Name key (not General, Alert or "SUMMARY_..."):
//     "\n" Name "\n" before its first "Value..." key, then six blanks, the value, "\n"
// Names of keys and sections compare without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr {
class IniDocument;
}

namespace vr::mail {

// The string-table texts of the mail.
struct AlertMailTexts {
  std::string level_label = "Alert Level = ";
  std::string machine_label = "Machine name = ";
};

// The mail text of an alert file loaded under the alert rule; `ip_text` is the machine's address as
// the server knows it ("%d.%d.%d.%d"), `level` the alert's level as read.
// nullopt when the file lacks Product_name, Machine_name, Date or Time.
std::optional<std::string> BuildAlertMailText(IniDocument& alert, const std::string& greetings,
                                              uint32_t level, const std::string& ip_text,
                                              const AlertMailTexts& texts = {});

}  // namespace vr::mail
