/* libubus against its own ubusd: lookups, calls, deferred and async
 * requests, limits, and a bus daemon or a callee that goes away. */
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>

#include "probe.h"
#include "probe_bus.h"

/* Runs libubus client calls against a private bus and prints each outcome through probe_out under
   a fixed key. main hands every case that needs a bus to run_case, which forks a child that starts
   ubusd and a server process offering objects p and pq, connects a client and runs the case on it.
   Callbacks leave what they saw in static counters, texts and logs, and the cases read those after
   a blocking call or a run of the loop. Since each such case has its own process, what it changes
   in the statics does not reach the next one. Started with serve, the program is only the server. */
static char sock[4096], dir[4096];
/* A server_pid of 0 means there is no server to kill; server_stop relies on that. */
static pid_t ubusd_pid, server_pid;
/* Shared by the cases for call arguments and event data. Every blob_buf_init starts it afresh, so
   an ev_send overwrites arguments built earlier. */
static struct blob_buf b;

/* Monotonic, so a change of the wall clock cannot distort an interval; only differences between
   two results mean anything. 2 s and 345678901 ns give 2345. */
static long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void ubusd_start(void)
{
	ubusd_pid = probe_ubusd_start(sock);
}

static void ubusd_stop(void)
{
	probe_ubusd_stop(ubusd_pid, sock);
	ubusd_pid = 0;
}

/* The server: object "p" (and "pq" for patterns). */
enum { ARG_N, __ARG_MAX };
/* Used twice: as the signature of method big and by m_big to parse, where the index ARG_N is also
   the slot in tb. */
static const struct blobmsg_policy big_policy[] = {[ARG_N] = {"n", BLOBMSG_TYPE_INT32}};
/* Filled by ubus_defer_request and never completed here, so a deferred caller gets no closing
   status from the server. A later deferral overwrites it. */
static struct ubus_request_data held;
static struct uloop_timeout exit_timer;

/* Sends the caller's own arguments back as the reply data; the returned 0 then becomes the closing
   status. */
static int m_echo(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		  const char *method, struct blob_attr *msg)
{
	(void)obj;
	(void)method;
	ubus_send_reply(ctx, req, msg);
	return 0;
}

/* Sends no data: the returned code alone reaches the caller, as the result of its ubus_invoke. */
static int m_status(struct ubus_context *ctx, struct ubus_object *obj,
		    struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
	(void)ctx, (void)obj, (void)req, (void)method, (void)msg;
	return UBUS_STATUS_NOT_FOUND;
}

/* Deferring keeps the return of 0 from closing the call. As nothing completes the request later,
   the caller waits until its own timeout. */
static int m_hold(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		  const char *method, struct blob_attr *msg)
{
	(void)obj, (void)method, (void)msg;
	ubus_defer_request(ctx, req, &held);
	return 0;
}

/* _exit leaves out exit handlers and the flush of stdio buffers that the forked server copied from
   its parent. */
static void exit_cb(struct uloop_timeout *t)
{
	(void)t;
	_exit(0);
}

/* Leaves the request open and lets the process die from the loop 50 ms later, so that the caller
   is already waiting when its callee disappears. */
static int m_exit(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		  const char *method, struct blob_attr *msg)
{
	(void)obj, (void)method, (void)msg;
	ubus_defer_request(ctx, req, &held);
	exit_timer.cb = exit_cb;
	uloop_timeout_set(&exit_timer, 50);
	return 0;
}

/* Replies with a string of n characters and leaves the result of ubus_send_reply in the file big,
   because the caller cannot see that value. The file is written before the handler returns, hence
   before the closing status goes out, so big_call finds it once that status has ended its call. */
static int m_big(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		 const char *method, struct blob_attr *msg)
{
	struct blob_attr *tb[__ARG_MAX];
	struct blob_buf r = {0};
	char *s;
	int n, ret;
	FILE *f;
	char path[4200];

	(void)obj, (void)method;
	blobmsg_parse(big_policy, __ARG_MAX, tb, blob_data(msg), (unsigned int)blob_len(msg));
	/* Without an argument n the reply holds an empty string. */
	n = tb[ARG_N] ? (int)blobmsg_get_u32(tb[ARG_N]) : 0;
	s = malloc((size_t)n + 1);
	memset(s, 'x', (size_t)n);
	s[n] = 0;
	blob_buf_init(&r, 0);
	blobmsg_add_string(&r, "s", s);
	free(s);
	ret = ubus_send_reply(ctx, req, r.head);
	blob_buf_free(&r);
	/* dir was set before the forks, so the server and the case that reads the file agree on the
	   path. */
	snprintf(path, sizeof(path), "%s/big", dir);
	f = fopen(path, "w");
	if (f) {
		fprintf(f, "%d\n", ret);
		fclose(f);
	}
	return 0;
}

/* Two data messages answer one request; data_cb counts them, which shows whether both reach the
   caller. */
