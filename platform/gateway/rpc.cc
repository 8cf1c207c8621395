// JSON-RPC 2.0 over the bus. A request is one call or a batch; the calls
// of a batch run one after another. "call" [session, object, method,
// args] asks the host's "session" "access" first and reaches the object
// only when that grants it; "list" [session, patterns...] answers the
// signatures of the objects the patterns match, for a live session. The
// object is called with the caller's session id as "ubus_rpc_session".
#include <cstring>
#include <vector>

#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

#include "gateway.h"

namespace {

// The first four codes are the standard's own; the others lie in the range it leaves to servers,
// -32000 down to -32099. A code that error_message has no text for, such as -32001, goes out as
// "Server error".
enum RpcError {
  jsonrpc_parse_error = -32700,
  jsonrpc_invalid_request = -32600,
  jsonrpc_method_not_found = -32601,
  jsonrpc_invalid_params = -32602,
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
    case jsonrpc_object_not_found: return "Object not found";
    case jsonrpc_access_denied: return "Access denied";
    case jsonrpc_timeout: return "Execution timeout";
  }
  return "Server error";
}

// json_object_object_add takes over a reference, so id gets an extra one here and the caller's
// stays valid. A null id is written as JSON null.
json_object *error_response(json_object *id, int code) {
  json_object *r = json_object_new_object();
  json_object_object_add(r, "jsonrpc", json_object_new_string("2.0"));
  json_object_object_add(r, "id", id ? json_object_get(id) : nullptr);
  json_object *e = json_object_new_object();
  json_object_object_add(e, "code", json_object_new_int(code));
  json_object_object_add(e, "message", json_object_new_string(error_message(code)));
  json_object_object_add(r, "error", e);
  return r;
}

json_object *result_response(json_object *id, json_object *result) {
  json_object *r = json_object_new_object();
  json_object_object_add(r, "jsonrpc", json_object_new_string("2.0"));
  json_object_object_add(r, "id", id ? json_object_get(id) : nullptr);
  json_object_object_add(r, "result", result);
  return r;
}

