// The task-template messages of the console: the catalogue (8182), written and
// packed with the bitmaps it lists on a worker and sent as a file reply, and the
// copy (8919), script rename (8920) and next copy number (8921) of a template,
// answered at once.
#include <memory>
#include <mutex>

#include "common/proto/messages.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/templates/template_catalogue.h"
#include "server/templates/template_copies.h"

namespace vr::server {

void install_template_handlers(Server& s) {
  const auto console = Sender::kConsole;
  // One catalogue at a time: its file and package have fixed names.
  auto catalogue_mu = std::make_shared<std::mutex>();
  s.set_handler(proto::kMsgGetTaskTemplates, console, [&s, catalogue_mu](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    const uint32_t id = m.id;
    const bool started = s.workers().start("TemplatesCatalogueThread", [&s, catalogue_mu, id](std::stop_token) {
      std::lock_guard lock(*catalogue_mu);
      const std::string& file = s.paths().templates_file;
      if (templates::WriteTaskTemplatesCatalogue(s.paths().templates_dir, file) != 0) {
        s.log("VRSERVER: cannot write " + file);
        return;
      }
      (void)send_file_reply(s, id, file, true);
    });
    if (!started) s.log("VRSERVER: worker TemplatesCatalogueThread not started");
  });
  s.set_handler(proto::kMsgTaskTemplateCopy, console, [&s](const Message& m, Reply& r) {
    const int32_t rc = templates::CopyTaskTemplate(s.paths().templates_dir, m.data);
    if (rc < 1 || rc > 9) s.log("VRSERVER: template copy answered " + std::to_string(rc));
    r.answer(rc);
  });
  s.set_handler(proto::kMsgTaskTemplateRename, console, [&s](const Message& m, Reply& r) {
    r.answer(templates::RenameTemplateScript(s.paths().templates_dir, m.data));
  });
  s.set_handler(proto::kMsgTaskTemplateNextCopy, console, [&s](const Message& m, Reply& r) {
    r.answer(templates::NextTemplateCopyNumber(s.paths().templates_dir, m.data));
  });
}

}  // namespace vr::server