static int m_two(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		 const char *method, struct blob_attr *msg)
{
	(void)obj, (void)method;
	ubus_send_reply(ctx, req, msg);
	ubus_send_reply(ctx, req, msg);
	return 0;
}

/* Gives method types a signature with many argument kinds. m_echo does not parse against it; the
   table only matters for what gets registered on the bus. */
static const struct blobmsg_policy all_types[] = {
	{"u", BLOBMSG_TYPE_UNSPEC},  {"a", BLOBMSG_TYPE_ARRAY},   {"t", BLOBMSG_TYPE_TABLE},
	{"s", BLOBMSG_TYPE_STRING},  {"i64", BLOBMSG_TYPE_INT64}, {"i32", BLOBMSG_TYPE_INT32},
	{"i16", BLOBMSG_TYPE_INT16}, {"b", BLOBMSG_TYPE_BOOL},    {"d", BLOBMSG_TYPE_DOUBLE},
};

/* Shared by p, pq and the two pathless or typeless objects of case_anonymous, so the same calls
   work on each of them. */
static const struct ubus_method methods[] = {
	UBUS_METHOD("types", m_echo, all_types), UBUS_METHOD_NOARG("echo", m_echo),
	UBUS_METHOD_NOARG("status", m_status),   UBUS_METHOD_NOARG("hold", m_hold),
	UBUS_METHOD_NOARG("exit", m_exit),       UBUS_METHOD("big", m_big, big_policy),
	UBUS_METHOD_NOARG("two", m_two),
};
/* p and pq point to this one type, so both present the same signature. */
static struct ubus_object_type obj_type = UBUS_OBJECT_TYPE("p", methods);
static struct ubus_object obj_p = {
	.name = "p", .type = &obj_type, .methods = methods, .n_methods = ARRAY_SIZE(methods)};
static struct ubus_object obj_pq = {
	.name = "pq", .type = &obj_type, .methods = methods, .n_methods = ARRAY_SIZE(methods)};

/* Forks the server, then polls with a fresh connection every 10 ms until pq can be looked up.
   After 500 tries, about 5 s of sleep, it returns without a word, and the lookups of the case then
   show the failure. */
static void server_start(void)
{
	server_pid = fork();
	if (server_pid == 0) {
		struct ubus_context *ctx;

		uloop_init();
		ctx = ubus_connect(sock);
		if (!ctx)
			_exit(1);
		ubus_add_uloop(ctx);
		ubus_add_object(ctx, &obj_p);
		/* Added last on purpose of the wait below: once pq is found, p is on the bus too. */
		ubus_add_object(ctx, &obj_pq);
		uloop_run();
		_exit(0);
	}
	for (int i = 0; i < 500; i++) {
		struct ubus_context *c = ubus_connect(sock);
		uint32_t id;
		int ret = c ? ubus_lookup_id(c, "pq", &id) : -1;

		if (c)
			ubus_free(c);
		if (ret == 0)
			return;
		usleep(10000);
	}
}

/* The server sits in uloop_run, so it is killed and then reaped. Clearing the pid lets run_case
   call this again after a case has already done so. The test also matters because kill with 0 or
   -1 would reach a whole group or more. */
static void server_stop(void)
{
	if (server_pid > 0) {
		kill(server_pid, SIGKILL);
		waitpid(server_pid, NULL, 0);
		server_pid = 0;
	}
}

/* Written by data_cb and complete_cb, cleared by counts_reset before a step. */
static int data_calls, complete_calls, complete_status;
static char data_text[256];

/* Counts every data message but keeps the text of the last one only, cut to 255 characters. The
   JSON string is allocated by libubox and must be freed here. */
static void data_cb(struct ubus_request *req, int type, struct blob_attr *msg)
{
	char *s = msg ? blobmsg_format_json(msg, true) : NULL;

	(void)req;
	(void)type;
	data_calls++;
	snprintf(data_text, sizeof(data_text), "%s", s ? s : "(none)");
	free(s);
}

static void complete_cb(struct ubus_request *req, int ret)
{
	(void)req;
	complete_calls++;
	complete_status = ret;
}

/* -100 and "-" stand for "callback never ran", so that a missing completion is not mistaken for
   status 0, nor missing data for an empty message. */
static void counts_reset(void)
{
	data_calls = complete_calls = 0;
	complete_status = -100;
	strcpy(data_text, "-");
}

static void end_cb(struct uloop_timeout *t)
{
	(void)t;
	uloop_end();
}

/* Lets callbacks run for at most ms milliseconds. Something else may end the loop earlier, and the
   timer lives on this stack frame, so it has to be cancelled before the return. */
static void loop_for(int ms)
{
	struct uloop_timeout t = {.cb = end_cb};

	uloop_timeout_set(&t, ms);
	uloop_run();
	uloop_timeout_cancel(&t);
}

