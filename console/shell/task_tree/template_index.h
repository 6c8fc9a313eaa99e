// The task template index: the server's template catalogue (taskstemplates.dat,
// [Templates] Files and one [Template%d] per template) as a tree of groups and
// templates, which the Task Templates page, the Clients page's template menu, the
// new-task wizard and the report wizard show.
//
// A template sits under the groups of its GroupName ("A\B": group A, inside it
// group B; empty components are skipped); without GroupName it sits under the
// root. Among siblings the templates come first, ordered by name, then the
// groups, ordered by name (names compare byte by byte, case counts; equal names
// keep their catalogue order). A group takes the bitmaps of the template that
// made it. A template without FileName or ScriptName is skipped.
//
// Bitmaps are files of the bitmap folder (where the catalogue's request leaves
// them) named by plain file names; a name with a separator or "..", a file that
// leads out of the folder (a symbolic link) or cannot be read as an image is
// absent. They are held at their fixed sizes: small 16, large 32, menu 14 px.
//
// Each owner keeps its own root; a load replaces everything under it. One
// thread at a time uses a tree; QImage needs no display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "common/ini/ini_tree.h"

namespace vr::console {

struct TemplateIndexNode {
  std::string name;       // the template's ScriptName, or the group's path component
  std::string file_name;  // the template's FileName on the server; empty for groups and the root
  QImage small_bitmap;    // 16 x 16 (List_bmp); null when absent
  QImage large_bitmap;    // 32 x 32 (Icon_bmp)
  QImage menu_bitmap;     // 14 x 14 (Context_bmp)
  TemplateIndexNode* parent = nullptr;
  std::vector<std::unique_ptr<TemplateIndexNode>> children;  // templates by name, then groups by name

  bool is_template() const { return !file_name.empty(); }
};

inline constexpr int kSmallBitmapSize = 16;
inline constexpr int kLargeBitmapSize = 32;
inline constexpr int kMenuBitmapSize = 14;

// Rebuilds the root's children from the catalogue at `catalogue_path`, with the
// bitmaps of `bitmap_folder`. False, and the index left as it was, when the
// catalogue cannot be read.
[[nodiscard]] bool LoadTemplateIndex(TemplateIndexNode& root, const std::string& catalogue_path,
                                     const std::string& bitmap_folder);
// The same from a catalogue already open.
void LoadTemplateIndex(TemplateIndexNode& root, const IniTreeDb& catalogue, const std::string& bitmap_folder);

// Frees everything below the node and its own texts and bitmaps (the node itself
// belongs to its owner).
void FreeTemplateIndex(TemplateIndexNode& node);

}  // namespace vr::console
