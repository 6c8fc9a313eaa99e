// The network builder on a register in a temporary folder, with a name source
// and a resolver of the test's own: the options, the stored filters and the work
// counter, new groups and machines, an unreachable source, and the network list.
#include "server/netbuild/net_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"
#include "server/register/machine_register.h"

namespace vr::netbuild {
namespace {

using server::GroupRecord;
using server::MachineRecord;
using server::MachineRegister;

// Passed to the builder as its current domain text. A filter with this domain makes RunNetFilter
// set current_domain, and FakeNames then looks under "(current)" instead of the text.
constexpr const char* kCurrent = "<Active Directory current domain>";

// A name source in memory. Tests switch `reachable` off to make both calls fail, and read `asked`
// to see which domains a run queried and in what order.
class FakeNames : public NameSource {
 public:
  bool ListDomains(std::vector<std::string>* out) override {
    if (!reachable) return false;
    *out = domains;
    return true;
  }
  bool ListComputers(const std::string& domain, bool current_domain,
                     std::vector<DirectoryComputer>* out) override {
    // Recorded before the checks below, so refused queries show up as well.
    asked.push_back(current_domain ? "(current)" : domain);
    if (!reachable) return false;
    auto it = computers.find(current_domain ? "(current)" : domain);
    // A domain without an entry counts as one that cannot be listed, which is different from an
    // entry holding no machines.
    if (it == computers.end()) return false;
    *out = it->second;
    return true;
  }
  bool reachable = true;
  std::vector<std::string> domains;
  std::map<std::string, std::vector<DirectoryComputer>> computers;
  std::vector<std::string> asked;
};

// Resolves from a map whose keys are compared exactly, so "WS02" must be entered in the case the
// directory gives it. `looked_up` keeps the names as the builder passes them, after they were
// brought to their stored form.
class FakeResolver : public HostResolver {
 public:
  uint32_t Resolve(const std::string& name) override {
    looked_up.push_back(name);
    auto it = hosts.find(name);
    return it == hosts.end() ? 0 : it->second;
  }
  std::map<std::string, uint32_t> hosts;
  std::vector<std::string> looked_up;
};

// Gives each test an empty register, a small vrserver.ini and two listable domains. The tests run
// the builder against these and then check the register, the saved file and the fakes' records.
class NetBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The [General] key belongs to no filter, so a test can see that storing filters leaves other
    // sections alone.
    ASSERT_TRUE(write_file_atomic(ini_path_, std::string("[General]\nSelfCheck\t= 0\n")));
    ASSERT_EQ(reg_.LoadMachines(), 1);
    ASSERT_EQ(reg_.LoadGroups(), 1);
    names_.domains = {"dc=vr,dc=test", "dc=other,dc=test"};
    names_.computers["(current)"] = {{"ws01", "Linux 6"}, {"WS02", "Linux 5"}, {"srv01", "Server OS"}};
    names_.computers["dc=other,dc=test"] = {{"ws90", "Other OS"}};
    resolver_.hosts = {{"ws01", 0x7F790101}, {"WS02", 0x7F790102}, {"srv01", 0x7F790103}, {"ws90", 0x7F790190}};
  }

  // ServerSettings::Change on the test's vrserver.ini.
  int change(const std::function<bool(IniTreeDb&)>& fn) {
    // Held while `fn` runs, so `fn` must not call change() again: the mutex is not recursive.
    std::lock_guard lock(ini_mu_);
    auto ini = IniTreeDb::Load(ini_path_);
    if (!ini) return 0;
    // A function that returns false asks for no save, and that is still success. WriteNetList
    // reads the stored filters this way.
    if (!fn(*ini)) return 1;
    // Save reports success as 0, while the builder expects 1.
    return ini->Save() == 0 ? 1 : 0;
  }

  // The builder keeps references to the fixture's register and fakes, and its callbacks capture
  // `this`, so it must not outlive the test. Changes made to the fakes after this call still reach
  // it.
  NetBuilder builder() {
    return NetBuilder(reg_, names_, resolver_, [this](const auto& fn) { return change(fn); }, kCurrent,
                      [this](std::string_view l) { log_ += std::string(l) + "\n"; });
  }