/* Rounds a duration to one of three words, so that the output does not differ from run to run. 300
   ms reads "at once", 800 ms "after 1 s" and 2000 ms "after its timeout". */
static const char *took(long start)
{
	long d = now_ms() - start;

	return d < 500 ? "at once" : d < 1500 ? "after 1 s" : "after its timeout";
}

/* Events: what a listener on another connection hears, in order. */
static char ev_log[2048];
/* Compared when an event is delivered, not when it is sent, so a case sets it before it runs the
   loop. */
static uint32_t ev_obj_id;
static struct ubus_event_handler *ev_own; /* the sender's own handler, marked */
/* The index of a handler in this array becomes its mark in the log: h0, h1 or h2. */
static struct ubus_event_handler ev_order[3];

/* Appends one event to ev_log, marked by the address of the handler that heard it. An event
   ubus.object.add that carries the id in ev_obj_id and the path evobj is logged as
   "ubus.object.add(id its own, path evobj) ". */
static void ev_record(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
		      struct blob_attr *msg)
{
	static const struct blobmsg_policy pol[] = {{"id", BLOBMSG_TYPE_INT32},
						    {"path", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[2];
	char *s = blobmsg_format_json(msg, true);
	size_t n = strlen(ev_log);

	(void)ctx;
	if (ev == ev_own)
		n += (size_t)snprintf(ev_log + n, sizeof(ev_log) - n, "own:");
	for (int i = 0; i < 3; i++)
		if (ev == &ev_order[i])
			n += (size_t)snprintf(ev_log + n, sizeof(ev_log) - n, "h%d:", i);
	/* Object ids differ from run to run: only whether the id is the object's. */
	if (!strncmp(type, "ubus.object.", 12)) {
		/* Fields that the event lacks leave a null slot in tb and are logged as "none". */
		blobmsg_parse(pol, 2, tb, blob_data(msg), blob_len(msg));
		snprintf(ev_log + n, sizeof(ev_log) - n, "%s(id %s, path %s) ", type,
			 !tb[0]                                ? "none"
			 : blobmsg_get_u32(tb[0]) == ev_obj_id ? "its own"
							       : "other",
			 tb[1] ? blobmsg_get_string(tb[1]) : "none");
	} else {
		snprintf(ev_log + n, sizeof(ev_log) - n, "%s%s ", type, s ? s : "(null)");
	}
	free(s);
}

/* Runs the loop for ms, then hands out the log and clears it, so each result covers only what
   arrived since the last call. The text is in a static buffer that the next call overwrites; use
   it once per probe_out. */
static const char *ev_heard(int ms)
{
	static char out[2048];

	loop_for(ms);
	snprintf(out, sizeof(out), "%s", ev_log[0] ? ev_log : "nothing");
	ev_log[0] = 0;
	return out;
}

/* A null json sends an event with an empty message. */
static int ev_send(struct ubus_context *ctx, const char *type, const char *json)
{
	blob_buf_init(&b, 0);
	if (json)
		blobmsg_add_json_from_string(&b, json);
	return ubus_send_event(ctx, type, b.head);
}

static char ev_paths[512];

/* Appends to ev_paths, which the caller has to clear first. */
static void ev_path_cb(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv)
{
	size_t n = strlen(ev_paths);

	(void)ctx;
	(void)priv;
	snprintf(ev_paths + n, sizeof(ev_paths) - n, " %s", obj->path ? obj->path : "(null)");
}

static const struct ubus_method ev_methods[] = {UBUS_METHOD_NOARG("two", m_two)};
static struct ubus_object_type ev_type = UBUS_OBJECT_TYPE("evobj", ev_methods);

/* ctx sends and l listens, both in this process and on one loop. What l is sent waits in its
   socket until ev_heard runs the loop, so events sent together are also reported together, in the
   order they came. */
static void case_events(struct ubus_context *ctx)
{
	struct ubus_context *l = ubus_connect(sock), *third;
	struct ubus_event_handler ev = {.cb = ev_record}, own = {.cb = ev_record},
				  objs = {.cb = ev_record}, half = {.cb = ev_record};
	struct ubus_object evobj = {.name = "evobj",
				    .type = &ev_type,
				    .methods = ev_methods,
				    .n_methods = ARRAY_SIZE(ev_methods)};
	struct ubus_object gone = {.name = "gone",
				   .type = &ev_type,
				   .methods = ev_methods,
				   .n_methods = ARRAY_SIZE(ev_methods)};
	char line[512];
	int r1, r2, r3;

	if (!l) {
		probe_out("ubus.events.connect", "failed");
		return;
	}
	ubus_add_uloop(ctx);
	ubus_add_uloop(l);
	/* Gives the handler's object a name but no type; the printed status shows how libubus takes
	   such a half-filled object. */
	half.obj.name = "half";
	probe_out("ubus.events.register_named_untyped", "%d",
		  ubus_register_event_handler(l, &half, "x"));
	/* The first registration adds an object for the handler and sets ev.obj.id; the later ones
	   only add patterns to that object. */
	r1 = ubus_register_event_handler(l, &ev, "probe.*");
	probe_out("ubus.events.register", "%d, id %s", r1, ev.obj.id ? "set" : "0");
	r1 = ubus_register_event_handler(l, &ev, "exact.one");
	/* Overlaps with probe.* on the same handler, which the once_per_listener step below depends
	   on. */
	r2 = ubus_register_event_handler(l, &ev, "probe.dup");
	r3 = ubus_register_event_handler(l, &ev, "probe.*");
	probe_out("ubus.events.register_more", "%d %d %d", r1, r2, r3);
	probe_out("ubus.events.register_null", "%d", ubus_register_event_handler(l, &ev, NULL));
	probe_out("ubus.events.register_empty", "%d", ubus_register_event_handler(l, &ev, ""));
	ev_paths[0] = 0;
	/* A null path asks for every object, so a handler's object would appear here if it were
	   listed. */
	r1 = ubus_lookup(ctx, NULL, ev_path_cb, NULL);
	probe_out("ubus.events.handler_not_listed", "%d,%s", r1, ev_paths);

	r1 = ev_send(ctx, "probe.a", "{\"n\":1,\"t\":{\"u\":[1,\"x\"]},\"p\":\"/tmp/x\"}");
	r2 = ev_send(ctx, "probe", "{}");
	r3 = ev_send(ctx, "exact.one", "{\"k\":true}");
	/* Kept as text because r1 to r3 are used again for the next three sends. */
	snprintf(line, sizeof(line), "%d %d %d", r1, r2, r3);
	/* Near misses: one character more than exact.one, a type no pattern names, and probe.* with
	   nothing after the dot. */
	r1 = ev_send(ctx, "exact.onex", "{}");
	r2 = ev_send(ctx, "other", "{}");
	r3 = ev_send(ctx, "probe.", NULL);
	probe_out("ubus.events.send", "%s %d %d %d", line, r1, r2, r3);
	probe_out("ubus.events.heard", "%s", ev_heard(300));

	/* Matches both probe.dup and probe.* of one handler; the log shows whether it is delivered
	   once or once per pattern. */
	ev_send(ctx, "probe.dup", "{}");
	probe_out("ubus.events.once_per_listener", "%s", ev_heard(300));
	/* Two handlers of one client: in which order they hear an event. */
	ev_order[0].cb = ev_order[1].cb = ev_order[2].cb = ev_record;
	r1 = ubus_register_event_handler(l, &ev_order[0], "order.b");
	r2 = ubus_register_event_handler(l, &ev_order[1], "order.*");
	r3 = ubus_register_event_handler(l, &ev_order[2], "order.b");
	ev_send(ctx, "order.b", "{}");
	probe_out("ubus.events.order_of_handlers", "%d %d %d, %s", r1, r2, r3, ev_heard(300));
	/* Moves handler 1 to the pattern of the other two and makes it the latest to register, so that
	   only the order among equal patterns is left to see. */
	ubus_unregister_event_handler(l, &ev_order[1]);
	ubus_register_event_handler(l, &ev_order[1], "order.b");
	ev_send(ctx, "order.b", "{}");
	probe_out("ubus.events.order_of_equal_patterns", "%s", ev_heard(300));
	for (int i = 0; i < 3; i++)
		ubus_unregister_event_handler(l, &ev_order[i]);
	probe_out("ubus.events.send_ubus_prefix", "%d", ev_send(ctx, "ubus.object.add", "{}"));
	probe_out("ubus.events.send_ubus_bare", "%d", ev_send(ctx, "ubus", "{}"));
	probe_out("ubus.events.send_empty_type", "%d", ev_send(ctx, "", "{}"));
	/* Shows whether any of the three sends above was delivered in spite of its status. */
	probe_out("ubus.events.heard_after_refused", "%s", ev_heard(300));

	/* A client does not hear its own events. */
	ev_own = &own;
	/* Takes the same pattern as ev on the sender's own connection. An entry marked own: would mean
	   that ctx heard itself, while ev on l still logs the event unmarked. */
	r1 = ubus_register_event_handler(ctx, &own, "probe.*");
	ev_send(ctx, "probe.self", "{}");
	probe_out("ubus.events.own_not_heard", "%d, %s", r1, ev_heard(300));
	ev_send(l, "probe.back", "{}");
	probe_out("ubus.events.other_way", "%s", ev_heard(300));

	/* The daemon's object events: for named objects only. */
	r1 = ubus_register_event_handler(l, &objs, "ubus.object.*");
	r2 = ubus_add_object(ctx, &evobj);
	/* Known only after the add, yet early enough: l reads the event in the ev_heard below. */
	ev_obj_id = evobj.id;
	probe_out("ubus.events.object_add", "%d %d, %s", r1, r2, ev_heard(300));
	r1 = ubus_remove_object(ctx, &evobj);
	probe_out("ubus.events.object_remove", "%d, %s", r1, ev_heard(300));
	/* Unregistering and registering remove and add the object behind the handler; as it has no
	   name, objs shows whether the daemon tells of it. */
	r1 = ubus_unregister_event_handler(ctx, &own);
	r2 = ubus_register_event_handler(ctx, &own, "x");
	probe_out("ubus.events.handler_no_object_event", "%d %d, %s", r1, r2, ev_heard(300));
	third = ubus_connect(sock);
	ev_obj_id = 0;
	if (third && !ubus_add_object(third, &gone)) {
		ev_obj_id = gone.id;
		/* Takes the event for the add out of the log, so that the next line holds only what the
		   closed connection caused. */
		ev_heard(300);
		/* The object is not removed first: the daemon has to notice that its owner left. */
		ubus_free(third);
		probe_out("ubus.events.object_owner_gone", "%s", ev_heard(300));
	} else {
		probe_out("ubus.events.object_owner_gone", "no third client");
	}

	/* Unregistered, it hears nothing; registered again, it does. */
	r1 = ubus_unregister_event_handler(l, &ev);
	ev_send(ctx, "probe.after", "{}");
	probe_out("ubus.events.unregister", "%d, id %u, %s", r1, ev.obj.id, ev_heard(300));
	probe_out("ubus.events.unregister_again", "%d", ubus_unregister_event_handler(l, &ev));
	r1 = ubus_register_event_handler(l, &ev, "probe.again");
	ev_send(ctx, "probe.again", "{\"n\":2}");
	probe_out("ubus.events.register_again", "%d, %s", r1, ev_heard(300));
	ubus_free(l);
}

/* Objects without a path: callable by their id, never listed. */
static void case_anonymous(struct ubus_context *ctx)
{
	static struct ubus_object anon = {.methods = methods, .n_methods = ARRAY_SIZE(methods)};
	static struct ubus_object untyped = {
		.name = "untyped", .methods = methods, .n_methods = ARRAY_SIZE(methods)};
	/* Results and ids in the order add, id, add, id. libubus stores the ids in the child's memory
	   only, so they come back through the pipe. */
	uint32_t got[4] = {0}, id = 0;
	int fds[2];
	pid_t pid;

	if (pipe(fds))
		return;
	pid = fork();
	if (pid == 0) {
		struct ubus_context *c = ubus_connect(sock);

		if (!c)
			_exit(1);
		ubus_add_uloop(c);
		got[0] = (uint32_t)ubus_add_object(c, &anon);
		got[1] = anon.id;
		got[2] = (uint32_t)ubus_add_object(c, &untyped);
		got[3] = untyped.id;
		if (write(fds[1], got, sizeof(got)) != sizeof(got))
			_exit(1);
		uloop_run();
		_exit(0);
	}
	if (read(fds[0], got, sizeof(got)) != sizeof(got)) {
		probe_out("ubus.anonymous.add", "no answer");
		return;
	}
	probe_out("ubus.anonymous.add", "%d, id %s; untyped %d, id %s", (int)got[0],
		  got[1] ? "set" : "0", (int)got[2], got[3] ? "set" : "0");
	probe_out("ubus.anonymous.lookup_untyped", "%d", ubus_lookup_id(ctx, "untyped", &id));
	blob_buf_init(&b, 0);
	blobmsg_add_u32(&b, "n", 7);
	counts_reset();
	/* data_text is passed as a pointer, so probe_out reads it after ubus_invoke has returned, in
	   whatever order the arguments are evaluated. */
	probe_out("ubus.anonymous.call", "%d, data %s",
		  ubus_invoke(ctx, got[1], "echo", b.head, data_cb, NULL, 5000), data_text);
	counts_reset();
	probe_out("ubus.anonymous.call_untyped", "%d, data %s",
		  ubus_invoke(ctx, got[3], "echo", b.head, data_cb, NULL, 5000), data_text);
	if (geteuid() == 0) {
		/* A client that is not root, without access files, may still
		 * call an object that has no path. */
		uint32_t named = 0;
		pid_t user;

		/* Looked up while still root, so the child can try the call without a lookup that might
		   itself be refused. */
		ubus_lookup_id(ctx, "p", &named);
		user = fork();
		if (user == 0) {
			struct ubus_context *c;
			int r1, r2;

			/* The user id goes last, since changing groups needs the rights it gives up. The
			   connection is opened afterwards, so the daemon sees the reduced ids. */
			if (setgroups(0, NULL) || setgid(65534) || setuid(65534))
				_exit(1);
			c = ubus_connect(sock);
			if (!c) {
				probe_out("ubus.anonymous.call_not_root", "no connection");
				_exit(0);
			}
			r1 = ubus_invoke(c, got[1], "echo", b.head, NULL, NULL, 5000);
			r2 = ubus_invoke(c, named, "echo", b.head, NULL, NULL, 5000);
			probe_out("ubus.anonymous.call_not_root", "%d; a named object %d", r1, r2);
			_exit(0);
		}
		waitpid(user, NULL, 0);
	}
	/* The child stays in uloop_run to answer calls and does not end by itself. */
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
	close(fds[0]);
	close(fds[1]);
}

static void case_lookups(struct ubus_context *ctx)
{
	static const char *paths[] = {"p", "pq", "p*", "", "nope", "p.x"};
	uint32_t id;

	for (size_t i = 0; i < ARRAY_SIZE(paths); i++) {
		char name[64];
		int ret;

		/* A marker that tells an id left untouched by a failed lookup from one set to zero. */
		id = 12345;
		ret = ubus_lookup_id(ctx, paths[i], &id);
		snprintf(name, sizeof(name), "ubus.lookup_id.%s", paths[i][0] ? paths[i] : "empty");
		probe_out(name, "%d id=%s", ret,
			  id == 12345 ? "unchanged"
			  : id == 0   ? "zero"
				      : "set");
	}
	/* Removing an object another client added, or one that is not there. */
	if (ubus_lookup_id(ctx, "p", &id) == 0) {
		/* Only the id is filled in: enough to name the server's object in a request from a client
		   that does not own it. */
		struct ubus_object others = {.id = id};

		probe_out("ubus.remove_object.others", "%d", ubus_remove_object(ctx, &others));
	}
	{
		struct ubus_object none = {.id = 0x7777};

		probe_out("ubus.remove_object.unknown", "%d", ubus_remove_object(ctx, &none));
	}
	probe_out("ubus.strerror.7", "%s", ubus_strerror(7));
	probe_out("ubus.strerror.99", "%s", ubus_strerror(99));
}

/* Blocking calls, one for each way a call can end: data, two data messages, an error status, an
   unknown method or object, and no answer at all. */
static void case_calls(struct ubus_context *ctx)
{
	uint32_t id, bad = 0x7777;
	long start;
	int ret;

	ubus_lookup_id(ctx, "p", &id);
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "a", "b");
	counts_reset();
	ret = ubus_invoke(ctx, id, "echo", b.head, data_cb, NULL, 1000);
	probe_out("ubus.invoke.echo", "%d %s", ret, data_text);
	counts_reset();
	ret = ubus_invoke(ctx, id, "two", b.head, data_cb, NULL, 1000);
	probe_out("ubus.invoke.two", "%d calls=%d", ret, data_calls);
	probe_out("ubus.invoke.status", "%d",
		  ubus_invoke(ctx, id, "status", NULL, NULL, NULL, 1000));
	probe_out("ubus.invoke.no_method", "%d",
		  ubus_invoke(ctx, id, "nope", NULL, NULL, NULL, 1000));
	probe_out("ubus.invoke.no_object", "%d",
		  ubus_invoke(ctx, bad, "echo", NULL, NULL, NULL, 1000));
	start = now_ms();
	/* hold never answers, so the 300 ms run out; that is below the 500 ms limit of took and reads
	   "at once". */
	ret = ubus_invoke(ctx, id, "hold", NULL, NULL, NULL, 300);
	probe_out("ubus.invoke.hold", "%d %s", ret, took(start));
	start = now_ms();
	counts_reset();
	/* Timed as well, so that a negative timeout that delays the return would show. */
	ret = ubus_invoke(ctx, id, "echo", b.head, data_cb, NULL, -1);
	probe_out("ubus.invoke.timeout_minus_one", "%d %s", ret, took(start));
	counts_reset();
	ret = ubus_invoke(ctx, id, "echo", b.head, data_cb, NULL, 0);
	probe_out("ubus.invoke.timeout_zero", "%d %s", ret, data_text);
}

/* Sending and waiting are separate here: ubus_invoke_async only sends, and the answer is picked up
   by the loop or by ubus_complete_request. */
static void case_async(struct ubus_context *ctx)
{
	struct ubus_request req;
	uint32_t id;
	int ret, ret2;
	long start;

	ubus_add_uloop(ctx);
	ubus_lookup_id(ctx, "p", &id);
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "a", "b");

