// Task templates in a templates folder: the ".tsi" files (ini trees in the item
// format of task files) and the bitmap files a template names in its [Task]
// section. Shared by the server's catalogue and copies and by the agent's
// template export, so both list and confine them alike.
//
// A bitmap value arrives with a template from any machine (templates travel
// between agents and the server), so only a plain file name inside the
// template's own folder is ever turned into a path.
#pragma once

#include <string>
#include <vector>

namespace vr {

class IniTreeDb;

// The [Task] keys that name a template's bitmaps, in the order they are listed.
inline constexpr const char* kTemplateBitmapKeys[] = {"Icon_bmp", "List_bmp", "Context_bmp"};

// Full paths of the "*.tsi" files of `folder` (extension in any case, folders
// left out), in the folder search's order (names sorted without case). Empty
// when there is none or the folder cannot be read.
std::vector<std::string> ListTaskTemplates(const std::string& folder);

// 1 when `folder` holds a "*.tsi" file, else 0.
int AnyTaskTemplatesExist(const std::string& folder);

struct TemplateBitmap {
  const char* key = nullptr;  // one of kTemplateBitmapKeys
  std::string value;          // the key's value: the bitmap's file name
  std::string path;           // `folder` joined with the value
};

// The bitmaps `tsi` names in [Task], in key order: each key that is present with
// a value that is a plain file name (no separator, no "..", not empty). Values
// that are not plain names are left out.
std::vector<TemplateBitmap> TemplateBitmaps(const IniTreeDb& tsi, const std::string& folder);

// True when `path` is a regular file itself (not a symbolic link, which could
// lead out of the folder).
bool IsPlainRegularFile(const std::string& path);

}  // namespace vr
