// getHostHints at router scale, in the sandbox: 5,000 neighbour entries,
// 5,000 leases, 2,000 /etc/ethers lines and 100 dhcp host sections, then
// twice as many of each. Prints, from one run, the handler's own work per
// call (every source, the lookup arguments, the names of an answer for
// every address, the reply) beside the floor of `ip -j neigh show` plus
// reading the same files line by line, and the round trip over the bus
// with network.rrdns answering at once. Targets: within 3x of the floor,
// and at most 2.3x the time for twice the size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "hosts/hints.h"
#include "tests/harness/harness.h"

extern char **environ;

namespace {

using kiv::test::write_file;

constexpr int rounds = 21;

void must(int status, const std::string &what) {
  if (status != 0) {
    fprintf(stderr, "hosts_bench: %s failed (%d)\n", what.c_str(), status);
    exit(1);
  }
}

std::string mac(int group, int i) {
  char text[32];
  snprintf(text, sizeof(text), "02:%02x:00:%02x:%02x:%02x", group, (i >> 16) & 0xff,
           (i >> 8) & 0xff, i & 0xff);
  return text;
}

std::string ipv4(int net, int i) {
  return std::to_string(net) + "." + std::to_string((i >> 16) & 0xff) + "." +
         std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff);
}

std::string ipv6(int net, int i) {
  char text[64];
  snprintf(text, sizeof(text), "fd%02x::%x:%x", net, (i >> 16) & 0xffff, i & 0xffff);
  return text;
}

struct Fixture {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> names;  // address, name
  size_t hosts = 0;
};

// Writes the sources at scale `s` and fills the kernel's neighbour table.
Fixture make_fixture(int s) {
  Fixture f;
  must(kiv::test::sh(
           "for d in $(ls /sys/class/net); do [ \"$d\" = lo ] || [ ! -e /sys/class/net/$d ] ||"
           " ip link del \"$d\"; done"),
       "removing devices");
  must(kiv::test::sh("set -e; ip link add v0 address 02:ff:00:00:00:01 type veth peer name v1 "
                     "address 02:ff:00:00:00:02;"
                     "ip link set v0 addrgenmode none; ip link set v1 addrgenmode none; ip link "
                     "set v0 up; ip link set v1 up;"
                     "ip addr add 10.0.0.1/8 dev v0; ip -6 addr add fd10::1/16 dev v0 nodad"),
       "making v0");

  // Neighbours: 80% IPv4 entries on their own MACs, 20% IPv6 entries on
  // the MACs of the first IPv4 ones.
  const int n_neigh = 5000 * s, n_v4 = n_neigh * 4 / 5;
  std::string batch;
  for (int i = 0; i < n_neigh; i++) {
    bool v4 = i < n_v4;
    int m = v4 ? i : i - n_v4;
    std::string addr = v4 ? ipv4(10, i + 2) : ipv6(0x10, m + 2);
    batch += "neigh add " + addr + " lladdr " + mac(1, m) + " dev v0 nud permanent\n";
    f.names.emplace_back(addr, "neigh-" + std::to_string(i));
  }
  write_file("/tmp/bench/neigh.batch", batch);
  must(kiv::test::sh("ip -batch /tmp/bench/neigh.batch"), "adding neighbours");

  // Leases: half for neighbour MACs, half for new ones; one in five IPv6.
  const int n_lease = 5000 * s;
  std::string dnsmasq, odhcpd;
  for (int i = 0; i < n_lease; i++) {
    std::string m = i % 2 ? mac(2, i) : mac(1, i / 2);
    if (i % 5 == 4) {
      std::string duid = "00030001" + m;
      duid.erase(std::remove(duid.begin(), duid.end(), ':'), duid.end());
      odhcpd += "# v0 " + duid + " ipv6 lease-" + std::to_string(i) + " 0 200 128 " +
                ipv6(0x20, i) + "/128\n";
      f.names.emplace_back(ipv6(0x20, i), "lease-" + std::to_string(i));
    } else {
      dnsmasq += "0 " + m + " " + ipv4(172, i) + " lease-" + std::to_string(i) + " *\n";
      f.names.emplace_back(ipv4(172, i), "lease-" + std::to_string(i));
    }
  }
  write_file("/tmp/dhcp.leases", dnsmasq);
  write_file("/tmp/hosts/odhcpd", odhcpd);

  // /etc/ethers: half names for lease MACs, half addresses of new MACs.
  const int n_ethers = 2000 * s;
  std::string ethers = "# generated\n";
  for (int i = 0; i < n_ethers; i++) {
    if (i % 2)
      ethers += mac(3, i) + " " + ipv4(192, i) + "\n",
          f.names.emplace_back(ipv4(192, i), "ethers-" + std::to_string(i));
    else
      ethers += mac(2, i + 1) + " ethers-" + std::to_string(i) + "\n";
  }
  write_file("/etc/ethers", ethers);

  // dhcp host sections on new MACs.
  const int n_sections = 100 * s;
  std::string dhcp = "config dnsmasq\n\toption domain 'lan'\n\n";
  for (int i = 0; i < n_sections; i++) {
    dhcp += "config host\n\toption mac '" + mac(4, i) + "'\n\toption ip '" + ipv4(100, i) +
            "'\n\toption name 'fixed-" + std::to_string(i) + "'\n\n";
    f.names.emplace_back(ipv4(100, i), "fixed-" + std::to_string(i));
  }
  write_file("/etc/config/dhcp", dhcp);

  f.files = {"/etc/config/dhcp", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd", "/etc/ethers"};
  return f;
}

void run_quiet(const char *const argv[]) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  must(posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ),
       argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  int st;
  waitpid(pid, &st, 0);
  must(WIFEXITED(st) ? WEXITSTATUS(st) : 1, argv[0]);
}

