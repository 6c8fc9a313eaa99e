// The base of every page of the console's tab views: a resizable dialog shown
// under a tab of a CPropertyView. The view activates and leaves pages through
// OnSetActive and OnKillActive, either of which may refuse (0 keeps the page
// that is current). A page moves data between its members and its controls
// through two hooks, LoadControls and SaveControls (the second also validates).
#pragma once

#include <cstdint>

#include <QSize>
#include <QString>

#include "console/shell/ui/cdxCSizingDialog.h"

namespace vr::console {

class CPropertyView;
class CFrameServices;

class CPropertyViewPage : public cdxCSizingDialog {
  Q_OBJECT

 public:
  // `caption_id`: the string-table text that becomes the page's title (0: the
  // page sets its own window title).
  explicit CPropertyViewPage(uint32_t caption_id = 0, QWidget* parent = nullptr);

  // Create the page's window as a child of `parent`, by template id or name
  // (kept for the page to read): OnInitDialog builds the controls, the layout
  // is placed once. False when the window exists already or OnInitDialog fails.
  bool Create(int template_id, QWidget* parent);
  bool Create(const QString& template_name, QWidget* parent);
  bool IsCreated() const { return m_created; }
  int TemplateId() const { return m_templateId; }
  const QString& TemplateName() const { return m_templateName; }

  CPropertyView* View() const { return m_view; }
  void SetView(CPropertyView* view) { m_view = view; }
  // The frame's services through the owning view; null outside a view.
  CFrameServices* Frame() const;

  // The size the page had when it was created.
  QSize CreatedSize() const { return m_createdSize; }
  uint32_t CaptionId() const { return m_captionId; }
  void SetSkipNextRefresh(bool skip) { m_skipNextRefresh = skip; }
  bool SkipNextRefresh() const { return m_skipNextRefresh; }

  // ---- What the view calls ----
  virtual void SetModified(bool modified);
  virtual bool IsModified() const { return m_modified; }
  // Before the page becomes current: the controls are refreshed unless the
  // skip-next-refresh flag is set (then cleared). 0 refuses.
  virtual bool OnSetActive();
  // Before the page is left: the controls are saved and checked; 0 keeps it.
  virtual bool OnKillActive();
  // The controls are refreshed, then OnUpdate(null, 0, null).
  virtual void OnInitialUpdate();
  virtual void OnUpdate(QObject* sender, qintptr hint, QObject* hint_object);
  // Saves the controls, then OnOK; returns the saving's result.
  virtual bool OnApply();
  // A command offered by the view in tab order; true when the page handled it.
  virtual bool OnCommand(int command);

 signals:
  // The default OK's notice to the console: the words (13, 1, 0).
  void DefaultOk(quint32 code, quint32 flag, quint32 extra);

 protected:
  // Builds the page's controls and registers them with the layout manager
  // (InitWindow with the page's mode flags first). False fails the creation.
  virtual bool OnInitDialog();
  // Members to controls.
  virtual void LoadControls() {}
  // Controls to members; false when a value does not pass its check.
  virtual bool SaveControls() { return true; }
  virtual void OnOK();
  // Escape does not close a page (it is no dialog of its own).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool CreatePage(QWidget* parent);

  CPropertyView* m_view = nullptr;
  bool m_modified = false;
  bool m_skipNextRefresh = false;
  QSize m_createdSize;
  uint32_t m_captionId = 0;
  bool m_created = false;
  int m_templateId = 0;
  QString m_templateName;
};

}  // namespace vr::console
