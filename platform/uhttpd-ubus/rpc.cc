// JSON-RPC 2.0 over the bus. A request is one call or a batch; the elements
// of a batch run one after another and each answer goes out as soon as it
// is made, while the client keeps reading. "call" [session, object,
// method, args] looks the object up, asks the host's "session" "access",
// and calls the object with the caller's session id as
// "ubus_rpc_session"; "list" [patterns...] answers the method signatures
// of the objects the patterns match, and without patterns their names.
// Lookups use an object table read after the request came (bus.cc).
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

#include "gateway.h"

#ifndef KIV_BUS_MAX_MSGLEN
#define KIV_BUS_MAX_MSGLEN (1u << 20)
#endif

namespace {

enum RpcError {
  jsonrpc_parse_error = -32700,
  jsonrpc_invalid_request = -32600,
  jsonrpc_method_not_found = -32601,
  jsonrpc_invalid_params = -32602,
  jsonrpc_internal_error = -32603,
  jsonrpc_object_not_found = -32000,
  jsonrpc_access_denied = -32002,
  jsonrpc_timeout = -32003,
};

const char *error_message(int code) {
  switch (code) {
    case jsonrpc_parse_error: return "Parse error";
    case jsonrpc_invalid_request: return "Invalid request";
    case jsonrpc_method_not_found: return "Method not found";
    case jsonrpc_invalid_params: return "Invalid parameters";
    case jsonrpc_internal_error: return "Internal error";
    case jsonrpc_object_not_found: return "Object not found";
    case jsonrpc_access_denied: return "Access denied";
    case jsonrpc_timeout: return "ubus request timed out";
  }
  return "Server error";
}

// Several data replies to one call are merged; past this the answer
// is not worth keeping.
constexpr size_t max_merged = 2 * KIV_BUS_MAX_MSGLEN;
// A listing goes out in pieces of about this size.
constexpr size_t list_piece = 16384;
// Waiting for room on the bus socket.
constexpr int bus_room_retry_ms = 10;

size_t jobs_running;
size_t bytes_since_trim;

std::string id_text(json_object *id) {
  if (!id)
    return "null";
  return json_object_to_json_string_ext(id,
                                        JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string error_text(json_object *id, int code) {
  std::string s = R"({"jsonrpc":"2.0","id":)" + id_text(id) + R"(,"error":{"code":)" +
                  std::to_string(code) + R"(,"message":)";
  json_append_string(&s, error_message(code));
  return s + "}}";
}

const char *type_name(uint32_t type) {
  switch (type) {
    case BLOBMSG_TYPE_INT8: return "boolean";
    case BLOBMSG_TYPE_INT32: return "number";
    case BLOBMSG_TYPE_STRING: return "string";
    case BLOBMSG_TYPE_ARRAY: return "array";
    case BLOBMSG_TYPE_TABLE: return "object";
  }
  return "unknown";
}

// A number JSON cannot carry anywhere in the attributes of data.
bool has_non_finite(const void *data, size_t len) {
  blob_attr *a;
  __blob_for_each_attr(a, const_cast<void *>(data), len) {
    switch (blobmsg_type(a)) {
      case BLOBMSG_TYPE_DOUBLE:
        if (!std::isfinite(blobmsg_get_double(const_cast<blob_attr *>(a))))
          return true;
        break;
      case BLOBMSG_TYPE_TABLE:
      case BLOBMSG_TYPE_ARRAY:
        if (has_non_finite(blobmsg_data(a), blobmsg_data_len(a)))
          return true;
        break;
    }
  }
  return false;
}

}  // namespace

// A timer or waiter that knows its job: the loop hands back the member,
// container_of finds the record. (RpcJob itself holds strings and
// vectors, so offsetof is not to be had on it.)
struct JobTimer {
  uloop_timeout t;
  RpcJob *job;
};
struct JobWaiter {
  BusWaiter w;
  RpcJob *job;
};

struct RpcJob {
  enum Phase { next_element, wait_table, wait_room, wait_bus, listing };

  const GatewayConfig *cfg = nullptr;
  RpcOutput *out = nullptr;
  uint64_t reads_seen = 0;
  // A single request parsed; a batch stays text and each element is
  // parsed when its turn comes, so that a job waiting for its client
  // holds the body's bytes and not a tree many times their size.
  json_object *input = nullptr;
  std::string body;
  size_t body_at = 0;  // the next element of a batch
  json_object *element = nullptr;
  bool batch = false;
  size_t count = 0, next = 0;
  bool answered_any = false;  // a batch's "[" is out
  Phase phase = next_element;
  bool running = false;
  bool *finished = nullptr;  // set when the job ends inside rpc_start

  // The element under way.
  json_object *id = nullptr;
  bool is_list = false, names_only = false;
  std::string sid, object, method;
  json_object *args = nullptr;
  std::vector<std::string> patterns;
  BusSnapshotRef table;
  JobTimer deadline = {};

  // Its bus call: the message waiting for room, then the request.
  bool asking_access = false;
  uint32_t target = 0, call_target = 0;
  blob_buf msg = {};
  ubus_request req = {};
  bool active = false;
  int status = 0;
  blob_buf data = {};  // data replies, merged
  bool data_lost = false;
  JobTimer resume = {}, room = {};
  JobWaiter waiter = {};

  // A listing under way.
  size_t pat = 0, obj = 0, obj_end = 0, entries = 0;
  bool list_started = false, pat_open = false;
};

namespace {

RpcJob *job_of(uloop_timeout *t) {
  return container_of(t, JobTimer, t)->job;
}

void run(RpcJob *j);

void bus_abort(RpcJob *j) {
  if (j->active)
    ubus_abort_request(gateway_bus(), &j->req);
  j->active = false;
}

void job_free(RpcJob *j) {
  bus_abort(j);
  bus_snapshot_cancel(&j->waiter.w);
  uloop_timeout_cancel(&j->deadline.t);
  uloop_timeout_cancel(&j->resume.t);
  uloop_timeout_cancel(&j->room.t);
  blob_buf_free(&j->msg);
  blob_buf_free(&j->data);
  json_object_put(j->element);
  json_object_put(j->input);
  delete j;
  // After a burst, give the memory back.
  if (--jobs_running == 0 && bytes_since_trim > (1u << 20)) {
    bytes_since_trim = 0;
    malloc_trim(0);
  }
}

void emit(RpcJob *j, std::string text) {
  json_repair_utf8(&text);
  bytes_since_trim += text.size();
  j->out->rpc_write(text);
}

// The element's answer; the job goes on with the next element. As on the
// platform, a request without an id (a notification) is answered too,
// with "id":null.
void answer(RpcJob *j, std::string text) {
  uloop_timeout_cancel(&j->deadline.t);
  j->table.reset();
  j->phase = RpcJob::next_element;
  if (j->batch)
    text.insert(0, j->answered_any ? "," : "[");
  j->answered_any = true;
  emit(j, std::move(text));
}

void answer_error(RpcJob *j, int code) {
  answer(j, error_text(j->id, code));
}

void call_data(ubus_request *req, int, blob_attr *msg) {
  auto *j = static_cast<RpcJob *>(req->priv);
  if (!msg || j->data_lost)
    return;
  blob_attr *cur;
  size_t rem;
  blob_for_each_attr(cur, msg, rem) {
    if (blob_pad_len(j->data.head) + blob_pad_len(cur) > max_merged) {
      j->data_lost = true;
      return;
    }
    blobmsg_add_blob(&j->data, cur);
  }
}

void call_complete(ubus_request *req, int ret) {
  auto *j = static_cast<RpcJob *>(req->priv);
  j->active = false;
  j->status = ret;
  // Go on from the loop: the library is not done with req yet.
  uloop_timeout_set(&j->resume.t, 0);
}

void after_access(RpcJob *j);
void after_call(RpcJob *j);

void call_resume(uloop_timeout *t) {
  RpcJob *j = job_of(t);
  if (j->asking_access)
    after_access(j);
  else
    after_call(j);
  run(j);
}

// Sends j->msg to j->target once the bus socket has room for it.
void send_call(RpcJob *j) {
  ubus_context *ctx = gateway_bus();
  if (!gateway_bus_room(blob_pad_len(j->msg.head))) {
    j->phase = RpcJob::wait_room;
    uloop_timeout_set(&j->room.t, bus_room_retry_ms);
    return;
  }
  blob_buf_init(&j->data, 0);
  j->data_lost = false;
  j->req = {};
  const char *method = j->asking_access ? "access" : j->method.c_str();
  int ret = ctx ? ubus_invoke_async(ctx, j->target, method, j->msg.head, &j->req)
                : UBUS_STATUS_CONNECTION_FAILED;
  blob_buf_free(&j->msg);
  if (ret != 0) {
    // Without an answer to "access" nothing is granted.
    answer_error(j, j->asking_access ? jsonrpc_access_denied : jsonrpc_internal_error);
    return;
  }
  j->req.data_cb = call_data;
  j->req.complete_cb = call_complete;
  j->req.priv = j;
  j->active = true;
  j->phase = RpcJob::wait_bus;
  ubus_complete_request_async(ctx, &j->req);
}

void room_retry(uloop_timeout *t) {
  RpcJob *j = job_of(t);
  send_call(j);
  run(j);
}

void element_timeout(uloop_timeout *t) {
  RpcJob *j = job_of(t);
  bus_abort(j);
  bus_snapshot_cancel(&j->waiter.w);
  uloop_timeout_cancel(&j->room.t);
  uloop_timeout_cancel(&j->resume.t);
  blob_buf_free(&j->msg);
  answer_error(j, jsonrpc_timeout);
  run(j);
}

void after_call(RpcJob *j) {
  if (j->data_lost || has_non_finite(blob_data(j->data.head), blob_len(j->data.head))) {
    answer_error(j, jsonrpc_internal_error);
    return;
  }
  std::string s =
      R"({"jsonrpc":"2.0","id":)" + id_text(j->id) + R"(,"result":[)" + std::to_string(j->status);
  if (blob_len(j->data.head) > 0) {
    char *text = blobmsg_format_json(j->data.head, true);
    if (!text) {
      answer_error(j, jsonrpc_internal_error);
      return;
    }
    s += ',';
    s += text;
    std::free(text);
  }
  blob_buf_free(&j->data);
  answer(j, s + "]}");
}

void after_access(RpcJob *j) {
  bool granted = false;
  blob_attr *cur;
  size_t rem;
  blob_for_each_attr(cur, j->data.head, rem) {
    if (blobmsg_type(cur) == BLOBMSG_TYPE_INT8 && std::strcmp(blobmsg_name(cur), "access") == 0)
      granted = blobmsg_get_bool(cur);
  }
  blob_buf_free(&j->data);
  if (!granted) {
    answer_error(j, jsonrpc_access_denied);
    return;
  }
  // The object learns who calls from the gateway alone: a client's own
  // ubus_rpc_session would let it act in another user's session.
  if (json_object_object_get_ex(j->args, "ubus_rpc_session", nullptr)) {
    answer_error(j, jsonrpc_invalid_params);
    return;
  }
  blob_buf_init(&j->msg, 0);
  if (!blobmsg_add_object(&j->msg, j->args) ||
      blobmsg_add_string(&j->msg, "ubus_rpc_session", j->sid.c_str()) != 0) {
    answer_error(j, jsonrpc_invalid_params);
    return;
  }
  j->asking_access = false;
  j->target = j->call_target;
  send_call(j);
}

void table_ready(RpcJob *j, const BusSnapshotRef &table, int status) {
  if (status == UBUS_STATUS_TIMEOUT) {
    answer_error(j, jsonrpc_timeout);
    return;
  }
  if (status != 0 || !table) {
    answer_error(j, jsonrpc_object_not_found);
    return;
  }
  if (j->is_list) {
    uloop_timeout_cancel(&j->deadline.t);
    j->table = table;
    j->phase = RpcJob::listing;
    j->pat = j->obj = j->entries = 0;
    j->list_started = j->pat_open = false;
    return;
  }
  // As the platform: the object first, then whether the caller may.
  const BusObject *o = bus_snapshot_find(*table, j->object);
  if (!o) {
    answer_error(j, jsonrpc_object_not_found);
    return;
  }
  const BusObject *session = bus_snapshot_find(*table, "session");
  if (!session) {
    answer_error(j, jsonrpc_access_denied);
    return;
  }
  j->target = session->id;
  j->call_target = o->id;
  blob_buf_init(&j->msg, 0);
  blobmsg_add_string(&j->msg, "ubus_rpc_session", j->sid.c_str());
  blobmsg_add_string(&j->msg, "scope", "ubus");
  blobmsg_add_string(&j->msg, "object", j->object.c_str());
  blobmsg_add_string(&j->msg, "function", j->method.c_str());
  j->asking_access = true;
  send_call(j);
}

void table_waited(BusWaiter *w, const BusSnapshotRef &table, int status) {
  RpcJob *j = container_of(w, JobWaiter, w)->job;
  table_ready(j, table, status);
  run(j);
}

void need_table(RpcJob *j) {
  uloop_timeout_set(&j->deadline.t, j->cfg->timeout_ms);
  if (BusSnapshotRef t = bus_snapshot_get(j->reads_seen)) {
    table_ready(j, t, 0);
    return;
  }
  j->phase = RpcJob::wait_table;
  j->waiter.w.reads_seen = j->reads_seen;
  bus_snapshot_wait(&j->waiter.w);
}

void list_object_entry(std::string *s, const BusObject &o) {
  json_append_string(s, o.path);
  *s += ":{";
  const auto *sig = reinterpret_cast<const blob_attr *>(o.signature.data());
  blob_attr *m;
  size_t rem;
  bool first = true;
  blob_for_each_attr(m, const_cast<blob_attr *>(sig), rem) {
    if (!first)
      *s += ',';
    first = false;
    json_append_string(s, blobmsg_name(m));
    *s += ":{";
    blob_attr *a;
    size_t arem = blobmsg_data_len(m);
    bool afirst = true;
    __blob_for_each_attr(a, blobmsg_data(m), arem) {
      if (blob_id(a) != BLOBMSG_TYPE_INT32)
        continue;
      if (!afirst)
        *s += ',';
      afirst = false;
      json_append_string(s, blobmsg_name(a));
      *s += ':';
      json_append_string(s, type_name(blobmsg_get_u32(a)));
    }
    *s += '}';
  }
  *s += '}';
}

// One piece of a listing; the element's answer ends with the last.
void list_step(RpcJob *j) {
  const auto &objs = j->table->objects;
  std::string s;
  if (!j->list_started) {
    j->list_started = true;
    if (j->batch)
      s = j->answered_any ? "," : "[";
    s += R"({"jsonrpc":"2.0","id":)" + id_text(j->id) + R"(,"result":)";
    s += j->names_only ? '[' : '{';
  }
  if (j->names_only) {
    for (; j->obj < objs.size() && s.size() < list_piece; j->obj++) {
      if (j->entries++)
        s += ',';
      json_append_string(&s, objs[j->obj].path);
    }
    if (j->obj == objs.size())
      s += "]}";
  } else {
    while (j->pat < j->patterns.size() && s.size() < list_piece) {
      const std::string &p = j->patterns[j->pat];
      if (!j->pat_open) {
        // "x*" names every object whose path starts with x; else one path.
        bool prefix = !p.empty() && p.back() == '*';
        std::string_view stem(p.data(), prefix ? p.size() - 1 : p.size());
        auto it =
            std::lower_bound(objs.begin(), objs.end(), stem,
                             [](const BusObject &o, std::string_view v) { return o.path < v; });
        j->obj = static_cast<size_t>(it - objs.begin());
        j->obj_end = j->obj;
        while (j->obj_end < objs.size() &&
               (prefix ? objs[j->obj_end].path.compare(0, stem.size(), stem) == 0
                       : objs[j->obj_end].path == stem && j->obj_end == j->obj))
          j->obj_end++;
        if (p.empty())
          j->obj_end = j->obj;
        j->pat_open = true;
      }
      for (; j->obj < j->obj_end && s.size() < list_piece; j->obj++) {
        const BusObject &o = objs[j->obj];
        if (o.signature.empty())
          continue;
        if (j->entries++)
          s += ',';
        list_object_entry(&s, o);
      }
      if (j->obj == j->obj_end) {
        j->pat++;
        j->pat_open = false;
      }
    }
    if (j->pat == j->patterns.size())
      s += "}}";
  }
  bool done = j->names_only ? j->obj == objs.size() : j->pat == j->patterns.size();
  j->answered_any = true;
  emit(j, std::move(s));
  if (done) {
    j->table.reset();
    j->phase = RpcJob::next_element;
  }
}

bool is_string(json_object *o) {
  return json_object_is_type(o, json_type_string);
}

// Starts one element: its answer is given at once, or it waits for the bus.
void element_begin(RpcJob *j, json_object *el) {
  j->id = nullptr;
  j->is_list = j->names_only = false;
  j->patterns.clear();
  j->args = nullptr;
  if (!json_object_is_type(el, json_type_object)) {
    answer_error(j, jsonrpc_invalid_request);
    return;
  }
  json_object *v, *id = nullptr, *method, *params = nullptr;
  bool has_id = json_object_object_get_ex(el, "id", &id);
  if (has_id && id && !is_string(id) && !json_object_is_type(id, json_type_int) &&
      !json_object_is_type(id, json_type_double)) {
    answer_error(j, jsonrpc_invalid_request);
    return;
  }
  j->id = id;
  if (!json_object_object_get_ex(el, "jsonrpc", &v) || !is_string(v) ||
      std::strcmp(json_object_get_string(v), "2.0") != 0 ||
      !json_object_object_get_ex(el, "method", &method) || !is_string(method)) {
    answer_error(j, jsonrpc_invalid_request);
    return;
  }
  const char *name = json_object_get_string(method);
  bool call = std::strcmp(name, "call") == 0;
  j->is_list = std::strcmp(name, "list") == 0;
  if (!call && !j->is_list) {
    answer_error(j, jsonrpc_method_not_found);
    return;
  }
  json_object_object_get_ex(el, "params", &params);
  bool is_array = json_object_is_type(params, json_type_array);
  size_t n = is_array ? json_object_array_length(params) : 0;
  if (j->is_list) {
    // Patterns in an array; anything else lists every object's name.
    j->names_only = !is_array;
    for (size_t i = 0; i < n; i++) {
      // As on the platform, a pattern that is no text names no object.
      json_object *p = json_object_array_get_idx(params, i);
      if (is_string(p))
        j->patterns.emplace_back(json_object_get_string(p));
    }
    need_table(j);
    return;
  }
  if (n != 4 || !is_string(json_object_array_get_idx(params, 0)) ||
      !is_string(json_object_array_get_idx(params, 1)) ||
      !is_string(json_object_array_get_idx(params, 2)) ||
      !json_object_is_type(json_object_array_get_idx(params, 3), json_type_object)) {
    answer_error(j, jsonrpc_invalid_params);
    return;
  }
  j->sid = json_object_get_string(json_object_array_get_idx(params, 0));
  j->object = json_object_get_string(json_object_array_get_idx(params, 1));
  j->method = json_object_get_string(json_object_array_get_idx(params, 2));
  j->args = json_object_array_get_idx(params, 3);
  need_table(j);
}

size_t skip_blanks(const std::string &s, size_t at) {
  while (at < s.size() && std::strchr(" \t\r\n", s[at]) && s[at])
    at++;
  return at;
}

// The next element of a batch already known to parse whole, and the
// place of the one after it; nullptr for a JSON null (or where the text
// would not parse, which the whole parse has ruled out).
json_object *batch_next(RpcJob *j) {
  const std::string &b = j->body;
  size_t at = skip_blanks(b, j->body_at);
  json_tokener *tok = json_tokener_new();
  if (!tok)
    return nullptr;
  json_object *el = json_tokener_parse_ex(tok, b.c_str() + at, static_cast<int>(b.size() - at));
  size_t end = at + json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  end = skip_blanks(b, end);
  if (end < b.size() && (b[end] == ',' || b[end] == ']'))
    end++;
  j->body_at = end;
  return el;
}

void finish(RpcJob *j) {
  if (j->batch && j->answered_any)
    emit(j, "]");
  if (j->finished)
    *j->finished = true;
  RpcOutput *out = j->out;
  job_free(j);
  out->rpc_done();
}

// Goes on until the job waits for the bus or for room, or has ended.
void run(RpcJob *j) {
  if (j->running)
    return;
  j->running = true;
  for (;;) {
    if (j->phase != RpcJob::next_element && j->phase != RpcJob::listing)
      break;
    if (!j->out->rpc_room())
      break;
    if (j->phase == RpcJob::listing) {
      list_step(j);
      continue;
    }
    if (j->next >= j->count) {
      finish(j);
      return;
    }
    j->next++;
    if (!j->batch) {
      element_begin(j, j->input);
      continue;
    }
    json_object_put(j->element);
    j->element = batch_next(j);
    if (!j->element) {
      j->id = nullptr;
      answer_error(j, jsonrpc_invalid_request);
      continue;
    }
    element_begin(j, j->element);
  }
  j->running = false;
}

}  // namespace

std::string rpc_error_body(int code) {
  return error_text(nullptr, code);
}

size_t rpc_jobs() {
  return jobs_running;
}

RpcJob *rpc_start(const GatewayConfig &cfg, std::string body, uint64_t reads_seen, RpcOutput *out) {
  json_tokener *tok = json_tokener_new();
  // With its terminating NUL, so that a bare number at the end is complete.
  json_object *input = json_tokener_parse_ex(tok, body.c_str(), static_cast<int>(body.size() + 1));
  bool complete = json_tokener_get_error(tok) == json_tokener_success;
  for (size_t i = json_tokener_get_parse_end(tok); complete && i < body.size(); i++)
    complete = std::strchr(" \t\r\n", body[i]) && body[i];
  json_tokener_free(tok);
  jobs_running++;
  auto *j = new RpcJob;
  j->cfg = &cfg;
  j->out = out;
  j->reads_seen = reads_seen;
  j->deadline = {{}, j};
  j->deadline.t.cb = element_timeout;
  j->resume = {{}, j};
  j->resume.t.cb = call_resume;
  j->room = {{}, j};
  j->room.t.cb = room_retry;
  j->waiter.job = j;
  j->waiter.w.cb = table_waited;
  bool finished = false;
  j->finished = &finished;
  if (!complete) {
    json_object_put(input);
    emit(j, rpc_error_body(jsonrpc_parse_error));
    finish(j);
    return nullptr;
  }
  j->batch = json_object_is_type(input, json_type_array);
  j->count = j->batch ? json_object_array_length(input) : 1;
  if (j->batch) {
    json_object_put(input);
    j->body = std::move(body);
    j->body_at = skip_blanks(j->body, 0) + 1;  // past the "["
  } else {
    j->input = input;
  }
  if (j->batch && j->count == 0) {
    j->batch = false;  // an empty batch is one invalid request
    j->count = 0;
    answer_error(j, jsonrpc_invalid_request);
  }
  run(j);
  if (finished)
    return nullptr;
  j->finished = nullptr;
  return j;
}

void rpc_resume(RpcJob *job) {
  run(job);
}

void rpc_cancel(RpcJob *job) {
  if (job)
    job_free(job);
}
