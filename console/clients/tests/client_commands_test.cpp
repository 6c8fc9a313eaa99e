// The Clients page's command rules without a display: the right-click menu's
// states, Properties' decision, the ping and services targets, the template
// import request file, the split of a template task's clients, and the
// template menu (ids, slots, the 127-template bound, '&' in names, bitmaps).
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "console/clients/client_commands.h"
#include "console/clients/client_properties.h"
#include "console/clients/template_menu.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/task_tree/task_settings_model.h"

namespace vr::console {
namespace {

using testing::client;

// Returns a set, so neither order nor repeats show in it; the menu test checks those separately by
// comparing the full list of ids with `order`.
std::set<int> enabled_commands(const ClientsMenu& menu) {
  std::set<int> out;
  for (const auto& item : menu.items) {
    if (item.enabled) out.insert(item.command);
  }
  return out;
}

// The same 18 ids as `order` in the menu test below, kept as a set for the states. A command added
// to the menu has to be added to both, or the comparison of order and that of states disagree.
const std::set<int> kEveryCommand = {215, 447, 173, 300, 304, 307, 407, 408, 185,
                                     186, 305, 306, 177, 400, 880, 256, 413, 175};

// Lets a case name only what is greyed: every_but({400, 880}) leaves 16 of the 18 ids. Erasing an
// id that is not in the set does nothing, so a mistyped id shows up only as a failed comparison of
// states.
std::set<int> every_but(std::initializer_list<int> off) {
  std::set<int> out = kEveryCommand;
  for (int c : off) out.erase(c);
  return out;
}

// A std::set iterates in ascending order, so equal sets give equal texts, and a failed check
// prints two short lines of ids: {407, 177} becomes "177 407 ".
std::string str(const std::set<int>& s) {
  std::string out;
  for (int c : s) out += std::to_string(c) + " ";
  return out;
}

// The cases fill ClientsSelection by position: clients checked, unsupported ones among them,
// clients listed, deleted clients, unsupported clients, then the system name. Together they pin
// which fact drives which command: 400 follows the deleted count and 880 the unsupported count,
// whatever is checked, while 256 and 413 go off as soon as one checked client is unsupported. The
// default command is 215 with something checked and 177 otherwise.
TEST(ClientCommandsMenu, ItemsInOrderAndTheirStates) {
  struct Case {
    const char* what;
    ClientsSelection s;
    std::set<int> enabled;
    int default_command;
  } cases[] = {
      {"none checked, empty tree", {0, 0, 0, 0, 0, "", false}, {177}, 177},
      {"none checked, full tree", {0, 0, 3, 0, 0, "", false}, {177, 407, 408, 185, 305, 306}, 177},
      {"none checked, deleted and unsupported clients listed",
       {0, 0, 3, 2, 1, "", false},
       {177, 407, 408, 185, 305, 306, 400, 880},
       177},
      {"one checked", {1, 0, 3, 0, 0, "Linux 6.1", false}, every_but({400, 880}), 215},
      {"two checked: no properties", {2, 0, 3, 0, 0, "", false}, every_but({400, 880, 175}), 215},
      {"one unsupported checked", {1, 1, 3, 0, 1, "", true}, every_but({400, 256, 413, 175}), 215},
      {"two checked, one unsupported", {2, 1, 3, 1, 1, "", false}, every_but({256, 413, 175}), 215},
      {"one Windows 98 client: no services", {1, 0, 3, 0, 0, "Microsoft Windows 98 SE", false},
       every_but({400, 880, 307}), 215},
      {"one windows nt client: no services", {1, 0, 3, 0, 0, "windows nt 4.0", false}, every_but({400, 880, 307}),
       215},
      {"one WINDOWS ME client: no services", {1, 0, 3, 0, 0, "WINDOWS MILLENNIUM", false},
       every_but({400, 880, 307}), 215},
      {"one Windows 2000 client", {1, 0, 3, 0, 0, "Windows 2000", false}, every_but({400, 880}), 215},
      {"counts enable restore and unsupported selection", {1, 0, 3, 5, 2, "Linux", false}, kEveryCommand, 215},
  };
  // Compared as a vector, so a missing, repeated or moved item fails even when the set of enabled
  // commands still comes out right.
  const std::vector<int> order = {215, 447, 173, 300, 304, 307, 407, 408, 185,
                                  186, 305, 306, 177, 400, 880, 256, 413, 175};
  for (const auto& c : cases) {
    const ClientsMenu menu = ClientsContextMenu(c.s);
    std::vector<int> got;
    for (const auto& item : menu.items) got.push_back(item.command);
    EXPECT_EQ(got, order) << c.what;
    EXPECT_EQ(str(enabled_commands(menu)), str(c.enabled)) << c.what;
    EXPECT_EQ(menu.default_command, c.default_command) << c.what;
    // The frame's Clients menu follows the same rule.
    for (const auto& item : menu.items) {
      // The function answers with an optional, which equals a plain value only when it holds one.
      // A menu command it does not know would therefore fail here as well, not pass as disabled.
      EXPECT_EQ(ClientsCommandEnabled(c.s, item.command), item.enabled) << c.what << " command " << item.command;
    }
  }
  // An id outside this menu gives nullopt rather than false, so a caller can tell a command that
  // is not covered by the rule from one that is greyed.
  EXPECT_EQ(ClientsCommandEnabled({}, 136), std::nullopt);
}

// The cases fix the order of the decisions: the number checked, then offline, then the missing id,
// and only then the request. With two checked the pointer is valid and still plays no part; with
// none checked it is null, so the count has to be looked at before the record.
TEST(ClientCommandsProperties, StepsAndTitle) {
  // The last argument is the countdown that decides the status: 10 makes the client online, 0
  // offline. The four records cover each mix of online or offline with an id or without one.
  const auto online = client(5, "pc1", 0x0A000001, 10);
  const auto offline = client(5, "pc1", 0x0A000001, 0);
  const auto online_no_id = client(0, "printer", 0x0A000002, 10);
  const auto offline_no_id = client(0, "printer", 0x0A000002, 0);
  struct Case {
    const char* what;
    int checked;
    const proto::MachineRecord* one;
    PropertiesStep step;
  } cases[] = {
      {"none checked", 0, nullptr, PropertiesStep::kNotOne},
      {"two checked", 2, &online, PropertiesStep::kNotOne},
      {"offline", 1, &offline, PropertiesStep::kOffline},
      {"offline comes before the missing id", 1, &offline_no_id, PropertiesStep::kOffline},
      {"no machine id: nothing", 1, &online_no_id, PropertiesStep::kNoId},
      {"online with an id", 1, &online, PropertiesStep::kRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientPropertiesStep(c.checked, c.one), c.step) << c.what;
  // The address is read from its high byte down: 0x0A000001 is 0A, 00, 00, 01, shown as 10.0.0.1.
  EXPECT_EQ(ClientPropertiesTitle("pc1", 0x0A000001), "pc1 (10.0.0.1)");
  // A "%s" in a client's name has to reach the title unchanged, so the name may not serve as a
  // format string. Address 0 counts as no address and reads "N/A".
  EXPECT_EQ(ClientPropertiesTitle("pc%s1", 0), "pc%s1 (N/A)");
}

// Ping and services choose their address differently when the list does not hold the client's id:
// ping then has no target, while services falls back to the address in the record. Each source is
// given its own address here, so the expected value tells which one was used.
TEST(ClientCommandsTargets, PingAndServicesAddressesAndArguments) {
  // The list holds id 5 at another address than the checked row's copy.
  const std::vector<proto::MachineRecord> list = {client(5, "pc1", 0x0A000009, 10), client(5, "pc1-old", 0x0A000008, 0),
                                                  client(0, "printer", 0x0A000002, 10)};
  const ClientAddressBook book(list);
  std::vector<std::string> looked_up;
  // Takes the place of the name lookup, so the test needs no network. It notes each name it is
  // asked for, which lets the test prove later that clients with an id never cause a lookup.
  const ResolveName resolve = [&looked_up](const std::string& name) -> std::optional<uint32_t> {
    looked_up.push_back(name);
    if (name == "printer") return 0xC0A80101;
    return std::nullopt;
  };
  auto c5 = client(5, "pc1", 0x0A000001, 10);
  auto c7 = client(7, "gone", 0x0A000007, 10);
  auto c0 = client(0, "printer", 0x0A000002, 10);
  auto c0_unknown = client(0, "nowhere", 0x0A000003, 10);
  // Ping: the list's first address of the id; id 0: the name's address.
  EXPECT_EQ(PingAddress(c5, book, resolve), 0x0A000009u);
  EXPECT_EQ(PingAddress(c7, book, resolve), std::nullopt);  // not in the list: no target
  EXPECT_EQ(PingAddress(c0, book, resolve), 0xC0A80101u);
  EXPECT_EQ(PingAddress(c0_unknown, book, resolve), std::nullopt);
  EXPECT_EQ(looked_up, (std::vector<std::string>{"printer", "nowhere"}));  // only clients without an id
  // Four echo requests with a wait of two seconds for an answer. Each option and value is an
  // argument of its own, and 0xC0A80101 splits into C0, A8, 01, 01, giving 192.168.1.1.
  EXPECT_EQ(PingArguments(0xC0A80101), (std::vector<std::string>{"-c", "4", "-W", "2", "192.168.1.1"}));

  // Services: old Windows skipped (NT is not), the list's address, else the record's.
  struct Case {
    // An empty address means that the client is skipped. The system name is matched in any letter
    // case and anywhere in the text, as "microsoft windows 98" shows. NT still gets an address
    // here, although the menu greys command 307 for a single NT client.
    const char* os;
    uint32_t id;
    std::optional<uint32_t> address;
  } cases[] = {
      {"Windows 95", 5, std::nullopt},
      {"microsoft windows 98", 5, std::nullopt},
      {"Windows Millennium Edition", 5, std::nullopt},
      {"Windows NT 4.0", 5, 0x0A000009},
      {"Linux", 5, 0x0A000009},
      {"Linux", 0, 0x0A000001},  // id 0: the record's own address
      {"Linux", 7, 0x0A000001},  // an id the list does not hold
  };
  for (const auto& c : cases) {
    auto r = client(c.id, "pc", 0x0A000001, 10);
    r.os_name = c.os;
    EXPECT_EQ(ServicesAddress(r, book), c.address) << c.os << " id " << c.id;
  }

  // The 1000-character bound on the command line.
  EXPECT_TRUE(ToolTargetFits(std::string(1000, 't'), {}));
  EXPECT_FALSE(ToolTargetFits(std::string(1001, 't'), {}));
  EXPECT_TRUE(ToolTargetFits(std::string(990, 't'), {"10.0.0.1"}));   // 990 + 1 + 8 = 999
  EXPECT_FALSE(ToolTargetFits(std::string(993, 't'), {"10.0.0.1"}));  // 1002
  // Every name is closed by ';', the last one included, and a blank inside a name stays as it is.
  // An empty list gives an empty text, not a lone ';'.
  EXPECT_EQ(InstallTargets({"pc1", "pc 2"}), "pc1;pc 2;");
  EXPECT_EQ(InstallTargets({}), "");
}

// Each checked client yields one log line, but only those that can be asked are written to the
// [Clients] section. The return value is the number of keys written, not the number of clients
// checked.
TEST(ClientCommandsImport, RequestFileKeysAndLogLines) {
  ::vr::testing::TempDir dir("client_commands");
  // The ids are written as eight hexadecimal digits, so 0x33 becomes "00000033". The key counts
  // the clients written and not their place among the checked ones: with "b" offline, "c" is third
  // in the selection but gets key 0001.
  const std::vector<proto::MachineRecord> list = {client(0x11, "a", 0x0A000001, 10), client(0x22, "b", 0x0A000002, 0),
                                                  client(0x33, "c", 0x0A000003, 10)};
  struct Case {
    const char* what;
    std::vector<proto::MachineRecord> checked;
    int written;
    std::vector<std::string> keys;  // [Clients] as "key=value", in file order
    std::vector<std::string> log;
  } cases[] = {
      {"three clients, one offline",
       {list[0], list[1], list[2]},
       2,
       {"0000=00000011", "0001=00000033"},
       {"Requested TASK TEMPLATES from client: a (10.0.0.1).",
        "Cannot request TASK TEMPLATES from offline client: b (10.0.0.2).",
        "Requested TASK TEMPLATES from client: c (10.0.0.3)."}},
      {"an online client without an id",
       {client(0, "printer", 0x0A000009, 10), list[2]},
       1,
       {"0000=00000033"},
       {"Cannot request TASK TEMPLATES from offline client: printer (N/A).",
        "Requested TASK TEMPLATES from client: c (10.0.0.3)."}},
      {"only offline clients", {list[1]}, 0, {}, {"Cannot request TASK TEMPLATES from offline client: b (10.0.0.2)."}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/req.xtmp";
    // Each case starts from an empty text, so keys of the previous case cannot remain even though
    // the path is the same. The null check is fatal because the pointer is dereferenced right
    // after it.
    auto ini = IniTreeDb::FromText(path, "");
    ASSERT_NE(ini, nullptr);
    std::vector<std::string> log;
    EXPECT_EQ(WriteTemplateImportRequest(*ini, c.checked, ClientAddressBook(list), &log), c.written) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
    std::vector<std::string> keys;
    // Read back in file order, so the comparison covers the numbering as well as the values. For
    // the case with offline clients only, the section has to give no keys at all.
    for (const auto& line : ini->SectionKeys("Clients")) {
      std::string value;
      EXPECT_EQ(ini->GetValue("Clients", line.key, value), 1);
      keys.push_back(line.key + "=" + value);
    }
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

// Only the machine id decides here, not the status: "pc3" is offline and is still a target, while
// the online "<b>x" without an id is skipped.
TEST(ClientCommandsTemplateTask, SplitAndSkippedText) {
  const std::vector<proto::MachineRecord> checked = {client(1, "pc1", 1, 10), client(0, "<b>x", 2, 10),
                                                     client(3, "pc3", 3, 0), client(0, "printer & co", 4, 0)};
  const TemplateTargets t = SplitTemplateTargets(checked);
  EXPECT_EQ(t.machine_ids, (std::vector<uint32_t>{1, 3}));  // offline clients with an id go too
  EXPECT_EQ(t.skipped, (std::vector<std::string>{"<b>x", "printer & co"}));
  // Names go into the text unescaped, '<' and '&' included, one to a line and with no line end
  // after the last.
  EXPECT_EQ(SkippedClientsText(t.skipped), "The following clients were skipped:\n<b>x\nprinter & co");
  // With only clients without an id the target list is empty, which is the case where there is
  // nobody to send the task to.
  EXPECT_TRUE(SplitTemplateTargets({client(0, "a", 1, 10)}).machine_ids.empty());
}

// ---- The template menu ----

// A catalogue of `count` templates named "T%03d" ("%03d.tsi"), the first in
// group `group`, with a menu bitmap.
std::string catalogue_text(int count, const std::string& group = {}) {
  // The sections count from 0 while menu commands count from 1, so [Template0] is expected at
  // command 11121. The three-digit names sort the same way as the sections, so the expected order
  // is the same by name and by position.
  std::string text = "[Templates]\nFiles=" + std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "T%03d", i);
    text += "[Template" + std::to_string(i) + "]\nScriptName=" + name + "\nFileName=Templates/" + name + ".tsi\n";
    // Only the first template gets the group, so a catalogue of several templates would have the
    // others at the top level.
    if (i == 0 && !group.empty()) text += "GroupName=" + group + "\n";
    text += "Context_bmp=menu.bmp\n";
  }
  return text;
}

// Load takes a catalogue text through the index to the menu, with no server involved. The bitmap
// named in the catalogue is written by SetUp into the same folder that Load hands to the index.
struct ClientCommandsTemplateMenu : ::testing::Test {
  TemplateMenu Load(const std::string& catalogue) {
    auto ini = IniTreeDb::FromText(dir_.path() + "/taskstemplates.dat", catalogue);
    // A fatal ASSERT can only be used in a function returning void, and this one returns the menu,
    // so the check is EXPECT.
    EXPECT_NE(ini, nullptr);
    TemplateIndexNode root;
    LoadTemplateIndex(root, *ini, dir_.path() + "/");
    return BuildTemplateMenu(root);
  }
  // Runs before each test of the fixture. If the bitmap cannot be saved, the fatal check ends
  // SetUp and the test body is not run.
  void SetUp() override {
    QImage bitmap(14, 14, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    ASSERT_TRUE(bitmap.save(QString::fromStdString(dir_.path() + "/menu.bmp"), "BMP"));
  }
  // Every template entry, depth first.
  static void templates(const std::vector<TemplateMenuEntry>& entries, std::vector<const TemplateMenuEntry*>* out) {
    // The pointers refer to entries inside the menu passed in, so that menu has to outlive them
    // and stay unchanged. Going down into the children right after their parent gives the order in
    // which commands are numbered.
    for (const auto& e : entries) {
      if (e.kind == TemplateMenuEntry::Kind::kTemplate) out->push_back(&e);
      templates(e.children, out);
    }
  }
  ::vr::testing::TempDir dir_{"template_menu"};
};

TEST_F(ClientCommandsTemplateMenu, WithoutTemplates) {
  for (bool ok : {false, true}) {
    const TemplateMenu menu = NoTemplatesMenu(ok);
    ASSERT_EQ(menu.entries.size(), ok ? 2u : 1u);
    EXPECT_EQ(menu.entries[0].text, "No Task Templates loaded.");
    EXPECT_FALSE(menu.entries[0].enabled);
    if (ok) {
      EXPECT_EQ(menu.entries[1].text, "Go to the Tasks Templates page (CTRL+4) and check if the templates are loaded.");
    }
    // The slot table has its full size even when there is no template, with slot 0 filled as in a
    // normal menu.
    EXPECT_EQ(menu.files.size(), 128u);
    EXPECT_EQ(menu.files[0], "null");
  }
}

TEST_F(ClientCommandsTemplateMenu, GroupsIdsSlotsAndBitmaps) {
  // The C++ literal stands for A\B: the backslash separates group levels, so a single template
  // ends up two sub-menus deep.
  const TemplateMenu menu = Load(catalogue_text(1, "A\\B"));
  ASSERT_EQ(menu.entries.size(), 1u);
  const auto& a = menu.entries[0];
  EXPECT_EQ(a.kind, TemplateMenuEntry::Kind::kGroup);
  EXPECT_EQ(a.text, "A");
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].text, "B");
  ASSERT_EQ(a.children[0].children.size(), 1u);
  const auto& t = a.children[0].children[0];
  // Slot 0 is reserved, so the first template is in slot 1 and its command is 11120 + 1.
  EXPECT_EQ(t.command, 11121);
  EXPECT_EQ(t.text, "T000");
  EXPECT_EQ(t.bitmap.size(), QSize(14, 14));
  EXPECT_EQ(TemplateOfCommand(menu, 11121), "Templates/T000.tsi");
  EXPECT_EQ(TemplateOfCommand(menu, 11120), std::nullopt);  // slot 0 is no template
  EXPECT_EQ(TemplateOfCommand(menu, 11122), std::nullopt);  // an empty slot
  // Each '&' is doubled on its own, so a pair already in the name becomes four.
  EXPECT_EQ(MenuText("R&D && more"), "R&&D &&&& more");
}

// Tests both sides of the bound: 127 templates fit exactly and add no extra item, while 200 give
// 127 commands and a greyed last item for the other 73.
TEST_F(ClientCommandsTemplateMenu, BoundOf127) {
  for (int count : {127, 200}) {
    const TemplateMenu menu = Load(catalogue_text(count));
    std::vector<const TemplateMenuEntry*> shown;
    templates(menu.entries, &shown);
    // Fatal, so that the loop after it runs over exactly the expected templates. The last of them
    // has command 11120 + 127 = 11247.
    ASSERT_EQ(shown.size(), 127u) << count;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i]->command, 11121 + static_cast<int>(i)) << count;
      EXPECT_EQ(TemplateOfCommand(menu, shown[i]->command), "Templates/" + std::string(shown[i]->text) + ".tsi");
    }
    EXPECT_EQ(menu.left_out, count - 127);
    // Command 11248 would mean slot 128, one past the last index of a table of 128, so the lookup
    // has to check the slot and not only the command range.
    EXPECT_EQ(TemplateOfCommand(menu, 11248), std::nullopt);
    EXPECT_FALSE(IsTemplateCommand(11249));
    const auto& last = menu.entries.back();
    if (count == 200) {
      EXPECT_EQ(last.kind, TemplateMenuEntry::Kind::kText);
      EXPECT_EQ(last.text, "73 more templates not listed");
      EXPECT_FALSE(last.enabled);
    } else {
      EXPECT_EQ(last.kind, TemplateMenuEntry::Kind::kTemplate);
    }
  }
}

