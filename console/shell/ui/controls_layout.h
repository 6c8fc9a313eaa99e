// Resizable windows: ControlsLayoutManager keeps a table of child controls, each
// with four anchor percentages, and moves them by those percentages of the
// change of the window's size; ControlPositionRecord is one row of that table.
//
// Rectangles here are edges with right and bottom exclusive (Edges), so that
// the anchor arithmetic reads the same for every edge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace vr {
class IniTreeDb;
}

namespace vr::console {

class cdxCSizeIconCtrl;

struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Edges&) const = default;
  bool Empty() const { return right <= left || bottom <= top; }
  QRect ToRect() const { return QRect(left, top, right - left, bottom - top); }
  static Edges Of(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
};

// Percentages of the width change (left, right) and of the height change (top,
// bottom) by which each edge moves; each 0..100.
struct Anchors {
  uint8_t left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const Anchors&) const = default;
};

// Mode flags of a managed window.
inline constexpr uint32_t kSizeWidth = 1;   // the width may change
inline constexpr uint32_t kSizeHeight = 2;  // the height may change

// A control's rectangle in its parent when it is laid out normally (what the
// layout is computed from and what is stored for a top-level window).
Edges NormalRect(const QWidget* w);

class ControlPositionRecord {
 public:
  virtual ~ControlPositionRecord() = default;

  // Refused (false, nothing changed) for a rectangle with left > right or
  // top > bottom, and for anchors whose left exceeds the right or top the bottom.
  [[nodiscard]] virtual bool Set(const Edges& rect, const Anchors& anchors);
  Anchors GetAnchors() const { return anchors_; }
  Edges GetRect() const { return rect_; }
  // The first window's present rectangle; empty when no window is attached.
  virtual Edges GetCurrentRect() const;

  void AttachWindow(QWidget* w);
  bool IsAttached(const QWidget* w) const;
  // Removes the window's entry; false when it was not attached.
  bool DetachWindow(const QWidget* w);
  bool HasWindows() const { return !windows_.empty(); }
  const std::vector<QPointer<QWidget>>& Windows() const { return windows_; }

 private:
  Anchors anchors_;
  Edges rect_;
  std::vector<QPointer<QWidget>> windows_;
};

// One profile write: section, key, value; false when it failed.
using ProfileWrite = std::function<bool(const std::string& section, const std::string& key, int value)>;

// Writes into the console's ini file, saving the file after each value so that a
// crash leaves what was written so far.
[[nodiscard]] ProfileWrite IniProfileWrite(IniTreeDb& ini);

class ControlsLayoutManager {
 public:
  ControlsLayoutManager() = default;
  virtual ~ControlsLayoutManager();
  ControlsLayoutManager(const ControlsLayoutManager&) = delete;
  ControlsLayoutManager& operator=(const ControlsLayoutManager&) = delete;

  // Attaches the manager to `window`. Without a minimum the present client size
  // is the reference and the present window size the minimum. With `grip` a
  // size grip is made in the lower right corner and registered.
  void InitWindow(uint32_t mode, std::optional<QSize> minimum_client, QWidget* window, bool grip);

  // Registers a control with its present rectangle; false for a null control or
  // anchors above 100 or crossed.
  bool AddControl(QWidget* control, uint8_t left, uint8_t right, uint8_t top, uint8_t bottom);
  virtual bool AddControlRecord(QWidget* control, const Anchors& anchors);

  // Moves every registered control for the window's present size.
  void ReorganizeControls(bool redraw);
  // Grows the window by `percent` of its size around its centre; false when the
  // result would be empty.
  bool StretchWindow(int percent);
  // Writes the window's placement: "(valid)" 0 first, then the rectangle, its
  // visibility and state, and "(valid)" 1 last; stops at the first failing write.
  [[nodiscard]] bool StoreWindowPosition(const std::string& section, const ProfileWrite& write) const;

  void Lock();
  // Returns true when the manager is unlocked afterwards.
  bool Unlock(bool force = false);
  virtual bool IsLocked() const { return lock_ > 0; }

  // Forgets every record (the per-record hook first) and removes the size grip.
  void RemoveAllControls();

  QWidget* ManagedWindow() const { return window_; }
  uint32_t Mode() const { return mode_; }
  QSize ReferenceClientSize() const { return reference_; }
  // The minimum client size plus the window's frame.
  QSize MinimumWindowSize() const;
  QSize MaximumWindowSize() const { return maximum_; }
  void SetMaximumWindowSize(QSize size) { maximum_ = size; }
  cdxCSizeIconCtrl* SizeGrip() const;
  size_t RecordCount() const { return records_.size(); }
  const ControlPositionRecord* RecordOf(const QWidget* control) const;

  // The tracking limits the window obeys now: null while locked or without a
  // window. A dimension that may not change is held at its minimum.
  struct TrackingLimits {
    QSize minimum;
    QSize maximum;
  };
  std::optional<TrackingLimits> CurrentTrackingLimits() const;

 protected:
  virtual void OnRemoveRecord(ControlPositionRecord&) {}
  virtual void OnLockChanged() {}

 private:
  QPointer<QWidget> window_;
  QSize reference_, minimum_client_, maximum_;
  uint32_t mode_ = 0;
  int lock_ = 0;
  QPointer<cdxCSizeIconCtrl> grip_;
  std::vector<std::unique_ptr<ControlPositionRecord>> records_;  // newest first
};

}  // namespace vr::console
