// getDHCPLeases and getDUIDHints at 100,000 lines per lease file, in the
// sandbox (the files sit at their real paths). Prints the handler's time
// per call beside the floor of reading the same files line by line with
// fgets and nothing else, the heap peak beyond the reply buffer, and how
// getDUIDHints grows with the number of distinct DUIDs. Times are the best
// of 11 calls.
// Targets: getDHCPLeases within 4x the floor of its two reads; getDUIDHints
// growing as n log n; heap peak beyond the reply under 1 MiB.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/leases/heap_count.h"
#include "leases/lease.h"
#include "plugin/rpc.h"
#include "tests/harness/harness.h"

// The handlers answer through ubus_send_reply; here it only notes the size,
// so that the time measured is the handler's own.
static size_t last_reply_len;
extern "C" int ubus_send_reply(struct ubus_context *, struct ubus_request_data *, struct blob_attr *msg) {
  last_reply_len = blob_raw_len(msg);
  return 0;
}

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kRounds = 11;

// The best of n runs: the machine's other load only ever adds time.
template <typename F>
double best_ms(int n, F f) {
  std::vector<double> t;
  for (int i = 0; i < n; i++) {
    auto start = clock_type::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  return *std::min_element(t.begin(), t.end());
}

std::string hex(uint64_t v, int digits) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// dnsmasq: half IPv4 leases, half IPv6 leases with a DUID each.
std::string dnsmasq_file(int n, long now) {
  std::string out = "duid 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55\n";
  char line[256];
  for (int i = 0; i < n; i++) {
    if (i % 2 == 0)
      snprintf(line, sizeof(line), "%ld 02:00:%02x:%02x:%02x:%02x 10.%d.%d.%d host-%d 01:02:00:%02x:%02x:%02x:%02x\n",
               now + 3600 + i, (i >> 24) & 0xff, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff, (i >> 16) & 0xff,
               (i >> 8) & 0xff, i & 0xff, i, (i >> 24) & 0xff, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
    else
      snprintf(line, sizeof(line), "%ld %d fd00::%x:%x host-%d 00030001%s\n", now + 1800, 1000 + i, i >> 16,
               i & 0xffff, i, hex(0x020000000000ull + static_cast<unsigned>(i), 12).c_str());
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
      snprintf(line, sizeof(line), "fd01::%x:%x host6-%d\n", i >> 16, i & 0xffff, i);
    } else {
      std::string duid = "00010001" + hex(0x5e000000u + static_cast<unsigned>(i), 8) + hex(0x0a0000000000ull + static_cast<unsigned>(i), 12);
      snprintf(line, sizeof(line), "# br-lan %s %x host6-%d %ld %x 128 fd01::%x:%x/128 fd02::%x:%x/64\n", duid.c_str(),
               i, i, now + 7200, i, i >> 16, i & 0xffff, i >> 16, i & 0xffff);
    }
    out += line;
  }
  return out;
}

void fgets_file(const char *path) {
  char line[512];
  FILE *fp = fopen(path, "r");
  if (!fp) return;
  while (fgets(line, sizeof(line), fp)) {
  }
  fclose(fp);
}

struct Result {
  double ms;
  size_t reply, peak;
  int status;
};

Result measure(int (*handler)(RPC_HANDLER_ARGS)) {
  handler(nullptr, nullptr, nullptr, "bench", nullptr);  // warm: the reply buffer reaches its size
  heap_count::exclude(reply_buf.buf);
  size_t peak = 0;
  int status = 0;
  double ms = best_ms(kRounds, [&] {
    heap_count::reset_peak();
    size_t base = heap_count::live();
    last_reply_len = 0;
    status = handler(nullptr, nullptr, nullptr, "bench", nullptr);
    heap_count::exclude(reply_buf.buf);
    peak = std::max(peak, heap_count::peak() - base);
  });
  return {ms, last_reply_len, peak, status};
}

void run_size(int n, long now) {
  kiv::test::write_file("/tmp/dhcp.leases", dnsmasq_file(n, now));
  kiv::test::write_file("/tmp/hosts/odhcpd", odhcpd_file(n, now));

  double floor_ms = best_ms(kRounds, [] {
    fgets_file("/tmp/dhcp.leases");
    fgets_file("/tmp/hosts/odhcpd");
  });
  // as getDHCPLeases reads: one pass per family
  double reader_ms = best_ms(kRounds, [] {
    for (int af : {AF_INET, AF_INET6}) {
      lease_open();
      while (lease_next_family(af)) {
      }
      lease_close();
    }
  });
  Result leases = measure(rpc_get_dhcp_leases);
  Result hints = measure(rpc_get_duid_hints);
  // an answer beyond the bus's message limit is not sent: the call fails
  auto capped = [](const Result &r) { return r.status ? "  (over the bus's message limit: call failed)" : ""; };

  printf("\nlease files: %d dnsmasq lines, %d odhcpd lines\n", n, n);
  printf("floor (fgets, both files once):   %8.2f ms\n", floor_ms);
  printf("getDHCPLeases (both families):    %8.2f ms  = %.2fx the floor of its two reads (target <= 4x)\n",
         leases.ms, leases.ms / (2 * floor_ms));
  printf("  the lease reader alone, a pass per family: %6.2f ms  = %.2fx\n", reader_ms, reader_ms / (2 * floor_ms));
  printf("  reply %zu bytes%s; heap peak beyond the reply %zu bytes (target < 1048576)\n", leases.reply,
         capped(leases), leases.peak);
  printf("getDUIDHints (one read):          %8.2f ms  = %.2fx the floor of its read\n", hints.ms, hints.ms / floor_ms);
  printf("  reply %zu bytes%s; heap peak beyond the reply %zu bytes (the DUID set)\n", hints.reply,
         capped(hints), hints.peak);
}

}  // namespace

int main() {
  kiv::test::require_sandbox();
  const long now = time(nullptr);
  kiv::test::write_file("/etc/config/dhcp",
                        "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n"
                        "config odhcpd 'odhcpd'\n\toption leasefile '/tmp/hosts/odhcpd'\n");
  // 5,000 lines a file: replies that fit in one bus message; 100,000: the target size
  run_size(5000, now);
  run_size(100000, now);

  // growth with distinct DUIDs, odhcpd file only
  printf("\ngetDUIDHints by distinct DUIDs (odhcpd file only):\n");
  printf("%10s %10s %14s %22s\n", "DUIDs", "ms", "ms/n (ns)", "ns per n*log2(n)");
  kiv::test::remove_path("/tmp/dhcp.leases");
  for (int lines : {12500, 25000, 50000, 100000, 111112}) {
    kiv::test::write_file("/tmp/hosts/odhcpd", odhcpd_file(lines, now));
    int duids = lines - lines / 10;
    Result r = measure(rpc_get_duid_hints);
    printf("%10d %10.2f %14.1f %22.3f%s\n", duids, r.ms, r.ms * 1e6 / duids, r.ms * 1e6 / (duids * log2(duids)),
           r.status ? "  (over the bus's message limit)" : "");
  }
  return 0;
}
