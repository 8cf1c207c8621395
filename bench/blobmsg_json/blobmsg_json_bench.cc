// Builds a reply shaped like a DHCP lease listing (10,000 IPv4 and
// 10,000 IPv6 leases by default) and formats it as compact and indented
// JSON; also parses the compact text back. Prints time per step, sizes
// and peak memory.
//
//   blobmsg_json_bench [entries] [rounds]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "bench/timing.h"
#include "bench/usage.h"

namespace {

// Times four steps on one blob message. main drives the rounds: build_reply fills a buffer, two
// formatters turn it into text, and the compact text is parsed into a second buffer whose length
// must match the first. build_reply starts with blob_buf_init, so it can run again on the same
// buffer, which must be zeroed before its first use. Times are summed over the rounds and divided
// by their number at the end.
void build_reply(struct blob_buf *b, int entries)
{
	char host[32], mac[18], ip[16], ip6[40], duid[64];

	blob_buf_init(b, 0);
	void *v4 = blobmsg_open_array(b, "dhcp_leases");
	for (int i = 0; i < entries; i++) {
		snprintf(host, sizeof(host), "host-%d", i);
		// The low three bytes carry i, so the addresses differ: 9999 is 0x270F and gives
		// AA:BB:CC:00:27:0F, 17 characters plus the NUL.
		snprintf(mac, sizeof(mac), "AA:BB:CC:%02X:%02X:%02X", (i >> 16) & 0xff,
			 (i >> 8) & 0xff, i & 0xff);
		snprintf(ip, sizeof(ip), "10.%d.%d.%d", (i >> 16) & 0xff, (i >> 8) & 0xff,
			 i & 0xff);
		void *t = blobmsg_open_table(b, nullptr);
		// Leases 0, 10, 20 and so on get an 8-bit zero, which blobmsg formats as false; the rest
		// get a number.
		if (i % 10 == 0)
			blobmsg_add_u8(b, "expires", 0);
		else
			blobmsg_add_u32(b, "expires", static_cast<uint32_t>(3600 + i));
		blobmsg_add_string(b, "hostname", host);
		blobmsg_add_string(b, "macaddr", mac);
		blobmsg_add_string(b, "ipaddr", ip);
		blobmsg_close_table(b, t);
	}
	blobmsg_close_array(b, v4);

	void *v6 = blobmsg_open_array(b, "dhcp6_leases");
	for (int i = 0; i < entries; i++) {
		snprintf(host, sizeof(host), "host-%d", i);
		// Always 28 hex digits: 8 fixed, 8 for i and 12 for i again.
		snprintf(duid, sizeof(duid), "00010001%08x%012x", i, i);
		snprintf(ip6, sizeof(ip6), "fd00::%x:%x", (i >> 16) & 0xffff, i & 0xffff);
		void *t = blobmsg_open_table(b, nullptr);
		blobmsg_add_u32(b, "expires", static_cast<uint32_t>(7200 + i));
		blobmsg_add_string(b, "hostname", host);
		blobmsg_add_string(b, "duid", duid);
		blobmsg_add_string(b, "ip6addr", ip6);
		void *a = blobmsg_open_array(b, "ip6addrs");
		blobmsg_add_string(b, nullptr, ip6);
		blobmsg_close_array(b, a);
		blobmsg_close_table(b, t);
	}
	blobmsg_close_array(b, v6);
}

}  // namespace

constexpr bench_cli cli = {
	"blobmsg_json_bench",
	"usage: blobmsg_json_bench [ENTRIES [ROUNDS]]\n"
	"\n"
	"Builds a DHCP lease reply of ENTRIES leases per family (default 10000),\n"
	"formats it as compact and indented JSON and parses the compact text\n"
	"back, ROUNDS times (default 20); prints the time of each step, the\n"
	"sizes and the peak memory.\n"
	"\n"
	"  -h, --help  show this help\n"};

int main(int argc, char **argv)
{
	std::vector<std::string> args = bench_args(cli, argc, argv);
	bench_at_most(cli, args, 2);
	int entries = bench_count_at(cli, args, 0, 1, 50000, 10000);
	int rounds = bench_count_at(cli, args, 1, 1, 1000000, 20);
	struct blob_buf b;
	double build_ms = 0, compact_ms = 0, indent_ms = 0, parse_ms = 0;
	size_t compact_len = 0, indent_len = 0;

	// Zeroed once, outside the loop: later rounds build into the memory the first one allocated.
	memset(&b, 0, sizeof(b));
	for (int r = 0; r < rounds; r++) {
		double t0 = bench_now_us();
		build_reply(&b, entries);
		build_ms += bench_ms_since(t0);

		t0 = bench_now_us();
		// The head has no name of its own; true formats its fields as one JSON object.
		char *compact = blobmsg_format_json(b.head, true);
		compact_ms += bench_ms_since(t0);

		t0 = bench_now_us();
		char *indented = blobmsg_format_json_indent(b.head, true, 0);
		indent_ms += bench_ms_since(t0);

		if (!compact || !indented) {
			fprintf(stderr, "formatting failed\n");
			return 1;
		}
		compact_len = strlen(compact);
		indent_len = strlen(indented);

		struct blob_buf back;
		// A fresh buffer per round, so the parse time includes growing it.
		memset(&back, 0, sizeof(back));
		blob_buf_init(&back, 0);
		t0 = bench_now_us();
		bool ok = blobmsg_add_json_from_string(&back, compact);
		parse_ms += bench_ms_since(t0);
		// Only lengths are compared. They match when false comes back as an 8-bit value and the
		// numbers as 32-bit ones.
		if (!ok || blob_raw_len(back.head) != blob_raw_len(b.head)) {
			fprintf(stderr, "round trip differs\n");
			return 1;
		}
		blob_buf_free(&back);
		free(compact);
		free(indented);
	}

	struct rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	printf("entries per family     %d (rounds %d)\n", entries, rounds);
	// b still holds the last round's message; its content depends on entries alone, so the sizes
	// are the same in all rounds.
	printf("message size           %zu bytes\n", blob_raw_len(b.head));
	printf("compact JSON           %zu bytes\n", compact_len);
	printf("indented JSON          %zu bytes\n", indent_len);
	printf("build                  %.2f ms\n", build_ms / rounds);
	printf("format compact         %.2f ms\n", compact_ms / rounds);
	printf("format indented        %.2f ms\n", indent_ms / rounds);
	printf("parse compact back     %.2f ms\n", parse_ms / rounds);
	printf("peak RSS               %ld KiB\n", ru.ru_maxrss);
	blob_buf_free(&b);
	return 0;
}
