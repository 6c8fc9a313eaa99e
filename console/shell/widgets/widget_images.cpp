/*
 * Loads the console's images from the compiled-in resources and cuts horizontal strips into square
 * pieces. The first load registers the resources, so callers need no set-up call.
 */
#include "console/shell/widgets/widget_images.h"

// The resources live in the library; a static library needs them registered.
static void init_widget_images() { Q_INIT_RESOURCE(widget_images); }

namespace vr::console {

namespace {

QPixmap load(const char* name) {
  static const bool registered = [] {
    init_widget_images();
    return true;
  }();
  (void)registered;
  return QPixmap(QString::fromLatin1(":/vr/images/%1").arg(QLatin1String(name)));
}

}  // namespace

QList<QPixmap> SplitImageStrip(const QPixmap& strip, int size) {
  QList<QPixmap> out;
  // A remainder narrower than `size` is dropped, and a null pixmap gives an empty list. `size`
  // must be above 0, as it is the step.
  for (int x = 0; x + size <= strip.width(); x += size) out.append(strip.copy(x, 0, size, size));
  return out;
}

QList<QIcon> ClientImages() {
  QList<QIcon> icons;
  for (const QPixmap& p : SplitImageStrip(load("clients.png"), 16)) icons.append(QIcon(p));
  return icons;
}

QList<QPixmap> SortMarkImages() { return SplitImageStrip(load("sortmarks.png"), 16); }

QPixmap ToolbarLogo() { return load("logo.png"); }

}  // namespace vr::console
