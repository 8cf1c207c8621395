// getDHCPLeases and getDUIDHints on lease files of the sizes given, in the
// sandbox (the files sit at their real paths). Prints the handler's time
// per call beside the floor of reading the same files once line by line
// with fgets and nothing else, instructions per call of both under
// callgrind, the reply's size against the bus limit of this build, and the
// heap peak beyond the reply buffer; with --duid-growth, how getDUIDHints
// grows with the number of distinct DUIDs. The instructions of
// getDHCPLeases are split into the reader's (the same files read once
// through the lease stream, as the call reads them) and the answer's
// (the rest). Times are the best of 32 calls,
// taken in turns with the floor's.
// Targets: getDHCPLeases without a family within 2.5x the floor at 2,500 +
// 2,500 lines and 3x at 30,000 + 30,000, at most 5 M instructions a call at
// 2,500 + 2,500; getDUIDHints growing as n log n; heap peak beyond the
// reply under 1 MiB. Each target's line says whether it holds.
//
//   leases_bench [--duid-growth] LINES...   LINES per file (dnsmasq, odhcpd)
//   leases_bench --calls N [floor|reader]   N calls on the files in place
#include <arpa/inet.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/leases/heap_count.h"
#include "bench/timing.h"
#include "bench/usage.h"
#include "core/rpc.h"
#include "leases/lease.h"
#include "tests/harness/harness.h"

// The handlers answer through ubus_send_reply; here it only notes the size
// of the answer and of the call's buffer that holds it (its head is the
// buffer's start), so that the time measured is the handler's own.
static size_t last_reply_len, last_reply_room;
extern "C" int ubus_send_reply(struct ubus_context *, struct ubus_request_data *,
                               struct blob_attr *msg) {
  last_reply_len = blob_raw_len(msg);
  last_reply_room = malloc_usable_size(msg);
  return 0;
}

