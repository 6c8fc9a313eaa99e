// Images of an HTML report page for printing (see page_images.h).
#include "console/reports/page_images.h"

#include <QImage>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextDocument>
#include <QUrl>

namespace vr::console {

// Walks the fragments of every text block and registers each relative image that loads under the
// same URL the page names it by, so the layout can find it.
void AddPageImages(QTextDocument& document, const std::string& base_folder) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat()) continue;
      const QString name = format.toImageFormat().name();
      const QUrl url(name);
      // Two dots are refused anywhere in the name, so "a..b.png" is skipped as well.
      if (!url.isRelative() || name.startsWith('/') || name.contains(QStringLiteral(".."))) continue;
      const QImage image(QString::fromStdString(base_folder) + '/' + url.path());
      if (!image.isNull()) document.addResource(QTextDocument::ImageResource, url, image);
    }
  }
}

}  // namespace vr::console
