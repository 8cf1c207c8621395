/*
 * Carries out a fixture answer through libubus. A delayed answer moves into a shared list together
 * with its deferred request; its uloop timer later finds the entry by address, sends the messages,
 * completes the request and erases the entry.
 */
#include "answer.h"

#include <cstdio>
#include <list>

namespace {

struct Pending {
  ubus_context *ctx = nullptr;
  ubus_request_data req = {};
  uloop_timeout timer = {};
  fixture_answer answer;
};

// std::list: a deferred request and its timer must not move.
std::list<Pending> pending;

void answer_send(ubus_context *ctx, ubus_request_data *req, const fixture_answer &a) {
  for (const auto &m : a.messages) {
    auto *msg = reinterpret_cast<blob_attr *>(const_cast<uint32_t *>(m.data()));
    int rc = ubus_send_reply(ctx, req, msg);
    if (rc != 0)
      std::fprintf(stderr, "ubus-fixture: sending a reply: %s\n", ubus_strerror(rc));
  }
}

void answer_timer(uloop_timeout *t) {
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (&it->timer != t)
      continue;
    answer_send(it->ctx, &it->req, it->answer);
    ubus_complete_deferred_request(it->ctx, &it->req, it->answer.status);
    // The timer t lives inside this entry, so neither may be touched after the erase.
    pending.erase(it);
    return;
  }
}

}  // namespace

int answer_call(ubus_context *ctx, ubus_request_data *req, fixture_answer &&a) {
  if (!a.never && a.delay_ms == 0) {
    answer_send(ctx, req, a);
    return a.status;
  }
  Pending &p = pending.emplace_back();
  p.ctx = ctx;
  p.answer = std::move(a);
  ubus_defer_request(ctx, req, &p.req);
  // A request that is never answered stays held until the caller gives up
  // or we exit.
  if (!p.answer.never) {
    p.timer.cb = answer_timer;
    uloop_timeout_set(&p.timer, p.answer.delay_ms);
  }
  return 0;
}

void answer_drop_all() {
  // Cancelling comes before clear(): uloop holds pointers to the timers, and clear() frees the
  // entries they are in.
  for (auto &p : pending)
    uloop_timeout_cancel(&p.timer);
  pending.clear();
}