size_t read_lines(const std::vector<std::string> &files) {
  size_t n = 0;
  char line[512];
  for (const auto &path : files) {
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp)
      continue;
    while (fgets(line, sizeof(line), fp))
      n++;
    fclose(fp);
  }
  return n;
}

struct Timing {
  double handler = 0, floor = 0, ip = 0, files = 0, round_trip = 0, resolver = 0;
  size_t hosts = 0, entries = 0;
};

// The handler's own work, outside the bus: the same calls in its order.
size_t handler_once(struct blob_attr *answer) {
  struct host_hints dr = {};
  rpc_request_init(&dr.rq, nullptr, nullptr, nullptr);
  host_hints_init(&dr);
  hints_from_neighbours(&dr);
  hints_from_dhcp(&dr);
  hints_from_ethers(&dr);
  hints_from_interfaces(&dr);
  struct blob_buf args = {};
  host_hints_lookup_args(&dr, &args);
  blob_buf_free(&args);
  host_hints_apply_names(&dr, answer);
  host_hints_write(&dr);
  size_t hosts = 0;
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, dr.rq.buf.head, rem)
    hosts++;
  blob_buf_free(&dr.rq.buf);
  return hosts;
}

Timing measure(int s) {
  Fixture f = make_fixture(s);
  Timing t;

  struct blob_buf answer = {};
  blob_buf_init(&answer, 0);
  for (const auto &[addr, name] : f.names)
    blobmsg_add_string(&answer, addr.c_str(), name.c_str());

  t.hosts = handler_once(answer.head);
  t.entries = f.names.size();
  t.handler = bench_median_ms(rounds, [&] { handler_once(answer.head); });

  const char *const ip_argv[] = {"ip", "-j", "neigh", "show", nullptr};
  t.ip = bench_median_ms(rounds, [&] { run_quiet(ip_argv); });
  t.files = bench_median_ms(rounds, [&] { read_lines(f.files); });
  t.floor = t.ip + t.files;

  // Over the bus: rpcd with the plugin, the resolver answering at once
  // with a name for every address.
  std::string fixture = "{\"methods\":{\"lookup\":{\"reply\":{";
  for (size_t i = 0; i < f.names.size(); i++)
    fixture += (i ? ",\"" : "\"") + f.names[i].first + "\":\"" + f.names[i].second + "\"";
  fixture += "}}}}";
  write_file("/tmp/bench/rrdns.json", fixture);
  kiv::test::Bus bus;
  bus.start_service("network.rrdns", "/tmp/bench/rrdns.json");
  bus.start_rpcd();
  bus.wait_object("kiv-rpc");
  kiv::test::Reply first = bus.call("kiv-rpc", "getHostHints");
  if (first.status != 0 || first.json.size() != 1) {
    fprintf(stderr, "hosts_bench: getHostHints failed (%d)\n", first.status);
    exit(1);
  }
  t.round_trip = bench_median_ms(5, [&] { bus.call("kiv-rpc", "getHostHints"); });
  blob_buf_free(&answer);
  return t;
}

void print(int s, const Timing &t) {
  printf(
      "x%d  %6zu hosts  handler %8.2f ms  floor %8.2f ms (ip -j neigh show %.2f, files %.2f)  "
      "ratio %.2fx"
      "  bus round trip %8.2f ms\n",
      s, t.hosts, t.handler, t.floor, t.ip, t.files, t.handler / t.floor, t.round_trip);
}

}  // namespace

constexpr bench_cli cli = {
    "hosts_bench",
    "usage: hosts_bench\n"
    "\n"
    "getHostHints at router scale (5,000 neighbours, 5,000 leases, 2,000\n"
    "/etc/ethers lines, 100 dhcp hosts, then twice as many): the handler's own\n"
    "work beside the floor of ip and reading the same files, and the round\n"
    "trip over the bus. Makes neighbours and writes files at their real\n"
    "paths: run it as bench/run hosts, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  bench_at_most(cli, bench_args(cli, argc, argv), 0);
  kiv::test::require_sandbox();
  Timing one = measure(1);
  print(1, one);
  Timing two = measure(2);
  print(2, two);
  double growth = two.handler / one.handler;
  bool ok = one.handler <= 3 * one.floor && two.handler <= 3 * two.floor && growth <= 2.3;
  printf(
      "growth for twice the size: handler %.2fx (target <= 2.3x), floor %.2fx, bus round trip "
      "%.2fx\n",
      growth, two.floor / one.floor, two.round_trip / one.round_trip);
  printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
