// What the Clients and Groups pages share: the console services they are built
// with, and the way every network wait of theirs runs (RunPageJob, page_job.h).
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include "common/proto/machine_records.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/core/clients_page_link.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/new_task_wizard.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/outside_tools.h"
#include "console/shell/ui/page_job.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/widget_messages.h"

namespace vr::console {

class CPageClients;
class CPageGroups;

// The add-to-group dialog: QDialog::Accepted with the chosen group's id,
// AddClientsToGroupDlg::kNewGroup, or QDialog::Rejected.
using PickGroupFn = std::function<int(QWidget* parent, const std::vector<proto::GroupRecord>& groups, uint32_t* id)>;
// The Group Properties dialog (new-group mode or filled with the group's
// texts): true on OK with the trimmed name and the description.
using EditGroupFn = std::function<bool(QWidget* parent, bool new_group, QString* name, QString* description)>;

[[nodiscard]] PickGroupFn DefaultPickGroup();
[[nodiscard]] EditGroupFn DefaultEditGroup();

struct ClientsPagesEnv {
  ConsoleContext& ctx;
  ConsoleUi& ui;
  CWaitDialogHost* wait = nullptr;  // the console's wait dialog (none in some tests)
  MessageBoxFn box = DefaultMessageBox();
  PickGroupFn pick_group = DefaultPickGroup();
  EditGroupFn edit_group = DefaultEditGroup();
  // The client-list export (commands 408 and 412); unset: ExportClientsList.
  std::function<void(QWidget* parent)> export_clients_list;
  // Where the Clients page takes the console's notices about its rows (the
  // window bridge's link; null: the page gets none).
  ClientsPageLink* rows_link = nullptr;

  // ---- What the Clients page's commands start ----
  // The settings tree of the client properties dialog (unset: a tree without
  // the task items' images).
  std::function<std::unique_ptr<TaskSettingsTreeView>()> settings_tree{};
  // Runs a dialog modally (tests replace it); unset: QDialog::exec.
  std::function<int(QDialog&)> run_dialog{};
  // The new-task wizard of a task from a template (null: the template copy is
  // made, no wizard opens).
  NewTaskWizard* wizard = nullptr;
  // Ping's runner and the services tool's launcher (null: the system's).
  ProcessRunner* runner = nullptr;
  ProcessLauncher* launcher = nullptr;
  // The machine's registry store (the services tool); empty: VR_MACHINE_ROOT.
  std::string machine_root{};
  // The waits of the commands' server requests (tests shorten them).
  RequestWaits waits{};
  // Name look-up of a client without a machine id (unset: getaddrinfo).
  std::function<std::optional<uint32_t>(const std::string&)> resolve{};
};

// RunPageJob (page_job.h) with the pages' console and wait dialog.
template <typename R>
bool RunPageJob(ClientsPagesEnv& env, QObject* page, const QString& wait_text,
                std::function<R(std::stop_token)> work, std::function<void(R)> done) {
  return RunPageJob<R>(env.ctx, env.wait, page, wait_text, std::move(work), std::move(done));
}

}  // namespace vr::console
