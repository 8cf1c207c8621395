// getNetworkDevices on many devices, side by side with `ip -s -d link
// show`, and with the plugin of an earlier tree (--before): wall times of
// the handler in-process (the reader of the kernel's dumps and the sysfs
// reader it falls back to), of one call through the bus for each plugin,
// and of ip; system calls per device of one call in rpcd (strace -c -f,
// attached); instructions per call of the handler in rpcd under callgrind
// (and of ip as a whole process). Runs inside scripts/sandbox (see
// bench/run): it makes veth pairs, each end with an IPv4 and an IPv6
// address, then measures at every size given, in several rounds that go
// through the sizes again (pairs removed and made anew), so that the
// growth from one size to the next is a median of rounds, not of one
// stretch of the machine's load.
//
//   netdev_bench [--before PLUGIN_DIR] [PAIRS...]   default: 500 1000
//   netdev_bench --calls N [sysfs]   N handler calls and nothing else (for
//                                    strace and callgrind)
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "core/rpc.h"
#include "harness.h"
#include "netdev/link_dump_asks.h"
#include "netdev/netdev.h"

extern char **environ;

namespace {

// ---- the others ----

// The record of the last call in process: its answer stays until the next.
struct rpc_request last_call;

// Each call's buffer goes back for the next as rpc_request_finish gives
// it back in rpcd: the answer's memory is not grown again on every call.
void handler_in_process() {
  reply_buf_give(&last_call.buf);
  rpc_request_init(&last_call, nullptr, nullptr, nullptr);
  netdev_reply_build(&last_call, netdev_class_path);
}

void sysfs_in_process() {
  reply_buf_give(&last_call.buf);
  rpc_request_init(&last_call, nullptr, nullptr, nullptr);
  netdev_reply_build_sysfs(&last_call, netdev_class_path);
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The calls by name of an `strace -c` summary file.
std::map<std::string, long> strace_counts(const std::string &path) {
  std::ifstream in(path);
  std::map<std::string, long> calls;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;)
      w.push_back(x);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (w.size() < 5 || w.back() == "total" || !isdigit(static_cast<unsigned char>(w[0][0])))
      continue;
    calls[w.back()] = atol(w[3].c_str());
  }
  return calls;
}

// System calls of `netdev_bench --calls n [sysfs]` under strace -c -f, by name.
std::map<std::string, long> syscalls(int n, bool sysfs) {
  std::string out = "/tmp/netdev-bench.strace";
  kiv::test::sh("strace -c -f -o " + out + " -- " + kiv::test::shell_quote(self_path()) +
                " --calls " + std::to_string(n) + (sysfs ? " sysfs" : "") + " >/dev/null 2>&1");
  return strace_counts(out);
}

// Instructions of a command under callgrind ("Collected : N").
double instructions(const std::string &cmd) {
  std::string out = kiv::test::sh_out("valgrind --tool=callgrind --callgrind-out-file=/dev/null " +
                                      cmd + " 2>&1 >/dev/null | grep -o 'Collected : [0-9]*'");
  size_t at = out.find(':');
  return at == std::string::npos ? 0 : atof(out.c_str() + at + 1);
}

size_t bus_bytes;

void bus_reply_cb(struct ubus_request *, int, struct blob_attr *msg) {
  bus_bytes = blob_raw_len(msg);
}