  // One filter of a request; its place in the list becomes its number in the file.
  struct Row {
    std::string domain, pattern, group;
    int enabled;
  };
  // A console request file with these options and filters.
  std::string request(int no_join, int empty_group, int restore_del, const std::vector<Row>& rows) {
    std::string text = "[Options]\nNoJoin\t= " + std::to_string(no_join) + "\nEmptyGroup\t= " +
                       std::to_string(empty_group) + "\nRestoreDel\t= " + std::to_string(restore_del) +
                       "\n[NetFilters]\n";
    for (size_t i = rows.size(); i-- > 0;) {  // the console writes the last row first
      char n[24];
      std::snprintf(n, sizeof n, "%04zu", i);
      // Only the domain is quoted, so a request holds both forms of value: read_filters strips one
      // surrounding pair of quotes and takes other text as it stands.
      text += std::string("Filter") + n + "Domain\t= \"" + rows[i].domain + "\"\n";
      text += std::string("Filter") + n + "String\t= " + rows[i].pattern + "\n";
      text += std::string("Filter") + n + "Group\t= " + rows[i].group + "\n";
      text += std::string("Filter") + n + "Enabled\t= " + std::to_string(rows[i].enabled) + "\n";
    }
    // The counter gives each request its own file, so one test can apply several.
    const std::string path = dir_ / ("netfilters" + std::to_string(++requests_) + ".dat");
    EXPECT_TRUE(write_file_atomic(path, text));
    return path;
  }

  // Loads the file anew, so it shows what was saved rather than what a builder holds. An
  // unreadable file and an absent key both give "<missing>".
  std::string ini_value(const char* section, const std::string& key) {
    auto ini = IniTreeDb::Load(ini_path_);
    std::string v;
    if (!ini || ini->GetValue(section, key, v) != 1) return "<missing>";
    return v;
  }

  // A missing machine is recorded as a failure, but the test goes on with a default record instead
  // of reading an empty optional.
  MachineRecord machine(const std::string& name) {
    auto m = reg_.FindMachineByName(name);
    EXPECT_TRUE(m.has_value()) << name;
    return m.value_or(MachineRecord{});
  }
  uint32_t add_group(const std::string& name) {
    GroupRecord g;
    g.name = name;
    const int id = reg_.CreateGroup(g);
    EXPECT_GT(id, 0);
    return static_cast<uint32_t>(id);
  }

  // Members are built in the order declared: the ini path and the register need the folder, and
  // the register also needs the clock, so these must stay above them.
  testing::TempDir dir_{"vr_netbuild"};
  std::string ini_path_ = dir_ / "vrserver.ini";
  FakeClock clock_;
  MachineRegister reg_{dir_.path(), clock_};
  FakeNames names_;
  FakeResolver resolver_;
  std::mutex ini_mu_;
  std::string log_;
  int requests_ = 0;
};

TEST_F(NetBuilderTest, NewMachinesGetTheirAddressesANewGroupAndAreSaved) {
  // An existing group gives the new one a known id to follow.
  const uint32_t before = add_group("Servers");
  resolver_.hosts.erase("WS02");  // this one does not resolve
  auto nb = builder();
  // "ws*" takes both ws01 and WS02, since the pattern ignores case, and leaves srv01 out.
  ASSERT_EQ(nb.ApplyNetFilters(request(0, 0, 0, {{kCurrent, "ws*", "Workstations", 1}})), kApplyDone) << log_;

  // Created as "Workstations" and sought in lower case: group names are found without regard to
  // case.
  const auto group = reg_.FindGroupByName("workstations");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->group_id, before + 1) << "the next id above the highest";
  EXPECT_EQ(machine("ws01").group_id, group->group_id);
  EXPECT_EQ(machine("ws01").ipv4, 0x7F790101u);
  EXPECT_EQ(machine("ws01").os_name, "Linux 6");
  EXPECT_EQ(machine("WS02").group_id, group->group_id);
  EXPECT_EQ(machine("WS02").ipv4, 0u) << "an unresolved name is added offline, without an address";
  EXPECT_FALSE(reg_.FindMachineByName("srv01")) << "the pattern does not take it";
  // One filter costs one query of the source, however many machines it places.
  EXPECT_EQ(names_.asked, std::vector<std::string>{"(current)"});

  // Saved before the result: a fresh register reads the same machines and group.
  MachineRegister reread(dir_.path(), clock_);
  ASSERT_EQ(reread.LoadMachines(), 1);
  ASSERT_EQ(reread.LoadGroups(), 1);
  EXPECT_EQ(reread.Machines().size(), 2u);
  EXPECT_TRUE(reread.FindGroupByName("Workstations"));

  // A second request finds the group by name in any case, makes no new one and
  // adds no machine twice.
  ASSERT_EQ(nb.ApplyNetFilters(request(0, 0, 0, {{kCurrent, "WS0?", "WORKSTATIONS", 1}})), kApplyDone);
  // Still "Servers" and "Workstations", and still ws01 and WS02. "WS0?" matches both machines,
  // which the register now knows, so they are only placed again.
  EXPECT_EQ(reg_.Groups().size(), 2u);
  EXPECT_EQ(reg_.Machines().size(), 2u);
}

