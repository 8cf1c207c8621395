// kiv-exporter side by side with Debian's prometheus-node-exporter (its
// netdev and netclass collectors, which write the same families, and
// netdev alone) on the same veth devices: the time of a scrape of the
// network device metrics and each daemon's resident memory; then a
// full scrape (every method, with 2,500 + 2,500 lease lines) against the
// plugin's own answers to the same six calls made at once; and the
// stripped sizes of the exporter and the plugin. Runs inside
// scripts/sandbox (see bench/run).
//
//   exporter_bench [PAIRS [LEASE_LINES]]   default: 500 pairs (1,000 devices), 2,500
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "bench/timing.h"
#include "bench/usage.h"
#include "harness.h"

// Runs daemons as child processes and measures them from outside: scrapes go over loopback HTTP,
// memory comes from /proc, and the bus calls go through libubus. main first makes the devices and
// lease files, then starts the bus and the daemons, waits until their ports answer, warms them up
// and takes medians. The first part compares three exporters running together; they are stopped
// before the second part sets one full exporter against six_calls. The bus callbacks have no
// context argument in use, so they share the global bc with six_calls, which resets its counters
// on each run.
extern char **environ;

namespace {

constexpr int rounds = 30;

// ---- HTTP ----

// GET /metrics; the body's length, 0 on failure.
size_t get_metrics(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return 0;
  }
  // HTTP/1.0 without keep-alive: the server ends the answer by closing the connection, which is
  // what stops the read loop below. The sizeof minus 1 leaves out the string's NUL.
  const char req[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, req, sizeof req - 1) != static_cast<ssize_t>(sizeof req - 1)) {
    close(fd);
    return 0;
  }
  // The answer is counted and thrown away, so one static buffer serves all scrapes. That makes the
  // function unfit for calls from several threads at once.
  static char buf[1 << 16];
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    // Counts all that arrives, the status line and headers as well as the body.
    total += static_cast<size_t>(n);
  }
  close(fd);
  return total;
}

// A try is a whole scrape, so true means that the daemon has answered with data, not just that the
// port is open. With 200 tries and 50 ms between them it sleeps 10 s in all before giving up, plus
// the time of the scrapes.
bool wait_port(int port) {
  for (int i = 0; i < 200; i++) {
    if (get_metrics(port) > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  // argv borrows the strings of args, which outlive the spawn call; the cast is there because
  // posix_spawnp takes non-const pointers.
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // Daemons share this log for their stderr; O_APPEND keeps one from writing over another's lines.
  posix_spawn_file_actions_addopen(&fa, 2, "/tmp/exporter-bench.log", O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  pid_t pid = 0;
  // The p variant searches PATH, which the bare name prometheus-node-exporter needs. Errors come
  // back as the return value.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "exporter_bench: cannot start %s\n", argv[0]);
    exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits until the child has exited and is reaped, so a stopped daemon no longer takes processor
// time from the next measurement.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
}

struct memory {
  long rss, hwm, anon, file;  // KiB: resident, its peak, of it anonymous and file pages
};

memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // Fields whose line is not found, or all of them if the process is gone, stay 0.
  memory m = {};
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test. atol skips the blanks and stops at the unit: "VmRSS:
    // 5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0)
      m.rss = atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0)
      m.hwm = atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0)
      m.anon = atol(line.c_str() + 8);
    if (line.rfind("RssFile:", 0) == 0)
      m.file = atol(line.c_str() + 8);
  }
  return m;
}

// ---- the plugin's own answers: the six calls at once over the bus ----

const char *const methods[] = {"getNetworkDevices", "getWirelessDevices", "getDHCPLeases",
                               "getHostHints",      "getBoardJSON",       "getDSLStatus"};
// Must equal the number of names in methods: it sizes the request array, bounds the loop and sets
// the countdown.
constexpr int n_methods = 6;

// State of one run of six_calls. left counts the calls not yet completed, and req[m] belongs to
// methods[m].
struct bus_calls {
  ubus_context *ctx;
  uint32_t id;
  ubus_request req[n_methods];
  int left;
  size_t bytes;
  int failed;
};
bus_calls bc;

