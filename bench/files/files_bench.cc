// Files past the size limit of their kind, in the sandbox with the real
// host and plugin over the bus: for every file the plugin reads and each
// way of being too large (a 64 GiB sparse file, a link to the host's
// /proc/self/pagemap, a file one byte over the limit), the time of the
// call that reads it (median of the rounds, and the slowest) and of the
// next call after it, beside the same call on a small file and on a file
// of exactly the limit. Target: every call answered within 1 s, those
// past the limit with status 9, the others with 0.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "core/file.h"
#include "tests/harness/harness.h"

namespace {

using kiv::test::Bus;
using kiv::test::remove_path;
using kiv::test::sh;
using kiv::test::write_file;

constexpr int rounds = 9;
constexpr double bound_ms = 1000;
constexpr const char *stand_in = "/tmp/bench.file";

struct file_row {
  const char *label, *path;
  size_t max;
  const char *small;  // a file of the usual kind
  const char *method, *args;
  bool mounted;  // a sysfs attribute: the file is bind-mounted over it
};

enum class kind { small, at_limit, sparse_64g, pagemap, one_byte_over };
const char *kind_name(kind k) {
  switch (k) {
    case kind::small: return "small file";
    case kind::at_limit: return "exactly the limit";
    case kind::sparse_64g: return "64 GiB sparse";
    case kind::pagemap: return "-> /proc/self/pagemap";
    case kind::one_byte_over: return "limit + 1 byte";
  }
  return "";
}

void must(int status, const std::string &what) {
  if (status != 0) {
    fprintf(stderr, "files_bench: %s failed (%d)\n", what.c_str(), status);
    exit(1);
  }
}

void make(const file_row &r, kind k) {
  const std::string target = r.mounted ? stand_in : r.path;
  remove_path(target);
  switch (k) {
    case kind::small: write_file(target, r.small); break;
    case kind::sparse_64g:
      write_file(target, r.small);
      must(sh("truncate -s 64G " + target), "truncate");
      break;
    case kind::pagemap: must(symlink("/proc/self/pagemap", target.c_str()), "symlink"); break;
    case kind::at_limit:
    case kind::one_byte_over: {
      // Blank lines, or white space after the board's JSON: nothing more
      // to answer, only more to read.
      std::string text = r.small;
      text.resize(r.max + (k == kind::one_byte_over ? 1 : 0), r.mounted ? 'x' : '\n');
      write_file(target, text);
      break;
    }
  }
  if (r.mounted)
    must(mount(stand_in, r.path, nullptr, MS_BIND, nullptr), "bind mount");
}

void unmake(const file_row &r) {
  if (r.mounted)
    umount2(r.path, MNT_DETACH);
  remove_path(r.mounted ? stand_in : r.path);
}

}  // namespace

constexpr bench_cli cli = {
    "files_bench",
    "usage: files_bench\n"
    "\n"
    "For every file the plugin reads and each way of being past its size\n"
    "limit, the time of the call that reads it and of the next call, beside\n"
    "a small file and one at the limit. Writes files at their real paths:\n"
    "run it as bench/run files, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  bench_at_most(cli, bench_args(cli, argc, argv), 0);
  kiv::test::require_sandbox();
  write_file("/etc/config/dhcp", "");
  must(sh("ip link add br-bench type bridge"), "making br-bench");
  Bus bus;
  bus.start_rpcd();

  const file_row rows[] = {
      {"dnsmasq leases", "/tmp/dhcp.leases", file_max_lease,
       "0 02:00:00:00:00:01 192.168.1.10 laptop *\n", "getDHCPLeases", "{}", false},
      {"odhcpd leases", "/tmp/hosts/odhcpd", file_max_lease,
       "# br-lan 00030001020000000002 1 phone -1 2 128 fd00::2/128\n", "getDUIDHints", "{}", false},
      {"/etc/ethers", "/etc/ethers", file_max_ethers, "02:00:00:00:00:03 printer\n", "getHostHints",
       "{}", false},
      {"/etc/board.json", "/etc/board.json", file_max_board, "{\"model\":{\"id\":\"kiv\"}}\n",
       "getBoardJSON", "{}", false},
      {"sysfs attribute", "/sys/class/net/br-bench/bridge/bridge_id", file_max_sysfs,
       "8000.000000000000\n", "getNetworkDevices", "{}", true},
  };

  printf("%-16s %-22s %6s %11s %11s %11s\n", "file", "kind", "status", "median ms", "slowest ms",
         "next ms");
  bool ok = true;
  for (const auto &r : rows) {
    for (kind k :
         {kind::small, kind::at_limit, kind::sparse_64g, kind::pagemap, kind::one_byte_over}) {
      make(r, k);
      std::vector<double> call_ms, next_ms;
      int status = 0;
      for (int i = 0; i < rounds; i++) {
        double start = bench_now_us();
        status = bus.call("kiv-rpc", r.method, r.args, 60000).status;
        call_ms.push_back(bench_ms_since(start));
        start = bench_now_us();
        bus.call("kiv-rpc", "getDHCPLeases", R"({"family":7})", 60000);
        next_ms.push_back(bench_ms_since(start));
      }
      unmake(r);
      std::sort(call_ms.begin(), call_ms.end());
      std::sort(next_ms.begin(), next_ms.end());
      bool row_ok = call_ms.back() < bound_ms && next_ms.back() < bound_ms &&
                    (k == kind::small || k == kind::at_limit ? status == 0 : status == 9);
      ok = ok && row_ok;
      printf("%-16s %-22s %6d %11.1f %11.1f %11.1f%s\n", r.label, kind_name(k), status,
             call_ms[call_ms.size() / 2], call_ms.back(), next_ms.back(),
             row_ok ? "" : "  <- over 1 s or not status 9");
    }
  }
  sh("ip link del br-bench");
  printf("%s: every call within %.0f ms, every file past its limit answered 9\n",
         ok ? "PASS" : "FAIL", bound_ms);
  return ok ? 0 : 1;
}