	counts_reset();
	ret = ubus_invoke_async(ctx, id, "echo", b.head, &req);
	/* Set after the call because ubus_invoke_async clears the request first. No reply is lost, as
	   none is read before the loop runs. */
	req.data_cb = data_cb;
	req.complete_cb = complete_cb;
	loop_for(300);
	probe_out("ubus.async.without_complete_async", "%d data=%d complete=%d", ret, data_calls,
		  complete_calls);
	/* req is used again below, so the context must not keep it in a list. */
	ubus_abort_request(ctx, &req);

	counts_reset();
	ret = ubus_invoke_async(ctx, id, "echo", b.head, &req);
	req.data_cb = data_cb;
	req.complete_cb = complete_cb;
	ubus_complete_request_async(ctx, &req);
	loop_for(300);
	probe_out("ubus.async.with_complete_async", "%d data=%d complete=%d status=%d", ret,
		  data_calls, complete_calls, complete_status);

	counts_reset();
	ubus_invoke_async(ctx, id, "hold", NULL, &req);
	req.complete_cb = complete_cb;
	start = now_ms();
	ret = ubus_complete_request(ctx, &req, 200);
	probe_out("ubus.complete_request.timeout", "%d complete=%d status=%d %s", ret,
		  complete_calls, complete_status, took(start));
	counts_reset();
	/* Waits again on the timed-out request without an abort in between, to see whether complete_cb
	   runs a second time. */
	ret2 = ubus_complete_request(ctx, &req, 100);
	probe_out("ubus.complete_request.again", "%d complete=%d status=%d", ret2, complete_calls,
		  complete_status);
	ubus_abort_request(ctx, &req);

