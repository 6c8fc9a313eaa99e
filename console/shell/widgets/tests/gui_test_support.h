// Helpers of the widget GUI tests: a message-box stand-in that records what
// would be shown, and the folder for screenshots.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>

#include "console/shell/widgets/widget_messages.h"

namespace vr::console::testing {

struct ShownMessage {
  QString text;
  QString caption;
  MessageIcon icon;
};

// Records every message and answers with `answer`.
struct MessageRecorder {
  std::vector<ShownMessage> shown;
  int answer = QMessageBox::Ok;
  MessageBoxFn fn() {
    return [this](QWidget*, const QString& text, const QString& caption, MessageIcon icon,
                  QMessageBox::StandardButtons) {
      shown.push_back({text, caption, icon});
      return answer;
    };
  }
};

// Where the tests leave their screenshots: $VR_SCREENSHOT_DIR, else
// "screenshots" beside the build's bin folder (VR_BIN_DIR), else the current one.
inline std::string screenshot_dir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("VR_SCREENSHOT_DIR")) {
    dir = env;
  } else if (const char* bin = std::getenv("VR_BIN_DIR")) {
    dir = std::filesystem::path(bin).parent_path() / "screenshots";
  } else {
    dir = "screenshots";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

}  // namespace vr::console::testing
