// Images of an HTML report page for printing: printing lays out a copy of the
// document, which keeps the resources added to it but reads no file, so every
// image the page names by a relative path is loaded from the page's folder and
// added first. A name that leaves the folder is not read.
#pragma once

#include <string>

class QTextDocument;

namespace vr::console {

void AddPageImages(QTextDocument& document, const std::string& base_folder);

}  // namespace vr::console