	counts_reset();
	ubus_invoke_async(ctx, id, "echo", b.head, &req);
	req.complete_cb = complete_cb;
	ret = ubus_complete_request(ctx, &req, 1000);
	/* The same question for a request that has already finished. */
	ret2 = ubus_complete_request(ctx, &req, 100);
	probe_out("ubus.complete_request.finished_again", "%d %d complete=%d", ret, ret2,
		  complete_calls);
	ubus_abort_request(ctx, &req);
}

/* The callee dies about 50 ms into a call that may wait 2000 ms. took then tells a loss reported
   by the bus, "at once", from a wait to the end, "after its timeout". */
static void case_callee_exit(struct ubus_context *ctx)
{
	uint32_t id;
	long start = now_ms();
	int ret;

	ubus_lookup_id(ctx, "p", &id);
	ret = ubus_invoke(ctx, id, "exit", NULL, NULL, NULL, 2000);
	probe_out("ubus.callee_exits_mid_call", "%d %s", ret, took(start));
	probe_out("ubus.callee_gone.lookup", "%d", ubus_lookup_id(ctx, "p", &id));
	/* The server has ended by itself. Without this, server_stop would signal a pid that may be
	   reaped on the next line and given to another process. */
	server_pid = 0;
	waitpid(-1, NULL, WNOHANG);
}

