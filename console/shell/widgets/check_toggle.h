// The check-box rules of the selection trees, apart from any widget.
//
// Every item has a check state: 0 no check box (the item is never changed),
// 1 not checked, 2 checked, 3 partly checked (some of its children checked).
// "Marked" means checked or partly checked.
//
// Toggling item X (a click on its check box, or space while it has the caret):
//  - X marked: X and every direct child with a check box become not checked.
//    X's parent P becomes partly checked when a child of P is still marked,
//    otherwise not checked.
//  - X not marked: X becomes checked when it has a check box and it has a parent
//    or children (a lone top-level item stays unchecked); every direct child with
//    a check box becomes checked. P becomes partly checked when a child of P is
//    not marked, otherwise checked. X is then expanded.
// Only the direct children and the direct parent change; grandchildren and
// grandparents keep their states. A parent without a check box is left alone.
//
// The tree is reached through an adapter with these members:
//   using Item = ...;                 (a handle; a default-constructed one is "none")
//   int state(Item) const;
//   void set_state(Item, int);
//   Item parent(Item) const;          (none for a top-level item)
//   std::vector<Item> children(Item) const;
//   void expand(Item);
#pragma once

#include <vector>

namespace vr::console {

enum CheckState : int {
  kNoCheckBox = 0,
  kUnchecked = 1,
  kChecked = 2,
  kPartlyChecked = 3,
};

[[nodiscard]] inline bool IsMarked(int state) {
  return state == kChecked || state == kPartlyChecked;
}

// The state an item inserted under `parent_state` arrives with, when it has a
// check box: checked under a marked parent, else not checked.
[[nodiscard]] inline int InsertedCheckState(int parent_state) {
  return IsMarked(parent_state) ? kChecked : kUnchecked;
}

template <class Tree>
void ToggleCheck(Tree& tree, typename Tree::Item x) {
  using Item = typename Tree::Item;
  const std::vector<Item> children = tree.children(x);
  const Item parent = tree.parent(x);
  const bool has_parent = parent != Item{};
  const bool was_marked = IsMarked(tree.state(x));

  if (was_marked) {
    tree.set_state(x, kUnchecked);
    for (const Item& child : children)
      if (tree.state(child) != kNoCheckBox) tree.set_state(child, kUnchecked);
  } else {
    if (tree.state(x) != kNoCheckBox && (has_parent || !children.empty()))
      tree.set_state(x, kChecked);
    for (const Item& child : children)
      if (tree.state(child) != kNoCheckBox) tree.set_state(child, kChecked);
  }

  if (has_parent && tree.state(parent) != kNoCheckBox) {
    bool any_marked = false;
    bool any_unmarked = false;
    for (const Item& sibling : tree.children(parent)) {
      if (IsMarked(tree.state(sibling)))
        any_marked = true;
      else
        any_unmarked = true;
    }
    if (was_marked)
      tree.set_state(parent, any_marked ? kPartlyChecked : kUnchecked);
    else
      tree.set_state(parent, any_unmarked ? kPartlyChecked : kChecked);
  }

  if (!was_marked) tree.expand(x);
}

}  // namespace vr::console
