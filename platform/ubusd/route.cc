// ubusd's messages: objects, listings, and calls routed to the owner of
// an object and answered back to the caller. Call arguments and reply
// data pass through unread.
#include <string.h>

#include <algorithm>

#include "bus.h"

namespace ubusd {

namespace {

// The signature (a blob of one blobmsg table per method) with only the
// methods the client may call; *shown is how many those are, *all how many
// there were.
std::vector<uint8_t> signature_for(const acl_rules &acl, const client &c, const object &o,
                                   int *shown, int *all) {
  const std::vector<uint8_t> &sig = o.signature;
  *shown = *all = 0;
  auto be32 = [](const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  if (sig.size() < 4)
    return sig;
  uint32_t total = be32(sig.data()) & 0xffffffu;
  if (total < 4 || total > sig.size())
    return sig;
  std::vector<uint8_t> out(sig.begin(), sig.begin() + 4);
  for (uint32_t at = 4; at + 4 <= total;) {
    uint32_t len = be32(&sig[at]) & 0xffffffu;
    uint32_t padded = (len + 3) & ~3u;
    if (len < 4 || at + len > total)
      break;
    (*all)++;
    std::string name;
    if (len >= 6) {
      uint32_t nlen = uint32_t(sig[at + 4]) << 8 | sig[at + 5];
      if (6 + nlen <= len)
        name.assign(reinterpret_cast<const char *>(&sig[at + 6]), nlen);
    }
    if (acl.may_call(c.cred, o.path, name.c_str())) {
      (*shown)++;
      out.insert(out.end(), sig.begin() + at, sig.begin() + std::min<size_t>(at + padded, total));
    }
    at += padded;
  }
  uint32_t head = (be32(sig.data()) & ~0xffffffu) | static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; i++)
    out[i] = static_cast<uint8_t>(head >> (24 - 8 * i));
  return out;
}

bool path_matches(const std::string &pattern, const std::string &path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

// False when the client broke the protocol: it is then dropped.
bool bus::handle(client &c, ubus_wire::hdr &h, std::vector<uint8_t> &payload) {
  ubus_wire::attrs a;
  if (!ubus_wire::parse(payload.data(), static_cast<uint32_t>(payload.size()), &a))
    return false;
  // Past the platform's limit, as the platform would weigh it.
  if (ubus_wire::platform_size(a) > ubus_wire::max_msglen)
    return false;
  unique_fd fd;
  if (h.flags & ubus_wire::flag_fd) {
    if (c.fds_in.empty())
      return false;  // flagged, but no descriptor came
    fd = std::move(c.fds_in.front());
    c.fds_in.pop_front();
  }
  monitor_received(c, h, a);
  switch (h.type) {
    case UBUS_MSG_PING: send_status(c, h.seq, h.peer, UBUS_STATUS_OK); return true;
    case UBUS_MSG_ADD_OBJECT: return add_object(c, h, a);
    case UBUS_MSG_REMOVE_OBJECT: return remove_object(c, h, a);
    case UBUS_MSG_LOOKUP: return lookup(c, h, a);
    case UBUS_MSG_INVOKE: return invoke(c, h, a, payload, std::move(fd));
    case UBUS_MSG_DATA:
    case UBUS_MSG_STATUS: return answer(c, h, payload, std::move(fd));
    case UBUS_MSG_CANCEL: cancel(c, h); return true;
    case UBUS_MSG_EVENT_LISTEN: event_listen(c, h, a); return true;
    case UBUS_MSG_EVENT_SEND: event_send(c, h, a); return true;
    default: return false;  // greetings and listing entries only go to clients
  }
}

uint32_t bus::type_id_for(const std::string &type, const std::vector<uint8_t> &sig) {
  auto key = std::make_pair(type, sig);
  auto it = types_.find(key);
  if (it != types_.end())
    return it->second;
  // Numbered as objects are, from the same range, as on the platform.
  uint32_t id;
  do {
    id = (++next_type_ * 2654435761u) ^ 0x2b9d6e31u;
  } while (id < UBUS_SYSTEM_OBJECT_MAX);
  types_.emplace(std::move(key), id);
  return id;
}

bool bus::add_object(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  // Without a path the object is anonymous (an event handler): no one
  // finds it, so it needs no leave to publish.
  const char *path = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH);
  ubus_wire::builder b(UBUS_MSG_STATUS, h.seq, 0);
  if (path && (!*path || by_path_.count(path) || !acl_.may_publish(c.cred, path))) {
    b.add_u32(UBUS_ATTR_STATUS, UBUS_STATUS_INVALID_ARGUMENT);
    send_built(c, b);
    return true;
  }
  uint32_t known = path ? known_type(c, a) : 0;
  object o;
  do {
    // Ids that do not look like small counters, as on the platform.
    o.id = (++next_object_ * 2654435761u) ^ 0x5a17c0deu;
  } while (o.id < UBUS_SYSTEM_OBJECT_MAX || by_id_.count(o.id));
  o.owner = c.id;
  o.type_id = 0;
  object *added;
  if (path) {
    o.path = path;
    if (a.ptr[UBUS_ATTR_SIGNATURE])
      o.signature.assign(a.ptr[UBUS_ATTR_SIGNATURE],
                         a.ptr[UBUS_ATTR_SIGNATURE] + a.len[UBUS_ATTR_SIGNATURE]);
    const char *type = ubus_wire::get_str(a, UBUS_ATTR_TYPENAME);
    o.type_id = type_id_for(type ? type : path, o.signature);
    c.types.insert(o.type_id);
    added = &by_path_.emplace(o.path, std::move(o)).first->second;
  } else {
    uint32_t id = o.id;
    added = &anonymous_.emplace(id, std::move(o)).first->second;
  }
  by_id_[added->id] = added;
  c.objects.push_back(added->id);
  b.add_u32(UBUS_ATTR_STATUS, UBUS_STATUS_OK);
  b.add_u32(UBUS_ATTR_OBJID, added->id);
  b.add_u32(UBUS_ATTR_OBJTYPE, added->type_id);
  // A monitor hears the platform's two answers: the id (and the type's
  // when the signature came), then the status.
  monitor_blob reply, status;
  reply.put_u32(UBUS_ATTR_OBJID, added->id);
  if (path && !known)
    reply.put_u32(UBUS_ATTR_OBJTYPE, added->type_id);
  status.put_u32(UBUS_ATTR_STATUS, UBUS_STATUS_OK);
  uint32_t seq = h.seq, peer = h.peer;
  // The listeners hear of it before its owner does, as on the platform.
  // Last: a listener's send may drop this very client, and the object.
  if (path)
    event_object(*added, true);
  monitor_copy(c, true, UBUS_MSG_DATA, seq, peer, reply);
  monitor_copy(c, true, UBUS_MSG_STATUS, seq, peer, status);
  send_built(c, b, false);
  return true;
}

void bus::erase_object(uint32_t id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end())
    return;
  std::erase_if(listeners_, [id](const listener &l) { return l.object == id; });
  object *o = it->second;
  by_id_.erase(it);
  if (o->path.empty()) {
    anonymous_.erase(id);
    return;
  }
  event_object(*o, false);
  by_path_.erase(o->path);
}

bool bus::remove_object(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  uint32_t id;
  if (!ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &id))
    return false;
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second->owner != c.id) {
    // another client's object is there, but not this client's to remove
    send_status(c, h.seq, h.peer,
                it == by_id_.end() ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_PERMISSION_DENIED);
    return true;
  }
  if (monitoring()) {
    // The platform answers with the id, and the type's when it goes too.
    monitor_blob reply;
    reply.put_u32(UBUS_ATTR_OBJID, id);
    uint32_t type = it->second->type_id, users = 0;
    for (auto &[p, o] : by_path_)
      users += type && o.type_id == type;
    if (users == 1)
      reply.put_u32(UBUS_ATTR_OBJTYPE, type);
    monitor_copy(c, true, UBUS_MSG_DATA, h.seq, h.peer, reply);
  }
  // Calls already routed to it stay open: the owner may still answer them.
  erase_object(id);
  std::erase(c.objects, id);
  send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
  return true;
}

