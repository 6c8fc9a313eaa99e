// The Clients tab view with its pages (see clients_tab.h).
#include "console/clients/clients_tab.h"

#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"

namespace vr::console {

CTabClients* MakeClientsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* clients = new CPageClients(env);
  auto* groups = new CPageGroups(env);
  clients->SetGroupsPage(groups);
  auto* view = new CTabClients(frame, parent, clients, groups);
  clients->setParent(view);
  groups->setParent(view);
  return view;
}

}  // namespace vr::console
