// What the Clients and Groups pages share as windows: the tree-list window
// filling the page above a row of buttons (kept in place by the layout
// manager), the buttons by control id, the message boxes with the console's
// title as their default caption, and the focus handed on to the tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QStringList>

#include "console/shell/pages/page_jobs.h"
#include "console/shell/ui/CPropertyViewPage.h"

class QPushButton;

namespace vr::console {

class CTreeListWnd;
struct SortMemory;

// The status text of a Clients or Groups page while the console is not connected.
inline constexpr const char* kNotConnectedStatus = "Not connected to a server: log in to list the clients and groups.";

class CClientsPageBase : public CPropertyViewPage {
  Q_OBJECT

 public:
  CClientsPageBase(ClientsPagesEnv& env, const QString& title, QWidget* parent = nullptr);

  CTreeListWnd* Tree() const { return m_tree; }
  QPushButton* Button(int id) const;
  bool Busy() const { return m_busy; }

 signals:
  // A refill or a command that went to the server has ended (tests wait on it).
  void jobFinished();

 protected:
  struct ButtonSpec {
    int id;
    const char* text;
    int x, width;
    bool right;  // kept at the right edge (else at the left)
  };
  // Builds the tree and the buttons; a button's click runs OnCommand(id). The
  // tree's layout (sort, chosen widths) is read once per session under
  // `layout_name` and saved there whenever the administrator changes it.
  void BuildPage(const QStringList& titles, const QList<int>& widths, bool checkBoxes, SortMemory* memory,
                 const char* layout_name, const std::vector<ButtonSpec>& buttons);
  // A message box; an empty caption gives the console's title.
  int Box(const std::string& text, const std::string& caption, MessageIcon icon,
          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  void focusInEvent(QFocusEvent* event) override;

  ClientsPagesEnv& m_env;
  CTreeListWnd* m_tree = nullptr;
  std::map<int, QPushButton*> m_buttons;
  bool m_busy = false;
};

}  // namespace vr::console
