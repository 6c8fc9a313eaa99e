// vrproduct-sim: plays the local antivirus product of a simulated machine.
//
//   vrproduct-sim plant --root DIR --state on|off|mixed|none
//       [--shield 0|1] [--firewall 0|1] [--antispam 0|1] [--update 0|1]
//       [--product TEXT] [--last-update SECONDS] [--signatures N] [--engines TEXT]
//       [--agent-home DIR [--status-service 0|1]]
//   vrproduct-sim identity --root DIR [--hostname NAME] [--machine-id TEXT]
//   vrproduct-sim serve --root DIR [--silent] [--emit 50003|50006]... [--check-status CODE,...]
//   vrproduct-sim winupdate --root DIR [--policy full|off|none] [--log FILE] [--history FILE]
//   vrproduct-sim /qcomm [--port N] [--report-dir DIR]
//   vrproduct-sim alert --root DIR --level 1-3|information|warning|critical
//       --subject TEXT [--line TEXT]... [--task FILE]
//       writes a source alert file as the product does and sends 16000 with
//       its path to the machine's agent (127.0.0.1:8100); prints the path and
//       the agent's answer. Exit status 3 when the agent did not take it.
//   vrproduct-sim --version
// "serve" plays the product service, "/qcomm" the status program
// (product_service.h). Exit status: 0 done, 1 a file could not be written or a
// port opened, 2 a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "tools/vrproduct-sim/product_alert.h"
#include "tools/vrproduct-sim/product_plant.h"
#include "tools/vrproduct-sim/product_service.h"
#include "tools/vrproduct-sim/winupdate_plant.h"

namespace {

// Turns a command line into one action on a simulated machine. main picks the command by the first
// argument; serve, winupdate, /qcomm and alert each have their own parser, while plant and
// identity share the loop in main. A parser fills an options struct and passes it to a
// vr::productsim function, whose result becomes the exit status. A wrong command line ends in
// usage(), whose return value 2 is passed straight up, before anything has been planted, written
// or sent.
int usage() {
  std::fprintf(stderr,
               "usage: vrproduct-sim plant --root DIR --state on|off|mixed|none [--shield 0|1] "
               "[--firewall 0|1] [--antispam 0|1] [--update 0|1] [--product TEXT] "
               "[--last-update SECONDS] [--signatures N] [--engines TEXT] [--agent-home DIR "
               "[--status-service 0|1]]\n"
               "       vrproduct-sim identity --root DIR [--hostname NAME] [--machine-id TEXT]\n"
               "       vrproduct-sim serve --root DIR [--silent] [--emit 50003|50006]... [--check-status CODE,...]\n"
               "       vrproduct-sim winupdate --root DIR [--policy full|off|none] [--log FILE] "
               "[--history FILE]\n"
               "       vrproduct-sim /qcomm [--port N] [--report-dir DIR]\n"
               "       vrproduct-sim alert --root DIR --level 1-3|information|warning|critical "
               "--subject TEXT [--line TEXT]... [--task FILE]\n"
               "       vrproduct-sim --version\n");
  return 2;
}

// Accepts text only if strtoll consumes all of it: "12" passes, "12abc" stops at the "a" and
// fails, and the empty string is refused beforehand because strtoll would leave the end pointer on
// its terminator and look successful. Signs and leading blanks do pass, so "-3" gives -3 and each
// caller must check its own range. A value too large for long long arrives as the largest one,
// which a caller's upper bound then refuses.
bool number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// Parsing starts at index 1 because args[0] is the command itself. Only --root is required.
int serve(const std::vector<std::string>& args) {
  vr::productsim::ServeOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    long long n = 0;
    if (args[i] == "--silent") {
      o.silent = true;
    } else if (args[i] == "--root" && i + 1 < args.size()) {
      o.root = args[++i];
    } else if (args[i] == "--emit" && i + 1 < args.size() && number(args[++i], n) && (n == 50003 || n == 50006)) {
      // The option may be repeated; the ids are kept in the order given, duplicates included.
      o.emit.push_back(static_cast<uint32_t>(n));
    } else if (args[i] == "--check-status" && i + 1 < args.size()) {
      // Comma-separated status codes (0 to 99).
      std::string list = args[++i];
      size_t start = 0;
      // The bound is <= so that an empty last piece is still looked at. "0,5" gives 0, then 5, and
      // ends with start at 4, past the size of 3. "0," comes round again with start at 2, equal to
      // the size, and the empty piece is refused by number().
      while (start <= list.size()) {
        // Without a further comma find returns npos, which min turns into the end of the list.
        const size_t comma = std::min(list.find(',', start), list.size());
        if (!number(list.substr(start, comma - start), n) || n < 0 || n > 99) return usage();
        o.check_status.push_back(static_cast<uint32_t>(n));
        start = comma + 1;
      }
    } else {
      return usage();
    }
  }
  if (o.root.empty()) return usage();
  return vr::productsim::run_product_service(o);
}

