// getNetworkDevices on many devices: the handler against the floor of
// reading the same sysfs files, over the bus, and `ip -j -s -d addr show`.
// Runs inside scripts/sandbox (see run): it makes veth pairs, each end
// with an IPv4 and an IPv6 address, then measures at every size given.
//
//   netdev_bench [PAIRS...]     default: 500 1000
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "netdev/netdev.h"
#include "plugin/rpc.h"

extern char **environ;

namespace {

double now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The median time of fn over n runs, in microseconds.
double median_us(int n, const std::function<void()> &fn) {
  std::vector<double> t;
  for (int i = 0; i < n; i++) {
    double t0 = now_us();
    fn();
    t.push_back(now_us() - t0);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// ---- the floor: the handler's sysfs reads and nothing else ----

char floor_text[128];
size_t floor_bytes;

void floor_read(int dirfd, const char *name) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ssize_t n = read(fd, floor_text, sizeof(floor_text) - 1);
  if (n > 0)
    floor_bytes += static_cast<size_t>(n);
  close(fd);
}

void floor_device(int netfd, const char *name) {
  int devfd = openat(netfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (devfd < 0)
    return;
  int brfd = openat(devfd, "brif", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (brfd >= 0) {
    DIR *brif = fdopendir(brfd);
    while (readdir(brif)) {
    }
    closedir(brif);
    floor_read(devfd, "bridge/bridge_id");
    floor_read(devfd, "bridge/stp_state");
  }
  char target[256];
  if (readlinkat(devfd, "master", target, sizeof(target) - 1) > 0)
    floor_bytes++;
  for (const char *attr : {"phy80211/index", "operstate", "mtu", "tx_queue_len"})
    floor_read(devfd, attr);
  int statfd = openat(devfd, "statistics", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const char *stat : netdev_stat_names)
    floor_read(statfd, stat);
  if (statfd >= 0)
    close(statfd);
  close(devfd);
}

void floor_walk() {
  DIR *dir = opendir(netdev_class_path);
  if (!dir)
    return;
  while (struct dirent *de = readdir(dir))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
      floor_device(dirfd(dir), de->d_name);
  closedir(dir);
}

// ---- the others ----

void handler_in_process() {
  blob_buf_init(&reply_buf, 0);
  netdev_reply_build(netdev_class_path);
}

// The address list alone, which the handler fetches once per call.
void address_list() {
  struct ifaddrs *list;
  if (getifaddrs(&list) == 0)
    freeifaddrs(list);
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
  double handler, floor, addrs, bus, ip;
};

}  // namespace

int main(int argc, char **argv) {
  kiv::test::require_sandbox();
  std::vector<int> sizes;
  for (int i = 1; i < argc; i++)
    sizes.push_back(atoi(argv[i]));
  if (sizes.empty())
    sizes = {500, 1000};
  std::sort(sizes.begin(), sizes.end());
  const int runs = 21;

  kiv::test::sh("sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1");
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
    floor_walk();
    r.reply_bytes = blob_raw_len(reply_buf.head);
    // Interleaved, so that drift in the machine's load hits all alike.
    std::vector<double> h, f, a, b, p;
    for (int i = 0; i < runs; i++) {
      h.push_back(median_us(1, handler_in_process));
      f.push_back(median_us(1, floor_walk));
      a.push_back(median_us(1, address_list));
      b.push_back(median_us(1, [&] {
        if (ubus_invoke(ctx, id, "getNetworkDevices", args.head, bus_reply_cb, nullptr, 30000) != 0) {
          fprintf(stderr, "netdev_bench: call failed\n");
          exit(1);
        }
      }));
      if (i < 7)
        p.push_back(median_us(1, ip_process));
    }
    auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    r.handler = med(h), r.floor = med(f), r.addrs = med(a), r.bus = med(b), r.ip = med(p);
    rows.push_back(r);
    if (bus_bytes < r.reply_bytes / 2)
      fprintf(stderr, "netdev_bench: bus reply of %zu bytes is short\n", bus_bytes);
  }

  printf("median of %d calls, milliseconds per call\n", runs);
  printf("%6s %8s %9s %9s %8s %9s %11s %8s %12s\n", "pairs", "devices", "reply_kB", "handler",
         "floor", "hdl/floor", "getifaddrs", "bus", "ip -j -s -d");
  for (const row &r : rows)
    printf("%6d %8zu %9.0f %9.2f %8.2f %9.2f %11.2f %8.2f %12.2f\n", r.pairs, r.devices,
           r.reply_bytes / 1024.0, r.handler / 1e3, r.floor / 1e3, r.handler / r.floor,
           r.addrs / 1e3, r.bus / 1e3, r.ip / 1e3);
  printf("handler: the reply built in-process; floor: the same sysfs reads alone;\n"
         "getifaddrs: the address list alone (inside the handler); bus: one call to\n"
         "kiv-rpc through ubusd and rpcd, reply received; ip: the whole process\n");
  for (size_t i = 1; i < rows.size(); i++)
    printf("%zu -> %zu devices: handler x%.2f, floor x%.2f, bus x%.2f\n", rows[i - 1].devices,
           rows[i].devices, rows[i].handler / rows[i - 1].handler, rows[i].floor / rows[i - 1].floor,
           rows[i].bus / rows[i - 1].bus);
  printf("targets: handler <= 1.5 x floor; twice the devices <= 2.2 x the handler time\n");

  blob_buf_free(&args);
  ubus_free(ctx);
  return 0;
}
