// The update history ("iuhist.xml") as result sections.
//
// Each <itemStatus> of the history becomes one item: its identity's name, the
// description's priority, size and title, the time stamp and the install status.
// Element and attribute names are compared without case; only elements met in
// their place of the history's tree change the state:
//
//   state  element (start -> state)                 end -> state
//   0      itemStatus -> 1 (timestamp: Time)        1 -> 0, the item is written
//   1      identity -> 2 (name: Name)               2 -> 1
//   2      publisherName -> 3                       3 -> 2
//   1      description -> 4 (priority: Priority)    4 -> 1
//   4      size -> 5                                5 -> 4 (text: Size)
//   4      descriptionText -> 6                     6 -> 4
//   6      title -> 7                               7 -> 6 (text: Description)
//   6      eula -> 8                                8 -> 6
//   1      platform -> 9                            9 -> 1
//   9      processorArchitecture -> 10              10 -> 9
//   9      version -> 11                            11 -> 9
//   1      installStatus -> 12 (value: Install status, needsReboot: Needs reboot)  12 -> 1
//   1      client -> 13                             13 -> 1
//
// Texts are cut to 1023 bytes on a character boundary; line breaks in them
// become blanks, so a text can never start a key or a section of the result.
#pragma once

#include <cstdint>
#include <string>

#include "agent/winupdate/xml_sax_reader.h"

namespace vr::agent::winupdate {

inline constexpr size_t kHistoryTextMax = 1023;

class WuHistoryHandler : public XmlSaxReader {
 public:
  // Appends the list header and every item of the history file to `*out`.
  // Returns ParseFile's result (items before a parse error stay written).
  int WriteHistory(std::string* out, const std::string& history_path);

 protected:
  void OnDeclaration(const char*, const char*) override {}
  void OnStartElement(const char* name, const char** attributes) override;
  void OnEndElement(const char* name, const char* text) override;
  void OnComment(const char*) override {}

 private:
  enum Field { kName, kDescription, kSize, kPriority, kTime, kInstallStatus, kNeedsReboot, kFieldCount };

  void write_item();
  void clear_item();

  int state_ = 0;
  std::string* out_ = nullptr;
  std::string fields_[kFieldCount];
};

}  // namespace vr::agent::winupdate