namespace {

constexpr int rounds = 32;  // each order of the rounds as often

const char *holds(bool ok) {
  return ok ? "holds" : "MISSED";
}

std::string hex(uint64_t v, int digits) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// An IPv6 address as the servers write it, through inet_ntop.
std::string v6(const char *prefix, int i) {
  char in[64], out[INET6_ADDRSTRLEN];
  struct in6_addr a;
  snprintf(in, sizeof(in), "%s%x:%x", prefix, i >> 16, i & 0xffff);
  if (inet_pton(AF_INET6, in, &a) != 1 || !inet_ntop(AF_INET6, &a, out, sizeof(out)))
    abort();
  return out;
}

// dnsmasq: half IPv4 leases, half IPv6 leases with a DUID each.
std::string dnsmasq_file(int n, long now) {
  std::string out = "duid 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55\n";
  char line[256];
  for (int i = 0; i < n; i++) {
    if (i % 2 == 0)
      snprintf(line, sizeof(line),
               "%ld 02:00:%02x:%02x:%02x:%02x 10.%d.%d.%d host-%d 01:02:00:%02x:%02x:%02x:%02x\n",
               now + 3600 + i, (i >> 24) & 0xff, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff,
               (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff, i, (i >> 24) & 0xff, (i >> 16) & 0xff,
               (i >> 8) & 0xff, i & 0xff);
    else
      snprintf(line, sizeof(line), "%ld %d %s host-%d 00030001%s\n", now + 1800, 1000 + i,
               v6("fd00::", i).c_str(), i,
               hex(0x020000000000ull + static_cast<unsigned>(i), 12).c_str());
    out += line;
  }
  return out;
}

// odhcpd: IPv6 leases, each with its own DUID and two addresses, and the
// name lines odhcpd writes between them.
std::string odhcpd_file(int n, long now) {
  std::string out;
  char line[320];
  for (int i = 0; i < n; i++) {
    if (i % 10 == 9) {
      snprintf(line, sizeof(line), "%s host6-%d\n", v6("fd01::", i).c_str(), i);
    } else {
      std::string duid = "00010001" + hex(0x5e000000u + static_cast<unsigned>(i), 8) +
                         hex(0x0a0000000000ull + static_cast<unsigned>(i), 12);
      snprintf(line, sizeof(line), "# br-lan %s %x host6-%d %ld %x 128 %s/128 %s/64\n",
               duid.c_str(), i, i, now + 7200, i, v6("fd01::", i).c_str(), v6("fd02::", i).c_str());
    }
    out += line;
  }
  return out;
}

void fgets_file(const char *path) {
  char line[512];
  FILE *fp = fopen(path, "r");
  if (!fp)
    return;
  while (fgets(line, sizeof(line), fp)) {}
  fclose(fp);
}

struct Result {
  double ms;
  size_t reply, peak;
  int status;
};

// One handler measured call by call: its best time, reply size and heap
// peak beyond the reply buffer.
struct Handler {
  int (*fn)(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
            const char *method, struct blob_attr *msg);
  Result r = {1e300, 0, 0, 0};

  void warm() { fn(nullptr, nullptr, nullptr, "bench", nullptr); }
  void round() {
    heap_count::reset_peak();
    size_t base = heap_count::live();
    last_reply_len = last_reply_room = 0;
    double us = bench_run_us([&] { r.status = fn(nullptr, nullptr, nullptr, "bench", nullptr); });
    r.ms = std::min(r.ms, us / 1e3);
    r.reply = last_reply_len;
    // The answer's buffer (its memory kept from the call before) counts
    // as the reply.
    size_t grew = heap_count::peak() - base;
    r.peak = std::max(r.peak, grew > last_reply_room ? grew - last_reply_room : 0);
  }
};

void floor_read() {
  fgets_file("/tmp/dhcp.leases");
  fgets_file("/tmp/hosts/odhcpd");
}

// As getDHCPLeases reads without a family: one pass for both.
void reader_read() {
  bool failed = false;
  struct lease_stream s;
  lease_open(&s, &failed);
  while (lease_next(&s)) {}
  lease_close(&s);
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Instructions of `leases_bench --calls n [what]` under callgrind.
double instructions(int n, const char *what) {
  std::string out =
      kiv::test::sh_out("valgrind --tool=callgrind --callgrind-out-file=/dev/null " +
                        kiv::test::shell_quote(self_path()) + " --calls " + std::to_string(n) +
                        " " + what + " 2>&1 >/dev/null | grep -o 'Collected : [0-9]*'");
  size_t at = out.find(':');
  return at == std::string::npos ? 0 : atof(out.c_str() + at + 1);
}

// One call's instructions: two calls beyond one, start-up left out.
double instructions_per_call(const char *what) {
  return instructions(2, what) - instructions(1, what);
}

void run_size(int n, long now) {
  kiv::test::write_file("/tmp/dhcp.leases", dnsmasq_file(n, now));
  kiv::test::write_file("/tmp/hosts/odhcpd", odhcpd_file(n, now));

  // Round by round, each in turn and each round in another order, so that
  // the machine's other load, and what the one before left in the caches,
  // fall on all of them alike; the best of each counts.
  double floor_ms = 1e300, reader_ms = 1e300;
  Handler leases_h{rpc_get_dhcp_leases}, hints_h{rpc_get_duid_hints};
  leases_h.warm();
  hints_h.warm();
  for (int i = 0; i < rounds; i++) {
    for (int k = 0; k < 4; k++) {
      switch ((i + k) % 4) {
        case 0: floor_ms = std::min(floor_ms, bench_run_us(floor_read) / 1e3); break;
        case 1: reader_ms = std::min(reader_ms, bench_run_us(reader_read) / 1e3); break;
        case 2: leases_h.round(); break;
        case 3: hints_h.round(); break;
      }
    }
  }
  const Result &leases = leases_h.r, &hints = hints_h.r;
  // an answer beyond the bus's message limit is not sent: the call fails
  auto capped = [](const Result &r) {
    return r.status ? "  (over the bus's message limit: call failed)" : "";
  };
  // the bus carries the reply with a message header of its own
  auto bus = [](size_t len) {
    return len + 64 <= static_cast<size_t>(KIV_BUS_MAX_MSGLEN) ? "within" : "BEYOND";
  };

  printf("\nlease files: %d dnsmasq lines, %d odhcpd lines\n", n, n);
  printf("floor (fgets, both files once):   %8.2f ms\n", floor_ms);
  const double ratio_target = n <= 2500 ? 2.5 : 3.0;
  printf("getDHCPLeases (both families):    %8.2f ms  = %.2fx the floor (target <= %.1fx: %s)\n",
         leases.ms, leases.ms / floor_ms, ratio_target,
         holds(leases.ms / floor_ms <= ratio_target));
  printf("  the lease reader alone, one pass: %6.2f ms  = %.2fx\n", reader_ms,
         reader_ms / floor_ms);
  if (n <= 30000) {
    double ins_leases = instructions_per_call(""), ins_floor = instructions_per_call("floor");
    double ins_reader = instructions_per_call("reader");
    printf("  instructions per call (callgrind): getDHCPLeases %.0f, floor %.0f = %.2fx\n",
           ins_leases, ins_floor, ins_floor > 0 ? ins_leases / ins_floor : 0.0);
    printf("    of them the reader %.0f (%.0f%%), the answer %.0f (%.0f%%)\n", ins_reader,
           ins_leases > 0 ? 100 * ins_reader / ins_leases : 0.0, ins_leases - ins_reader,
           ins_leases > 0 ? 100 * (ins_leases - ins_reader) / ins_leases : 0.0);
    if (n == 2500)
      printf("  getDHCPLeases instructions per call (target <= 5000000: %s)\n",
             holds(ins_leases > 0 && ins_leases <= 5e6));
  }
  printf(
      "  reply %zu bytes%s, %s the bus limit of this build (%d bytes); heap peak beyond the reply "
      "%zu bytes "
      "(target < 1048576)\n",
      leases.reply, capped(leases), bus(leases.reply), KIV_BUS_MAX_MSGLEN, leases.peak);
  printf("getDUIDHints (one read):          %8.2f ms  = %.2fx the floor of its read\n", hints.ms,
         hints.ms / floor_ms);
  printf("  reply %zu bytes%s; heap peak beyond the reply %zu bytes (the DUID set)\n", hints.reply,
         capped(hints), hints.peak);
}

}  // namespace

constexpr bench_cli cli = {
    "leases_bench",
    "usage: leases_bench [--duid-growth] [LINES...]\n"
    "       leases_bench --calls N [floor|reader]\n"
    "\n"
    "getDHCPLeases and getDUIDHints on lease files of LINES lines each (dnsmasq\n"
    "and odhcpd; default 2500) beside the floor of reading the same files with\n"
    "fgets: time and instructions per call, the reply against the bus limit,\n"
    "the heap peak beyond the reply. --duid-growth: how getDUIDHints grows\n"
    "with the number of distinct DUIDs. --calls makes N calls on the files in\n"
    "place and nothing else, for callgrind (floor: the fgets floor; reader:\n"
    "the lease reader alone). Writes the files at their real\n"
    "paths: run it as bench/run leases, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  std::vector<std::string> args = bench_args(cli, argc, argv, {"--calls", "--duid-growth"});
  int calls = 0;
  bool with_word = false;
  const bool reader = args.size() == 3 && args[2] == "reader";
  if (bench_calls_form(cli, args, reader ? "reader" : "floor", &calls, &with_word)) {
    kiv::test::require_sandbox();
    for (int i = calls; i > 0; i--) {
      if (reader)
        reader_read();
      else if (with_word)
        floor_read();
      else
        rpc_get_dhcp_leases(nullptr, nullptr, nullptr, "bench", nullptr);
    }
    return 0;
  }
  bool growth = false;
  for (const std::string &a : args)
    growth = growth || a == "--duid-growth";
  std::vector<int> sizes = bench_sizes(cli, args, 1, 10000000, {"--duid-growth"});
  kiv::test::require_sandbox();
  if (sizes.empty() && !growth)
    sizes = {2500};

  const long now = time(nullptr);
  kiv::test::write_file("/etc/config/dhcp",
                        "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n"
                        "config odhcpd 'odhcpd'\n\toption leasefile '/tmp/hosts/odhcpd'\n");
  for (int n : sizes)
    run_size(n, now);
  if (!growth)
    return 0;

  // growth with distinct DUIDs, odhcpd file only
  printf("\ngetDUIDHints by distinct DUIDs (odhcpd file only):\n");
  printf("%10s %10s %14s %22s\n", "DUIDs", "ms", "ms/n (ns)", "ns per n*log2(n)");
  kiv::test::remove_path("/tmp/dhcp.leases");
  for (int lines : {12500, 25000, 50000, 100000, 111112}) {
    kiv::test::write_file("/tmp/hosts/odhcpd", odhcpd_file(lines, now));
    int duids = lines - lines / 10;
    Handler h{rpc_get_duid_hints};
    h.warm();
    for (int i = 0; i < rounds; i++)
      h.round();
    const Result &r = h.r;
    printf("%10d %10.2f %14.1f %22.3f%s\n", duids, r.ms, r.ms * 1e6 / duids,
           r.ms * 1e6 / (duids * log2(duids)), r.status ? "  (over the bus's message limit)" : "");
  }
  return 0;
}
