// A test-only host plugin: the object "kiv-probe", whose methods drive the
// plugin's deferred requests and upstream calls against other bus objects
// and answer with what the reply callback saw.
//
//   upstream {object, method, args?, answer_ms, id?}
//       starts one upstream call (without "args": no argument buffer) and
//       answers answer_ms later: {id, started, calls, type, msg?,
//       elapsed_ms, priv_ok, during_invoke}
//   finish {status, fields}
//       defers, optionally fills the buffer, and finishes from the loop
//   leaks {}
//       under LeakSanitizer: {checked, leaked}; otherwise {checked: false}
//   sized {size, deferred?}
//       an answer whose table is size bytes (a multiple of 4, at least
//       16) on the wire, answered at once or, with deferred, from the loop
//   largest {}
//       {size}: the largest table an answer may have
//   hold {complete_ms?}
//       a callee: one data reply at once, the end of the call complete_ms
//       later (never without it)
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/rpc.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

int64_t probe_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One upstream call under observation and the call that reports on it.
struct probe_call {
  struct rpc_request rq;
  struct uloop_timeout answer;
  int64_t started_ms;
  int32_t id;
  bool started;
  bool in_invoke;
  bool during_invoke;
  bool priv_ok;
  int calls;
  int type;
  int64_t elapsed_ms;
  struct blob_attr *msg;  // copy of the first message, or nullptr
};

void probe_reply_cb(struct ubus_request *request, int type, struct blob_attr *msg) {
  auto *pc = static_cast<struct probe_call *>(request->priv);
  // A wrong private pointer would make pc garbage; count only on a match.
  if (!pc)
    return;
  pc->calls++;
  if (pc->calls > 1)
    return;
  pc->priv_ok = true;
  pc->during_invoke = pc->in_invoke;
  pc->type = type;
  pc->elapsed_ms = probe_now_ms() - pc->started_ms;
  if (msg)
    pc->msg = blob_memdup(msg);
}

void probe_answer_cb(struct uloop_timeout *t) {
  struct probe_call *pc = container_of(t, struct probe_call, answer);
  struct blob_buf *b = &pc->rq.buf;
  blobmsg_add_u32(b, "id", static_cast<uint32_t>(pc->id));
  blobmsg_add_u8(b, "started", pc->started);
  blobmsg_add_u32(b, "calls", static_cast<uint32_t>(pc->calls));
  if (pc->calls) {
    blobmsg_add_u32(b, "type", static_cast<uint32_t>(pc->type));
    blobmsg_add_u32(b, "elapsed_ms", static_cast<uint32_t>(pc->elapsed_ms));
    blobmsg_add_u8(b, "priv_ok", pc->priv_ok);
    blobmsg_add_u8(b, "during_invoke", pc->during_invoke);
  }
  if (pc->msg) {
    blobmsg_add_field(b, BLOBMSG_TYPE_TABLE, "msg", blob_data(pc->msg), blob_len(pc->msg));
    free(pc->msg);
  }
  rpc_request_finish(&pc->rq, UBUS_STATUS_OK);
}

void probe_call_release(struct rpc_request *rq) {
  free(container_of(rq, struct probe_call, rq));
}

enum { UP_OBJECT, UP_METHOD, UP_ARGS, UP_ANSWER_MS, UP_ID, __UP_MAX };
const struct blobmsg_policy probe_upstream_policy[__UP_MAX] = {
    {"object", BLOBMSG_TYPE_STRING}, {"method", BLOBMSG_TYPE_STRING},
    {"args", BLOBMSG_TYPE_TABLE},    {"answer_ms", BLOBMSG_TYPE_INT32},
    {"id", BLOBMSG_TYPE_INT32},
};

int probe_upstream(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                   const char *, struct blob_attr *msg) {
  struct blob_attr *tb[__UP_MAX];
  blobmsg_parse(probe_upstream_policy, __UP_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[UP_OBJECT] || !tb[UP_METHOD] || !tb[UP_ANSWER_MS])
    return UBUS_STATUS_INVALID_ARGUMENT;

  auto *pc = static_cast<struct probe_call *>(calloc(1, sizeof(struct probe_call)));
  if (!pc)
    return UBUS_STATUS_UNKNOWN_ERROR;
  rpc_request_init(&pc->rq, ctx, req, probe_call_release);
  rpc_request_defer(&pc->rq);
  pc->id = tb[UP_ID] ? static_cast<int32_t>(blobmsg_get_u32(tb[UP_ID])) : 0;
  pc->answer.cb = probe_answer_cb;
  uloop_timeout_set(&pc->answer, static_cast<int>(blobmsg_get_u32(tb[UP_ANSWER_MS])));

  struct blob_buf args = {};
  if (tb[UP_ARGS]) {
    blob_buf_init(&args, 0);
    struct blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, tb[UP_ARGS], rem)
      blobmsg_add_blob(&args, cur);
  }
  pc->started_ms = probe_now_ms();
  pc->in_invoke = true;
  pc->started = upstream_call_invoke(ctx, blobmsg_get_string(tb[UP_OBJECT]),
                                     blobmsg_get_string(tb[UP_METHOD]),
                                     tb[UP_ARGS] ? &args : nullptr, probe_reply_cb, pc);
  pc->in_invoke = false;
  // The call has sent the arguments; they are ours to drop at once.
  if (tb[UP_ARGS])
    blob_buf_free(&args);
  return UBUS_STATUS_OK;
}

