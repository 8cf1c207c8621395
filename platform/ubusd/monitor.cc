// ubusd's monitors: root clients that asked the monitor object (id 3) to
// "add" them hear a copy of every message the daemon receives and sends.
// A copy tells the message as the platform's wire carries it (its types,
// attribute numbers and peers), so that a monitor reads the same traffic
// on either bus; the frames of this daemon's own format are translated.
#include <string.h>

#include <algorithm>

#include "bus.h"

namespace ubusd {

namespace {

// The platform's attribute numbers, which a monitor's copy uses.
enum : uint32_t {
  wire_status = 1,
  wire_objpath = 2,
  wire_objid = 3,
  wire_method = 4,
  wire_objtype = 5,
  wire_signature = 6,
  wire_data = 7,
  wire_user = 12,
  wire_group = 13,
};

uint32_t be32_at(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The fields of a blob attribute that a data or signature attribute
// carries whole (header included): what the platform nests.
std::pair<const uint8_t *, uint32_t> inner_of(const uint8_t *p, uint32_t len) {
  if (!p || len < 4)
    return {p, 0};
  uint32_t raw = be32_at(p) & 0xffffffu;
  if (raw < 4 || raw > len)
    return {p + 4, 0};
  return {p + 4, raw - 4};
}

}  // namespace

void monitor_blob::put(uint32_t id, const void *value, uint32_t len) {
  size_t at = out.size();
  out.resize(at + ubus_wire::pad4(4 + len), 0);
  uint32_t head = id << 24 | (4 + len);
  for (int i = 0; i < 4; i++)
    out[at + i] = static_cast<uint8_t>(head >> (24 - 8 * i));
  if (len)
    memcpy(&out[at + 4], value, len);
}

void monitor_blob::put_u32(uint32_t id, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; i++)
    b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  put(id, b, 4);
}

void monitor_blob::put_str(uint32_t id, const char *s) {
  put(id, s, static_cast<uint32_t>(strlen(s) + 1));
}

// A blobmsg field (named) in the platform's layout: for the arguments
// of the daemon's event object, which this daemon's frames do not carry.
void monitor_blob::put_field(uint32_t type, const char *name, const void *value, uint32_t len) {
  constexpr uint32_t extended = 0x80000000u;
  size_t at = out.size();
  uint32_t name_len = static_cast<uint32_t>(strlen(name));
  uint32_t hdr = 4 + ubus_wire::pad4(2 + name_len + 1);
  out.resize(at + ubus_wire::pad4(hdr + len), 0);
  uint32_t head = extended | type << 24 | (hdr + len);
  for (int i = 0; i < 4; i++)
    out[at + i] = static_cast<uint8_t>(head >> (24 - 8 * i));
  out[at + 4] = static_cast<uint8_t>(name_len >> 8);
  out[at + 5] = static_cast<uint8_t>(name_len);
  memcpy(&out[at + 6], name, name_len);
  if (len)
    memcpy(&out[at + hdr], value, len);
}

// Nests what other puts add between begin and end.
size_t monitor_blob::begin(uint32_t id) {
  size_t at = out.size();
  put(id, nullptr, 0);
  return at;
}

void monitor_blob::end(size_t at) {
  uint32_t head = (be32_at(&out[at]) & 0xff000000u) | static_cast<uint32_t>(out.size() - at);
  for (int i = 0; i < 4; i++)
    out[at + i] = static_cast<uint8_t>(head >> (24 - 8 * i));
}

void monitor_blob::put_nested(uint32_t id, const uint8_t *p, uint32_t len) {
  auto [inner, n] = inner_of(p, len);
  put(id, inner, n);
}

bool bus::monitoring() const {
  return !monitors_.empty();
}

// The attributes of one of this daemon's frames, numbered as the
// platform's; a type name is this daemon's own and not told.
monitor_blob monitor_attrs(const ubus_wire::attrs &a) {
  monitor_blob m;
  uint32_t v;
  if (ubus_wire::get_u32(a, UBUS_ATTR_STATUS, &v))
    m.put_u32(wire_status, v);
  if (a.ptr[UBUS_ATTR_OBJPATH])
    m.put_str(wire_objpath, ubus_wire::get_str(a, UBUS_ATTR_OBJPATH));
  if (ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &v))
    m.put_u32(wire_objid, v);
  if (a.ptr[UBUS_ATTR_METHOD])
    m.put_str(wire_method, ubus_wire::get_str(a, UBUS_ATTR_METHOD));
  if (ubus_wire::get_u32(a, UBUS_ATTR_OBJTYPE, &v))
    m.put_u32(wire_objtype, v);
  if (a.ptr[UBUS_ATTR_SIGNATURE])
    m.put_nested(wire_signature, a.ptr[UBUS_ATTR_SIGNATURE], a.len[UBUS_ATTR_SIGNATURE]);
  if (a.ptr[UBUS_ATTR_DATA])
    m.put_nested(wire_data, a.ptr[UBUS_ATTR_DATA], a.len[UBUS_ATTR_DATA]);
  return m;
}