TEST_F(NetBuilderTest, OptionsDecideWhatHappensToKnownMachines) {
  // One set of options with the outcome expected for three machines. ws01 starts in another group,
  // old01 is in the target group but not listed by the directory, and WS02 is deleted.
  struct Case {
    int no_join, empty_group, restore_del;
    // Expected afterwards: ws01's group is the new one?; old01 still in the
    // group?; WS02 restored and placed?
    bool ws01_moved, old01_kept, ws02_restored;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, 0, true, true, false, "defaults: a grouped machine moves, a deleted one is left alone"},
      {1, 0, 0, false, true, false, "no join: a machine already in a group stays there"},
      {0, 1, 0, true, false, false, "empty group: the group's members leave it first"},
      {0, 0, 1, true, true, true, "restore deleted: a deleted machine comes back into the group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case needs a new folder and register, because the run before it has already moved
    // machines.
    testing::TempDir dir("vr_netbuild_opt");
    FakeClock clock;
    MachineRegister reg(dir.path(), clock);
    ASSERT_EQ(reg.LoadMachines(), 1);
    ASSERT_EQ(reg.LoadGroups(), 1);
    GroupRecord g;
    g.name = "Old";
    const uint32_t old_group = static_cast<uint32_t>(reg.CreateGroup(g));
    g.name = "Workstations";
    const uint32_t ws_group = static_cast<uint32_t>(reg.CreateGroup(g));
    // ASSERT leaves only this lambda when it fails, so the case would carry on with the machine
    // half set up.
    auto add = [&](const std::string& name, uint32_t id, uint32_t group) {
      MachineRecord m;
      m.name = name;
      m.machine_id = id;
      m.group_id = group;
      ASSERT_EQ(reg.AddOrUpdateMachine(m), 1);
      ASSERT_EQ(reg.SetMachineGroup(m), 1);
    };
    add("ws01", 1, old_group);
    add("old01", 2, ws_group);
    add("WS02", 3, 0);
    // The second argument picks the kind of deletion: 1 marks the machine deleted, which can be
    // undone, and 0 marks it completely deleted.
    ASSERT_EQ(reg.SetMachineDeletedById(3, 1), 1);
    add("ws03", 4, 0);
    ASSERT_EQ(reg.SetMachineDeletedById(4, 0), 1);  // completely deleted
    // The fake is shared by all the cases, so the entry is taken out again after the run.
    // Otherwise ws03 would be listed once more with each case.
    names_.computers["(current)"].push_back({"ws03", ""});

    // RunNetFilter touches neither the settings nor the work counter, so sharing the fixture's ini
    // does no harm here. A null log function is allowed and drops the lines.
    NetBuilder nb(reg, names_, resolver_, [this](const auto& fn) { return change(fn); }, kCurrent, nullptr);
    NetOptions opt{c.no_join != 0, c.empty_group != 0, c.restore_del != 0};
    ASSERT_EQ(nb.RunNetFilter("Workstations", kCurrent, "ws*", opt), 1);
    names_.computers["(current)"].pop_back();

    EXPECT_EQ(reg.FindMachineById(1)->group_id, c.ws01_moved ? ws_group : old_group);
    // old01 matches "ws*" neither by name nor through the directory, so once the group is emptied
    // nothing puts it back and its group becomes 0.
    EXPECT_EQ(reg.FindMachineById(2)->group_id, c.old01_kept ? ws_group : 0u);
    EXPECT_EQ(reg.FindMachineById(3)->deleted, c.ws02_restored ? 0u : 1u);
    EXPECT_EQ(reg.FindMachineById(3)->group_id, c.ws02_restored ? ws_group : 0u);
    EXPECT_EQ(reg.FindMachineById(4)->completely_deleted, 1u) << "never restored";
    // The check for complete deletion comes before the restore option, so ws03 stays out of the
    // group even in the last case.
    EXPECT_EQ(reg.FindMachineById(4)->group_id, 0u);
    EXPECT_EQ(reg.Machines().size(), 4u) << "known machines are never added again";
  }
}

