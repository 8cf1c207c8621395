// The "session" object. A session is an id, a timeout and the grants of
// the access groups its login may use; each use renews it, and it ends
// when its timeout passes unused. The all-zero session never ends and
// holds the grants of the group "unauthenticated".
#include <climits>
#include <cstdio>
#include <memory>

extern "C" {
#include <libubus.h>
}

#include <fnmatch.h>
#include <time.h>

#include "session.h"

namespace {

constexpr int default_timeout = 300;  // seconds
constexpr int max_timeout = INT_MAX / 1000;
const std::string unauth_id(32, '0');

struct Session;
struct ExpiryTimer {
  uloop_timeout t;  // first: the loop hands back &t
  Session *owner;
};

struct Session {
  std::string id;
  int timeout = 0;  // seconds; 0 for the session that never ends
  long expires_at = 0;
  AclTable acls;
  std::string username;
  ExpiryTimer timer = {};
  ~Session() { uloop_timeout_cancel(&timer.t); }
};

std::string acl_dir;
std::map<std::string, std::unique_ptr<Session>> sessions;
blob_buf reply;

long now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

void session_expire(uloop_timeout *t) {
  Session *s = reinterpret_cast<ExpiryTimer *>(t)->owner;
  sessions.erase(s->id);
}

void session_touch(Session &s) {
  if (s.timeout <= 0)
    return;
  s.expires_at = now_s() + s.timeout;
  uloop_timeout_set(&s.timer.t, s.timeout * 1000);
}

// The live session called id, renewed; NULL if there is none.
Session *session_use(const char *id) {
  auto it = sessions.find(id ? id : "");
  if (it == sessions.end())
    return nullptr;
  session_touch(*it->second);
  return it->second.get();
}

// The grants that a login (or, for the all-zero session, the group
// "unauthenticated") has from the groups of the access-rule files.
AclTable grants_of(const LoginUser *user) {
  AclTable table;
  auto groups = acl_load(acl_dir);
  if (!user) {
    auto g = groups.find("unauthenticated");
    if (g == groups.end()) {
      table["ubus"]["session"] = {"access", "login"};
    } else {
      acl_merge(table, g->second.read);
      acl_merge(table, g->second.write);
    }
    return table;
  }
  auto any_match = [](const std::vector<std::string> &patterns, const std::string &group) {
    for (const auto &p : patterns)
      if (fnmatch(p.c_str(), group.c_str(), 0) == 0)
        return true;
    return false;
  };
  for (const auto &[name, group] : groups) {
    bool write = any_match(user->write, name);
    // Who may write a group may also read it.
    if (write || any_match(user->read, name))
      acl_merge(table, group.read);
    if (write)
      acl_merge(table, group.write);
  }
  return table;
}

void session_dump(const Session &s) {
  blob_buf_init(&reply, 0);
  blobmsg_add_string(&reply, "ubus_rpc_session", s.id.c_str());
  blobmsg_add_u32(&reply, "timeout", static_cast<uint32_t>(s.timeout));
  long left = s.timeout > 0 ? s.expires_at - now_s() : 0;
  blobmsg_add_u32(&reply, "expires", static_cast<uint32_t>(left > 0 ? left : 0));
  void *acls = blobmsg_open_table(&reply, "acls");
  for (const auto &[scope, objects] : s.acls) {
    void *st = blobmsg_open_table(&reply, scope.c_str());
    for (const auto &[object, functions] : objects) {
      void *arr = blobmsg_open_array(&reply, object.c_str());
      for (const auto &f : functions)
        blobmsg_add_string(&reply, nullptr, f.c_str());
      blobmsg_close_array(&reply, arr);
    }
    blobmsg_close_table(&reply, st);
  }
  blobmsg_close_table(&reply, acls);
  void *data = blobmsg_open_table(&reply, "data");
  if (!s.username.empty())
    blobmsg_add_string(&reply, "username", s.username.c_str());
  blobmsg_close_table(&reply, data);
}

Session &session_add(std::string id, int timeout, AclTable acls, std::string username) {
  auto s = std::make_unique<Session>();
  s->id = std::move(id);
  s->timeout = timeout;
  s->acls = std::move(acls);
  s->username = std::move(username);
  s->timer.owner = s.get();
  s->timer.t.cb = session_expire;
  Session &ref = *s;
  sessions[ref.id] = std::move(s);
  session_touch(ref);
  return ref;
}

const char *str_of(blob_attr *a) {
  return a ? blobmsg_get_string(a) : nullptr;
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
  int timeout = default_timeout;
  if (tb[LOGIN_TIMEOUT]) {
    int t = static_cast<int32_t>(blobmsg_get_u32(tb[LOGIN_TIMEOUT]));
    if (t < 0)
      return UBUS_STATUS_INVALID_ARGUMENT;
    if (t > 0)
      timeout = t > max_timeout ? max_timeout : t;
  }
  LoginUser user;
  if (!login_check(str_of(tb[LOGIN_USERNAME]), str_of(tb[LOGIN_PASSWORD]), &user))
    return UBUS_STATUS_PERMISSION_DENIED;
  std::string id = session_new_id();
  if (id.empty() || sessions.count(id))
    return UBUS_STATUS_UNKNOWN_ERROR;
  Session &s = session_add(id, timeout, grants_of(&user), user.username);
  session_dump(s);
  return ubus_send_reply(ctx, req, reply.head);
}

enum { ACCESS_SESSION, ACCESS_SCOPE, ACCESS_OBJECT, ACCESS_FUNCTION, __ACCESS_MAX };
const blobmsg_policy access_policy[] = {
    {"ubus_rpc_session", BLOBMSG_TYPE_STRING},
    {"scope", BLOBMSG_TYPE_STRING},
    {"object", BLOBMSG_TYPE_STRING},
    {"function", BLOBMSG_TYPE_STRING},
};

int session_access(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                   blob_attr *msg) {
  blob_attr *tb[__ACCESS_MAX];
  blobmsg_parse(access_policy, __ACCESS_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[ACCESS_SESSION] || !tb[ACCESS_OBJECT] || !tb[ACCESS_FUNCTION])
    return UBUS_STATUS_INVALID_ARGUMENT;
  Session *s = session_use(str_of(tb[ACCESS_SESSION]));
  if (!s)
    return UBUS_STATUS_NOT_FOUND;
  const char *scope = tb[ACCESS_SCOPE] ? str_of(tb[ACCESS_SCOPE]) : "ubus";
  bool ok = acl_allows(s->acls, scope, str_of(tb[ACCESS_OBJECT]), str_of(tb[ACCESS_FUNCTION]));
  blob_buf_init(&reply, 0);
  blobmsg_add_u8(&reply, "access", ok);
  return ubus_send_reply(ctx, req, reply.head);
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
  if (id == unauth_id)
    return UBUS_STATUS_PERMISSION_DENIED;
  return sessions.erase(id) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

int session_list(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                 blob_attr *msg) {
  blob_attr *tb[__SID_MAX];
  blobmsg_parse(sid_policy, __SID_MAX, tb, blob_data(msg), blob_len(msg));
  if (tb[SID_SESSION]) {
    Session *s = session_use(str_of(tb[SID_SESSION]));
    if (!s)
      return UBUS_STATUS_NOT_FOUND;
    session_dump(*s);
    return ubus_send_reply(ctx, req, reply.head);
  }
  for (const auto &[id, s] : sessions) {
    session_dump(*s);
    int rc = ubus_send_reply(ctx, req, reply.head);
    if (rc != 0)
      return rc;
  }
  return UBUS_STATUS_OK;
}

const ubus_method session_methods[] = {
    UBUS_METHOD("login", session_login, login_policy),
    UBUS_METHOD("access", session_access, access_policy),
    UBUS_METHOD("destroy", session_destroy, sid_policy),
    UBUS_METHOD("list", session_list, sid_policy),
};

ubus_object_type session_type = UBUS_OBJECT_TYPE("rpcd-session", session_methods);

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
  session_add(unauth_id, 0, grants_of(nullptr), "");
  int rc = ubus_add_object(ctx, &session_object);
  if (rc != 0)
    std::fprintf(stderr, "rpcd: cannot register the session object: %s\n", ubus_strerror(rc));
  return rc;
}
