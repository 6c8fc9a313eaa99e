// The pages' shared services (see page_jobs.h).
#include "console/shell/pages/page_jobs.h"

#include "console/shell/widgets/AddClientsToGroupDlg.h"
#include "console/shell/widgets/GroupPropertiesDlg.h"

namespace vr::console {

// Supplies the stock callbacks that ask the user for a group or its texts; each call builds a
// fresh modal dialog and returns the choice through pointers, which must not be null.
PickGroupFn DefaultPickGroup() {
  return [](QWidget* parent, const std::vector<proto::GroupRecord>& groups, uint32_t* id) {
    AddClientsToGroupDlg dlg(groups, parent);
    // The id is written even after a cancel, so callers must check the result first.
    const int result = dlg.exec();
    *id = dlg.GroupId();
    return result;
  };
}

EditGroupFn DefaultEditGroup() {
  return [](QWidget* parent, bool new_group, QString* name, QString* description) {
    GroupPropertiesDlg dlg(new_group, parent);
    if (!new_group) dlg.SetValues(*name, *description);
    // Cancelling leaves the caller's texts untouched.
    if (dlg.exec() != QDialog::Accepted) return false;
    *name = dlg.Name();
    *description = dlg.Description();
    return true;
  };
}

}  // namespace vr::console
