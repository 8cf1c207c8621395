// bus-peer: a bus client for the bus tests, run as its own process.
//
//   bus-peer [-s SOCKET] [-o OBJECT] [-m FILE]
//
// Registers OBJECT with methods that exercise the library's reply paths:
//   echo {..}                 the arguments back as one data reply
//   multi {n, status}         n replies {"i": k}, then status
//   fail {status}             status, no data
//   defer {delay_ms, status}  deferred; after delay_ms the arguments back
//                             (plus "deferred": true), then status
//   never                     deferred, never answered
//   die {reply}               exits at once, after one reply if asked
//   big {size}                {"data": "<size bytes>"}
//   raw                       one data reply whose table is malformed
//   poke {target}             calls target's "ping" and returns at once
//   count                     {"calls": calls served so far}
//   fds                       writes "to callee" into the caller's
//                             descriptor; answers with the read end of a
//                             pipe holding "to caller"
//   typed {...}               a policy of every type, for listings
// With -m FILE, writes "answered <method>\n" to FILE after each deferred
// answer, so that a test can see that a late answer went out.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "raw_table.h"

namespace {

// The event loop in main runs the handlers and timer callbacks one at a time, so they share these
// globals without locks. deferred_fire needs ctx because a timer callback is handed no context.
struct ubus_context *ctx;
// Scratch buffer for replies and for the arguments of h_poke. Each user calls blob_buf_init first,
// which drops what the previous message left, so nothing may keep a pointer into it across calls.
struct blob_buf out;
int calls;
const char *marker;

// Indexes into args::tb. The order must match peer_policy, since blobmsg_parse stores the
// attribute matching policy entry k in tb[k].
enum { A_N, A_STATUS, A_DELAY, A_REPLY, A_SIZE, A_TARGET, __A_MAX };
const struct blobmsg_policy peer_policy[__A_MAX] = {
    {"n", BLOBMSG_TYPE_INT32},    {"status", BLOBMSG_TYPE_INT32}, {"delay_ms", BLOBMSG_TYPE_INT32},
    {"reply", BLOBMSG_TYPE_BOOL}, {"size", BLOBMSG_TYPE_INT32},   {"target", BLOBMSG_TYPE_STRING},
};

// Served by h_echo, which doesn't parse against it: a call may carry other arguments and still
// gets them back. UNSPEC stands for a value of any type.
const struct blobmsg_policy typed_policy[] = {
    {"name", BLOBMSG_TYPE_STRING}, {"count", BLOBMSG_TYPE_INT32}, {"on", BLOBMSG_TYPE_BOOL},
    {"list", BLOBMSG_TYPE_ARRAY},  {"opts", BLOBMSG_TYPE_TABLE},  {"ratio", BLOBMSG_TYPE_DOUBLE},
    {"total", BLOBMSG_TYPE_INT64}, {"any", BLOBMSG_TYPE_UNSPEC},
};

// Parsed arguments. The pointers lead into the message given to parse, so they hold only as long
// as that message does.
struct args {
  struct blob_attr *tb[__A_MAX];
  // A missing argument, or one sent with another type than the policy names, leaves a null entry
  // and yields def.
  int i32(int id, int def) const {
    return tb[id] ? static_cast<int>(blobmsg_get_u32(tb[id])) : def;
  }
};

args parse(struct blob_attr *msg) {
  args a = {};
  blobmsg_parse(peer_policy, __A_MAX, a.tb, blob_data(msg), blob_len(msg));
  return a;
}

// Opens and closes the file on each call, so the line is flushed to it before this returns and a
// test polling the file can read it.
void mark(const char *method) {
  if (!marker)
    return;
  FILE *f = fopen(marker, "a");
  if (f) {
    fprintf(f, "answered %s\n", method);
    fclose(f);
  }
}

int h_echo(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
           const char *, struct blob_attr *msg) {
  calls++;
  ubus_send_reply(c, req, msg);
  return 0;
}

// With {"n": 3, "status": 4} the replies carry i = 0, 1 and 2, and the library then sends the
// returned 4 as the final status. A missing, zero or negative n gives no replies.
int h_multi(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
            const char *, struct blob_attr *msg) {
  calls++;
  args a = parse(msg);
  for (int i = 0; i < a.i32(A_N, 0); i++) {
    // Starting afresh on each pass keeps a reply from also carrying the earlier values of i.
    blob_buf_init(&out, 0);
    blobmsg_add_u32(&out, "i", i);
    ubus_send_reply(c, req, out.head);
  }
  return a.i32(A_STATUS, 0);
}

int h_fail(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
           struct blob_attr *msg) {
  calls++;
  return parse(msg).i32(A_STATUS, UBUS_STATUS_UNKNOWN_ERROR);
}

// State of one deferred call, allocated by h_defer and freed by deferred_fire. It embeds the timer
// so that the callback can get from the timer back to the whole struct.
struct deferred {
  struct uloop_timeout timer;
  struct ubus_request_data req;
  struct blob_attr *args;
  int status;
};

void deferred_fire(struct uloop_timeout *t) {
  auto *d = container_of(t, struct deferred, timer);
  blob_buf_init(&out, 0);
  struct blob_attr *cur;
  size_t rem;
  // {"delay_ms": 50, "status": 4} comes back with both members in order and "deferred" added last,
  // followed by status 4.
  blob_for_each_attr(cur, d->args, rem)
    blobmsg_add_blob(&out, cur);
  blobmsg_add_u8(&out, "deferred", 1);
  ubus_send_reply(ctx, &d->req, out.head);
  // Data has to go out before this, because the status ends the request for the caller.
  ubus_complete_deferred_request(ctx, &d->req, d->status);
  mark("defer");
  free(d->args);
  free(d);
}

int h_defer(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
            const char *, struct blob_attr *msg) {
  calls++;
  args a = parse(msg);
  auto *d = static_cast<struct deferred *>(calloc(1, sizeof(struct deferred)));
  // msg sits in the library's receive buffer, which is reused once the handler returns, so the
  // timer needs its own copy.
  d->args = blob_memdup(msg);
  d->status = a.i32(A_STATUS, 0);
  d->timer.cb = deferred_fire;
  // Copies the request into d->req and marks the original as deferred, which keeps the library
  // from sending a status when this handler returns.
  ubus_defer_request(c, req, &d->req);
  // Even a delay of 0 fires from the loop, after this handler has returned.
  uloop_timeout_set(&d->timer, a.i32(A_DELAY, 0));
  return UBUS_STATUS_UNKNOWN_ERROR;  // ignored: the request is deferred
}

int h_never(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
            const char *, struct blob_attr *) {
  calls++;
  // Static, so the held requests outlive the handler. The slot follows the shared call counter:
  // when calls goes from 64 to 65, slot 1 is used again.
  static struct ubus_request_data held[64];
  ubus_defer_request(c, req, &held[calls % 64]);
  return 0;
}

int h_die(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req, const char *,
          struct blob_attr *msg) {
  args a = parse(msg);
  if (a.tb[A_REPLY] && blobmsg_get_bool(a.tb[A_REPLY])) {
    blob_buf_init(&out, 0);
    blobmsg_add_u8(&out, "dying", 1);
    ubus_send_reply(c, req, out.head);
  }
  // Ends the process inside the handler, so the library sends no status for this call and the
  // caller sees the peer vanish.
  _exit(0);
}

int h_big(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req, const char *,
          struct blob_attr *msg) {
  calls++;
  int size = parse(msg).i32(A_SIZE, 0);
  // A letter at each 4096-byte step makes lost or swapped blocks show: size 10000 has 'a' at 0,
  // 'b' at 4096, 'c' at 8192 and 'x' elsewhere.
  std::string data(size, 'x');
  for (int i = 0; i < size; i += 4096)
    data[i] = static_cast<char>('a' + (i / 4096) % 26);
  blob_buf_init(&out, 0);
  blobmsg_add_string(&out, "data", data.c_str());
  return ubus_send_reply(c, req, out.head);
}

int h_raw(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req, const char *,
          struct blob_attr *) {
  calls++;
  // Sent as ready-made bytes, since the blobmsg builders write lengths that fit. The library reads
  // the root's length of 16, header included, and sends on the 12 bytes after that header.
  return ubus_send_reply(
      c, req, reinterpret_cast<struct blob_attr *>(const_cast<uint8_t *>(raw_table_bytes)));
}

// Global because the request stays pending after h_poke returns and the library still refers to
// it.
struct ubus_request poke_req;
void poke_done(struct ubus_request *, int) {}

int h_poke(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *, const char *,
           struct blob_attr *msg) {
  calls++;
  args a = parse(msg);
  uint32_t id;
  if (!a.tb[A_TARGET] || ubus_lookup_id(c, blobmsg_get_string(a.tb[A_TARGET]), &id) != 0)
    return UBUS_STATUS_NOT_FOUND;
  blob_buf_init(&out, 0);
  int ret = ubus_invoke_async(c, id, "ping", out.head, &poke_req);
  if (ret != 0)
    return ret;
  // Set after the invoke, which clears the request structure and would wipe a callback set
  // earlier.
  poke_req.complete_cb = poke_done;
  ubus_complete_request_async(c, &poke_req);
  return 0;
}

// Leaves calls alone, so asking for the count doesn't change it.
int h_count(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
            const char *, struct blob_attr *) {
  blob_buf_init(&out, 0);
  blobmsg_add_u32(&out, "calls", calls);
  ubus_send_reply(c, req, out.head);
  return 0;
}

int h_fds(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req, const char *,
          struct blob_attr *) {
  calls++;
  // Takes the descriptor over from the request, so this handler must close it. It is negative if
  // the caller passed none.
  int fd = ubus_request_get_caller_fd(req);
  if (fd < 0)
    return UBUS_STATUS_INVALID_ARGUMENT;
  bool wrote = write(fd, "to callee", 9) == 9;
  close(fd);
  int p[2];
  if (!wrote || pipe(p) != 0)
    return UBUS_STATUS_SYSTEM_ERROR;
  wrote = write(p[1], "to caller", 9) == 9;
  // With the write end closed, the caller reads the 9 bytes and then end of file instead of
  // blocking.
  close(p[1]);
  // The read end isn't closed here: the library passes it to the caller along with the final
  // status.
  ubus_request_set_fd(c, req, p[0]);
  return wrote ? 0 : UBUS_STATUS_SYSTEM_ERROR;
}

// NOARG only means that a listing shows no arguments; fail, defer, die, big and poke still parse
// theirs with peer_policy.
const struct ubus_method peer_methods[] = {
    UBUS_METHOD_NOARG("echo", h_echo),   UBUS_METHOD("multi", h_multi, peer_policy),
    UBUS_METHOD_NOARG("fail", h_fail),   UBUS_METHOD_NOARG("defer", h_defer),
    UBUS_METHOD_NOARG("never", h_never), UBUS_METHOD_NOARG("die", h_die),
    UBUS_METHOD_NOARG("big", h_big),     UBUS_METHOD_NOARG("raw", h_raw),
    UBUS_METHOD_NOARG("poke", h_poke),   UBUS_METHOD_NOARG("count", h_count),
    UBUS_METHOD_NOARG("fds", h_fds),     UBUS_METHOD("typed", h_echo, typed_policy),
};

struct ubus_object_type peer_type = UBUS_OBJECT_TYPE("bus-peer", peer_methods);

void usage(FILE *to) {
  fputs(
      "usage: bus-peer [-s SOCKET] [-o OBJECT] [-m FILE]\n"
      "\n"
      "A bus client for the bus tests: registers OBJECT with methods that\n"
      "exercise the library's reply paths (echo, multi, fail, defer, never, die,\n"
      "big, raw, poke, count, fds, typed).\n"
      "\n"
      "  -s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)\n"
      "  -o OBJECT   the object to register (default peer)\n"
      "  -m FILE     append \"answered <method>\" to FILE after each deferred answer\n"
      "  -h, --help  show this help\n",
      to);
}

// Exits with 2, which tells a wrong command line from a bus failure, where main returns 1.
[[noreturn]] void bad_usage(const std::string &what) {
  fprintf(stderr, "bus-peer: %s\n", what.c_str());
  usage(stderr);
  exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  const char *socket = nullptr;
  const char *name = "peer";
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'}, {}};
  // Holds the offending option for messages: "-s" without a value puts 's' in optopt, giving "-s".
  // An unknown long option leaves optopt 0, so the word itself is taken from argv.
  char opt[3] = "-?";
  int ch;
  opterr = 0;
  // The leading colon makes a missing argument come back as ':' rather than '?', so the two errors
  // get different messages.
  while ((ch = getopt_long(argc, argv, ":s:o:m:h", longopts, nullptr)) != -1) {
    opt[1] = static_cast<char>(optopt);
    switch (ch) {
      case 's': socket = optarg; break;
      case 'o': name = optarg; break;
      case 'm': marker = optarg; break;
      case 'h': usage(stdout); return 0;
      case ':': bad_usage(std::string("no argument for '") + opt + "'");
      default: bad_usage(std::string("unknown option '") + (optopt ? opt : argv[optind - 1]) + "'");
    }
  }
  if (optind != argc)
    bad_usage(std::string("unexpected argument '") + argv[optind] + "'");
  uloop_init();
  // A null socket makes the library use its default path.
  ctx = ubus_connect(socket);
  if (!ctx) {
    fprintf(stderr, "bus-peer: cannot connect\n");
    return 1;
  }
  ubus_add_uloop(ctx);
  struct ubus_object obj = {};
  obj.name = name;
  // The type describes the methods to the bus for listings, while obj.methods is what the library
  // searches to dispatch an incoming call.
  obj.type = &peer_type;
  obj.methods = peer_methods;
  obj.n_methods = static_cast<int>(ARRAY_SIZE(peer_methods));
  int ret = ubus_add_object(ctx, &obj);
  if (ret != 0) {
    fprintf(stderr, "bus-peer: cannot add %s: %s\n", name, ubus_strerror(ret));
    return 1;
  }
  // Serves calls until SIGINT or SIGTERM, or until the bus connection is lost. obj can live on
  // main's stack because main stays here meanwhile.
  uloop_run();
  ubus_free(ctx);
  blob_buf_free(&out);
  return 0;
}
