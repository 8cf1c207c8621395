// The "session" object. A session is an id, a timeout, the grants of the
// access groups its login may use and the data its client keeps in it;
// each use renews it, and it ends when its timeout passes unused (a
// timeout of 0 or less never passes). The all-zero session never ends and
// holds the grants of the group "unauthenticated".
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libubus.h>
}

#include "session.h"

namespace {

// Answers the bus methods that create, inspect, change and end sessions. Handlers parse the
// message by a policy table; those that work on one existing session look it up by id in the
// shared map, mostly through session_use, which also restarts its timer. Answers are built in one
// shared buffer, which has to be sent before it is filled again. The map owns the sessions, and
// erasing one cancels its timer. rpcd_session_start has to run first, as it sets the rules folder
// that logins use and registers the object.
constexpr int default_timeout = 300;  // seconds
const std::string unauth_id(32, '0');

struct Session;
struct ExpiryTimer {
  uloop_timeout t;  // first: the loop hands back &t
  // Stays valid because the timer lives inside the session it points to, and the session stays at
  // one heap address for its whole life.
  Session *owner;
};

// A value a client set, kept as the attribute it came in.
struct SessionValue {
  // The blobmsg type is kept beside the raw payload, so that a number, string or table goes back
  // out as the type it came in.
  int type;
  std::vector<char> data;
};

// Must not be copied or moved: the event loop holds the address of the timer while it runs, and
// the timer points back at the session.
struct Session {
  std::string id;
  int timeout = 0;  // seconds
  AclTable acls;
  std::map<std::string, SessionValue> data;
  ExpiryTimer timer = {};
  // Without the cancel, a session destroyed early would leave the loop holding a timer in freed
  // memory.
  ~Session() { uloop_timeout_cancel(&timer.t); }
};

std::string acl_dir;
// Keyed by the session's own id. The pointers keep each session's address fixed while others come
// and go.
std::map<std::string, std::unique_ptr<Session>> sessions;
// Shared by all the handlers here. Each use starts with blob_buf_init, which drops the previous
// answer, so two answers cannot be built side by side.
blob_buf reply;

void session_expire(uloop_timeout *t) {
  // The cast holds only while t is the first member of ExpiryTimer.
  Session *s = reinterpret_cast<ExpiryTimer *>(t)->owner;
  // Destroys the session, so s must not be used after this.
  sessions.erase(s->id);
}

// The loop's timer takes an int of milliseconds: longer timeouts end at
// its largest.
void session_touch(Session &s) {
  if (s.timeout <= 0)
    return;
  // Widened before multiplying, since an int of milliseconds overflows past 2147483 seconds. A
  // timeout of 300 gives 300000 ms; 3000000 would give 3000000000 and is cut to INT_MAX, a little
  // under 25 days. Setting a timer that is already running moves its end, which is how use renews
  // a session.
  long long ms = static_cast<long long>(s.timeout) * 1000;
  uloop_timeout_set(&s.timer.t, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

// The live session called id, renewed; NULL if there is none.
Session *session_use(const char *id) {
  // A null id is searched for as an empty string, because a std::string cannot be built from a
  // null pointer.
  auto it = sessions.find(id ? id : "");
  if (it == sessions.end())
    return nullptr;
  session_touch(*it->second);
  return it->second.get();
}

void session_set(Session &s, blob_attr *a) {
  // The payload is copied, as the attribute belongs to the message and does not outlive the call.
  // A value already stored under the same name is replaced.
  const char *data = static_cast<const char *>(blobmsg_data(a));
  s.data[blobmsg_name(a)] =
      SessionValue{blobmsg_type(a), std::vector<char>(data, data + blobmsg_data_len(a))};
}

void value_add(blob_buf *b, const std::string &name, const SessionValue &v) {
  blobmsg_add_field(b, v.type, name.c_str(), v.data.data(), static_cast<unsigned>(v.data.size()));
}

// Each scope a table, each object an array of its functions; rules of one
// object that others' come between are listed again under its name.
void acls_dump(const AclTable &acls, blob_buf *b) {
  for (const auto &[scope, rules] : acls) {
    void *st = blobmsg_open_table(b, scope.c_str());
    void *arr = nullptr;
    const std::string *last = nullptr;
    for (const auto &r : rules) {
      // A new array starts whenever the object differs from the previous rule's. Rules for
      // network/get, network/set and system/info give network with two functions, then system with
      // one.
      if (!last || *last != r.object) {
        if (arr)
          blobmsg_close_array(b, arr);
        arr = blobmsg_open_array(b, r.object.c_str());
      }
      blobmsg_add_string(b, nullptr, r.function.c_str());
      last = &r.object;
    }
    // Closes the last object's array; arr is still null when the scope has no rules.
    if (arr)
      blobmsg_close_array(b, arr);
    blobmsg_close_table(b, st);
  }
}

void session_dump(Session &s) {
  // Discards whatever the buffer held, so a caller that wants to add fields has to do so after
  // this call.
  blob_buf_init(&reply, 0);
  blobmsg_add_string(&reply, "ubus_rpc_session", s.id.c_str());
  blobmsg_add_u32(&reply, "timeout", static_cast<uint32_t>(s.timeout));
  // -1 for a timer that is not running: 0 seconds.
  blobmsg_add_u64(&reply, "expires",
                  static_cast<uint64_t>(uloop_timeout_remaining64(&s.timer.t) / 1000));
  void *acls = blobmsg_open_table(&reply, "acls");
  acls_dump(s.acls, &reply);
  blobmsg_close_table(&reply, acls);
  void *data = blobmsg_open_table(&reply, "data");
  for (const auto &[name, v] : s.data)
    value_add(&reply, name, v);
  blobmsg_close_table(&reply, data);
}

Session *session_create(int timeout) {
  std::string id = session_new_id();
  // An id already in use is refused rather than replaced, so a live session is never handed to a
  // second client.
  if (id.empty() || sessions.count(id))
    return nullptr;
  auto s = std::make_unique<Session>();
  s->id = std::move(id);
  s->timeout = timeout;
  s->timer.owner = s.get();
  s->timer.t.cb = session_expire;
  // Taken before the move below, which leaves s empty.
  Session *ref = s.get();
  sessions[ref->id] = std::move(s);
  // Starts the timer for the first time; with a timeout of 0 or less it stays off and the session
  // does not expire.
  session_touch(*ref);
  return ref;
}

const char *str_of(blob_attr *a) {
  return a ? blobmsg_get_string(a) : nullptr;
}

// The enumerators index both the policy and the parsed attributes, so their order has to match the
// policy's entries; the last one is the count. The other enums here work the same way.
enum { CREATE_TIMEOUT, __CREATE_MAX };
const blobmsg_policy create_policy[] = {{"timeout", BLOBMSG_TYPE_INT32}};

int session_create_call(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                        blob_attr *msg) {
  blob_attr *tb[__CREATE_MAX];
  blobmsg_parse(create_policy, __CREATE_MAX, tb, blob_data(msg), blob_len(msg));
  // The number arrives unsigned and is turned back into a signed one: -1 travels as 4294967295 and
  // becomes -1 again, a session that does not expire.
  int timeout =
      tb[CREATE_TIMEOUT] ? static_cast<int>(blobmsg_get_u32(tb[CREATE_TIMEOUT])) : default_timeout;
  // A session made this way starts without grants; they are added by later "grant" calls.
  if (Session *s = session_create(timeout)) {
    session_dump(*s);
    ubus_send_reply(ctx, req, reply.head);
  }
  return UBUS_STATUS_OK;
}

enum { LOGIN_USERNAME, LOGIN_PASSWORD, LOGIN_TIMEOUT, __LOGIN_MAX };
const blobmsg_policy login_policy[] = {
    {"username", BLOBMSG_TYPE_STRING},
    {"password", BLOBMSG_TYPE_STRING},
    {"timeout", BLOBMSG_TYPE_INT32},
};

int session_login(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                  blob_attr *msg) {
  blob_attr *tb[__LOGIN_MAX];
  blobmsg_parse(login_policy, __LOGIN_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[LOGIN_USERNAME] || !tb[LOGIN_PASSWORD])
    return UBUS_STATUS_INVALID_ARGUMENT;
  LoginUser user;
  // Checked before anything is created, so a refused login leaves no session behind.
  if (!login_check(str_of(tb[LOGIN_USERNAME]), str_of(tb[LOGIN_PASSWORD]), &user))
    return UBUS_STATUS_PERMISSION_DENIED;
  int timeout =
      tb[LOGIN_TIMEOUT] ? static_cast<int>(blobmsg_get_u32(tb[LOGIN_TIMEOUT])) : default_timeout;
  Session *s = session_create(timeout);
  if (!s)
    return UBUS_STATUS_UNKNOWN_ERROR;
  acl_setup(s->acls, acl_dir, &user);
  // Stored under the attribute's own name, "username", where "get" can find it. The password is
  // not kept.
  session_set(*s, tb[LOGIN_USERNAME]);
  session_dump(*s);
  ubus_send_reply(ctx, req, reply.head);
  return UBUS_STATUS_OK;
}

enum { GRANT_SESSION, GRANT_SCOPE, GRANT_OBJECTS, __GRANT_MAX };
const blobmsg_policy grant_policy[] = {
    {"ubus_rpc_session", BLOBMSG_TYPE_STRING},
    {"scope", BLOBMSG_TYPE_STRING},
    {"objects", BLOBMSG_TYPE_ARRAY},
};

// "grant" and "revoke": objects is a list of [object, function] pairs.
int session_grant(ubus_context *, ubus_object *, ubus_request_data *, const char *method,
                  blob_attr *msg) {
  blob_attr *tb[__GRANT_MAX];
  blobmsg_parse(grant_policy, __GRANT_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[GRANT_SESSION])
    return UBUS_STATUS_INVALID_ARGUMENT;
  // Looking the session up also renews it, even if the request is then turned down for its
  // arguments.
  Session *s = session_use(str_of(tb[GRANT_SESSION]));
  if (!s)
    return UBUS_STATUS_NOT_FOUND;
  std::string scope = tb[GRANT_SCOPE] ? str_of(tb[GRANT_SCOPE]) : "ubus";
  // One handler serves both methods, and any name other than "grant" acts as a revoke.
  bool grant = std::strcmp(method, "grant") == 0;
  if (!tb[GRANT_OBJECTS]) {
    // A grant needs both names; a revoke without them takes the scope.
    if (grant)
      return UBUS_STATUS_INVALID_ARGUMENT;
    acl_revoke(s->acls, scope, nullptr, nullptr);
    return UBUS_STATUS_OK;
  }
  blob_attr *pair;
  size_t rem;
  // Unusable entries are skipped and the rest still applied. From
  // [["system","board"],["network"],["file","read","x"]] the pairs system/board and file/read are
  // taken: "network" has no function, and the third string is ignored.
  blobmsg_for_each_attr(pair, tb[GRANT_OBJECTS], rem) {
    if (blobmsg_type(pair) != BLOBMSG_TYPE_ARRAY)
      continue;
    const char *names[2] = {};
    int n = 0;
    blob_attr *a;
    size_t rem2;
    blobmsg_for_each_attr(a, pair, rem2) {
      // Entries that are not strings don't count towards the pair, so ["system", 5, "board"] still
      // means system/board.
      if (blobmsg_type(a) != BLOBMSG_TYPE_STRING)
        continue;
      if (n == 2)
        break;
      names[n++] = blobmsg_get_string(a);
    }
    if (n < 2)
      continue;
    if (grant)
      acl_grant(s->acls, scope, names[0], names[1]);
    else
      acl_revoke(s->acls, scope, names[0], names[1]);
  }
  return UBUS_STATUS_OK;
}

enum { ACCESS_SESSION, ACCESS_SCOPE, ACCESS_OBJECT, ACCESS_FUNCTION, __ACCESS_MAX };
const blobmsg_policy access_policy[] = {
    {"ubus_rpc_session", BLOBMSG_TYPE_STRING},
    {"scope", BLOBMSG_TYPE_STRING},
    {"object", BLOBMSG_TYPE_STRING},
    {"function", BLOBMSG_TYPE_STRING},
};

// With an object and a function: whether the session may call it; without
// them: the session's whole access list.
int session_access(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                   blob_attr *msg) {
  blob_attr *tb[__ACCESS_MAX];
  blobmsg_parse(access_policy, __ACCESS_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[ACCESS_SESSION])
    return UBUS_STATUS_INVALID_ARGUMENT;
  Session *s = session_use(str_of(tb[ACCESS_SESSION]));
  if (!s)
    return UBUS_STATUS_NOT_FOUND;
  blob_buf_init(&reply, 0);
  // Both names are needed for a yes or no answer; with just one of them the caller gets the whole
  // list.
  if (tb[ACCESS_OBJECT] && tb[ACCESS_FUNCTION]) {
    const char *scope = tb[ACCESS_SCOPE] ? str_of(tb[ACCESS_SCOPE]) : "ubus";
    bool ok = acl_allows(s->acls, scope, str_of(tb[ACCESS_OBJECT]), str_of(tb[ACCESS_FUNCTION]));
    // blobmsg has no separate boolean type: an 8-bit integer is what shows as true or false in
    // JSON.
    blobmsg_add_u8(&reply, "access", ok);
  } else {
    // The scopes stand at the top level of this answer, while session_dump puts them in a table
    // called "acls".
    acls_dump(s->acls, &reply);
  }
  ubus_send_reply(ctx, req, reply.head);
  return UBUS_STATUS_OK;
}

enum { SET_SESSION, SET_VALUES, __SET_MAX };
const blobmsg_policy set_policy[] = {
    {"ubus_rpc_session", BLOBMSG_TYPE_STRING},
    {"values", BLOBMSG_TYPE_TABLE},
};

int session_set_call(ubus_context *, ubus_object *, ubus_request_data *, const char *,
                     blob_attr *msg) {
  blob_attr *tb[__SET_MAX];
  blobmsg_parse(set_policy, __SET_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[SET_SESSION] || !tb[SET_VALUES])
    return UBUS_STATUS_INVALID_ARGUMENT;
  Session *s = session_use(str_of(tb[SET_SESSION]));
  if (!s)
    return UBUS_STATUS_NOT_FOUND;
  blob_attr *a;
  size_t rem;
  // Merges into the stored data: with a=1 and b=2 kept, setting b=3 and c=4 leaves a=1, b=3 and
  // c=4.
  blobmsg_for_each_attr(a, tb[SET_VALUES], rem) {
    if (blobmsg_name(a)[0])  // a value without a name could not be asked for
      session_set(*s, a);
  }
  return UBUS_STATUS_OK;
}

enum { GET_SESSION, GET_KEYS, __GET_MAX };
const blobmsg_policy get_policy[] = {
    {"ubus_rpc_session", BLOBMSG_TYPE_STRING},
    {"keys", BLOBMSG_TYPE_ARRAY},
};

// "get" answers {"values": {...}}: the named keys in the order asked, or
// every value; "unset" removes them, or every value.
int session_get(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *method,
                blob_attr *msg) {
  blob_attr *tb[__GET_MAX];
  blobmsg_parse(get_policy, __GET_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[GET_SESSION])
    return UBUS_STATUS_INVALID_ARGUMENT;
  Session *s = session_use(str_of(tb[GET_SESSION]));
  if (!s)
    return UBUS_STATUS_NOT_FOUND;
  // Shared by "get" and "unset"; from here on, whatever is not "get" removes values.
  bool get = std::strcmp(method, "get") == 0;
  // Handled early so that below, a missing key list can only mean a "get" of everything.
  if (!get && !tb[GET_KEYS]) {
    s->data.clear();
    return UBUS_STATUS_OK;
  }
  void *values = nullptr;
  if (get) {
    blob_buf_init(&reply, 0);
    values = blobmsg_open_table(&reply, "values");
  }
  if (!tb[GET_KEYS]) {
    for (const auto &[name, v] : s->data)
      value_add(&reply, name, v);
  } else {
    blob_attr *k;
    size_t rem;
    // Walks the request and not the stored map, so erasing an entry does not disturb the loop.
    // Keys that are unknown or not strings are passed over without an error.
    blobmsg_for_each_attr(k, tb[GET_KEYS], rem) {
      if (blobmsg_type(k) != BLOBMSG_TYPE_STRING)
        continue;
      auto it = s->data.find(blobmsg_get_string(k));
      if (it == s->data.end())
        continue;
      if (get)
        value_add(&reply, it->first, it->second);
      else
        s->data.erase(it);
    }
  }
  // An "unset" never opened the table and answers with its status alone.
  if (get) {
    blobmsg_close_table(&reply, values);
    ubus_send_reply(ctx, req, reply.head);
  }
  return UBUS_STATUS_OK;
}

enum { SID_SESSION, __SID_MAX };
const blobmsg_policy sid_policy[] = {{"ubus_rpc_session", BLOBMSG_TYPE_STRING}};

int session_destroy(ubus_context *, ubus_object *, ubus_request_data *, const char *,
                    blob_attr *msg) {
  blob_attr *tb[__SID_MAX];
  blobmsg_parse(sid_policy, __SID_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[SID_SESSION])
    return UBUS_STATUS_INVALID_ARGUMENT;
  std::string id = str_of(tb[SID_SESSION]);
  // This session is only made at start, so once removed it would be missing until the daemon runs
  // again.
  if (id == unauth_id)
    return UBUS_STATUS_PERMISSION_DENIED;
  // Erasing runs the session's destructor, which also stops its timer. The count of 0 or 1 tells
  // whether the id existed.
  return sessions.erase(id) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

// One session, or with no id every session, each in a reply of its own.
int session_list(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                 blob_attr *msg) {
  blob_attr *tb[__SID_MAX];
  blobmsg_parse(sid_policy, __SID_MAX, tb, blob_data(msg), blob_len(msg));
  if (tb[SID_SESSION]) {
    // Asking for one session renews it, so its "expires" is close to the full timeout.
    Session *s = session_use(str_of(tb[SID_SESSION]));
    if (!s)
      return UBUS_STATUS_NOT_FOUND;
    session_dump(*s);
    ubus_send_reply(ctx, req, reply.head);
    return UBUS_STATUS_OK;
  }
  // Reads the map directly, without session_use, so listing everything renews nothing and shows
  // the time really left.
  for (const auto &[id, s] : sessions) {
    session_dump(*s);
    ubus_send_reply(ctx, req, reply.head);
  }
  return UBUS_STATUS_OK;
}

// The names matter beyond the bus: session_grant and session_get compare them to tell their two
// methods apart, so renaming "grant" or "get" here needs the same change there.
const ubus_method session_methods[] = {
    UBUS_METHOD("create", session_create_call, create_policy),
    UBUS_METHOD("list", session_list, sid_policy),
    UBUS_METHOD("grant", session_grant, grant_policy),
    UBUS_METHOD("revoke", session_grant, grant_policy),
    UBUS_METHOD("access", session_access, access_policy),
    UBUS_METHOD("set", session_set_call, set_policy),
    UBUS_METHOD("get", session_get, get_policy),
    UBUS_METHOD("unset", session_get, get_policy),
    UBUS_METHOD("destroy", session_destroy, sid_policy),
    UBUS_METHOD("login", session_login, login_policy),
};

ubus_object_type session_type = UBUS_OBJECT_TYPE("rpcd-plugin-session", session_methods);

// Has static storage because libubus keeps a pointer to it for as long as it is registered. The id
// is filled in at registration.
ubus_object session_object = {
    .list = {},
    .name = "session",
    .id = 0,
    .path = nullptr,
    .type = &session_type,
    .subscribe_cb = nullptr,
    .has_subscribers = false,
    .methods = session_methods,
    .n_methods = static_cast<int>(ARRAY_SIZE(session_methods)),
};

}  // namespace

int rpcd_session_start(ubus_context *ctx, const std::string &dir) {
  acl_dir = dir;
  // The timeout stays 0, so session_touch returns early and the timer is never started, however
  // often this session is used.
  auto s = std::make_unique<Session>();
  s->id = unauth_id;
  s->timer.owner = s.get();
  s->timer.t.cb = session_expire;
  // The null user asks for the grants of no particular login; session_login passes the user it
  // checked instead.
  acl_setup(s->acls, acl_dir, nullptr);
  // In the map before the object is registered, so the first call that arrives can already find
  // it.
  sessions[unauth_id] = std::move(s);
  int rc = ubus_add_object(ctx, &session_object);
  if (rc != 0)
    std::fprintf(stderr, "rpcd: cannot register the session object: %s\n", ubus_strerror(rc));
  return rc;
}
