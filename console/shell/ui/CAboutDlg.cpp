/*
 * Builds the whole About box in the dialog's constructor, as a column of icon, name and version,
 * legal notice, links and an OK button. VersionText turns the build's version string into the
 * version label's text through a resource format. The dialog is the parent of the labels and
 * links, so Qt deletes them with it and the members only borrow them.
 */
#include "console/shell/ui/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/frame_images.h"
#include "console/shell/widgets/CWebLink.h"
#include "console/shell/widgets/widget_text.h"

#ifndef VR_VERSION
#define VR_VERSION "0.0.0"
#endif

namespace vr::console {

namespace {

constexpr int kWidth = 420;  // the box's width

}  // namespace

QString VersionText(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  // A component that is missing or not a whole number counts as 0: "7.3" gives 7, 3, 0, and so
  // does "7.3.2-rc1", because toInt fails on "2-rc1".
  auto part = [&parts](int i) { return i < parts.size() ? parts[i].toInt() : 0; };
  char text[128];
  // The resource text is the format, so its placeholders must match three ints; a result over 127
  // bytes is cut.
  std::snprintf(text, sizeof text, LoadResText(kTextVersion), part(0), part(1), part(2));
  return QString::fromUtf8(text);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About %1").arg(ResText(kTextConsoleCaption)));
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(FrameImages::WindowIcon().pixmap(32, 32));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  auto* title = new QLabel(ResText(kTextConsoleCaption), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  names->addWidget(title);
  m_version = new QLabel(VersionText(QStringLiteral(VR_VERSION)), this);
  m_version->setObjectName(QStringLiteral("1005"));
  names->addWidget(m_version);
  head->addLayout(names, 1);
  layout->addLayout(head);

  // A wrapped text gets the height its lines need at the box's width: the
  // layout asks the label at that width (a fixed-size box), so the copyright
  // lines are never cut at the top or the bottom.
  m_legal = new QLabel(ResText(kTextProgramProtectedCopyrightLawInternational), this);
  m_legal->setObjectName(QStringLiteral("1092"));
  m_legal->setWordWrap(true);
  m_legal->setFixedWidth(kWidth - layout->contentsMargins().left() - layout->contentsMargins().right());
  layout->addWidget(m_legal);

  struct Link {
    const char* text;
    const char* target;
  };
  const Link kLinks[] = {{"www.vestrel.example", "https://www.vestrel.example/"},
                         {"Web store", "https://store.vestrel.example/"},
                         {"support@vestrel.example", "mailto:support@vestrel.example"},
                         {"sales@vestrel.example", "mailto:sales@vestrel.example"}};
  // Object names follow the table's order, 1196 to 1199, so inserting or reordering a link renames
  // those after it.
  int id = 1196;
  for (const Link& l : kLinks) {
    auto* link = new CWebLink(QString::fromUtf8(l.text), this);
    link->SetTarget(QString::fromUtf8(l.target));
    link->setObjectName(QString::number(id++));
    m_links.append(link);
    layout->addWidget(link);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // Keeps the dialog at its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace vr::console
