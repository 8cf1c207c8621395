// ubusd's access rules for clients that are not root, as the platform's
// daemon has them: JSON files in an access folder (ubusd -A DIR, by
// default share/acl.d beside the daemon's sbin/), each naming a "user" or
// a "group" and what its clients may do:
//
//   { "user": "name",
//     "access": { "object": { "methods": [ "m", "*" ] }, "prefix*": {...} },
//     "publish": [ "object", "prefix*" ],
//     "listen": [ "event", "prefix*" ], "send": [ "event", "prefix*" ] }
//
// A root client may do everything; any other sees only the methods it
// may call (an object with none of them is not listed), is refused the
// others (UBUS_STATUS_PERMISSION_DENIED), may add only the objects it
// may publish, and listen for and send only the events its file names.
// A file counts only when root owns it and neither its group nor others
// may write it (nor others run it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct json_object;

namespace ubusd {

// Who is at the other end of a client's socket.
struct client_cred {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, from /proc
};

// False when a peer that is not root has no passwd or group entry: the
// platform refuses such a client.
bool acl_client_cred(int fd, client_cred *cred);
// The names of its user and group (empty where there is none).
void acl_client_names(const client_cred &cred, std::string *user, std::string *group);

class acl_rules {
 public:
  void load(const std::string &dir);
  bool may_call(const client_cred &c, const std::string &object, const char *method) const;
  bool may_publish(const client_cred &c, const std::string &object) const;
  // Events: a pattern without its '*', a type.
  bool may_listen(const client_cred &c, const std::string &pattern) const;
  bool may_send(const client_cred &c, const std::string &type) const;

 private:
  struct rule {
    std::string key;  // the object, without a trailing '*'
    bool prefix = false;
    long uid = -1, gid = -1;
    std::vector<std::string> methods;
    bool access = false;
    bool publish = false;
    bool listen = false;
    bool send = false;
  };
  bool may(const client_cred &c, const std::string &name, bool rule::*what) const;
  rule *add(const char *object, long uid, long gid);
  void add_file(::json_object *root);
  bool matches(const rule &r, const client_cred &c, const std::string &object) const;
  std::vector<rule> rules_;
};

}  // namespace ubusd