TEST_F(NetBuilderTest, FiltersAreStoredEnabledOnesRunAndEachRequestCountsOnce) {
  // The old section has a gap: number 0 and then number 7. Overwriting key by key would leave
  // number 7 behind, so its absence later shows that the whole section was deleted first.
  ASSERT_TRUE(write_file_atomic(ini_path_, std::string("[General]\nSelfCheck\t= 0\n[NetFilters]\nFilter0000Domain\t= old\n"
                                                       "Filter0007Group\t= stale\n[NetBuilder]\nWorkCounter\t= 4\n")));
  auto nb = builder();
  // The three rows cover a filter that is off, one that runs and one that fails. The failing one
  // must not undo what the others did.
  const std::string req = request(0, 0, 0,
                                  {{kCurrent, "srv*", "Servers", 0},             // stored, not run
                                   {"dc=other,dc=test", "ws9*", "Other", 1},     // another domain
                                   {"dc=gone,dc=test", "*", "Nowhere", 1}});    // cannot be listed
  // Stored and counted, but reported as failed: one filter could not run.
  ASSERT_EQ(nb.ApplyNetFilters(req), kApplyFilterFailed);

  // The domain is stored as the text the console sent, not as the naming context it stands for.
  EXPECT_EQ(ini_value("NetFilters", "Filter0000Domain"), kCurrent);
  EXPECT_EQ(ini_value("NetFilters", "Filter0000String"), "srv*");
  EXPECT_EQ(ini_value("NetFilters", "Filter0000Enabled"), "0");
  EXPECT_EQ(ini_value("NetFilters", "Filter0002Group"), "Nowhere");
  EXPECT_EQ(ini_value("NetFilters", "Filter0007Group"), "<missing>") << "the old filters are replaced";
  // The counter goes from 4 to 5 although a filter failed: it counts requests applied, not filters
  // that succeeded.
  EXPECT_EQ(ini_value("NetBuilder", "WorkCounter"), "5");
  EXPECT_EQ(ini_value("General", "SelfCheck"), "0") << "other sections stay";

  EXPECT_FALSE(reg_.FindMachineByName("srv01")) << "a disabled filter does not run";
  EXPECT_FALSE(reg_.FindGroupByName("Servers"));
  EXPECT_EQ(machine("ws90").group_id, reg_.FindGroupByName("Other")->group_id);
  // The disabled first filter asks the source nothing; the others are asked in number order.
  EXPECT_EQ(names_.asked, (std::vector<std::string>{"dc=other,dc=test", "dc=gone,dc=test"}));
  EXPECT_FALSE(reg_.FindGroupByName("Nowhere")) << "a filter whose domain cannot be listed makes no group";

  // A request without filters is valid. It clears the stored ones, runs nothing and still raises
  // the counter to 6.
  ASSERT_EQ(nb.ApplyNetFilters(request(0, 0, 0, {})), kApplyDone);
  EXPECT_EQ(ini_value("NetBuilder", "WorkCounter"), "6");
  EXPECT_EQ(ini_value("NetFilters", "Filter0000Domain"), "<missing>");
}