bool bus::lookup(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  const char *pattern = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH);
  bool found = false;
  if (pattern && !pattern[0]) {
    send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
    return true;
  }
  for (auto &[path, o] : by_path_) {
    if (pattern && !path_matches(pattern, path))
      continue;
    // A client sees the methods it may call, and no object where it may
    // call none of several.
    // Found even when hidden, as on the platform: the lookup then succeeds
    // without an entry.
    found = true;
    int shown, all;
    std::vector<uint8_t> sig = signature_for(acl_, c, o, &shown, &all);
    if (all && !shown)
      continue;
    ubus_wire::builder b(UBUS_MSG_LOOKUP_ENTRY, h.seq, 0);
    b.add_str(UBUS_ATTR_OBJPATH, o.path.c_str());
    b.add_u32(UBUS_ATTR_OBJID, o.id);
    b.add_u32(UBUS_ATTR_OBJTYPE, o.type_id);
    if (!sig.empty())
      b.add(UBUS_ATTR_SIGNATURE, sig.data(), static_cast<uint32_t>(sig.size()));
    send_built(c, b);
    if (c.dead)
      return true;
  }
  send_status(c, h.seq, h.peer, found || !pattern ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
  return true;
}

bool bus::invoke(client &c, ubus_wire::hdr &h, const ubus_wire::attrs &a,
                 std::vector<uint8_t> &payload, unique_fd fd) {
  uint32_t id;
  if (!ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &id) || !a.ptr[UBUS_ATTR_METHOD] ||
      !a.ptr[UBUS_ATTR_DATA])
    return false;
  if (id == UBUS_SYSTEM_OBJECT_MONITOR) {
    send_status(c, h.seq, h.peer, monitor_call(c, ubus_wire::get_str(a, UBUS_ATTR_METHOD)));
    return true;
  }
  auto it = by_id_.find(id);
  if (it == by_id_.end()) {
    send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
    return true;
  }
  auto owner = clients_.find(it->second->owner);
  if (owner == clients_.end() || owner->second->dead) {
    send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
    return true;
  }
  const char *method = ubus_wire::get_str(a, UBUS_ATTR_METHOD);
  // An object without a path is open to every client, as on the platform.
  if (!method || (!it->second->path.empty() && !acl_.may_call(c.cred, it->second->path, method))) {
    send_status(c, h.seq, h.peer, UBUS_STATUS_PERMISSION_DENIED);
    return true;
  }
  client &callee = *owner->second;
  uint64_t key = call_key(c.id, h.seq);
  forget_call(key);  // a number reused while open replaces the old call
  calls_[key] = call{c.id, h.seq, callee.id, id};
  c.calls_out.insert(key);
  callee.calls_in.insert(key);
  ubus_wire::hdr fwd = h;
  fwd.peer = c.id;
  if (monitoring()) {
    // The platform tells the callee who calls, by name.
    monitor_blob m;
    m.put_u32(UBUS_ATTR_OBJID, id);
    m.put_str(UBUS_ATTR_METHOD, method);
    if (!c.user.empty())
      m.put_str(12 /* user */, c.user.c_str());
    if (!c.group.empty())
      m.put_str(13 /* group */, c.group.c_str());
    m.put_nested(UBUS_ATTR_DATA, a.ptr[UBUS_ATTR_DATA], a.len[UBUS_ATTR_DATA]);
    monitor_copy(callee, true, UBUS_MSG_INVOKE, fwd.seq, fwd.peer, m);
  }
  send(callee, fwd, std::move(payload), std::move(fd));
  return true;
}