std::string to_text(json_object *o) {
  return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace

// A timer that knows its job (first member: the loop hands back &t).
struct JobTimer {
  uloop_timeout t;
  RpcJob *job;
};

// One request, from rpc_start until job_finish or rpc_cancel frees it. input owns the parsed tree;
// id and args only point into it, so they are not released on their own. req and both timers are
// part of the job, so the bus and the loop must have let go of them before it is deleted.
struct RpcJob {
  const GatewayConfig *cfg = nullptr;
  RpcDone done;
  json_object *input = nullptr;
  bool batch = false;
  size_t next = 0;
  json_object *out = nullptr;  // responses of a batch

  // The element under way.
  json_object *id = nullptr;
  bool notify = false;
  bool is_list = false;
  std::string sid, object, method;
  json_object *args = nullptr;
  std::vector<std::string> patterns;

  // Its one bus call in flight.
  ubus_request req = {};
  JobTimer limit = {};
  JobTimer resume = {};
  bool active = false;
  bool timed_out = false;
  bool looked_up = false;  // the object was found, whatever the call did
  int status = 0;
  json_object *data = nullptr;
  void (*then)(RpcJob *) = nullptr;
  bool *finished = nullptr;  // set when the job ends inside rpc_start
};

namespace {

RpcJob *job_of(uloop_timeout *t) {
  return reinterpret_cast<JobTimer *>(t)->job;
}

void job_step(RpcJob *j);

void job_free(RpcJob *j) {
  // Only a call still in flight is aborted; call_complete and call_limit clear active once the
  // request has ended.
  if (j->active)
    ubus_abort_request(gateway_bus(), &j->req);
  uloop_timeout_cancel(&j->limit.t);
  uloop_timeout_cancel(&j->resume.t);
  json_object_put(j->data);
  json_object_put(j->input);
  json_object_put(j->out);
  delete j;
}

// The element's answer (none for a notification), then the next element.
void element_done(RpcJob *j, json_object *response) {
  // response is taken over in each case. Moving on is left to the caller: element_begin returns
  // false to the loop in job_step, and the bus continuations call job_step themselves.
  if (j->notify) {
    json_object_put(response);
  } else if (j->batch) {
    json_object_array_add(j->out, response);
  } else {
    j->out = response;
  }
}

void call_data(ubus_request *req, int, blob_attr *msg) {
  auto *j = static_cast<RpcJob *>(req->priv);
  // Only the first message that turns into JSON is kept; later ones are ignored.
  if (j->data || !msg)
    return;
  char *text = blobmsg_format_json(msg, true);
  if (text)
    j->data = json_tokener_parse(text);
  free(text);
}

void call_complete(ubus_request *req, int ret) {
  auto *j = static_cast<RpcJob *>(req->priv);
  j->active = false;
  j->status = ret;
  uloop_timeout_cancel(&j->limit.t);
  // Go on from the loop: the library is not done with req yet.
  uloop_timeout_set(&j->resume.t, 0);
}

void call_limit(uloop_timeout *t) {
  RpcJob *j = job_of(t);
  if (!j->active)
    return;
  ubus_abort_request(gateway_bus(), &j->req);
  j->active = false;
  // status still holds the 0 of a successful start here, so after_access and after_call must look
  // at timed_out before they rely on status.
  j->timed_out = true;
  uloop_timeout_set(&j->resume.t, 0);
}

void call_resume(uloop_timeout *t) {
  RpcJob *j = job_of(t);
  // This may end in job_finish, which deletes the job that holds t, so nothing may follow the
  // call.
  j->then(j);
}

// Calls object.method with msg; then runs once it ended. False (and
// status set) when the object is not on the bus or the call cannot start.
bool bus_call(RpcJob *j, const char *object, const char *method, blob_attr *msg,
              void (*then)(RpcJob *)) {
  ubus_context *ctx = gateway_bus();
  uint32_t id;
  // When after_access starts the object's call, the access answer is still in data. Left there, it
  // would pass for the object's reply, as call_data keeps the first message.
  json_object_put(j->data);
  j->data = nullptr;
  j->timed_out = false;
  j->looked_up = false;
  j->status = ubus_lookup_id(ctx, object, &id);
  if (j->status != 0)
    return false;
  j->looked_up = true;
  j->req = {};
  j->status = ubus_invoke_async(ctx, id, method, msg, &j->req);
  if (j->status != 0)
    return false;
  j->req.data_cb = call_data;
  j->req.complete_cb = call_complete;
  j->req.priv = j;
  j->then = then;
  j->active = true;
  ubus_complete_request_async(ctx, &j->req);
  uloop_timeout_set(&j->limit.t, j->cfg->timeout_ms);
  return true;
}

// Answers with [status, data], or [status] when no data came: a reply {"up":true} gives
// [0,{"up":true}], a call that ended with status 4 and no data gives [4]. A failing method is thus
// still a JSON-RPC result; only a timeout becomes an error.
void after_call(RpcJob *j) {
  if (j->timed_out) {
    element_done(j, error_response(j->id, jsonrpc_timeout));
  } else {
    json_object *result = json_object_new_array();
    json_object_array_add(result, json_object_new_int(j->status));
    if (j->data) {
      json_object_array_add(result, j->data);
      // The result array now owns the reply; without the reset, job_free or the next bus_call
      // would release it again.
      j->data = nullptr;
    }
    element_done(j, result_response(j->id, result));
  }
  job_step(j);
}

const char *type_name(uint32_t type) {
  switch (type) {
    case BLOBMSG_TYPE_ARRAY: return "array";
    case BLOBMSG_TYPE_TABLE: return "object";
    case BLOBMSG_TYPE_STRING: return "string";
    case BLOBMSG_TYPE_INT8: return "boolean";
    case BLOBMSG_TYPE_INT16:
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_DOUBLE: return "number";
  }
  return "unknown";
}

// The kind of result picks the form: an array collects bare paths, an object maps path to methods
// to argument type names, as in {"system":{"info":{}}}. An object matched by two patterns appears
// once, since the second add replaces the same key.
void list_object(ubus_context *, ubus_object_data *obj, void *priv) {
  auto *result = static_cast<json_object *>(priv);
  if (json_object_is_type(result, json_type_array)) {
    json_object_array_add(result, json_object_new_string(obj->path));
    return;
  }
  json_object *methods = json_object_new_object();
  if (obj->signature) {
    blob_attr *m;
    size_t rem;
    blob_for_each_attr(m, obj->signature, rem) {
      json_object *args = json_object_new_object();
      blob_attr *a;
      size_t arem;
      blobmsg_for_each_attr(a, m, arem) {
        // In a signature, the value of an argument's attribute is the number of the blobmsg type
        // it expects.
        json_object_object_add(args, blobmsg_name(a),
                               json_object_new_string(type_name(blobmsg_get_u32(a))));
      }
      json_object_object_add(methods, blobmsg_name(m), args);
    }
  }
  json_object_object_add(result, obj->path, methods);
}

// Continues ask_access once the session object has answered or the limit ran out. A list or a
// refusal is answered here, while a granted call starts a second bus call that ends in after_call.
// A grant needs status 0 and a true "access"; a reply without that key refuses.
void after_access(RpcJob *j) {
  bool granted = false;
  json_object *v;
  if (!j->timed_out && j->status == 0 && j->data &&
      json_object_object_get_ex(j->data, "access", &v))
    granted = json_object_get_boolean(v);
  if (j->timed_out) {
    element_done(j, error_response(j->id, jsonrpc_timeout));
  } else if (j->is_list) {
    // Only a live session may list; whether it may call is asked per call.
    if (j->status != 0) {
      element_done(j, error_response(j->id, jsonrpc_access_denied));
    } else {
      json_object *result =
          j->patterns.empty() ? json_object_new_array() : json_object_new_object();
      if (j->patterns.empty())
        ubus_lookup(gateway_bus(), nullptr, list_object, result);
      for (const auto &p : j->patterns)
        ubus_lookup(gateway_bus(), p.c_str(), list_object, result);
      element_done(j, result_response(j->id, result));
    }
  } else if (!granted) {
    element_done(j, error_response(j->id, jsonrpc_access_denied));
  } else {
    // The object learns who calls from the gateway alone: a client's own
    // ubus_rpc_session would let it act in another user's session.
    bool ok = !json_object_object_get_ex(j->args, "ubus_rpc_session", nullptr);
    blob_buf b = {};
    blob_buf_init(&b, 0);
    ok = ok && blobmsg_add_object(&b, j->args) &&
         blobmsg_add_string(&b, "ubus_rpc_session", j->sid.c_str()) == 0;
    bool started = ok && bus_call(j, j->object.c_str(), j->method.c_str(), b.head, after_call);
    blob_buf_free(&b);
    if (started)
      return;
    // There are three ways not to start: unusable arguments give -32602, an object that was found
    // but could not be called gives the result [status], as after_call would, and a failed lookup
    // gives -32000.
    if (!ok) {
      element_done(j, error_response(j->id, jsonrpc_invalid_params));
    } else if (j->looked_up) {
      json_object *result = json_object_new_array();
      json_object_array_add(result, json_object_new_int(j->status));
      element_done(j, result_response(j->id, result));
    } else {
      element_done(j, error_response(j->id, jsonrpc_object_not_found));
    }
  }
  job_step(j);
}

// Asks the host whether the element's session may call object.function.
bool ask_access(RpcJob *j, const std::string &object, const std::string &function) {
  blob_buf b = {};
  blob_buf_init(&b, 0);
  blobmsg_add_string(&b, "ubus_rpc_session", j->sid.c_str());
  blobmsg_add_string(&b, "scope", "ubus");
  blobmsg_add_string(&b, "object", object.c_str());
  blobmsg_add_string(&b, "function", function.c_str());
  bool started = bus_call(j, "session", "access", b.head, after_access);
  blob_buf_free(&b);
  return started;
}

bool is_string(json_object *o) {
  return json_object_is_type(o, json_type_string);
}

// Starts one element: true when it now waits for the bus, false when its
// answer is already given.
bool element_begin(RpcJob *j, json_object *el) {
  j->id = nullptr;
  j->notify = false;
  j->is_list = false;
  j->patterns.clear();
  j->args = nullptr;
  if (!json_object_is_type(el, json_type_object)) {
    element_done(j, error_response(nullptr, jsonrpc_invalid_request));
    return false;
  }
  json_object *v, *id = nullptr, *method, *params;
  bool has_id = json_object_object_get_ex(el, "id", &id);
  // An id of null passes and is echoed as null; one such as true or [1] is refused and not echoed.
  if (has_id && id && !is_string(id) && !json_object_is_type(id, json_type_int) &&
      !json_object_is_type(id, json_type_double)) {
    element_done(j, error_response(nullptr, jsonrpc_invalid_request));
    return false;
  }
  j->id = id;
  if (!json_object_object_get_ex(el, "jsonrpc", &v) || !is_string(v) ||
      std::strcmp(json_object_get_string(v), "2.0") != 0 ||
      !json_object_object_get_ex(el, "method", &method) || !is_string(method)) {
    element_done(j, error_response(j->id, jsonrpc_invalid_request));
    return false;
  }
  // Set only now, so a malformed element without an id is still answered, with id null. From here
  // on a notification is carried out as usual, but element_done drops its answer, errors included.
  // An explicit "id": null does not make a notification.
  j->notify = !has_id;
  const char *name = json_object_get_string(method);
  bool call = std::strcmp(name, "call") == 0;
  j->is_list = std::strcmp(name, "list") == 0;
  if (!call && !j->is_list) {
    element_done(j, error_response(j->id, jsonrpc_method_not_found));
    return false;
  }
  bool params_ok = json_object_object_get_ex(el, "params", &params) &&
                   json_object_is_type(params, json_type_array) &&
                   json_object_array_length(params) >= 1 &&
                   is_string(json_object_array_get_idx(params, 0));
  size_t n = params_ok ? json_object_array_length(params) : 0;
  // A call takes exactly four params, as in ["sid","system","info",{}]; a fifth is refused just as
  // a missing one is.
  if (params_ok && call) {
    params_ok = n == 4 && is_string(json_object_array_get_idx(params, 1)) &&
                is_string(json_object_array_get_idx(params, 2)) &&
                json_object_is_type(json_object_array_get_idx(params, 3), json_type_object);
  }
  for (size_t i = 1; params_ok && j->is_list && i < n; i++) {
    json_object *p = json_object_array_get_idx(params, i);
    if (!is_string(p))
      params_ok = false;
    else
      j->patterns.emplace_back(json_object_get_string(p));
  }
  if (!params_ok) {
    element_done(j, error_response(j->id, jsonrpc_invalid_params));
    return false;
  }
  // The strings are copied up to an embedded NUL, if there is one. The access check and the
  // object's call both use these copies, so the names that were granted are the names that get
  // called.
  j->sid = json_object_get_string(json_object_array_get_idx(params, 0));
  if (call) {
    j->object = json_object_get_string(json_object_array_get_idx(params, 1));
    j->method = json_object_get_string(json_object_array_get_idx(params, 2));
    j->args = json_object_array_get_idx(params, 3);
  }
  bool started =
      j->is_list ? ask_access(j, "session", "list") : ask_access(j, j->object, j->method);
  if (!started) {
    // Without the host's session object nothing is granted.
    element_done(j, error_response(j->id, jsonrpc_access_denied));
    return false;
  }
  return true;
}

// What the callback needs is taken out of the job first, since done runs after job_free. With
// nothing to answer it gets 204 and no body: a lone notification leaves out null, a batch of
// notifications leaves an empty array. Errors go out with 200.
void job_finish(RpcJob *j) {
  RpcDone done = std::move(j->done);
  if (j->finished)
    *j->finished = true;
  std::string body;
  if (j->out && !(j->batch && json_object_array_length(j->out) == 0))
    body = to_text(j->out);
  job_free(j);
  done(body.empty() ? 204 : 200, body);
}

// Runs elements until one waits for the bus; after_access or after_call then come back here.
// Elements answered at once stay in the loop, so a long batch of them does not deepen the stack.
// next moves on before element_begin, so the return finds the following element. The job may be
// deleted on return, so callers must not touch j afterwards.
void job_step(RpcJob *j) {
  size_t count = j->batch ? json_object_array_length(j->input) : 1;
  while (j->next < count) {
    json_object *el = j->batch ? json_object_array_get_idx(j->input, j->next) : j->input;
    j->next++;
    if (element_begin(j, el))
      return;
  }
  job_finish(j);
}

}  // namespace

std::string rpc_error_body(int code, const char *) {
  json_object *r = error_response(nullptr, code);
  std::string text = to_text(r);
  json_object_put(r);
  return text;
}

// Returns the job while it waits for the bus, or nullptr when done has already run, for example
// after a parse error or an unknown method. cfg is kept by pointer and must outlive the job.
RpcJob *rpc_start(const GatewayConfig &cfg, const std::string &body, RpcDone done) {
  json_tokener *tok = json_tokener_new();
  // With its terminating NUL, so that a bare number at the end is complete.
  json_object *input = json_tokener_parse_ex(tok, body.c_str(), static_cast<int>(body.size() + 1));
  bool complete = json_tokener_get_error(tok) == json_tokener_success;
  // Only blanks may follow the value: "{} " passes, "{} x" does not. strchr also finds the zero
  // that ends its set, hence the second test, which refuses a NUL inside the body.
  for (size_t i = json_tokener_get_parse_end(tok); complete && i < body.size(); i++)
    complete = std::strchr(" \t\r\n", body[i]) && body[i];
  json_tokener_free(tok);
  if (!complete) {
    json_object_put(input);
    done(200, rpc_error_body(jsonrpc_parse_error, nullptr));
    return nullptr;
  }
  auto *j = new RpcJob;
  j->cfg = &cfg;
  j->done = std::move(done);
  j->input = input;
  j->limit.t.cb = call_limit;
  j->limit.job = j;
  j->resume.t.cb = call_resume;
  j->resume.job = j;
  // A body of null parses to a null pointer; it is no batch, and element_begin answers it as an
  // invalid request.
  j->batch = json_object_is_type(input, json_type_array);
  if (j->batch && json_object_array_length(input) == 0) {
    j->batch = false;  // an empty batch is one invalid request
    j->out = error_response(nullptr, jsonrpc_invalid_request);
    job_finish(j);
    return nullptr;
  }
  if (j->batch)
    j->out = json_object_new_array();
  bool finished = false;
  // job_step may delete the job, so only a flag outside it can tell. The pointer is cleared below
  // before this frame ends, or a later job_finish would write into a dead variable.
  j->finished = &finished;
  job_step(j);
  if (finished)
    return nullptr;
  j->finished = nullptr;
  return j;
}

// Ends the job without calling done. It must not be used once done has run, as job_finish has
// deleted the job by then.
void rpc_cancel(RpcJob *job) {
  if (job)
    job_free(job);
}