void bus::monitor_copy(const client &c, bool sent, uint8_t type, uint32_t seq, uint32_t peer,
                       const monitor_blob &data) {
  if (monitors_.empty() || c.dead)
    return;
  monitor_blob m;
  m.out.resize(4);  // the message's own blob header, then its fields
  m.put_u32(UBUS_MONITOR_CLIENT, c.id);
  m.put_u32(UBUS_MONITOR_PEER, peer);
  m.put_u32(UBUS_MONITOR_SEQ, seq);
  m.put_u32(UBUS_MONITOR_TYPE, type);
  uint8_t s = sent;
  m.put(UBUS_MONITOR_SEND, &s, 1);
  m.put(UBUS_MONITOR_DATA, data.out.data(), static_cast<uint32_t>(data.out.size()));
  uint32_t total = static_cast<uint32_t>(m.out.size());
  for (int i = 0; i < 4; i++)
    m.out[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
  // A send may drop a monitor: walk a copy of the list.
  std::vector<monitor> to = monitors_;
  for (const monitor &mon : to) {
    auto it = clients_.find(mon.client);
    if (it == clients_.end() || it->second->dead)
      continue;
    auto own = std::find_if(monitors_.begin(), monitors_.end(),
                            [&](const monitor &x) { return x.client == mon.client; });
    if (own == monitors_.end())
      continue;
    ubus_wire::builder b(UBUS_MSG_MONITOR, ++own->seq, 0);
    b.add(UBUS_ATTR_DATA, m.out.data(), total);
    send_built(*it->second, b);
  }
}

void bus::monitor_frame(const client &c, bool sent, const ubus_wire::hdr &h,
                        const ubus_wire::attrs &a, uint32_t peer) {
  if (monitors_.empty())
    return;
  uint8_t type = h.type == UBUS_MSG_LOOKUP_ENTRY ? uint8_t(UBUS_MSG_DATA) : h.type;
  monitor_copy(c, sent, type, h.seq, peer, monitor_attrs(a));
}

// A message from a client, as the platform would have had it.
void bus::monitor_received(const client &c, const ubus_wire::hdr &h, const ubus_wire::attrs &a) {
  if (monitors_.empty())
    return;
  switch (h.type) {
    case UBUS_MSG_CANCEL: return;  // the platform's clients send none
    case UBUS_MSG_ADD_OBJECT: {
      // A named object's first of its type brings the signature, a
      // later one the type's id; an anonymous one brings neither.
      monitor_blob m;
      const char *path = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH);
      if (path) {
        m.put_str(wire_objpath, path);
        uint32_t known = known_type(c, a);
        if (known)
          m.put_u32(wire_objtype, known);
        else
          m.put_nested(wire_signature, a.ptr[UBUS_ATTR_SIGNATURE], a.len[UBUS_ATTR_SIGNATURE]);
      }
      monitor_copy(c, false, h.type, h.seq, h.peer, m);
      return;
    }
    case UBUS_MSG_EVENT_LISTEN:
    case UBUS_MSG_EVENT_SEND: {
      // Calls of the event object's "register" and "send".
      bool listen = h.type == UBUS_MSG_EVENT_LISTEN;
      monitor_blob m;
      m.put_u32(wire_objid, UBUS_SYSTEM_OBJECT_EVENT);
      m.put_str(wire_method, listen ? "register" : "send");
      size_t nest = m.begin(wire_data);
      if (listen) {
        uint32_t id = 0;
        ubus_wire::get_u32(a, UBUS_ATTR_OBJID, &id);
        uint8_t be[4];
        for (int i = 0; i < 4; i++)
          be[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
        m.put_field(5 /* int32 */, "object", be, 4);
        if (const char *pattern = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH))
          m.put_field(3 /* string */, "pattern", pattern,
                      static_cast<uint32_t>(strlen(pattern) + 1));
      } else {
        const char *type = ubus_wire::get_str(a, UBUS_ATTR_METHOD);
        if (type)
          m.put_field(3 /* string */, "id", type, static_cast<uint32_t>(strlen(type) + 1));
        auto [inner, n] = inner_of(a.ptr[UBUS_ATTR_DATA], a.len[UBUS_ATTR_DATA]);
        m.put_field(2 /* table */, "data", inner, n);
      }
      m.end(nest);
      monitor_copy(c, false, UBUS_MSG_INVOKE, h.seq, h.peer, m);
      return;
    }
    default: monitor_frame(c, false, h, a, h.peer); return;
  }
}

// The type id a client named in an earlier object of the same type: the
// platform's library then sends that id instead of the signature.
uint32_t bus::known_type(const client &c, const ubus_wire::attrs &a) const {
  const char *type = ubus_wire::get_str(a, UBUS_ATTR_TYPENAME);
  const char *path = ubus_wire::get_str(a, UBUS_ATTR_OBJPATH);
  std::vector<uint8_t> sig;
  if (a.ptr[UBUS_ATTR_SIGNATURE])
    sig.assign(a.ptr[UBUS_ATTR_SIGNATURE], a.ptr[UBUS_ATTR_SIGNATURE] + a.len[UBUS_ATTR_SIGNATURE]);
  if (!type)
    return 0;  // an object without a type name has a type of its own
  auto it = types_.find(std::make_pair(std::string(type ? type : path), sig));
  if (it == types_.end() || !c.types.count(it->second))
    return 0;
  return it->second;
}

// The monitor object's methods: "add" (again: from the start) and
// "remove"; only a client with user and group root may call them.
uint32_t bus::monitor_call(client &c, const char *method) {
  if (c.cred.uid != 0 || c.cred.gid != 0)
    return UBUS_STATUS_PERMISSION_DENIED;
  if (!strcmp(method, "add")) {
    monitor_remove(c.id);
    monitors_.push_back(monitor{c.id, 0});
    return UBUS_STATUS_OK;
  }
  if (!strcmp(method, "remove")) {
    monitor_remove(c.id);
    return UBUS_STATUS_OK;
  }
  return UBUS_STATUS_METHOD_NOT_FOUND;
}

void bus::monitor_remove(uint32_t client) {
  std::erase_if(monitors_, [client](const monitor &m) { return m.client == client; });
}

}  // namespace ubusd
