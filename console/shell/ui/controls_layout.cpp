/*
 * Lays out a window's child controls in proportion to its size, and reports, stores and limits the
 * size of that window. InitWindow fixes the reference size, registration saves each control's
 * rectangle with its anchors, and ReorganizeControls derives new rectangles from those saved
 * values. Since the saved rectangles are not changed by a layout pass, repeated resizing adds up
 * no rounding errors. Nothing here reacts to resize events, so the window's owner has to call
 * ReorganizeControls and apply CurrentTrackingLimits.
 */
#include "console/shell/ui/controls_layout.h"

#include <algorithm>

#include "common/ini/ini_tree.h"
#include "console/shell/ui/cdxCSizingDialog.h"

namespace vr::console {

namespace {

// The window's outer size (frame included for a top-level window).
QSize WindowSize(const QWidget* w) { return w->isWindow() ? w->frameGeometry().size() : w->size(); }

// The outer rectangle a window has when it is neither minimised nor maximised.
Edges WindowNormalRect(const QWidget* w) {
  if (!w->isWindow()) return Edges::Of(w->geometry());
  if (w->isMinimized() || w->isMaximized()) {
    const QRect inner = w->normalGeometry();
    // normalGeometry() leaves out the frame, so its margins are measured on the present geometry.
    // QRect's inclusive right and bottom do no harm here, because the extra one cancels in each
    // difference.
    const QMargins frame(w->geometry().left() - w->frameGeometry().left(),
                         w->geometry().top() - w->frameGeometry().top(),
                         w->frameGeometry().right() - w->geometry().right(),
                         w->frameGeometry().bottom() - w->geometry().bottom());
    return Edges::Of(inner.marginsAdded(frame));
  }
  return Edges::Of(w->frameGeometry());
}

}  // namespace

Edges NormalRect(const QWidget* w) { return w ? WindowNormalRect(w) : Edges{}; }

bool ControlPositionRecord::Set(const Edges& rect, const Anchors& anchors) {
  if (rect.left > rect.right || rect.top > rect.bottom) return false;
  // Crossed anchors would shrink a control while its window grows. With this order kept, testing
  // right and bottom against 100 also bounds left and top.
  if (anchors.left > anchors.right || anchors.top > anchors.bottom) return false;
  if (anchors.right > 100 || anchors.bottom > 100) return false;
  rect_ = rect;
  anchors_ = anchors;
  return true;
}

Edges ControlPositionRecord::GetCurrentRect() const {
  if (windows_.empty() || !windows_.front()) return {};
  return NormalRect(windows_.front());
}

void ControlPositionRecord::AttachWindow(QWidget* w) {
  if (w && !IsAttached(w)) windows_.emplace_back(w);
}

bool ControlPositionRecord::IsAttached(const QWidget* w) const {
  // A destroyed widget leaves a null QPointer in the list, so a null `w` matches such an entry.
  return std::any_of(windows_.begin(), windows_.end(), [w](const QPointer<QWidget>& p) { return p == w; });
}

bool ControlPositionRecord::DetachWindow(const QWidget* w) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [w](const QPointer<QWidget>& p) { return p == w; });
  if (it == windows_.end()) return false;
  windows_.erase(it);
  return true;
}

ProfileWrite IniProfileWrite(IniTreeDb& ini) {
  // The function holds a reference, so `ini` must outlive every copy of it.
  return [&ini](const std::string& section, const std::string& key, int value) {
    return ini.SetValue(section, key, std::to_string(value)) == 1 && ini.Save() == 0;
  };
}

// A virtual call made from this destructor reaches the base OnRemoveRecord. A derived class that
// needs its own hook must call RemoveAllControls in its own destructor.
ControlsLayoutManager::~ControlsLayoutManager() { RemoveAllControls(); }

void ControlsLayoutManager::InitWindow(uint32_t mode, std::optional<QSize> minimum_client, QWidget* window,
                                       bool grip) {
  window_ = window;
  mode_ = mode;
  if (!window) return;
  const QSize client = window->size();
  reference_ = minimum_client ? *minimum_client : client;
  // Kept as a client size: a top-level window's frame may only be known once
  // it is shown, and the minimum window size follows it.
  minimum_client_ = reference_;
  // Zero means no upper limit, so SetMaximumWindowSize has an effect only when called after this.
  maximum_ = QSize(0, 0);
  if (grip && !grip_) {
    grip_ = new cdxCSizeIconCtrl(window);
    const QSize hint = grip_->sizeHint();
    grip_->setGeometry(client.width() - hint.width(), client.height() - hint.height(), hint.width(),
                       hint.height());
    (void)AddControl(grip_, 100, 100, 100, 100);
    // A child added to a window that is already visible stays hidden until it is shown.
    grip_->show();
  }
}

bool ControlsLayoutManager::AddControl(QWidget* control, uint8_t left, uint8_t right, uint8_t top,
                                       uint8_t bottom) {
  // NormalRect gives an empty rectangle for null, which Set would accept, so null has to be
  // stopped here.
  if (!control) return false;
  return AddControlRecord(control, Anchors{left, right, top, bottom});
}

bool ControlsLayoutManager::AddControlRecord(QWidget* control, const Anchors& anchors) {
  auto record = std::make_unique<ControlPositionRecord>();
  if (!record->Set(NormalRect(control), anchors)) return false;
  record->AttachWindow(control);
  records_.insert(records_.begin(), std::move(record));
  return true;
}