void on_data(ubus_request *, int, blob_attr *msg) {
  bc.bytes += blob_raw_len(msg);
}

void on_complete(ubus_request *req, int status) {
  if (status != 0) {
    bc.failed++;
    // The request's place in the array is its method's index: a pointer to bc.req[2] names
    // getDHCPLeases.
    fprintf(stderr, "exporter_bench: %s failed with status %d\n", methods[req - bc.req], status);
  }
  // Failed calls count down too, so the last completion ends uloop_run whatever the results were.
  if (--bc.left == 0)
    uloop_end();
}

void six_calls() {
  // Static, so its memory is kept from run to run; the message stays empty, as the calls pass no
  // arguments.
  static blob_buf args;
  blob_buf_init(&args, 0);
  bc.left = n_methods;
  bc.bytes = 0;
  bc.failed = 0;
  for (int m = 0; m < n_methods; m++) {
    ubus_invoke_async(bc.ctx, bc.id, methods[m], args.head, &bc.req[m]);
    // The callbacks are set after ubus_invoke_async, which clears the request, and before
    // ubus_complete_request_async, which registers it as waiting for its answer. No answer is
    // handled until uloop_run.
    bc.req[m].data_cb = on_data;
    bc.req[m].complete_cb = on_complete;
    ubus_complete_request_async(bc.ctx, &bc.req[m]);
  }
  uloop_run();
}

// ---- fixtures ----

void make_pairs(int pairs) {
  std::string path = "/tmp/exporter-bench.batch";
  std::ofstream batch(path);
  for (int i = 0; i < pairs; i++)
    batch << "link add a" << i << " type veth peer name b" << i << "\n";
  // Flushes the batch to disk before ip reads it. One ip process then makes all the pairs, instead
  // of one process per pair.
  batch.close();
  if (kiv::test::sh("ip -batch " + path) != 0) {
    fprintf(stderr, "exporter_bench: making devices failed\n");
    exit(1);
  }
}

std::string v6(const char *prefix, int i) {
  char b[64];
  // Splits i into two 16-bit groups: with prefix fd01::, 2499 (0x9c3) gives fd01::0:9c3 and 65537
  // gives fd01::1:1.
  snprintf(b, sizeof b, "%s%x:%x", prefix, i >> 16, i & 0xffff);
  return b;
}

// dnsmasq: IPv4 leases; odhcpd: IPv6 leases with a DUID each.
void write_leases(int n) {
  // Read once, so that expiry times are counted from the same moment; all of them lie at least an
  // hour ahead when written.
  long now = static_cast<long>(time(nullptr));
  std::string d, o;
  char line[320];
  for (int i = 0; i < n; i++) {
    // i is spread over the last three bytes of both addresses: 2499 gives 02:00:00:00:09:c3 and
    // 10.100.9.195.
    snprintf(line, sizeof line, "%ld 02:00:00:%02x:%02x:%02x 10.%d.%d.%d host-%d *\n",
             now + 3600 + i, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff, 100 + (i >> 16),
             (i >> 8) & 0xff, i & 0xff, i);
    d += line;
    // The DUID is 20 hex digits, 00030001 and a 12-digit hardware address: 2499 gives
    // 000300010a00000009c3. The 64-bit constant keeps the sum wide enough for %012llx.
    snprintf(line, sizeof line, "# br-lan 00030001%012llx %x host6-%d %ld %x 128 %s/128\n",
             0x0a0000000000ull + static_cast<unsigned>(i), i, i, now + 7200, i,
             v6("fd01::", i).c_str());
    o += line;
  }
  kiv::test::write_file("/tmp/dhcp.leases", d);
  kiv::test::write_file("/tmp/hosts/odhcpd", o);
  kiv::test::write_file(
      "/etc/board.json",
      R"({"model":{"id":"acme,bench","name":"Bench"},"system":{"hostname":"b"}})");
  // A script rather than data, hence the executable mode.
  kiv::test::write_file("/etc/init.d/dsl_control",
                        "#!/bin/sh\necho 'dsl.line_state=\"UP\"'\necho dsl.data_rate_down=1000\n",
                        0755);
}