struct probe_finish {
  struct rpc_request rq;
  struct uloop_timeout later;
  int status;
};

void probe_finish_cb(struct uloop_timeout *t) {
  struct probe_finish *pf = container_of(t, struct probe_finish, later);
  rpc_request_finish(&pf->rq, pf->status);
}

void probe_finish_release(struct rpc_request *rq) {
  free(container_of(rq, struct probe_finish, rq));
}

// The record of a call answered from the loop.
struct probe_finish *probe_finish_new(struct ubus_context *ctx, struct ubus_request_data *req) {
  auto *pf = static_cast<struct probe_finish *>(calloc(1, sizeof(struct probe_finish)));
  if (!pf)
    return nullptr;
  rpc_request_init(&pf->rq, ctx, req, probe_finish_release);
  rpc_request_defer(&pf->rq);
  return pf;
}

enum { FIN_STATUS, FIN_FIELDS, __FIN_MAX };
const struct blobmsg_policy probe_finish_policy[__FIN_MAX] = {
    {"status", BLOBMSG_TYPE_INT32},
    {"fields", BLOBMSG_TYPE_BOOL},
};

int probe_finish(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                 const char *, struct blob_attr *msg) {
  struct blob_attr *tb[__FIN_MAX];
  blobmsg_parse(probe_finish_policy, __FIN_MAX, tb, blob_data(msg), blob_len(msg));
  struct probe_finish *pf = probe_finish_new(ctx, req);
  if (!pf)
    return UBUS_STATUS_UNKNOWN_ERROR;
  pf->status = tb[FIN_STATUS] ? static_cast<int>(blobmsg_get_u32(tb[FIN_STATUS])) : 0;
  if (tb[FIN_FIELDS] && blobmsg_get_bool(tb[FIN_FIELDS])) {
    blobmsg_add_string(&pf->rq.buf, "kept", "back");
    blobmsg_add_u32(&pf->rq.buf, "n", 1);
  }
  // Finish from the loop, after the handler has returned.
  pf->later.cb = probe_finish_cb;
  uloop_timeout_set(&pf->later, 0);
  return UBUS_STATUS_OK;
}

struct blob_buf probe_buf;

// One string field "s" filling a table of size bytes: the root's header,
// the field's header and name (8 bytes), the text and its terminator.
void probe_fill_sized(struct blob_buf *b, uint32_t size) {
  uint32_t text = size - 13;
  auto *p = static_cast<char *>(blobmsg_alloc_string_buffer(b, "s", text + 1));
  if (!p)
    return;  // the buffer refused to grow: the answer must not go out
  memset(p, 'x', text);
  p[text] = 0;
  blobmsg_add_string_buffer(b);
}

void probe_sized_later(struct uloop_timeout *t) {
  struct probe_finish *pf = container_of(t, struct probe_finish, later);
  probe_fill_sized(&pf->rq.buf, static_cast<uint32_t>(pf->status));
  rpc_request_finish(&pf->rq, UBUS_STATUS_OK);
}

enum { SIZED_SIZE, SIZED_DEFERRED, __SIZED_MAX };
const struct blobmsg_policy probe_sized_policy[__SIZED_MAX] = {
    {"size", BLOBMSG_TYPE_INT32},
    {"deferred", BLOBMSG_TYPE_BOOL},
};