// The three steps share one context and one cached file, so their order counts: the stale flag is
// set for the second step and has to be cleared again before the third.
TEST_F(ClientCommandsTemplateMenu, FromTheCatalogueOrItsAbsence) {
  ConsoleContext ctx(dir_.path() + "/console");
  std::filesystem::create_directories(ctx.temp_folder());
  testing::RecordingConsoleUi ui;
  RequestWaits waits;
  // No server is running, so the request of the stale step can only fail; the short wait keeps the
  // test from sitting through the normal one.
  waits.list_ms = 200;
  // The cached copy is read without a request.
  {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the menu is loaded.
    std::ofstream(ctx.template_catalogue_path()) << catalogue_text(2);
    ServerRequests requests(ctx, ui, waits);
    const TemplateMenu menu = LoadTemplateMenu(ctx, requests);
    ASSERT_EQ(menu.entries.size(), 2u);
    // The menu without templates can have two entries as well, so the size alone proves little;
    // command 11122 shows that the second entry is a real template.
    EXPECT_EQ(menu.entries[1].command, 11122);
  }
  // A stale copy is not read: the request fails (no server), and the menu says so without the hint.
  ctx.template_catalogue_stale = true;
  {
    ServerRequests requests(ctx, ui, waits);
    // The file still holds the two templates of the first step, so a menu with one entry proves
    // that a stale copy is not used even when the request fails.
    const TemplateMenu menu = LoadTemplateMenu(ctx, requests);
    ASSERT_EQ(menu.entries.size(), 1u);
    EXPECT_EQ(menu.entries[0].text, "No Task Templates loaded.");
  }
  // A catalogue without templates: the hint too.
  ctx.template_catalogue_stale = false;
  std::ofstream(ctx.template_catalogue_path(), std::ios::trunc) << "[Templates]\nFiles=0\n";
  ServerRequests requests(ctx, ui, waits);
  // Two entries here are the greyed text and the hint: the readable catalogue counts as a success
  // although it lists nothing.
  EXPECT_EQ(LoadTemplateMenu(ctx, requests).entries.size(), 2u);
}