// Strips into a copy, so the built file stays as it is. Returns -1 when strip or stat fails, and
// that is printed like a size.
long stripped_size(const std::string &file) {
  std::string copy = "/tmp/exporter-bench.strip";
  if (kiv::test::sh("strip -o " + copy + " " + kiv::test::shell_quote(file)) != 0)
    return -1;
  struct stat st;
  return stat(copy.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

const char *verdict(bool ok) {
  return ok ? "met" : "NOT MET";
}

}  // namespace

// The defaults named in this text are given again in main's bench_count_at calls; change both
// together.
constexpr bench_cli cli = {
    "exporter_bench",
    "usage: exporter_bench [PAIRS [LEASE_LINES]]\n"
    "\n"
    "kiv-exporter beside prometheus-node-exporter (its netdev and netclass\n"
    "collectors, the same families, and netdev alone) on PAIRS veth pairs\n"
    "(default 500): the time of a scrape and each daemon's memory; then a full scrape, with "
    "LEASE_LINES lines in each lease file\n"
    "(default 2500), against the plugin's own answers; and the stripped sizes.\n"
    "Makes devices and writes files at their real paths: run it as\n"
    "bench/run exporter, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  std::vector<std::string> args = bench_args(cli, argc, argv);
  bench_at_most(cli, args, 2);
  int pairs = bench_count_at(cli, args, 0, 1, 100000, 500);
  int lease_lines = bench_count_at(cli, args, 1, 0, 10000000, 2500);
  // Comes before the first change to the system: the steps below make network devices and write to
  // /etc and /tmp.
  kiv::test::require_sandbox();
  // Writing to a connection the daemon has closed then fails with an error, which get_metrics
  // turns into 0, instead of killing the bench.
  signal(SIGPIPE, SIG_IGN);
  make_pairs(pairs);
  write_leases(lease_lines);
  printf("exporter_bench: %d veth devices (+ lo), %d + %d lease lines, %d rounds, median\n\n",
         2 * pairs, lease_lines, lease_lines, rounds);

  kiv::test::Bus bus;
  // The demo's radios, so that getWirelessDevices answers too.
  const std::string wl = std::string(KIV_SOURCE_DIR) + "/scripts/demo-data/wireless";
  bus.start_service("network.wireless", wl + "/network.wireless.json");
  bus.start_rpcd(
      {"LD_LIBRARY_PATH=" + kiv::test::paths::iwinfo(), "IWINFO_FIXTURE=" + wl + "/iwinfo.json"});

  // 1. Network device metrics: the exporter with getNetworkDevices alone
  // against the node exporter with the collectors of the same families
  // (netdev and netclass), and with netdev alone.
  pid_t kiv = spawn({KIV_EXPORTER, "-s", bus.socket(), "-p", "9734", "-m", "getNetworkDevices"});
  pid_t node = spawn({"prometheus-node-exporter", "--collector.disable-defaults",
                      "--collector.netdev", "--collector.netclass",
                      "--web.disable-exporter-metrics", "--web.listen-address=127.0.0.1:9100"});
  pid_t netdev =
      spawn({"prometheus-node-exporter", "--collector.disable-defaults", "--collector.netdev",
             "--web.disable-exporter-metrics", "--web.listen-address=127.0.0.1:9101"});
  // All three must answer before timing starts, so startup time stays out of the medians.
  if (!wait_port(9734) || !wait_port(9100) || !wait_port(9101)) {
    fprintf(stderr, "exporter_bench: an exporter did not come up; see /tmp/exporter-bench.log\n");
    return 1;
  }
  size_t kiv_bytes = 0, node_bytes = 0, netdev_bytes = 0;
  for (int i = 0; i < 3; i++) {  // warm them up
    kiv_bytes = get_metrics(9734);
    node_bytes = get_metrics(9100);
    netdev_bytes = get_metrics(9101);
  }
  // The daemons are scraped in turn, all rounds of one before the next, so they don't compete with
  // each other during a measurement.
  double kiv_ms = bench_median_ms(rounds, [] { get_metrics(9734); });
  double node_ms = bench_median_ms(rounds, [] { get_metrics(9100); });
  double netdev_ms = bench_median_ms(rounds, [] { get_metrics(9101); });
  // Read after the timed scrapes and while both processes still run, since their /proc entries go
  // away with them.
  memory km = memory_of(kiv), nm = memory_of(node);
  stop(netdev);
  printf("network device metrics, one scrape (answer bytes):\n");
  printf("  kiv-exporter -m getNetworkDevices  %8.2f ms  (%zu B)\n", kiv_ms, kiv_bytes);
  printf("  node exporter, netdev + netclass   %8.2f ms  (%zu B)\n", node_ms, node_bytes);
  printf("  node exporter, netdev only         %8.2f ms  (%zu B)\n", netdev_ms, netdev_bytes);
  printf(
      "  target: kiv-exporter at most the node exporter's time for the same families: %.2fx, "
      "%s\n",
      kiv_ms / node_ms, verdict(kiv_ms <= node_ms));
  printf("resident memory after %d scrapes (peak; anonymous + file pages):\n", rounds + 3);
  printf("  kiv-exporter   %6ld KiB  (%ld KiB; %ld + %ld)\n", km.rss, km.hwm, km.anon, km.file);
  printf("  node exporter  %6ld KiB  (%ld KiB; %ld + %ld)\n", nm.rss, nm.hwm, nm.anon, nm.file);
  // The verdict uses whole KiB, not the rounded ratio: 4000 against 20000 is met, 4001 is not,
  // though both print 0.200.
  printf("  target: at most a fifth of the node exporter's: %.3f, %s\n\n",
         static_cast<double>(km.rss) / static_cast<double>(nm.rss), verdict(km.rss * 5 <= nm.rss));
  stop(node);
  stop(kiv);

  // 2. The full scrape against the plugin's own answers to the same calls.
  pid_t full = spawn({KIV_EXPORTER, "-s", bus.socket(), "-p", "9735"});
  if (!wait_port(9735)) {
    fprintf(stderr, "exporter_bench: kiv-exporter did not come up\n");
    return 1;
  }
  // The bench has its own connection to the bus, so six_calls doesn't pass through the exporter.
  bc.ctx = ubus_connect(bus.socket().c_str());
  if (!bc.ctx || ubus_lookup_id(bc.ctx, "kiv-rpc", &bc.id) != 0) {
    fprintf(stderr, "exporter_bench: kiv-rpc is not on the bus\n");
    return 1;
  }
  // The loop must exist before the connection is added to it; six_calls relies on both.
  uloop_init();
  ubus_add_uloop(bc.ctx);
  size_t full_bytes = 0;
  // Warms up both sides alike before either is timed.
  for (int i = 0; i < 3; i++) {
    six_calls();
    full_bytes = get_metrics(9735);
  }
  double calls_ms = bench_median_ms(rounds, six_calls);
  double full_ms = bench_median_ms(rounds, [] { get_metrics(9735); });
  memory fm = memory_of(full);
  // The failure count and bytes are those of the last six_calls run, because each run resets them.
  printf("full scrape, every method (%d of the six calls failed; bus answers %zu B):\n", bc.failed,
         bc.bytes);
  printf("  the six calls at once, answers read      %8.2f ms\n", calls_ms);
  printf("  kiv-exporter scrape of them             %8.2f ms  (%zu B, %ld KiB resident)\n", full_ms,
         full_bytes, fm.rss);
  // Calls that take 10 ms allow the scrape 15 ms.
  printf("  target: at most 1.5x the calls: %.2fx, %s\n\n", full_ms / calls_ms,
         verdict(full_ms <= 1.5 * calls_ms));
  // Freed before uloop_done, while the loop that watches its socket still exists.
  ubus_free(bc.ctx);
  uloop_done();
  stop(full);

  // Both calls use the same temporary copy, but each finishes with it before returning, so their
  // order doesn't matter.
  printf("stripped size:\n  kiv-exporter  %8ld B\n  kiv-rpc.so    %8ld B\n",
         stripped_size(KIV_EXPORTER), stripped_size(KIV_PLUGIN_FILE));
  // A missed target shows only in the printed verdict; the exit status is still 0.
  return 0;
}
