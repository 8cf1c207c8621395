// getNetworkDevices on many devices, side by side with `ip -j -s -d addr
// show`: wall times of the handler in-process (the reader of the kernel's
// dumps and the sysfs reader it falls back to), of one call through the
// bus, and of ip; system calls per device of one handler call (strace -c
// -f); instructions per call under callgrind, for the handler and for ip.
// Runs inside scripts/sandbox (see bench/run): it makes veth pairs, each end
// with an IPv4 and an IPv6 address, then measures at every size given.
//
//   netdev_bench [PAIRS...]     default: 500 1000
//   netdev_bench --calls N [sysfs]   N handler calls and nothing else (for
//                                    strace and callgrind)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "core/rpc.h"
#include "harness.h"
#include "netdev/netdev.h"

extern char **environ;

namespace {

// ---- the others ----

// The record of the last call in process: its answer stays until the next.
struct rpc_request last_call;

void handler_in_process() {
  blob_buf_free(&last_call.buf);
  rpc_request_init(&last_call, nullptr, nullptr, nullptr);
  netdev_reply_build(&last_call, netdev_class_path);
}

void sysfs_in_process() {
  blob_buf_free(&last_call.buf);
  rpc_request_init(&last_call, nullptr, nullptr, nullptr);
  netdev_reply_build_sysfs(&last_call, netdev_class_path);
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// System calls of `netdev_bench --calls n [sysfs]` under strace -c -f, by name.
std::map<std::string, long> syscalls(int n, bool sysfs) {
  std::string out = "/tmp/netdev-bench.strace";
  kiv::test::sh("strace -c -f -o " + out + " -- " + kiv::test::shell_quote(self_path()) +
                " --calls " + std::to_string(n) + (sysfs ? " sysfs" : "") + " >/dev/null 2>&1");
  std::ifstream in(out);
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
  const char *argv[] = {"ip", "-j", "-s", "-d", "addr", "show", nullptr};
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

size_t count_entries() {
  size_t n = 0;
  DIR *dir = opendir(netdev_class_path);
  while (struct dirent *de = dir ? readdir(dir) : nullptr)
    n += de->d_name[0] != '.';
  if (dir)
    closedir(dir);
  return n;
}

struct row {
  int pairs;
  size_t devices, reply_bytes;
  double handler, sysfs, bus, ip;
  double sc_handler, sc_sysfs;                       // system calls per device
  std::vector<std::pair<long, std::string>> sc_top;  // of one handler call
  double ins_handler, ins_sysfs, ins_ip;             // instructions per call
};

}  // namespace

constexpr bench_cli cli = {
    "netdev_bench",
    "usage: netdev_bench [PAIRS...]\n"
    "       netdev_bench --calls N [sysfs]\n"
    "\n"
    "getNetworkDevices beside `ip -j -s -d addr show` on PAIRS veth pairs\n"
    "(default 500 and 1000): the handler's time in-process (and of the sysfs\n"
    "reader), one call over the bus, system calls per device and instructions\n"
    "per call. --calls makes N handler calls and nothing else, for strace and\n"
    "callgrind. Makes devices: run it as bench/run netdev, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  std::vector<std::string> words = bench_args(cli, argc, argv, {"--calls"});
  int calls = 0;
  bool sysfs = false;
  if (bench_calls_form(cli, words, "sysfs", &calls, &sysfs)) {
    kiv::test::require_sandbox();
    for (int i = calls; i > 0; i--)
      sysfs ? sysfs_in_process() : handler_in_process();
    return 0;
  }
  std::vector<int> sizes = bench_sizes(cli, words, 1, 100000);
  kiv::test::require_sandbox();
  if (sizes.empty())
    sizes = {500, 1000};
  std::sort(sizes.begin(), sizes.end());
  const int runs = 21;

  kiv::test::sh(
      "sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1");
  kiv::test::Bus bus;
  bus.start_rpcd();
  struct ubus_context *ctx = ubus_connect(bus.socket().c_str());
  uint32_t id = 0;
  if (!ctx || ubus_lookup_id(ctx, "kiv-rpc", &id) != 0) {
    fprintf(stderr, "netdev_bench: kiv-rpc is not on the bus\n");
    return 1;
  }
  struct blob_buf args = {};
  blob_buf_init(&args, 0);

  std::vector<row> rows;
  int made = 0;
  for (int pairs : sizes) {
    make_pairs(made, pairs);
    made = pairs;
    row r = {};
    r.pairs = pairs;
    r.devices = count_entries();
    // One of each first: caches warm, reply buffers grown.
    handler_in_process();
    r.reply_bytes = blob_raw_len(last_call.buf.head);
    sysfs_in_process();
    // Interleaved, so that drift in the machine's load hits all alike.
    std::vector<double> h, f, b, p;
    for (int i = 0; i < runs; i++) {
      h.push_back(bench_run_us(handler_in_process));
      f.push_back(bench_run_us(sysfs_in_process));
      b.push_back(bench_run_us([&] {
        int st = ubus_invoke(ctx, id, "getNetworkDevices", args.head, bus_reply_cb, nullptr, 30000);
        if (st != 0) {
          fprintf(stderr,
                  "netdev_bench: call failed: %d (a reply beyond the bus limit? see bench/run)\n",
                  st);
          exit(1);
        }
      }));
      p.push_back(bench_run_us(ip_process));
    }
    auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    r.handler = med(h), r.sysfs = med(f), r.bus = med(b), r.ip = med(p);
    if (bus_bytes < r.reply_bytes / 2)
      fprintf(stderr, "netdev_bench: bus reply of %zu bytes is short\n", bus_bytes);

    // One call's system calls: those of a run with one call beyond those
    // of a run with none (start and exit of the process).
    auto per_device = [&](bool sysfs) {
      auto one = syscalls(1, sysfs), none = syscalls(0, sysfs);
      long total = 0;
      std::vector<std::pair<long, std::string>> by_name;
      for (const auto &[name, n] : one) {
        long d = n - (none.count(name) ? none[name] : 0);
        total += d;
        if (d > 0)
          by_name.push_back({d, name});
      }
      std::sort(by_name.rbegin(), by_name.rend());
      if (!sysfs)
        r.sc_top.assign(by_name.begin(), by_name.begin() + std::min<size_t>(by_name.size(), 5));
      return static_cast<double>(total) / static_cast<double>(r.devices);
    };
    r.sc_handler = per_device(false);
    r.sc_sysfs = per_device(true);
    // Instructions: two calls beyond one, so that start-up drops out; ip
    // as a whole process, which is what a caller of ip pays.
    auto per_call = [&](const char *reader) {
      std::string cmd = kiv::test::shell_quote(self_path()) + " --calls ";
      return instructions(cmd + "2 " + reader) - instructions(cmd + "1 " + reader);
    };
    r.ins_handler = per_call("");
    r.ins_sysfs = per_call("sysfs");
    r.ins_ip = instructions("ip -j -s -d addr show");
    rows.push_back(r);
  }

  printf("median of %d calls, milliseconds per call\n", runs);
  printf("%6s %8s %9s %9s %9s %9s %12s %8s\n", "pairs", "devices", "reply_kB", "handler", "sysfs",
         "bus", "ip -j -s -d", "bus/ip");
  for (const row &r : rows)
    printf("%6d %8zu %9.0f %9.2f %9.2f %9.2f %12.2f %8.2f\n", r.pairs, r.devices,
           r.reply_bytes / 1024.0, r.handler / 1e3, r.sysfs / 1e3, r.bus / 1e3, r.ip / 1e3,
           r.bus / r.ip);
  printf(
      "handler: the reply built in-process from the kernel's dumps; sysfs: the\n"
      "same from sysfs and getifaddrs (the fallback); bus: one call to kiv-rpc\n"
      "through ubusd and rpcd, reply received; ip: the whole process\n");
  for (size_t i = 1; i < rows.size(); i++)
    printf("%zu -> %zu devices: bus x%.2f, handler x%.2f, ip x%.2f\n", rows[i - 1].devices,
           rows[i].devices, rows[i].bus / rows[i - 1].bus, rows[i].handler / rows[i - 1].handler,
           rows[i].ip / rows[i - 1].ip);
  printf(
      "\nsystem calls per device of one handler call (strace -c -f), and\n"
      "instructions per call (callgrind; ip as a whole process)\n");
  printf("%8s %9s %9s %14s %14s %14s %10s\n", "devices", "sc/dev", "sysfs", "ins handler",
         "ins sysfs", "ins ip", "hdl/ip");
  for (const row &r : rows) {
    printf("%8zu %9.2f %9.2f %14.0f %14.0f %14.0f %10.2f\n", r.devices, r.sc_handler, r.sc_sysfs,
           r.ins_handler, r.ins_sysfs, r.ins_ip, r.ins_ip > 0 ? r.ins_handler / r.ins_ip : 0.0);
    printf("%8s  most: ", "");
    for (const auto &[n, name] : r.sc_top)
      printf("%s %ld  ", name.c_str(), n);
    printf("\n");
  }
  printf(
      "targets: bus <= 1.5 x ip at 1,000 devices; twice the devices <= 2.2 x the bus time;\n"
      "at most 4 system calls per device\n");

  blob_buf_free(&args);
  ubus_free(ctx);
  return 0;
}