TEST_F(NetBuilderTest, CopyingStopsAtTheFirstMissingKeyAndAPartialFilterNeverRuns) {
  const std::string req = dir_ / "partial.dat";
  // Keys are sought in the order Domain, String, Group, Enabled. Filter 1 has no Group, so two of
  // its keys are read and its Enabled is never reached; filter 2 is complete but lies behind the
  // gap. There is no [Options] section, which leaves the three options off.
  ASSERT_TRUE(write_file_atomic(req, std::string("[NetFilters]\n"
                                                 "Filter0000Domain\t= d\nFilter0000String\t= ws01\n"
                                                 "Filter0000Group\t= A\nFilter0000Enabled\t= 1\n"
                                                 "Filter0001Domain\t= d\nFilter0001String\t= ws*\n"
                                                 "Filter0001Enabled\t= 1\n"
                                                 "Filter0002Domain\t= d\nFilter0002String\t= *\n"
                                                 "Filter0002Group\t= C\nFilter0002Enabled\t= 1\n")));
  names_.computers["d"] = {{"ws01", ""}, {"ws02", ""}};
  // Two filters are read and the last is partial, so one runs. A partial filter does not make the
  // result a failure.
  ASSERT_EQ(builder().ApplyNetFilters(req), kApplyDone);
  EXPECT_EQ(ini_value("NetFilters", "Filter0001Domain"), "d");
  EXPECT_EQ(ini_value("NetFilters", "Filter0001String"), "ws*");
  EXPECT_EQ(ini_value("NetFilters", "Filter0001Enabled"), "<missing>");
  EXPECT_EQ(ini_value("NetFilters", "Filter0002Domain"), "<missing>");
  // One query proves that just filter 0 ran.
  EXPECT_EQ(names_.asked, std::vector<std::string>{"d"});
  EXPECT_TRUE(reg_.FindMachineByName("ws01"));
  // Both "ws*" and "*" would have added ws02, so its absence shows that neither of the later
  // filters ran.
  EXPECT_FALSE(reg_.FindMachineByName("ws02"));
}

TEST_F(NetBuilderTest, RequestsThatCannotBeAppliedSaySo) {
  auto nb = builder();
  EXPECT_EQ(nb.ApplyNetFilters(dir_ / "missing.dat"), kApplyNoRequest);
  // The request is loaded before the settings are touched, so a missing file leaves vrserver.ini
  // as it was.
  EXPECT_EQ(ini_value("NetBuilder", "WorkCounter"), "<missing>") << "nothing applied, nothing counted";

  // An unreachable source: the filter changes nothing (no group, its members
  // kept even with EmptyGroup), the filters are stored and the request counted,
  // and the result says the run failed.
  names_.reachable = false;
  // Called directly, a filter is neither stored nor counted, which is why the counter checked
  // below is 1 and not 2.
  EXPECT_EQ(nb.RunNetFilter("G", kCurrent, "*", {}), 0);
  EXPECT_EQ(nb.ApplyNetFilters(request(0, 0, 0, {{kCurrent, "*", "G", 1}})), kApplyFilterFailed);
  EXPECT_TRUE(reg_.Machines().empty());
  EXPECT_FALSE(reg_.FindGroupByName("G"));
  EXPECT_EQ(ini_value("NetFilters", "Filter0000Group"), "G");
  EXPECT_EQ(ini_value("NetBuilder", "WorkCounter"), "1");
  EXPECT_NE(log_.find("could not run"), std::string::npos) << log_;
  // A disabled filter that cannot run is no failure.
  EXPECT_EQ(nb.ApplyNetFilters(request(0, 0, 0, {{kCurrent, "*", "G", 0}})), kApplyDone);

  // A group name that cannot be made (empty) adds nothing either.
  names_.reachable = true;
  // The empty name is refused before the source is asked, so a reachable source makes no
  // difference.
  EXPECT_EQ(nb.RunNetFilter("", kCurrent, "*", {}), 0);
  EXPECT_TRUE(reg_.Machines().empty());

  // With EmptyGroup, a filter whose source cannot be reached leaves its group's
  // members where they are.
  names_.reachable = false;
  const uint32_t lab = add_group("Lab");
  // The machine is put straight into the group through the register, because no filter can add it
  // while the source is unreachable.
  ASSERT_EQ(reg_.AddMachineEntriesIfNew({{"ws01", "", lab, 0x7F790101}}), 1);
  // The run lists the domain before it empties the group, so ws01 keeps its place although
  // EmptyGroup is set.
  EXPECT_EQ(nb.ApplyNetFilters(request(0, 1, 0, {{kCurrent, "*", "Lab", 1}})), kApplyFilterFailed);
  EXPECT_EQ(machine("ws01").group_id, lab);
}