void ip_process() {
  const char *argv[] = {"ip", "-s", "-d", "link", "show", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "ip", &fa, nullptr, const_cast<char **>(argv), environ) == 0) {
    int st;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

// Removes veth pairs [from, to) (each end goes with its peer).
void remove_pairs(int from, int to) {
  std::string path = "/tmp/netdev-bench.batch";
  std::ofstream batch(path);
  for (int i = from; i < to; i++)
    batch << "link del a" << i << "\n";
  batch.close();
  if (kiv::test::sh("ip -batch " + path) != 0) {
    fprintf(stderr, "netdev_bench: removing devices failed\n");
    exit(1);
  }
}

// Adds veth pairs [from, to): ends a<i> and b<i>, each with its own
// IPv4 /24 and IPv6 /64.
void make_pairs(int from, int to) {
  std::string path = "/tmp/netdev-bench.batch";
  std::ofstream batch(path);
  auto addrs = [&](const std::string &dev, int k) {
    batch << "addr add 10." << (k >> 8) << "." << (k & 255) << ".1/24 dev " << dev << "\n";
    batch << "addr add fd00:0:0:" << std::hex << k << std::dec << "::1/64 dev " << dev
          << " nodad\n";
  };
  for (int i = from; i < to; i++) {
    std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    batch << "link add " << a << " type veth peer name " << b << "\n";
    addrs(a, 2 * i);
    addrs(b, 2 * i + 1);
  }
  batch.close();
  if (kiv::test::sh("ip -batch " + path) != 0) {
    fprintf(stderr, "netdev_bench: making devices failed\n");
    exit(1);
  }
}

// One dump of route netlink read to its end and thrown away.
void kernel_dump(int fd, uint16_t type, const void *body, size_t len) {
  static char buf[32768];
  struct {
    struct nlmsghdr nlh;
    char body[64];
  } req = {};
  req.nlh.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(len));
  req.nlh.nlmsg_type = type;
  req.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  memcpy(req.body, body, len);
  if (send(fd, &req, req.nlh.nlmsg_len, 0) < 0)
    return;
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      return;
    int left = static_cast<int>(n);
    for (auto *h = reinterpret_cast<struct nlmsghdr *>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left))
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
        return;
  }
}

// The kernel's share of a call: the dumps the handler asks for (links
// without counters, the counters, every address), read and not parsed.
// What it costs, and how it grows, is the floor of the handler's.
void kernel_dumps() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return;
  struct link_dump_asks ask = link_dump_asks_make();
  kernel_dump(fd, RTM_GETLINK, &ask.links, sizeof(ask.links));
  kernel_dump(fd, RTM_GETADDR, &ask.addrs, sizeof(ask.addrs));
  kernel_dump(fd, RTM_GETSTATS, &ask.stats, sizeof(ask.stats));
  close(fd);
}

size_t count_entries() {
  size_t n = 0;
  DIR *dir = opendir(netdev_class_path);
  while (struct dirent *de = dir ? readdir(dir) : nullptr)
    n += de->d_name[0] != '.';
  if (dir)
    closedir(dir);
  return n;
}

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One plugin on a bus of its own: rpcd loading the kiv-rpc.so of dir.
struct plugin_bus {
  std::string label, dir;
  std::unique_ptr<kiv::test::Bus> bus;
  struct ubus_context *ctx = nullptr;
  uint32_t id = 0;
};

// A folder holding only the plugin at so, as rpcd takes its plugins.
std::string plugin_folder(const std::string &so, const std::string &name) {
  std::string dir = "/tmp/netdev-bench.plugins." + name;
  kiv::test::sh("rm -rf " + dir + " && mkdir -p " + dir + " && ln -s " +
                kiv::test::shell_quote(so) + " " + dir + "/kiv-rpc.so");
  return dir;
}

// rpcd with the plugin of dir, its daemons under wrapper (a command
// prefix, or empty), connected and the object looked up.
void plugin_bus_start(struct plugin_bus *p, const std::string &wrapper = "") {
  p->bus = std::make_unique<kiv::test::Bus>();
  if (!wrapper.empty())
    setenv("KIV_DAEMON_WRAPPER", wrapper.c_str(), 1);
  p->bus->start_rpcd({}, p->dir);
  unsetenv("KIV_DAEMON_WRAPPER");
  p->bus->wait_object("kiv-rpc");
  p->ctx = ubus_connect(p->bus->socket().c_str());
  if (!p->ctx || ubus_lookup_id(p->ctx, "kiv-rpc", &p->id) != 0) {
    fprintf(stderr, "netdev_bench: kiv-rpc (%s) is not on the bus\n", p->label.c_str());
    exit(1);
  }
}