int winupdate(const std::vector<std::string>& args) {
  vr::productsim::WinUpdateOptions o;
  // Options are read as name and value pairs; the loop stops before a last name that has no value,
  // and the count check after it catches that case.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    if (k == "--root") o.root = v;
    else if (k == "--policy") o.policy = v;
    else if (k == "--log") o.log = v;
    else if (k == "--history") o.history = v;
    else return usage();
  }
  // With the command itself counted, complete pairs make an odd total: "winupdate --root d" is 3,
  // and a dangling "--log" makes it 4.
  if (o.root.empty() || args.size() % 2 == 0) return usage();
  const std::string err = vr::productsim::plant_winupdate(o);
  // plant_winupdate reports a refused option as text starting with "--" and a failed write as the
  // name of what failed. The prefix decides between exit status 2 and 1.
  if (err.rfind("--", 0) == 0) return usage();
  if (!err.empty()) std::fprintf(stderr, "vrproduct-sim: cannot write %s\n", err.c_str());
  return err.empty() ? 0 : 1;
}

int status_program(const std::vector<std::string>& args) {
  vr::productsim::StatusOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    long long n = 0;
    // Ports 1 to 65535 are taken. Both options may be left out, and the defaults of StatusOptions
    // then stand.
    if (args[i] == "--port" && i + 1 < args.size() && number(args[++i], n) && n > 0 && n < 65536) {
      o.port = static_cast<uint32_t>(n);
    } else if (args[i] == "--report-dir" && i + 1 < args.size()) {
      o.report_folder = args[++i];
    } else {
      return usage();
    }
  }
  return vr::productsim::run_status_program(o);
}

