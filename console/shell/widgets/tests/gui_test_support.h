// Helpers of the widget GUI tests: a message-box stand-in that records what
// would be shown, and the folder for screenshots.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QString>
#include <QStringList>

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

// A QAbstractItemModelTester whose findings are collected instead of printed.
// Multi-column QTreeWidget models hand a child the same index whichever column
// of its parent is asked (Qt's own tree-widget model does so), which the
// tester reports as "childIndex != childIndex1"; that one finding is about Qt,
// not about our items, and is left out. Everything else counts.
class CheckedModel {
 public:
  explicit CheckedModel(QAbstractItemModel* model) {
    s_findings = &m_findings;
    m_previous = qInstallMessageHandler(&CheckedModel::handler);
    m_tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  ~CheckedModel() {
    m_tester.reset();
    qInstallMessageHandler(m_previous);
    s_findings = nullptr;
  }
  // The tester's findings so far.
  const QStringList& Findings() const { return m_findings; }

 private:
  static void handler(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (!s_findings || !context.category || QString::fromLatin1(context.category) != "qt.modeltest") return;
    if (!text.contains("childIndex != childIndex1")) s_findings->append(text);
  }
  static inline QStringList* s_findings = nullptr;
  QStringList m_findings;
  QtMessageHandler m_previous = nullptr;
  std::unique_ptr<QAbstractItemModelTester> m_tester;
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