void plugin_bus_stop(struct plugin_bus *p) {
  if (p->ctx)
    ubus_free(p->ctx);
  p->ctx = nullptr;
  p->bus.reset();
}

void plugin_bus_call(struct plugin_bus *p) {
  struct blob_buf args = {};
  blob_buf_init(&args, 0);
  int st =
      ubus_invoke(p->ctx, p->id, "getNetworkDevices", args.head, bus_reply_cb, nullptr, 120000);
  blob_buf_free(&args);
  if (st != 0) {
    fprintf(stderr,
            "netdev_bench: call failed (%s): %d (a reply beyond the bus limit? see bench/run)\n",
            p->label.c_str(), st);
    exit(1);
  }
}

// System calls of n calls in the plugin's rpcd, strace attached to it, by
// name; rpcd's own bus traffic for the call is counted with the handler's.
std::map<std::string, long> rpcd_syscalls(struct plugin_bus *p, int n) {
  std::string out = "/tmp/netdev-bench.strace", err = "/tmp/netdev-bench.strace-err";
  unlink(out.c_str());
  unlink(err.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    std::string target = std::to_string(p->bus->rpcd_pid());
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    execlp("strace", "strace", "-c", "-f", "-o", out.c_str(), "-p", target.c_str(), nullptr);
    _exit(127);
  }
  // attached once strace says so
  for (int i = 0; i < 500; i++) {
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("attached") != std::string::npos)
      break;
    usleep(10000);
  }
  for (int i = 0; i < n; i++)
    plugin_bus_call(p);
  kill(pid, SIGINT);
  int st;
  waitpid(pid, &st, 0);
  return strace_counts(out);
}

// Instructions of the handler per call, in rpcd under callgrind, counted
// only inside the handler (its reply sent included).
double rpcd_instructions(struct plugin_bus *p, int n) {
  std::string out = "/tmp/netdev-bench.callgrind." + p->label;
  unlink(out.c_str());
  struct plugin_bus c;
  c.label = p->label;
  c.dir = p->dir;
  plugin_bus_start(&c,
                   "valgrind --tool=callgrind --toggle-collect=rpc_get_network_devices* "
                   "--callgrind-out-file=" +
                       out);
  for (int i = 0; i < n; i++)
    plugin_bus_call(&c);
  plugin_bus_stop(&c);  // callgrind writes its file as rpcd ends
  std::ifstream in(out);
  std::string line;
  double total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
      total = atof(line.c_str() + line.find(':') + 1);
  }
  return total / n;
}

struct plugin_row {
  std::vector<double> bus;        // every sample
  std::vector<double> round_bus;  // the median of each round
  double sc = 0, ins = 0;
  std::vector<std::pair<long, std::string>> sc_top;
};

struct row {
  int pairs;
  size_t devices, reply_bytes;
  std::vector<double> handler, sysfs, ip, round_ip, dumps, round_handler, round_dumps;
  std::vector<plugin_row> plugins;
  double sc_sysfs, ins_sysfs, ins_ip;
};

const char *holds(bool ok) {
  return ok ? "holds" : "FAILS";
}

}  // namespace