void ControlsLayoutManager::ReorganizeControls(bool redraw) {
  if (!window_) return;
  // A window below its minimum is laid out as if it had the minimum size.
  const int right = std::max(window_->width(), minimum_client_.width());
  const int bottom = std::max(window_->height(), minimum_client_.height());
  // reference_ equals minimum_client_, so after the clamp above neither dx nor dy is negative.
  const int dx = right - reference_.width();
  const int dy = bottom - reference_.height();
  for (const auto& record : records_) {
    if (!record->HasWindows()) continue;
    const Anchors a = record->GetAnchors();
    const Edges r = record->GetRect();
    // With reference 400x300 and window 500x360, dx is 100 and dy 60. A control at left 10, right
    // 110, top 20, bottom 40 with anchors 0, 50, 100, 100 gets left 10, right 160, top 80, bottom
    // 100: wider by half the change and moved down by all of it.
    const Edges moved{r.left + a.left * dx / 100, r.top + a.top * dy / 100, r.right + a.right * dx / 100,
                      r.bottom + a.bottom * dy / 100};
    for (const QPointer<QWidget>& w : record->Windows()) {
      // A widget may have been destroyed since it was attached; its entry stays but is null.
      if (w) w->setGeometry(moved.ToRect());
    }
  }
  if (redraw && window_->isVisible()) window_->update();
}

bool ControlsLayoutManager::StretchWindow(int percent) {
  if (!window_) return false;
  const Edges r = NormalRect(window_);
  const int dx = (r.right - r.left) * percent / 100;
  const int dy = (r.bottom - r.top) * percent / 100;
  // An odd growth puts the spare pixel on the right or bottom: width 505 at 20 percent grows by
  // 101, 50 to the left and 51 to the right.
  const Edges grown{r.left - dx / 2, r.top - dy / 2, r.right + (dx + 1) / 2, r.bottom + (dy + 1) / 2};
  if (grown.Empty()) return false;
  if (window_->isWindow()) {
    // The frame's margins stay as they are around the new outer rectangle.
    const QMargins frame(window_->geometry().left() - window_->frameGeometry().left(),
                         window_->geometry().top() - window_->frameGeometry().top(),
                         window_->frameGeometry().right() - window_->geometry().right(),
                         window_->frameGeometry().bottom() - window_->geometry().bottom());
    window_->setGeometry(grown.ToRect().marginsRemoved(frame));
  } else {
    window_->setGeometry(grown.ToRect());
  }
  return true;
}

bool ControlsLayoutManager::StoreWindowPosition(const std::string& section, const ProfileWrite& write) const {
  if (!window_ || !write) return false;
  const Edges r = NormalRect(window_);
  const int state = window_->isMinimized() ? 0 : window_->isMaximized() ? 1 : -1;
  // The order matters: the leading 0 replaces a 1 from an earlier store, so a write that fails
  // midway leaves the section marked as not valid.
  const std::pair<const char*, int> values[] = {
      {"(valid)", 0},    {"Left", r.left},
      {"Right", r.right}, {"Top", r.top},
      {"Bottom", r.bottom}, {"Visibility", window_->isVisible() ? 1 : 0},
      {"State", state},  {"(valid)", 1}};
  for (const auto& [key, value] : values) {
    if (!write(section, key, value)) return false;
  }
  return true;
}

void ControlsLayoutManager::Lock() {
  ++lock_;
  // The hook runs after the count has changed, and for nested locks too, not only for the first.
  OnLockChanged();
}

bool ControlsLayoutManager::Unlock(bool force) {
  // Locks nest, so two Lock calls need two Unlock calls; `force` drops them all at once.
  lock_ = force ? 0 : lock_ - 1;
  OnLockChanged();
  return lock_ == 0;
}

void ControlsLayoutManager::RemoveAllControls() {
  // The hooks run while the whole table still exists; the size grip's own row is among them.
  for (auto& record : records_) OnRemoveRecord(*record);
  records_.clear();
  delete grip_.data();
  grip_ = nullptr;
}

QSize ControlsLayoutManager::MinimumWindowSize() const {
  if (!window_) return minimum_client_;
  // The difference is the frame, and is zero for a child widget.
  return minimum_client_ + (WindowSize(window_) - window_->size());
}

cdxCSizeIconCtrl* ControlsLayoutManager::SizeGrip() const { return grip_.data(); }

const ControlPositionRecord* ControlsLayoutManager::RecordOf(const QWidget* control) const {
  for (const auto& record : records_) {
    if (record->IsAttached(control)) return record.get();
  }
  return nullptr;
}

std::optional<ControlsLayoutManager::TrackingLimits> ControlsLayoutManager::CurrentTrackingLimits() const {
  if (!window_ || IsLocked()) return std::nullopt;
  const QSize minimum = MinimumWindowSize();
  TrackingLimits limits{minimum, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)};
  // With only kSizeWidth set, a minimum of 416x339 and maximum_ 800x600, the upper limit becomes
  // 800x339.
  if (!(mode_ & kSizeWidth)) {
    limits.maximum.setWidth(minimum.width());
  } else if (maximum_.width() > 0) {
    limits.maximum.setWidth(maximum_.width());
  }
  if (!(mode_ & kSizeHeight)) {
    limits.maximum.setHeight(minimum.height());
  } else if (maximum_.height() > 0) {
    limits.maximum.setHeight(maximum_.height());
  }
  return limits;
}

}  // namespace vr::console