// The labels the settings tree shows for a file, depth first, each child
// indented by two blanks.
void shown_labels(const TaskSettingsModel& model, const TaskSettingNode& node, int depth,
                  std::vector<std::string>* out) {
  // The label is added before the children are visited, so each parent stands above its own
  // branch; a node at depth 2 gets four blanks.
  out->push_back(std::string(2 * static_cast<size_t>(depth), ' ') + model.Label(node));
  for (const auto& child : node.children) shown_labels(model, *child, depth + 1, out);
}

// Writes the properties file, loads it with the settings tree's own model and returns the labels,
// so the tests compare what a user would see and not the file's text.
std::vector<std::string> properties_shown(const ClientPropertiesFacts& facts, const std::string& products,
                                          const vr::testing::TempDir& dir) {
  const std::string products_path = dir / "products.dat";
  const std::string shown_path = dir / "shown.dat";
  // With empty `products` no file is created at all, so the call below has to cope with a missing
  // products file and still return true.
  if (!products.empty()) std::ofstream(products_path) << products;
  EXPECT_TRUE(WriteClientPropertiesFile(facts, products_path, shown_path));
  TaskSettingsModel model;
  EXPECT_EQ(model.Load(shown_path), 1);
  std::vector<std::string> out;
  for (const auto& root : model.Roots()) shown_labels(model, *root, 0, &out);
  return out;
}

