// PtrList: the ordered list of item pointers behind the typed ini document.
//
// A doubly linked list with a cursor: SeekTo reaches an index by walking from
// whichever of head, tail or cursor is nearest and leaves the cursor there, so a
// front-to-back walk by index costs one step per item. When the list owns its
// items (the default), removing an item or destroying the list deletes it.
// Indices are 0-based; out-of-range indices are refused, never followed.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vr {

template <typename T>
class PtrList {
 public:
  explicit PtrList(bool owns_items = true) : owns_(owns_items) {}
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;
  virtual ~PtrList() { RemoveAll(); }

  size_t GetCount() const { return count_; }

  // Appends; the cursor moves to the new node. false when out of memory (the item
  // is then not taken).
  [[nodiscard]] bool AddTail(T* item) {
    Node* n = new (std::nothrow) Node{item, tail_, nullptr};
    if (!n) return false;
    if (tail_) tail_->next = n; else head_ = n;
    tail_ = n;
    cursor_ = n;
    cursor_index_ = count_;
    ++count_;
    return true;
  }

  // Inserts before `index`; index == count appends. false when out of range or
  // out of memory (the item is then not taken).
  [[nodiscard]] bool InsertAt(size_t index, T* item) {
    if (index > count_) return false;
    if (index == count_) return AddTail(item);
    Node* at = SeekTo(index);
    Node* n = new (std::nothrow) Node{item, at->prev, at};
    if (!n) return false;
    if (at->prev) at->prev->next = n; else head_ = n;
    at->prev = n;
    ++count_;
    cursor_ = n;
    cursor_index_ = index;
    return true;
  }

  // Replaces the item at `index`; the old one is deleted when `free_old` and the
  // list owns its items. false when out of range.
  [[nodiscard]] bool SetAt(size_t index, T* item, bool free_old = true) {
    Node* n = SeekTo(index);
    if (!n) return false;
    if (free_old && owns_) delete n->item;
    n->item = item;
    return true;
  }

  // The item at `index`, null when out of range.
  T* GetAt(size_t index) {
    Node* n = SeekTo(index);
    return n ? n->item : nullptr;
  }

  // Removes (and, when owned, deletes) the item at `index`. false when out of range.
  [[nodiscard]] bool RemoveAt(size_t index) {
    Node* n = SeekTo(index);
    if (!n) return false;
    if (n->prev) n->prev->next = n->next; else head_ = n->next;
    if (n->next) n->next->prev = n->prev; else tail_ = n->prev;
    if (n->next) {
      cursor_ = n->next;
      cursor_index_ = index;
    } else {
      cursor_ = n->prev;
      cursor_index_ = index == 0 ? 0 : index - 1;
    }
    --count_;
    if (owns_) delete n->item;
    delete n;
    return true;
  }

  void RemoveAll() {
    Node* n = head_;
    while (n) {
      Node* next = n->next;
      if (owns_) delete n->item;
      delete n;
      n = next;
    }
    head_ = tail_ = cursor_ = nullptr;
    count_ = cursor_index_ = 0;
  }

 private:
  struct Node {
    T* item;
    Node* prev;
    Node* next;
  };

  // Node at `index`, walking from the nearest of head, tail and cursor; null when
  // out of range.
  Node* SeekTo(size_t index) {
    if (index >= count_) return nullptr;
    size_t from_head = index;
    size_t from_tail = count_ - 1 - index;
    size_t from_cursor = cursor_ ? (index > cursor_index_ ? index - cursor_index_
                                                           : cursor_index_ - index)
                                 : count_;
    Node* n;
    if (from_cursor <= from_head && from_cursor <= from_tail) {
      n = cursor_;
      size_t i = cursor_index_;
      while (i < index) { n = n->next; ++i; }
      while (i > index) { n = n->prev; --i; }
    } else if (from_head <= from_tail) {
      n = head_;
      for (size_t i = 0; i < index; ++i) n = n->next;
    } else {
      n = tail_;
      for (size_t i = count_ - 1; i > index; --i) n = n->prev;
    }
    cursor_ = n;
    cursor_index_ = index;
    return n;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* cursor_ = nullptr;
  size_t count_ = 0;
  size_t cursor_index_ = 0;
  bool owns_;
};

}  // namespace vr
