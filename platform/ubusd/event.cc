// ubusd's events: patterns of listening objects, and each event routed to
// the objects whose pattern it matches. Event data passes through unread;
// only the daemon's own object events are written here.
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "bus.h"

namespace ubusd {

namespace {

void put_be32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One named blobmsg field (blob header, name header, value) at the end
// of out: the layout libubox reads.
void put_field(std::vector<uint8_t> &out, uint32_t type, const char *name, const void *value,
               uint32_t len) {
  constexpr uint32_t extended = 0x80000000u;
  size_t at = out.size();
  uint32_t name_len = static_cast<uint32_t>(strlen(name));
  uint32_t hdr = 4 + ubus_wire::pad4(2 + name_len + 1);
  out.resize(at + ubus_wire::pad4(hdr + len), 0);
  put_be32(out, at, extended | type << 24 | (hdr + len));
  out[at + 4] = static_cast<uint8_t>(name_len >> 8);
  out[at + 5] = static_cast<uint8_t>(name_len);
  memcpy(&out[at + 6], name, name_len);
  memcpy(&out[at + hdr], value, len);
}

bool event_matches(const listener &l, const char *type) {
  if (l.prefix)
    return strncmp(type, l.key.c_str(), l.key.size()) == 0;
  return l.key == type;
}

}  // namespace

void bus::event_listen(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  uint32_t id;
  const char *pattern = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH);
  uint32_t status = UBUS_STATUS_OK;
  auto it = by_id_.end();
  if (!pattern || !ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &id))
    status = UBUS_STATUS_INVALID_ARGUMENT;
  else if ((it = by_id_.find(id)) == by_id_.end())
    status = UBUS_STATUS_NOT_FOUND;
  else if (it->second->owner != c.id || !*pattern)
    status = UBUS_STATUS_PERMISSION_DENIED;
  if (status != UBUS_STATUS_OK) {
    send_status(c, h.seq, h.peer, status);
    return;
  }
  listener l;
  l.key = pattern;
  l.prefix = l.key.back() == '*';
  if (l.prefix)
    l.key.pop_back();
  l.object = id;
  if (!acl_.may_listen(c.cred, l.key)) {
    send_status(c, h.seq, h.peer, UBUS_STATUS_PERMISSION_DENIED);
    return;
  }
  // Kept in the order of their keys, a new one after its equals: events
  // reach one client's objects in that order, as on the platform.
  auto at = std::upper_bound(listeners_.begin(), listeners_.end(), l.key,
                             [](const std::string &k, const listener &e) { return k < e.key; });
  listeners_.insert(at, std::move(l));
  send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
}

void bus::event_send(client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  const char *type = ubus_wire::get_str(a, UBUS_ATTR_METHOD);
  uint32_t status = UBUS_STATUS_OK;
  if (!type || !a.ptr[UBUS_ATTR_DATA])
    status = UBUS_STATUS_INVALID_ARGUMENT;
  else if (!strncmp(type, "ubus.", 5) || !acl_.may_send(c.cred, type))
    status = UBUS_STATUS_PERMISSION_DENIED;  // "ubus." events are the daemon's
  if (status == UBUS_STATUS_OK)
    event_route(&c, type, a.ptr[UBUS_ATTR_DATA], a.len[UBUS_ATTR_DATA]);
  if (!c.dead)
    send_status(c, h.seq, h.peer, status);
}

void bus::event_route(const client *from, const char *type, const uint8_t *data, uint32_t len) {
  // The targets first: a send may drop a client, and its objects with it.
  std::vector<std::pair<uint32_t, uint32_t>> to;  // owner, object
  std::unordered_set<uint32_t> seen;
  for (const listener &l : listeners_) {
    if (!event_matches(l, type))
      continue;
    auto it = by_id_.find(l.object);
    if (it == by_id_.end() || (from && it->second->owner == from->id))
      continue;
    if (seen.insert(l.object).second)
      to.emplace_back(it->second->owner, l.object);
  }
  for (auto [owner, object] : to) {
    auto it = clients_.find(owner);
    if (it == clients_.end() || it->second->dead || !by_id_.count(object))
      continue;
    // No one waits for these: the answer goes to peer 0, which drops it.
    ubus_wire::builder b(UBUS_MSG_INVOKE, ++event_seq_, 0);
    b.add_u32(UBUS_ATTR_OBJID, object);
    b.add_str(UBUS_ATTR_METHOD, type);
    b.add(UBUS_ATTR_DATA, data, len);
    send_built(*it->second, b);
  }
}

void bus::event_object(const object &o, bool added) {
  std::vector<uint8_t> data(4, 0);  // a table: its header, then the fields
  // Blob values are big-endian on every host.
  uint8_t id[4];
  for (int i = 0; i < 4; i++)
    id[i] = static_cast<uint8_t>(o.id >> (24 - 8 * i));
  put_field(data, 5 /* int32 */, "id", id, 4);
  put_field(data, 3 /* string */, "path", o.path.c_str(), static_cast<uint32_t>(o.path.size() + 1));
  put_be32(data, 0, static_cast<uint32_t>(data.size()));
  event_route(nullptr, added ? "ubus.object.add" : "ubus.object.remove", data.data(),
              static_cast<uint32_t>(data.size()));
}

}  // namespace ubusd