/* Gives -100 if the callee wrote no file and -101 if it holds no number. The file is removed so
   that the next call cannot read an old result. */
static int big_ret(void)
{
	char path[4200];
	FILE *f;
	int r = -100;

	snprintf(path, sizeof(path), "%s/big", dir);
	f = fopen(path, "r");
	if (f) {
		if (fscanf(f, "%d", &r) != 1)
			r = -101;
		fclose(f);
	}
	unlink(path);
	return r;
}

/* Returns what the caller got and stores in sent what the callee's ubus_send_reply returned; the
   two can differ. */
static int big_call(struct ubus_context *ctx, uint32_t id, int n, int *sent)
{
	int ret;

	blob_buf_init(&b, 0);
	blobmsg_add_u32(&b, "n", (uint32_t)n);
	ret = ubus_invoke(ctx, id, "big", b.head, NULL, NULL, 500);
	*sent = big_ret();
	return ret;
}

/* Halves the range between a length taken to be sendable, lo, and one taken not to be, hi; the two
   starting values are not tested themselves. The first try is 1050000, and after about 17 tries lo
   and hi are neighbours, with lo the largest length that was sent. */
static void case_limits(struct ubus_context *ctx)
{
	uint32_t id;
	int lo = 1000000, hi = 1100000, sent, ret;
	char *s;

	ubus_lookup_id(ctx, "p", &id);
	/* the largest string whose reply the callee can still send */
	while (lo + 1 < hi) {
		int mid = (lo + hi) / 2;

		big_call(ctx, id, mid, &sent);
		if (sent == 0)
			lo = mid;
		else
			hi = mid;
		/* A reply that is too large may cost the server its place on the bus. A new one is started
		   then, and its object has another id, so the lookup is repeated. */
		if (ubus_lookup_id(ctx, "p", &id)) {
			server_start();
			ubus_lookup_id(ctx, "p", &id);
		}
	}
	ret = big_call(ctx, id, lo, &sent);
	probe_out("ubus.reply.largest_string", "%d caller=%d", lo, ret);
	ret = big_call(ctx, id, lo + 1, &sent);
	probe_out("ubus.reply.past_largest", "send_reply=%d caller=%d", sent, ret);
	probe_out("ubus.reply.callee_after", "%d", ubus_lookup_id(ctx, "p", &id));
	if (ubus_lookup_id(ctx, "p", &id)) {
		server_start();
		ubus_lookup_id(ctx, "p", &id);
	}
	/* 1099999 characters and the terminator, to test the limit in the other direction, from caller
	   to callee. */
	s = malloc(1100000);
	memset(s, 'y', 1099999);
	s[1099999] = 0;
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "s", s);
	free(s);
	probe_out("ubus.invoke.argument_too_large", "%d",
		  ubus_invoke(ctx, id, "echo", b.head, NULL, NULL, 1000));
	/* Goes over the same connection, to see whether it is still usable after the oversized
	   request. */
	probe_out("ubus.invoke.after_too_large", "%d",
		  ubus_invoke(ctx, id, "echo", NULL, NULL, NULL, 1000));
}