// A data reply or the status of a call, from the callee. Answers to
// calls the daemon does not know (the caller gave up or went away) are
// dropped.
bool bus::answer(client &c, ubus_wire::hdr &h, std::vector<uint8_t> &payload, unique_fd fd) {
  uint64_t key = call_key(h.peer, h.seq);
  auto it = calls_.find(key);
  if (it == calls_.end() || it->second.callee != c.id)
    return true;
  auto caller = clients_.find(it->second.caller);
  uint32_t object = it->second.object;
  if (h.type == UBUS_MSG_STATUS)
    forget_call(key);
  if (caller == clients_.end())
    return true;
  ubus_wire::hdr fwd = h;
  fwd.peer = c.id;
  ubus_wire::attrs a;
  // The platform's peer for an answer is the object that answers.
  if (monitoring() && ubus_wire::parse(payload.data(), static_cast<uint32_t>(payload.size()), &a)) {
    ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &object);
    monitor_frame(*caller->second, true, fwd, a, object);
  }
  send(*caller->second, fwd, std::move(payload), std::move(fd));
  return true;
}

void bus::cancel(client &c, const ubus_wire::hdr &h) {
  uint64_t key = call_key(c.id, h.seq);
  auto it = calls_.find(key);
  if (it != calls_.end() && it->second.caller == c.id)
    forget_call(key);
}

}  // namespace ubusd