int alert_command(const std::vector<std::string>& args) {
  vr::productsim::AlertOptions o;
  bool has_subject = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& k = args[i];
    // Each option here takes a value, so a name at the end of the line is an error whatever it is.
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    if (k == "--root") o.root = v;
    else if (k == "--level") o.level = v;
    else if (k == "--subject") {
      o.subject = v;
      // Kept apart from the text so that an empty subject can be given on purpose, while a missing
      // one is refused.
      has_subject = true;
    } else if (k == "--line") o.lines.push_back(v);
    else if (k == "--task") o.task = v;
    else return usage();
  }
  // Everything is checked before the alert file is written, so a wrong command line leaves no file
  // behind.
  if (o.root.empty() || !has_subject || !vr::productsim::valid_product_level(o.level)) return usage();
  const std::string path = vr::productsim::write_source_alert(o);
  if (path.empty()) {
    std::fprintf(stderr, "vrproduct-sim: cannot write the alert file under %s\n", o.root.c_str());
    return 1;
  }
  // Printed before the endpoint is opened, so the caller learns the path even if sending then
  // fails.
  std::printf("alert %s\n", path.c_str());
  QcommHandle ep = QcommOpen(0);
  if (ep == nullptr) {
    std::fprintf(stderr, "vrproduct-sim: cannot open an endpoint\n");
    return 1;
  }
  vr::ByteWriter w;
  w.cstring(path);
  const int32_t status = QcommSend(ep, vr::kLoopback, vr::proto::kAgentPort, vr::proto::kMsgAlertFromOldAgent,
                                   static_cast<uint32_t>(w.size()), w.data().data());
  (void)QcommClose(ep);
  std::printf("status %d\n", static_cast<int>(status));
  // Only an answer of 1 counts as taken. The alert file stays in place either way, and 3 sets this
  // case apart from the 1 returned for a failed write or endpoint.
  return status == 1 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("vrproduct-sim %s\n", VR_VERSION);
    return 0;
  }
  if (!args.empty() && args[0] == "serve") return serve(args);
  if (!args.empty() && args[0] == "winupdate") return winupdate(args);
  if (!args.empty() && args[0] == "/qcomm") return status_program(args);
  if (!args.empty() && args[0] == "alert") return alert_command(args);
  // From here on the command is plant or identity. They share one option loop, so an option of the
  // other command is parsed and checked but has no effect.
  if (args.empty() || (args[0] != "plant" && args[0] != "identity")) return usage();
  vr::productsim::PlantOptions o;
  std::string state, hostname, machine_id;
  // Single switches change the named state after it is applied.
  std::optional<uint32_t> shield, firewall, antispam, update;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& k = args[i];
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    long long n = 0;
    // Takes the full 32-bit range, not just 0 and 1, so 7 is stored as 7. On a bad value the field
    // stays empty and the caller goes to usage().
    auto flag = [&](std::optional<uint32_t>& field) {
      if (!number(v, n) || n < 0 || n > 0xFFFFFFFFll) return false;
      field = static_cast<uint32_t>(n);
      return true;
    };
    // Text options cannot fail; a bad number or an unknown name clears this. For --status-service,
    // text other than "1" means 0.
    bool ok = true;
    if (k == "--root") o.root = v;
    else if (k == "--state") state = v;
    else if (k == "--shield") ok = flag(shield);
    else if (k == "--firewall") ok = flag(firewall);
    else if (k == "--antispam") ok = flag(antispam);
    else if (k == "--update") ok = flag(update);
    else if (k == "--product") o.product = v;
    else if (k == "--engines") o.engines = v;
    else if (k == "--hostname") hostname = v;
    else if (k == "--machine-id") machine_id = v;
    else if (k == "--agent-home") o.agent_home = v;
    else if (k == "--status-service") o.status_service = v == "1";
    else if (k == "--signatures") {
      ok = number(v, n) && n >= 0 && n <= 0xFFFFFFFFll;
      // Stored even when the check failed, which does no harm because the loop returns usage()
      // before the options are used.
      o.signatures = static_cast<uint32_t>(n);
    } else if (k == "--last-update") {
      ok = number(v, n) && n >= 0;
      o.last_update = n;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  if (o.root.empty()) return usage();
  if (args[0] == "identity") {
    const std::string err = vr::productsim::plant_identity(o.root, hostname, machine_id);
    if (!err.empty()) std::fprintf(stderr, "vrproduct-sim: cannot write %s\n", err.c_str());
    return err.empty() ? 0 : 1;
  }
  // Has to come before the single switches, since it sets the same fields and would overwrite
  // them. An unknown state name ends here with status 2.
  if (state.empty() || !vr::productsim::apply_state(state, o)) return usage();
  // The test is whether the switch was given, not its value, so "--state on --shield 0" does turn
  // the shield off.
  if (shield) o.shield = *shield;
  if (firewall) o.firewall = *firewall;
  if (antispam) o.antispam = *antispam;
  if (update) o.update = *update;
  const std::string err = vr::productsim::plant(o);
  if (!err.empty()) std::fprintf(stderr, "vrproduct-sim: cannot write %s\n", err.c_str());
  return err.empty() ? 0 : 1;
}
