/* libubus's monitoring: ubus_monitor_start and _stop, and the copies the
 * context's monitor_cb hears, field by field. Client ids are random on
 * the platform: they are told as "self", "other" or "id". */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>

#include "probe.h"
#include "probe_bus.h"

static char sock[4096];
static pid_t ubusd_pid;
static struct ubus_context *mon, *other;
static int copies, want;
static char prefix[64];
static struct blob_buf empty;

static void ubusd_start(void)
{
	ubusd_pid = probe_ubusd_start(sock);
}

/* Ids by first appearance; the daemon's own objects by number. */
static const char *who(uint32_t id)
{
	static uint32_t seen[64];
	static int n_seen;
	static char buf[4][16];
	static int k;
	int i;

	k = (k + 1) % 4;
	if (id < UBUS_SYSTEM_OBJECT_MAX) {
		snprintf(buf[k], sizeof(buf[k]), "%u", id);
		return buf[k];
	}
	for (i = 0; i < n_seen && seen[i] != id; i++)
		;
	if (i == n_seen && n_seen < 64)
		seen[n_seen++] = id;
	snprintf(buf[k], sizeof(buf[k]), "c%d", i + 1);
	return buf[k];
}

static void monitor_cb(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data)
{
	struct blob_attr *tb[UBUS_MONITOR_MAX] = {0};
	struct blob_attr *cur;
	char name[96], attrs[128] = "";
	size_t rem, n = 0;

	(void)ctx;
	blob_for_each_attr(cur, data, rem) {
		if (blob_id(cur) < UBUS_MONITOR_MAX)
			tb[blob_id(cur)] = cur;
	}
	if (tb[UBUS_MONITOR_DATA]) {
		struct blob_attr *a;
		size_t arem;

		blob_for_each_attr(a, tb[UBUS_MONITOR_DATA], arem)
			n += (size_t)snprintf(attrs + n, n < sizeof(attrs) ? sizeof(attrs) - n : 0,
					      "%s%u", n ? "," : "", blob_id(a));
	}
	copies++;
	snprintf(name, sizeof(name), "%s.%d", prefix, copies);
	probe_out(name, "seq=%u client=%s peer=%s send=%d type=%d attrs=[%s] len=%u", seq,
		  tb[UBUS_MONITOR_CLIENT] ? who(blob_get_u32(tb[UBUS_MONITOR_CLIENT])) : "-",
		  tb[UBUS_MONITOR_PEER] ? who(blob_get_u32(tb[UBUS_MONITOR_PEER])) : "-",
		  tb[UBUS_MONITOR_SEND] ? blob_get_u8(tb[UBUS_MONITOR_SEND]) : -1,
		  tb[UBUS_MONITOR_TYPE] ? (int)blob_get_u32(tb[UBUS_MONITOR_TYPE]) : -1, attrs,
		  tb[UBUS_MONITOR_SEQ] ? (unsigned int)blob_len(tb[UBUS_MONITOR_SEQ]) : 0u);
	if (want && copies >= want)
		uloop_end();
}

static void give_up(struct uloop_timeout *t)
{
	(void)t;
	uloop_end();
}

/* The copies that follow are told under name. */
static void step(const char *name)
{
	snprintf(prefix, sizeof(prefix), "%s", name);
	copies = 0;
	want = 0;
}

/* Runs the loop until n copies came in all (0: for ms), at most ms. */
static void hear(int n, int ms)
{
	struct uloop_timeout t = {.cb = give_up};

	want = n;
	if (!n || copies < n) {
		uloop_timeout_set(&t, ms);
		uloop_run();
		uloop_timeout_cancel(&t);
	}
	want = 0;
}

int main(int argc, char **argv)
{
	uint32_t id;
	int ret;

	snprintf(sock, sizeof(sock), "%s/ubus.sock", argc > 1 ? argv[1] : "/tmp");
	signal(SIGPIPE, SIG_IGN);
	ubusd_start();
	uloop_init();
	mon = ubus_connect(sock);
	other = ubus_connect(sock);
	if (!mon || !other) {
		probe_out("monitor.lib.connect", "failed");
		return 0;
	}
	ubus_add_uloop(mon);
	mon->monitor_cb = monitor_cb;

	/* Copies reach monitor_cb also while a call of the monitor waits. */
	step("monitor.lib.start");
	ret = ubus_monitor_start(mon);
	probe_out("monitor.lib.start", "%d copies=%d", ret, copies);

	/* Another client's lookup: its request and the daemon's answer. */
	step("monitor.lib.lookup");
	ret = ubus_lookup_id(other, "nothing", &id);
	hear(2, 5000);
	probe_out("monitor.lib.lookup", "%d copies=%d", ret, copies);

	/* Started again: heard from the start again, numbered from 1. */
	step("monitor.lib.start_again");
	ret = ubus_monitor_start(mon);
	hear(2, 5000);
	probe_out("monitor.lib.start_again", "%d copies=%d", ret, copies);

	step("monitor.lib.stop");
	ret = ubus_monitor_stop(mon);
	probe_out("monitor.lib.stop", "%d copies=%d", ret, copies);
	step("monitor.lib.after_stop");
	ret = ubus_lookup_id(other, "nothing", &id);
	hear(0, 300);
	probe_out("monitor.lib.after_stop", "%d copies=%d", ret, copies);
	step("monitor.lib.stop_again");
	ret = ubus_monitor_stop(mon);
	probe_out("monitor.lib.stop_again", "%d copies=%d", ret, copies);

	/* Without a callback the copies are dropped unheard. */
	mon->monitor_cb = NULL;
	ret = ubus_monitor_start(mon);
	probe_out("monitor.lib.start_no_cb", "%d", ret);
	ret = ubus_lookup_id(other, "nothing", &id);
	hear(0, 300);
	mon->monitor_cb = monitor_cb;
	step("monitor.lib.no_cb");
	hear(0, 300);
	probe_out("monitor.lib.no_cb", "%d copies=%d", ret, copies);

	step("monitor.lib.unknown_method");
	blob_buf_init(&empty, 0);
	ret = ubus_invoke(mon, UBUS_SYSTEM_OBJECT_MONITOR, "frob", empty.head, NULL, NULL, 1000);
	hear(2, 5000);
	probe_out("monitor.lib.unknown_method", "%d copies=%d", ret, copies);
	blob_buf_free(&empty);

	ubus_free(other);
	ubus_free(mon);
	uloop_done();
	probe_ubusd_stop(ubusd_pid, sock);
	return 0;
}