int probe_sized(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                const char *, struct blob_attr *msg) {
  struct blob_attr *tb[__SIZED_MAX];
  blobmsg_parse(probe_sized_policy, __SIZED_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[SIZED_SIZE] || blobmsg_get_u32(tb[SIZED_SIZE]) < 16 ||
      blobmsg_get_u32(tb[SIZED_SIZE]) % 4)
    return UBUS_STATUS_INVALID_ARGUMENT;
  uint32_t size = blobmsg_get_u32(tb[SIZED_SIZE]);
  if (!tb[SIZED_DEFERRED] || !blobmsg_get_bool(tb[SIZED_DEFERRED])) {
    struct rpc_request rq;
    rpc_request_init(&rq, ctx, req, nullptr);
    probe_fill_sized(&rq.buf, size);
    return rpc_request_finish(&rq, UBUS_STATUS_OK);
  }
  struct probe_finish *pf = probe_finish_new(ctx, req);
  if (!pf)
    return UBUS_STATUS_UNKNOWN_ERROR;
  pf->status = static_cast<int>(size);  // the size, for the callback
  pf->later.cb = probe_sized_later;
  uloop_timeout_set(&pf->later, 0);
  return UBUS_STATUS_OK;
}

int probe_largest(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                  const char *, struct blob_attr *) {
  blob_buf_init(&probe_buf, 0);
  blobmsg_add_u32(&probe_buf, "size", KIV_BUS_MAX_MSGLEN - bus_frame_room);
  ubus_send_reply(ctx, req, probe_buf.head);
  return UBUS_STATUS_OK;
}

int probe_leaks(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                const char *, struct blob_attr *) {
  blob_buf_init(&probe_buf, 0);
  blobmsg_add_u8(&probe_buf, "checked", __lsan_do_recoverable_leak_check != nullptr);
  if (__lsan_do_recoverable_leak_check)
    blobmsg_add_u8(&probe_buf, "leaked", __lsan_do_recoverable_leak_check() != 0);
  ubus_send_reply(ctx, req, probe_buf.head);
  return UBUS_STATUS_OK;
}

// A call answered with data whose end comes late or never.
struct probe_hold {
  struct ubus_context *ctx;
  struct ubus_request_data req;
  struct uloop_timeout later;
  struct probe_hold *next;  // held forever: kept reachable here
};

struct probe_hold *probe_held;

void probe_hold_end(struct uloop_timeout *t) {
  struct probe_hold *h = container_of(t, struct probe_hold, later);
  ubus_complete_deferred_request(h->ctx, &h->req, UBUS_STATUS_OK);
  free(h);
}

enum { HOLD_COMPLETE_MS, __HOLD_MAX };
const struct blobmsg_policy probe_hold_policy[__HOLD_MAX] = {
    {"complete_ms", BLOBMSG_TYPE_INT32},
};

int probe_hold(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
               const char *, struct blob_attr *msg) {
  struct blob_attr *tb[__HOLD_MAX];
  blobmsg_parse(probe_hold_policy, __HOLD_MAX, tb, blob_data(msg), blob_len(msg));
  auto *h = static_cast<struct probe_hold *>(calloc(1, sizeof(struct probe_hold)));
  if (!h)
    return UBUS_STATUS_UNKNOWN_ERROR;
  h->ctx = ctx;
  ubus_defer_request(ctx, req, &h->req);
  blob_buf_init(&probe_buf, 0);
  blobmsg_add_string(&probe_buf, "held", "yes");
  ubus_send_reply(ctx, &h->req, probe_buf.head);
  if (tb[HOLD_COMPLETE_MS]) {
    h->later.cb = probe_hold_end;
    uloop_timeout_set(&h->later, static_cast<int>(blobmsg_get_u32(tb[HOLD_COMPLETE_MS])));
  } else {
    h->next = probe_held;
    probe_held = h;
  }
  return UBUS_STATUS_OK;
}

const struct ubus_method probe_methods[] = {
    UBUS_METHOD("upstream", probe_upstream, probe_upstream_policy),
    UBUS_METHOD("finish", probe_finish, probe_finish_policy),
    UBUS_METHOD_NOARG("leaks", probe_leaks),
    UBUS_METHOD("hold", probe_hold, probe_hold_policy),
    UBUS_METHOD("sized", probe_sized, probe_sized_policy),
    UBUS_METHOD_NOARG("largest", probe_largest),
};

struct ubus_object_type probe_type = UBUS_OBJECT_TYPE("kiv-probe", probe_methods);

struct ubus_object probe_object = [] {
  struct ubus_object o = {};
  o.name = "kiv-probe";
  o.type = &probe_type;
  o.methods = probe_methods;
  o.n_methods = static_cast<int>(ARRAY_SIZE(probe_methods));
  return o;
}();

int probe_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx) {
  (void)ops;
  return ubus_add_object(ctx, &probe_object);
}

}  // namespace

// C linkage: the host looks the record up by this plain name.
extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {
    {nullptr, nullptr},
    probe_init,
};
}
