// bench_netbuild: how fast one network filter places the machines of a large
// directory. The register (in a temporary folder) holds COUNT machines; the name
// source lists COUNT names, half of them machines the register knows (they
// change group) and half new ones (resolved in-process and added); the filter
// "ws*" takes every listed name. Each round builds a fresh register and runs
// RunNetFilter once, then saves the register as a run does.
//
// Baseline, measured in the same run: the least any placement must do per name,
// a pattern match and a hashed look-up of the name, over the same names. The
// ratio says how far the register's own operations are from that.
//
//   bench_netbuild [COUNT] [ROUNDS]      default: 10000 5
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/clock.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "server/netbuild/net_builder.h"
#include "server/netbuild/wildcard.h"
#include "server/register/machine_register.h"

namespace {

using Steady = std::chrono::steady_clock;
using vr::netbuild::DirectoryComputer;

class ListSource : public vr::netbuild::NameSource {
 public:
  explicit ListSource(std::vector<DirectoryComputer> names) : names_(std::move(names)) {}
  bool ListDomains(std::vector<std::string>* out) override {
    *out = {"dc=bench,dc=test"};
    return true;
  }
  bool ListComputers(const std::string&, bool, std::vector<DirectoryComputer>* out) override {
    *out = names_;
    return true;
  }

 private:
  std::vector<DirectoryComputer> names_;
};

class CountingResolver : public vr::netbuild::HostResolver {
 public:
  uint32_t Resolve(const std::string& name) override {
    return 0x0A000000u + static_cast<uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFF);
  }
};

std::string name_of(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%05d", prefix, i);
  return buf;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (count < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_netbuild [COUNT>=2] [ROUNDS>=1]\n");
    return 2;
  }
  // Directory: ws00000.. ; the register knows the even ones and as many others.
  std::vector<DirectoryComputer> listed;
  for (int i = 0; i < count; ++i) listed.push_back({name_of("ws", i), "Bench OS"});
  ListSource source(listed);
  CountingResolver resolver;

  std::vector<double> run_s, base_s;
  size_t placed = 0;
  for (int r = 0; r < rounds; ++r) {
    vr::testing::TempDir dir("vr_bench_netbuild");
    vr::FakeClock clock;
    vr::server::MachineRegister reg(dir.path(), clock);
    if (reg.LoadMachines() != 1 || reg.LoadGroups() != 1) return 1;
    for (int i = 0; i < count; ++i) {
      vr::server::MachineRecord m;
      m.name = (i % 2 == 0) ? name_of("ws", i) : name_of("pc", i);
      m.machine_id = static_cast<uint32_t>(i + 1);
      m.ipv4 = 0x0A010000u + static_cast<uint32_t>(i);
      (void)reg.AddOrUpdateMachine(m);
    }
    const std::string ini_path = dir / "vrserver.ini";
    auto change = [&](const std::function<bool(vr::IniTreeDb&)>& fn) {
      auto ini = vr::IniTreeDb::FromText(ini_path, "[General]\n");
      return fn(*ini) ? (ini->Save() == 0 ? 1 : 0) : 1;
    };
    vr::netbuild::NetBuilder nb(reg, source, resolver, change, "<Active Directory current domain>", nullptr);

    const auto t0 = Steady::now();
    if (nb.RunNetFilter("Workstations", "<Active Directory current domain>", "ws*", {}) != 1) return 1;
    if (reg.SaveMachines() != 1) return 1;
    const auto t1 = Steady::now();
    run_s.push_back(std::chrono::duration<double>(t1 - t0).count());
    placed = reg.Machines().size();

    // Baseline: a match and a hashed look-up per name, over the same register.
    const auto machines = reg.Machines();
    const auto b0 = Steady::now();
    std::unordered_map<std::string, size_t> index;
    index.reserve(machines.size());
    for (size_t i = 0; i < machines.size(); ++i) {
      std::string key = machines[i].name;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      index.emplace(std::move(key), i);
    }
    size_t found = 0;
    for (const auto& c : listed) {
      if (vr::netbuild::MatchWildcard(c.name, "ws*") != 1) continue;
      std::string key = c.name;
      for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      found += index.count(key);
    }
    const auto b1 = Steady::now();
    base_s.push_back(std::chrono::duration<double>(b1 - b0).count());
    if (found != static_cast<size_t>(count)) {
      std::fprintf(stderr, "bench_netbuild: %zu of %d names placed\n", found, count);
      return 1;
    }
  }
  const double run = median(run_s), base = median(base_s);
  std::printf("bench_netbuild: %d directory names into a register of %d machines (%zu after the run), %d rounds\n",
              count, count, placed, rounds);
  std::printf("  run      median %.4f s  %.0f names/s\n", run, count / run);
  std::printf("  baseline median %.4f s  %.0f names/s (pattern match and hashed look-up per name)\n", base,
              count / base);
  std::printf("  ratio run/baseline %.1f\n", run / base);
  return 0;
}
