// CNetBuilderWiz: the Network Builder wizard. The administrator defines name
// filters by which the server sorts the computers it finds on the network
// into client groups: the wizard fetches the server's network list (its
// domains, groups and the filters in force), lets the filters be added,
// edited, deleted, checked and ordered, with three options, and hands the
// result to the server (netfilters.dat, 9220), which applies it.
//
// Pages: CNetBuilderWizIntro, CNetBuilderFilters, CNetBuilderWizFinish, each in
// a file of its own. The wizard is modeless on the GUI thread; its two server
// jobs run on workers of the console (netbuilder_job.h) and hand their results
// back by queued calls, dropped when the wizard is gone. Closing the wizard stops the waits
// of its workers; a run the server already took goes on there.
//
// After Finish the console's client and group lists are fetched again on a
// worker and the Clients page refills its tree from them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include <QPointer>
#include <QStringList>
#include <QWizard>

#include "console/netbuilder/CNetBuilderFilters.h"
#include "console/netbuilder/CNetBuilderWizFinish.h"
#include "console/netbuilder/net_filter_model.h"
#include "console/netbuilder/netbuilder_job.h"
#include "console/shell/pages/page_jobs.h"

namespace vr::console {

// The add/edit filter dialog: true on OK with the three texts in *filter.
using FilterDialogFn = std::function<bool(QWidget* parent, const QStringList& domains, const QStringList& groups,
                                          bool edit, NetFilter* filter)>;

class CNetBuilderWiz : public QWizard {
  Q_OBJECT

 public:
  // `env` outlives the wizard.
  explicit CNetBuilderWiz(ClientsPagesEnv& env, QWidget* parent = nullptr);
  ~CNetBuilderWiz() override;

  [[nodiscard]] ClientsPagesEnv& Env() const { return m_env; }
  [[nodiscard]] CNetBuilderFilters* Filters() const { return m_filters; }
  [[nodiscard]] CNetBuilderWizFinish* Finish() const { return m_finish; }
  [[nodiscard]] const QStringList& Domains() const { return m_domains; }
  [[nodiscard]] const QStringList& Groups() const { return m_groups; }
  void SetLists(const NetBuilderLists& lists);

  // Tests shorten the waits and the pause between list requests, and answer
  // the filter dialog.
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }
  [[nodiscard]] const RequestWaits& Waits() const { return m_waits; }
  void SetListTries(int tries, std::chrono::milliseconds pause) {
    m_tries = tries;
    m_pause = pause;
  }
  [[nodiscard]] int ListTries() const { return m_tries; }
  [[nodiscard]] std::chrono::milliseconds ListPause() const { return m_pause; }
  void SetFilterDialog(FilterDialogFn dialog) { m_filterDialog = std::move(dialog); }
  [[nodiscard]] const FilterDialogFn& FilterDialog() const { return m_filterDialog; }

  // Runs `work` on a worker of the console with a stop token that the
  // wizard's end also trips; `done` runs on the GUI thread unless the wizard
  // is gone. False when no worker could start.
  template <typename R>
  bool RunJob(std::function<R(std::stop_token)> work, std::function<void(R)> done);

 signals:
  // The list request ended (a NetListFetch outcome).
  void listsLoaded(int outcome);
  // The run ended with the server's result (or one of the job's codes).
  void runFinished(int result);

 protected:
  void done(int result) override;

 private:
  ClientsPagesEnv& m_env;
  CNetBuilderFilters* m_filters;
  CNetBuilderWizFinish* m_finish;
  QStringList m_domains;
  QStringList m_groups;
  RequestWaits m_waits;
  int m_tries = 3;
  std::chrono::milliseconds m_pause{10000};
  FilterDialogFn m_filterDialog;
  std::shared_ptr<std::stop_source> m_stop = std::make_shared<std::stop_source>();
};

// Shows the wizard: the one open is raised, else a new one is made (deleted
// when it closes) and kept in `current`.
void ShowNetBuilderWizard(ClientsPagesEnv& env, QWidget* parent, QPointer<CNetBuilderWiz>& current);

template <typename R>
bool CNetBuilderWiz::RunJob(std::function<R(std::stop_token)> work, std::function<void(R)> done) {
  QPointer<CNetBuilderWiz> target(this);
  std::shared_ptr<std::stop_source> stop = m_stop;
  return m_env.ctx.workers().start(
      "network builder", [target, stop, work = std::move(work), done = std::move(done)](std::stop_token pool) {
        // The console's end stops the job as the wizard's does.
        std::stop_callback forward(pool, [stop] { stop->request_stop(); });
        auto result = std::make_shared<R>(work(stop->get_token()));
        if (stop->stop_requested()) return;  // the wizard is gone: nothing of it is touched
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done = std::move(done), result] {
              if (target) done(std::move(*result));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace vr::console
