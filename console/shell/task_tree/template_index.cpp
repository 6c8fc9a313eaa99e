// The task template index (see template_index.h).
#include "console/shell/task_tree/template_index.h"

#include <algorithm>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "console/shell/core/template_catalogue.h"

namespace vr::console {

namespace {

// Builds a tree of template groups and templates from a catalogue, with three bitmaps on each
// node. For each template section the loader reads names and images, walks or creates the groups
// on its path, and inserts the template under the last one. Siblings are kept sorted at insertion,
// templates ahead of groups, so no later sort is needed. This struct carries one template's images
// along that path, since a group created on the way takes them over.
struct Bitmaps {
  QImage small_bitmap, large_bitmap, menu_bitmap;
};

// A bitmap of the folder at its fixed size; null when the name is not a plain
// file name of the folder or the file is no readable image.
QImage load_bitmap(const std::string& real_root, const std::string& folder, const std::string& name, int size) {
  // The name is checked before it is joined to the folder. An empty real_root, as when no bitmap
  // folder is given, makes every image null without failing the load.
  if (real_root.empty() || !is_safe_base_name(name) || name.find("..") != std::string::npos) return {};
  const auto real = confine_real_path(folder + name, real_root);
  if (!real) return {};
  QImage image;
  if (!image.load(QString::fromStdString(*real))) return {};
  if (image.width() != size || image.height() != size) {
    // Proportions are not kept: a 40 x 20 image wanted at 16 becomes 16 x 16.
    image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// Inserts a node among its siblings: a template before the first template of a
// greater name (else before the first group), a group before the first group of
// a greater name; equal names keep their order of arrival.
TemplateIndexNode* insert(TemplateIndexNode& parent, std::unique_ptr<TemplateIndexNode> node) {
  auto& c = parent.children;
  const bool is_template = node->is_template();
  // With templates Alpha and Gamma before group Beta, a template Delta lands before Gamma and a
  // group Alpha before Beta. Names compare by byte value, so "Zeta" sorts before "alpha".
  auto at = std::find_if(c.begin(), c.end(), [&](const auto& sibling) {
    if (is_template) return !sibling->is_template() || sibling->name > node->name;
    return !sibling->is_template() && sibling->name > node->name;
  });
  node->parent = &parent;
  return c.insert(at, std::move(node))->get();
}

// Finds a group by its exact name, case included; a template of the same name does not count. An
// existing group keeps the bitmaps of the template that first created it.
TemplateIndexNode* group_child(TemplateIndexNode& parent, const std::string& name, const Bitmaps& bitmaps) {
  for (const auto& child : parent.children) {
    if (!child->is_template() && child->name == name) return child.get();
  }
  auto group = std::make_unique<TemplateIndexNode>();
  group->name = name;
  group->small_bitmap = bitmaps.small_bitmap;
  group->large_bitmap = bitmaps.large_bitmap;
  group->menu_bitmap = bitmaps.menu_bitmap;
  return insert(parent, std::move(group));
}

}  // namespace

// Empties the node but leaves the node itself and its parent link in place. Pointers to anything
// below it become invalid.
void FreeTemplateIndex(TemplateIndexNode& node) {
  node.children.clear();
  node.name.clear();
  node.file_name.clear();
  node.small_bitmap = QImage();
  node.large_bitmap = QImage();
  node.menu_bitmap = QImage();
}

bool LoadTemplateIndex(TemplateIndexNode& root, const std::string& catalogue_path, const std::string& bitmap_folder) {
  const auto catalogue = IniTreeDb::Load(catalogue_path);
  // Returns before the root is touched, so an unreadable catalogue leaves the previous index
  // intact.
  if (!catalogue) return false;
  LoadTemplateIndex(root, *catalogue, bitmap_folder);
  return true;
}

void LoadTemplateIndex(TemplateIndexNode& root, const IniTreeDb& catalogue, const std::string& bitmap_folder) {
  FreeTemplateIndex(root);
  const std::string folder =
      bitmap_folder.empty() || bitmap_folder.back() == '/' ? bitmap_folder : bitmap_folder + "/";
  const std::string real_root = folder.empty() ? std::string() : real_folder(folder);
  auto read = [&catalogue](const std::string& section, const char* key) {
    std::string text;
    return catalogue.GetValue(section, key, text) == 1 ? text : std::string();
  };
  for (const std::string& section : CatalogueTemplateSections(catalogue)) {
    auto node = std::make_unique<TemplateIndexNode>();
    node->file_name = read(section, "FileName");
    node->name = read(section, "ScriptName");
    // A template lacking either text is dropped before any image is read or group created, so it
    // leaves no empty group behind.
    if (node->file_name.empty() || node->name.empty()) continue;
    Bitmaps bitmaps;
    bitmaps.small_bitmap = load_bitmap(real_root, folder, read(section, "List_bmp"), kSmallBitmapSize);
    bitmaps.large_bitmap = load_bitmap(real_root, folder, read(section, "Icon_bmp"), kLargeBitmapSize);
    bitmaps.menu_bitmap = load_bitmap(real_root, folder, read(section, "Context_bmp"), kMenuBitmapSize);
    node->small_bitmap = bitmaps.small_bitmap;
    node->large_bitmap = bitmaps.large_bitmap;
    node->menu_bitmap = bitmaps.menu_bitmap;

    TemplateIndexNode* parent = &root;
    const std::string group = read(section, "GroupName");
    // Empty pieces are skipped: "A\\B" and "A\B\" both lead to B inside A. An empty GroupName runs
    // the loop once without finding a piece, and the template stays directly under the root.
    for (size_t begin = 0; begin <= group.size();) {
      size_t end = group.find('\\', begin);
      if (end == std::string::npos) end = group.size();
      if (end > begin) parent = group_child(*parent, group.substr(begin, end - begin), bitmaps);
      begin = end + 1;
    }
    insert(*parent, std::move(node));
  }
}

}  // namespace vr::console
