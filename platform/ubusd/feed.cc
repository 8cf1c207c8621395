// The frame reader without a socket: clients that exist only in the
// tables, fed bytes as if read from their connections. Their output is
// queued and dropped, never written.
#include "bus.h"

namespace ubusd {

void bus::feed(uint32_t clients, const chunk *chunks, size_t n) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < clients; i++) {
    auto c = std::make_unique<client>();
    c->id = ++next_client_;
    ids.push_back(c->id);
    client &ref = *c;
    clients_.emplace(c->id, std::move(c));
    ubus_wire::builder hello(UBUS_MSG_HELLO, 0, ref.id);
    send_built(ref, hello);
  }
  for (size_t i = 0; i < n && !ids.empty(); i++) {
    auto it = clients_.find(ids[chunks[i].client % ids.size()]);
    if (it == clients_.end() || it->second->dead)
      continue;
    client &c = *it->second;
    if (!consume(c, chunks[i].data, chunks[i].size))
      drop(c);
    for (uint32_t id : flush_due_) {
      auto f = clients_.find(id);
      if (f != clients_.end()) {
        f->second->flush_due = false;
        f->second->out.clear();
        f->second->out_bytes = 0;
      }
    }
    flush_due_.clear();
    reap();
  }
}

}  // namespace ubusd