/* Leaves an asynchronous call open, takes away first the callee and then the daemon, and looks at
   what the client is told. */
static void case_daemon_dies(struct ubus_context *ctx)
{
	struct ubus_request req;
	uint32_t id;
	long start;

	ubus_add_uloop(ctx);
	ubus_lookup_id(ctx, "p", &id);
	counts_reset();
	ubus_invoke_async(ctx, id, "hold", NULL, &req);
	req.complete_cb = complete_cb;
	ubus_complete_request_async(ctx, &req);
	/* Gives the request time to reach the server before it is killed. */
	loop_for(100);
	server_stop();
	ubusd_stop();
	start = now_ms();
	/* If the lost connection ends the loop early, took reads "at once"; if the whole 800 ms pass,
	   it reads "after 1 s". */
	loop_for(800);
	probe_out("ubus.daemon_gone.in_flight", "complete=%d status=%d loop=%s", complete_calls,
		  complete_status, took(start));
	probe_out("ubus.daemon_gone.invoke", "%d",
		  ubus_invoke(ctx, id, "echo", NULL, NULL, NULL, 300));
	probe_out("ubus.daemon_gone.lookup", "%d", ubus_lookup_id(ctx, "p", &id));
}

/* Needs no daemon, so main calls it directly instead of through run_case. */
static void case_connect(void)
{
	char path[4200];

	snprintf(path, sizeof(path), "%s/none.sock", dir);
	probe_out("ubus.connect.no_daemon", "%s", ubus_connect(path) ? "connected" : "null");
}