TEST_F(NetBuilderTest, LongNamesAreCutToTheirFieldsSoARunFindsThemAgain) {
  // The two group names have 40 and 41 characters and differ only in the last, beyond the 31 that
  // are kept. The machine name has 52, of which 32 are kept.
  const std::string long_group(40, 'g');
  const std::string long_name = "ws" + std::string(50, 'n');
  names_.computers["(current)"] = {{long_name, ""}};
  auto nb = builder();
  ASSERT_EQ(nb.RunNetFilter(long_group, kCurrent, "ws*", {}), 1);
  // The second run must meet the group and machine of the first. If the builder compared uncut
  // names with stored ones, each run would add another of both.
  ASSERT_EQ(nb.RunNetFilter(long_group + "h", kCurrent, "ws*", {}), 1);
  ASSERT_EQ(reg_.Groups().size(), 1u) << "the first 31 characters name the group";
  EXPECT_EQ(reg_.Groups()[0].name, long_group.substr(0, 31));
  ASSERT_EQ(reg_.Machines().size(), 1u) << "the first 32 characters name the machine";
  EXPECT_EQ(reg_.Machines()[0].name, long_name.substr(0, 32));
  // One look-up for two runs: the second finds the machine in the register, so the name does not
  // go to the resolver again. The name asked for is the cut one.
  EXPECT_EQ(resolver_.looked_up, std::vector<std::string>{long_name.substr(0, 32)});
}

// Adds nothing to the fixture; it only gives the tests below a suite name of their own.
class SecurityNetNames : public NetBuilderTest {};