constexpr bench_cli cli = {
    "netdev_bench",
    "usage: netdev_bench [--before PLUGIN_DIR] [PAIRS...]\n"
    "       netdev_bench --calls N [sysfs]\n"
    "\n"
    "getNetworkDevices beside `ip -s -d link show` on PAIRS veth pairs\n"
    "(default 500 and 1000): the handler's time in-process (and of the sysfs\n"
    "reader), one call over the bus, system calls per device and instructions\n"
    "per call. --before PLUGIN_DIR measures the kiv-rpc.so of that folder (an\n"
    "earlier tree's) beside this build's, on a bus of its own, in the same run.\n"
    "--calls makes N handler calls and nothing else, for strace and callgrind.\n"
    "Makes devices: run it as bench/run netdev, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  std::vector<std::string> words = bench_args(cli, argc, argv, {"--calls", "--before"});
  int calls = 0;
  bool sysfs = false;
  if (bench_calls_form(cli, words, "sysfs", &calls, &sysfs)) {
    kiv::test::require_sandbox();
    for (int i = calls; i > 0; i--)
      sysfs ? sysfs_in_process() : handler_in_process();
    return 0;
  }
  std::string before;
  for (size_t i = 0; i < words.size(); i++) {
    if (words[i] != "--before")
      continue;
    if (i + 1 == words.size())
      bench_bad_usage(cli, "no folder for '--before'");
    char *real = realpath(words[i + 1].c_str(), nullptr);
    before = real ? real : words[i + 1];
    free(real);
    if (access((before + "/kiv-rpc.so").c_str(), R_OK) != 0)
      bench_bad_usage(cli, "no kiv-rpc.so in '" + before + "'");
    words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
    break;
  }
  std::vector<int> sizes = bench_sizes(cli, words, 1, 100000);
  kiv::test::require_sandbox();
  if (sizes.empty())
    sizes = {500, 1000};
  std::sort(sizes.begin(), sizes.end());
  const int rounds = 3, runs = 11;

  kiv::test::sh(
      "sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1");
  // This build's plugin, then the earlier one: each with rpcd on a bus of
  // its own.
  std::vector<plugin_bus> plugins(before.empty() ? 1 : 2);
  plugins[0].label = "after";
  plugins[0].dir = plugin_folder(kiv::test::paths::plugin(), "after");
  if (!before.empty()) {
    plugins[1].label = "before";
    plugins[1].dir = plugin_folder(before + "/kiv-rpc.so", "before");
  }
  for (plugin_bus &p : plugins)
    plugin_bus_start(&p);

  std::vector<row> rows(sizes.size());
  int made = 0;
  for (int round = 0; round < rounds; round++) {
    for (size_t s = 0; s < sizes.size(); s++) {
      int pairs = sizes[s];
      if (pairs > made)
        make_pairs(made, pairs);
      else if (pairs < made)
        remove_pairs(pairs, made);
      made = pairs;
      row &r = rows[s];
      r.pairs = pairs;
      r.devices = count_entries();
      r.plugins.resize(plugins.size());
      // One of each first: caches warm, reply buffers grown.
      handler_in_process();
      r.reply_bytes = blob_raw_len(last_call.buf.head);
      sysfs_in_process();
      for (plugin_bus &p : plugins)
        plugin_bus_call(&p);
      // Interleaved, so that drift in the machine's load hits all alike,
      // and in turns, so that none always runs on the caches another left
      // warm (the kernel's device records are the same for all).
      std::vector<std::vector<double>> bus(plugins.size());
      std::vector<double> ip, handler, dumps;
      const size_t parts = plugins.size() + 3;
      for (int i = 0; i < runs; i++) {
        for (size_t j = 0; j < parts; j++) {
          size_t part = (j + static_cast<size_t>(i)) % parts;
          if (part == 0)
            handler.push_back(bench_run_us(handler_in_process));
          else if (part == 1)
            ip.push_back(bench_run_us(ip_process));
          else if (part == 2)
            dumps.push_back(bench_run_us(kernel_dumps));
          else
            bus[part - 3].push_back(bench_run_us([&] { plugin_bus_call(&plugins[part - 3]); }));
        }
      }
      // The fallback apart: its many sysfs reads would leave every cache
      // cold for whatever came next.
      for (int i = 0; i < runs; i++)
        r.sysfs.push_back(bench_run_us(sysfs_in_process));
      if (bus_bytes < r.reply_bytes / 2)
        fprintf(stderr, "netdev_bench: bus reply of %zu bytes is short\n", bus_bytes);
      r.ip.insert(r.ip.end(), ip.begin(), ip.end());
      r.round_ip.push_back(median(ip));
      r.handler.insert(r.handler.end(), handler.begin(), handler.end());
      r.round_handler.push_back(median(handler));
      r.dumps.insert(r.dumps.end(), dumps.begin(), dumps.end());
      r.round_dumps.push_back(median(dumps));
      for (size_t k = 0; k < plugins.size(); k++) {
        r.plugins[k].bus.insert(r.plugins[k].bus.end(), bus[k].begin(), bus[k].end());
        r.plugins[k].round_bus.push_back(median(bus[k]));
      }
      if (round > 0)
        continue;

      // One call's system calls in rpcd: those of three calls beyond those
      // of one, halved.
      for (size_t k = 0; k < plugins.size(); k++) {
        auto one = rpcd_syscalls(&plugins[k], 1), three = rpcd_syscalls(&plugins[k], 3);
        long total = 0;
        std::vector<std::pair<long, std::string>> by_name;
        for (const auto &[name, n] : three) {
          long d = (n - (one.count(name) ? one[name] : 0)) / 2;
          total += d;
          if (d > 0)
            by_name.push_back({d, name});
        }
        std::sort(by_name.rbegin(), by_name.rend());
        r.plugins[k].sc_top.assign(by_name.begin(),
                                   by_name.begin() + std::min<size_t>(by_name.size(), 5));
        r.plugins[k].sc = static_cast<double>(total) / static_cast<double>(r.devices);
        r.plugins[k].ins = rpcd_instructions(&plugins[k], 2);
      }
      // The sysfs reader in-process: a run with one call beyond one with
      // none; instructions of two calls beyond one.
      {
        auto one = syscalls(1, true), none = syscalls(0, true);
        long total = 0;
        for (const auto &[name, n] : one)
          total += n - (none.count(name) ? none[name] : 0);
        r.sc_sysfs = static_cast<double>(total) / static_cast<double>(r.devices);
        std::string cmd = kiv::test::shell_quote(self_path()) + " --calls ";
        r.ins_sysfs = instructions(cmd + "2 sysfs") - instructions(cmd + "1 sysfs");
      }
      r.ins_ip = instructions("ip -s -d link show");
    }
  }

  printf("medians of %d rounds of %d calls each, milliseconds per call\n", rounds, runs);
  printf("%6s %8s %9s %9s %9s %9s", "pairs", "devices", "reply_kB", "dumps", "handler", "sysfs");
  for (const plugin_bus &p : plugins)
    printf(" %9s", ("bus " + p.label).c_str());
  printf(" %12s", "ip -s -d link");
  for (const plugin_bus &p : plugins)
    printf(" %10s", (p.label + "/ip").c_str());
  printf("\n");
  for (const row &r : rows) {
    printf("%6d %8zu %9.0f %9.2f %9.2f %9.2f", r.pairs, r.devices, r.reply_bytes / 1024.0,
           median(r.dumps) / 1e3, median(r.handler) / 1e3, median(r.sysfs) / 1e3);
    for (const plugin_row &p : r.plugins)
      printf(" %9.2f", median(p.bus) / 1e3);
    printf(" %12.2f", median(r.ip) / 1e3);
    for (const plugin_row &p : r.plugins)
      printf(" %10.2f", median(p.bus) / median(r.ip));
    printf("\n");
  }
  printf(
      "dumps: the kernel's dumps that the handler asks for, read and not parsed;\n"
      "handler: the reply built in-process from the kernel's dumps; sysfs: the\n"
      "same from sysfs and getifaddrs (the fallback); bus: one call to kiv-rpc\n"
      "through ubusd and rpcd, reply received; ip: the whole process\n");
  // Growth per round (each round's medians), then the median of rounds.
  auto growth = [&](size_t i, auto of) {
    std::vector<double> g;
    for (int k = 0; k < rounds; k++)
      g.push_back(of(rows[i], k) / of(rows[i - 1], k));
    std::vector<double> sorted = g;
    std::sort(sorted.begin(), sorted.end());
    return std::make_pair(median(g), std::make_pair(sorted.front(), sorted.back()));
  };
  for (size_t i = 1; i < rows.size(); i++) {
    printf("%zu -> %zu devices, median of rounds (lowest-highest):", rows[i - 1].devices,
           rows[i].devices);
    for (size_t k = 0; k < plugins.size(); k++) {
      auto [g, range] =
          growth(i, [k](const row &r, int round) { return r.plugins[k].round_bus[round]; });
      printf(" bus %s x%.2f (%.2f-%.2f),", plugins[k].label.c_str(), g, range.first, range.second);
    }
    auto [g, range] = growth(i, [](const row &r, int round) { return r.round_ip[round]; });
    printf(" ip x%.2f (%.2f-%.2f)\n", g, range.first, range.second);
    auto [gh, rh] = growth(i, [](const row &r, int round) { return r.round_handler[round]; });
    auto [gd, rd] = growth(i, [](const row &r, int round) { return r.round_dumps[round]; });
    printf("  handler x%.2f (%.2f-%.2f), the kernel's dumps alone x%.2f (%.2f-%.2f)\n", gh,
           rh.first, rh.second, gd, rd.first, rd.second);
  }
  printf(
      "\nsystem calls per device of one call in rpcd (strace -c -f, attached), and\n"
      "instructions per call (callgrind: the handler in rpcd; ip as a whole process)\n");
  printf("%8s %8s %9s %14s %10s\n", "devices", "plugin", "sc/dev", "instructions", "ins/ip");
  for (const row &r : rows) {
    for (size_t k = 0; k < plugins.size(); k++) {
      const plugin_row &p = r.plugins[k];
      printf("%8zu %8s %9.2f %14.0f %10.2f\n", r.devices, plugins[k].label.c_str(), p.sc, p.ins,
             r.ins_ip > 0 ? p.ins / r.ins_ip : 0.0);
      printf("%8s %8s  most: ", "", "");
      for (const auto &[n, name] : p.sc_top)
        printf("%s %ld  ", name.c_str(), n);
      printf("\n");
    }
    printf("%8zu %8s %9.2f %14.0f %10.2f\n", r.devices, "sysfs", r.sc_sysfs, r.ins_sysfs,
           r.ins_ip > 0 ? r.ins_sysfs / r.ins_ip : 0.0);
    printf("%8zu %8s %9s %14.0f\n", r.devices, "ip", "", r.ins_ip);
  }

  // The targets, for each plugin: at the size nearest 1,000 devices, and
  // from it to the next.
  size_t at = 0;
  for (size_t i = 1; i < rows.size(); i++)
    if (labs(static_cast<long>(rows[i].devices) - 1000) <
        labs(static_cast<long>(rows[at].devices) - 1000))
      at = i;
  printf(
      "\ntargets at %zu devices: bus <= 1.0 x ip; twice the devices <= 2.1 x the bus time;\n"
      "at most 1.2 system calls per device\n",
      rows[at].devices);
  for (size_t k = 0; k < plugins.size(); k++) {
    const plugin_row &p = rows[at].plugins[k];
    double ratio = median(p.bus) / median(rows[at].ip);
    printf("  %-6s bus/ip %.2f %s; ", plugins[k].label.c_str(), ratio, holds(ratio <= 1.0));
    if (at + 1 < rows.size()) {
      auto [g, range] =
          growth(at + 1, [k](const row &r, int round) { return r.plugins[k].round_bus[round]; });
      printf("x%.2f to %zu devices %s; ", g, rows[at + 1].devices, holds(g <= 2.1));
    }
    printf("%.2f system calls per device %s\n", p.sc, holds(p.sc <= 1.2));
  }

  for (plugin_bus &p : plugins)
    plugin_bus_stop(&p);
  return 0;
}