/* The context belongs to run_case, which frees it after the case returns. */
typedef void (*case_fn)(struct ubus_context *ctx);

/* Each case in a process group of its own, with its own ubusd and
 * server: a case that hangs is reported and killed, and the next runs. */
static void run_case(const char *name, case_fn fn)
{
	pid_t pid = fork();
	int st = 0;

	if (pid == 0) {
		struct ubus_context *ctx;

		/* Must come before the forks below: the processes started later inherit this group, and
		   the parent can then kill them all through it. */
		setpgid(0, 0);
		/* A case that hangs is ended by SIGALRM after 60 s, which the parent reports as a death by
		   signal. */
		alarm(60);
		uloop_init();
		ubusd_start();
		server_start();
		ctx = ubus_connect(sock);
		if (!ctx) {
			probe_out("ubus.connect", "failed");
		} else {
			fn(ctx);
			ubus_free(ctx);
		}
		server_stop();
		ubusd_stop();
		_exit(0);
	}
	waitpid(pid, &st, 0);
	/* Also reaches a server or daemon left behind by a case that was killed before its own
	   cleanup. The socket file is removed for the same reason, as the next case uses the same
	   path. */
	kill(-pid, SIGKILL);
	unlink(sock);
	if (WIFSIGNALED(st)) {
		char line[64];

		snprintf(line, sizeof(line), "ubus.case.%s", name);
		probe_out(line, "ended by signal %d", WTERMSIG(st));
	}
}

int main(int argc, char **argv)
{
	/* serve needs the socket path as second argument; with fewer arguments the first one is taken
	   as the directory. */
	if (argc > 2 && !strcmp(argv[1], "serve")) {
		/* For the command probes: the server alone, on their bus. */
		struct ubus_context *ctx;
		int ret;

		uloop_init();
		ctx = ubus_connect(argv[2]);
		if (!ctx)
			return 1;
		ubus_add_uloop(ctx);
		ret = ubus_add_object(ctx, &obj_p);
		if (!ret)
			ret = ubus_add_object(ctx, &obj_pq);
		if (ret) {
			printf("add_object %d\n", ret);
			return 2;
		}
		uloop_run();
		return 0;
	}
	snprintf(dir, sizeof(dir), "%s", argc > 1 ? argv[1] : "/tmp");
	snprintf(sock, sizeof(sock), "%s/ubus.sock", dir);
	/* Writing to a bus that has gone must come back as an error and not end the process. Forked
	   children inherit this. */
	signal(SIGPIPE, SIG_IGN);
	case_connect();
	run_case("lookups", case_lookups);
	run_case("calls", case_calls);
	run_case("async", case_async);
	run_case("callee_exit", case_callee_exit);
	run_case("limits", case_limits);
	run_case("daemon_dies", case_daemon_dies);
	run_case("events", case_events);
	run_case("anonymous", case_anonymous);
	blob_buf_free(&b);
	return 0;
}