TEST_F(SecurityNetNames, GroupNamesHaveOneCutInMemoryInGroupsDatAndInTheNetList) {
  // A group name keeps at most 31 bytes and never part of a letter. In the last row 30 letters are
  // followed by the two bytes C3 A9. Byte 31 would be C3 alone, so the whole letter goes and 30
  // bytes remain.
  const struct {
    const char* what;
    std::string name;
    std::string kept;
  } cases[] = {
      {"30 letters", std::string(30, 'g'), std::string(30, 'g')},
      {"31 letters fill the field", std::string(31, 'g'), std::string(31, 'g')},
      {"32 letters", std::string(32, 'g'), std::string(31, 'g')},
      {"40 letters", std::string(40, 'g'), std::string(31, 'g')},
      {"a two-byte letter across the cut", std::string(30, 'g') + "\xC3\xA9x", std::string(30, 'g')},
  };
  names_.computers["(current)"] = {{"ws01", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("vr_netbuild_cut");
    // `this->` is needed because the lambda's own name hides the fixture's method.
    const auto change = [this](const auto& fn) { return this->change(fn); };
    MachineRegister reg(dir.path(), clock_);
    ASSERT_EQ(reg.LoadMachines(), 1);
    ASSERT_EQ(reg.LoadGroups(), 1);
    NetBuilder nb(reg, names_, resolver_, change, kCurrent, nullptr);
    ASSERT_EQ(nb.RunNetFilter(c.name, kCurrent, "ws*", {}), 1);
    ASSERT_EQ(reg.Groups().size(), 1u);
    EXPECT_EQ(reg.Groups()[0].name, c.kept) << "in memory";
    const uint32_t id = reg.Groups()[0].group_id;
    // The list takes its groups from the register, so it must show the name already cut there.
    ASSERT_EQ(nb.WriteNetList(dir / "netlist.dat"), kListWritten);
    auto list = IniTreeDb::Load(dir / "netlist.dat");
    ASSERT_TRUE(list);
    std::string listed;
    ASSERT_EQ(list->GetValue("Groups", "0000", listed), 1);
    EXPECT_EQ(listed, c.kept) << "in the network list";
    // RunNetFilter leaves saving to its caller, and without this the restarted register would not
    // find ws01.
    ASSERT_EQ(reg.SaveMachines(), 1);

    // After a restart the same filter finds the group groups.dat kept.
    MachineRegister restarted(dir.path(), clock_);
    ASSERT_EQ(restarted.LoadMachines(), 1);
    ASSERT_EQ(restarted.LoadGroups(), 1);
    ASSERT_EQ(restarted.Groups().size(), 1u);
    EXPECT_EQ(restarted.Groups()[0].name, c.kept) << "in groups.dat";
    NetBuilder again(restarted, names_, resolver_, change, kCurrent, nullptr);
    ASSERT_EQ(again.RunNetFilter(c.name, kCurrent, "ws*", {}), 1);
    EXPECT_EQ(restarted.Groups().size(), 1u) << "no second group of the same name";
    ASSERT_TRUE(restarted.FindMachineByName("ws01"));
    // The same id as before the restart: the saved machine still belongs to the group that was
    // read back.
    EXPECT_EQ(restarted.FindMachineByName("ws01")->group_id, id);
  }
}

TEST_F(SecurityNetNames, EveryStoredMachineNameIsSanitisedByOneRule) {
  const struct {
    const char* what;
    std::string name;
    std::string stored;
  } cases[] = {
      {"CR and LF", "ws\r\nevil", "ws??evil"},
      {"a DEL and an escape", "ws\x7F\x1B[2J", "ws??[2J"},
      {"a byte that is not UTF-8", "ws\xFFx", "ws?x"},
      {"too long, with a line end past the cut", std::string(40, 'w') + "\n", std::string(32, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("vr_netbuild_names");
    MachineRegister reg(dir.path(), clock_);
    ASSERT_EQ(reg.LoadMachines(), 1);
    ASSERT_EQ(reg.LoadGroups(), 1);
    // From the directory, from an agent's report and as a single entry.
    names_.computers["(current)"] = {{c.name, "OS\nline"}};
    NetBuilder nb(reg, names_, resolver_, [this](const auto& fn) { return change(fn); }, kCurrent, nullptr);
    ASSERT_EQ(nb.RunNetFilter("Dir", kCurrent, "*", {}), 1);
    // The agent's report carries the raw name, as the directory did. Only if both ways in apply
    // the same rule does the report land on the existing record.
    MachineRecord report;
    report.name = c.name;
    report.os_name = "OS\rline";
    report.machine_id = 77;
    ASSERT_EQ(reg.AddOrUpdateMachine(report), 1);
    // The leading "x" makes this a second machine in each row, even the long one: there the stored
    // name is "x" and 31 letters, against 32 letters for the first.
    ASSERT_EQ(reg.AddMachineEntry("x" + c.name + "\t", "OS\x01", 0, 0), 1);
    const auto machines = reg.Machines();
    ASSERT_EQ(machines.size(), 2u) << "the report found the machine the directory added";
    EXPECT_EQ(machines[0].name, c.stored);
    EXPECT_EQ(machines[0].os_name, "OS?line");
    // Computed with the shared function because the cut falls differently once the "x" has moved
    // the text by one place.
    EXPECT_EQ(machines[1].name, proto::stored_machine_name("x" + c.name + "\t"));
    EXPECT_EQ(machines[1].os_name, "OS?");
    // Saved and read back as stored; the directory's name finds it again.
    ASSERT_EQ(reg.SaveMachines(), 1);
    MachineRegister restarted(dir.path(), clock_);
    ASSERT_EQ(restarted.LoadMachines(), 1);
    ASSERT_EQ(restarted.LoadGroups(), 1);
    EXPECT_EQ(restarted.Machines()[0].name, c.stored);
    NetBuilder again(restarted, names_, resolver_, [this](const auto& fn) { return change(fn); }, kCurrent, nullptr);
    // The raw name is reduced to its stored form before the register is searched, so it matches
    // what was read back from disk.
    ASSERT_EQ(again.RunNetFilter("Dir", kCurrent, "*", {}), 1);
    EXPECT_EQ(restarted.Machines().size(), 2u) << "no second machine of the same name";
  }
}

TEST_F(NetBuilderTest, NetListHoldsDomainsFiltersAndGroups) {
  // "Beta" is created before "alpha" so that the list can be seen to keep the register's order
  // instead of sorting by name.
  add_group("Beta");
  add_group("alpha");
  std::string ini = "[NetFilters]\n";
  // 1005 filters, numbered 0 to 1004, so three lie beyond the limit and the last one listed is
  // 1001.
  for (int i = 0; i < NetBuilder::kMaxListedFilters + 3; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "%04d", i);
    for (const char* part : {"Domain", "String", "Group", "Enabled"}) {
      // The Enabled texts are not numbers, which does not matter here: listing copies the text and
      // runs no filter.
      ini += std::string("Filter") + n + part + "\t= v" + std::to_string(i) + "\n";
    }
  }
  ASSERT_TRUE(write_file_atomic(ini_path_, ini));
  const std::string list_path = dir_ / "netlist.dat";
  // An older list is already there, to show that its sections do not end up in the new one.
  ASSERT_TRUE(write_file_atomic(list_path, std::string("[Old]\nStale\t= 1\n")));
  ASSERT_EQ(builder().WriteNetList(list_path), kListWritten);

  auto list = IniTreeDb::Load(list_path);
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->HasSection("Old")) << "written whole";
  std::string v;
  ASSERT_EQ(list->GetValue("Domains", "0000", v), 1);
  EXPECT_EQ(v, "dc=vr,dc=test");
  ASSERT_EQ(list->GetValue("Domains", "0001", v), 1);
  EXPECT_EQ(v, "dc=other,dc=test");
  EXPECT_EQ(list->GetValue("Groups", "0000", v), 1);
  EXPECT_EQ(v, "Beta");
  EXPECT_EQ(list->GetValue("Groups", "0001", v), 1);
  EXPECT_EQ(v, "alpha");
  EXPECT_EQ(list->GetValue("NetFilters", "Filter1001Group", v), 1);
  EXPECT_EQ(v, "v1001");
  EXPECT_EQ(list->GetValue("NetFilters", "Filter1002Domain", v), -2) << "at most 1002 filters";

  // Without the name source the list is still written, without [Domains].
  names_.reachable = false;
  ASSERT_EQ(builder().WriteNetList(list_path), kListWritten);
  list = IniTreeDb::Load(list_path);
  ASSERT_TRUE(list);
  // The failed query leaves the section out altogether, while filters and groups are still
  // written.
  EXPECT_FALSE(list->HasSection("Domains"));
  EXPECT_TRUE(list->HasSection("Groups"));

  // With nothing at all to list, the file exists and is empty.
  testing::TempDir empty_dir("vr_netbuild_empty");
  FakeClock clock;
  MachineRegister empty_reg(empty_dir.path(), clock);
  ASSERT_EQ(empty_reg.LoadGroups(), 1);
  // The filters must go too, since they come from this file and would otherwise fill the list. The
  // name source is still unreachable, so there are no domains either.
  ASSERT_TRUE(write_file_atomic(ini_path_, std::string("[General]\n")));
  NetBuilder nb(empty_reg, names_, resolver_, [this](const auto& fn) { return change(fn); }, kCurrent, nullptr);
  const std::string empty_list = empty_dir / "netlist.dat";
  ASSERT_EQ(nb.WriteNetList(empty_list), kListWritten);
  // read_text_file tells an empty file from a missing one, so this also proves that the file was
  // created.
  EXPECT_EQ(read_text_file(empty_list).value_or("<missing>"), "");

  // The file is created before anything is gathered, so a folder that does not exist ends the call
  // at its first step.
  EXPECT_EQ(builder().WriteNetList(dir_ / "no/such/folder/netlist.dat"), kListNotCreated);
}

}  // namespace
}  // namespace vr::netbuild
