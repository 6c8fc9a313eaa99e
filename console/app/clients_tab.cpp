// The Clients tab view with its pages (see clients_tab.h).
#include "console/app/clients_tab.h"

#include "console/avstatus/CPageAVStats.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"

namespace vr::console {

// Builds three pages, gives the clients page its link to the groups page before the view exists,
// then makes the view their Qt parent, so that deleting the view deletes all three.
CTabClients* MakeClientsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* clients = new CPageClients(env);
  auto* groups = new CPageGroups(env);
  clients->SetGroupsPage(groups);
  auto* av_stats = new CPageAVStats(env);
  auto* view = new CTabClients(frame, parent, clients, groups, av_stats);
  clients->setParent(view);
  groups->setParent(view);
  av_stats->setParent(view);
  return view;
}

}  // namespace vr::console