// Properties of a client whose agent's products database is only its root (a
// product planted on the machine, not registered there): the dialog showed one
// empty "InstalledProducts" folder; it shows the client as the console knows
// it, its antivirus product and the agent's database.
TEST(DailyWorkClientProperties, TheClientItsProductAndItsDatabaseAreShown) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const vr::testing::TempDir dir("vr_client_properties");
  const std::string root_only =
      "[Root]\nName\t= InstalledProducts\nDatabaseVersion\t= 1.0\nState\t= 1\nParent\t= null\nType\t= label\n"
      "Value\t= 0\n";
  ClientPropertiesFacts facts;
  // 0x7FDA0102 splits into 127, 218, 1 and 2, the address expected below, while the id is shown as
  // eight hexadecimal digits.
  facts.client = client(0xEFE3909C, "DEMO-PC2", 0x7FDA0102, 10);
  facts.client.os_name = "Debian GNU/Linux 12 (bookworm)";
  facts.ipv4 = 0x7FDA0102;
  facts.group_name = "Workstations";
  ClientAvStatsEntry entry;
  entry.machine_id = facts.client.machine_id;
  entry.record.ProductName = "Vestrel Desktop";
  entry.record.EnginesVersion = "7.1.0.42";
  entry.record.VirusSignatures = 123456;
  // The expected text matches only because the time zone was set to UTC above; elsewhere the same
  // second would show another hour.
  entry.stored = 1797177834;  // 13/12/2026 16:03:54 UTC
  facts.statistics = entry;
  // The client's own two folders come before the agent's database, whose root is the thirteenth
  // and last line, with nothing beneath it.
  EXPECT_EQ(properties_shown(facts, root_only, dir),
            (std::vector<std::string>{"Client",
                                      "  Name: DEMO-PC2",
                                      "  IP address: 127.218.1.2",
                                      "  Group: Workstations",
                                      "  Status: Online",
                                      "  Operating system: Debian GNU/Linux 12 (bookworm)",
                                      "  Agent version: 2.6.0.1",
                                      "  Machine ID: EFE3909C",
                                      "  Last report to the server: 13/12/2026 16:03:54",
                                      "Antivirus",
                                      "  Product: Vestrel Desktop",
                                      "  Engines: 7.1.0.42 (123456 signatures)",
                                      "InstalledProducts"}));

  // No statistics, no group, a system name with a line break from the agent,
  // and no products file: the client's own labels stay, one line each.
  facts.statistics.reset();
  facts.group_name.clear();
  // Written as it is, the line break would start a new [Root] section in the properties file. The
  // expected label has '?' in its place, so the name stays on one line.
  facts.client.os_name = "Linux\n[Root]";
  // The temporary folder lives until this whole statement ends, so it still exists while the file
  // is written and loaded.
  const auto shown = properties_shown(facts, "", vr::testing::TempDir("vr_client_properties_bare"));
  // Twelve is the thirteen of the full case without "InstalledProducts". The check is fatal
  // because the lines below index into the vector.
  ASSERT_EQ(shown.size(), 12u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[3], "  Group: No group");
  EXPECT_EQ(shown[5], "  Operating system: Linux?[Root]");
  // The report time comes from the statistics, so without them it is "N/A" even though the client
  // is online.
  EXPECT_EQ(shown[8], "  Last report to the server: N/A");
  EXPECT_EQ(shown[10], "  Product: N/A");
  EXPECT_EQ(shown[11], "  Engines: N/A");
}

}  // namespace
}  // namespace vr::console
