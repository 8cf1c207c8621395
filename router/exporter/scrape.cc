/*
 * Drives one record per method through uloop callbacks, all in file-level state. A scrape resets
 * the records, sends its requests, and ends once nothing is pending or the deadline timer fires.
 * Either way it passes through end_scrape, whose zero timer runs the caller's done callback from
 * the loop. The stored replies can then be rendered repeatedly, in whichever format is asked for,
 * until they are released or the next scrape resets them.
 */
#include "exporter/scrape.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

namespace {

// Room kept for the up, status and duration families after the sections.
constexpr size_t outcome_reserve = 4096;

struct call {
  ubus_request req;
  bool pending;      // sent, not yet ended
  blob_attr *reply;  // a copy of the first data reply
  timespec started;
  metrics_outcome out;
};

const scrape_config *config;
ubus_context *bus;
bool bus_lost;
call calls[metrics_method_count];
blob_buf no_args;
uloop_timeout deadline, finish_timer;
int deadline_ms;  // of the running scrape
bool running;
bool finishing;  // ended; the waiting scrapes get its answer next
void (*on_done)();

double seconds_since(const timespec &t) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - t.tv_sec) +
         static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

void lost(ubus_context *ctx) {
  // Freed at the next scrape, outside the library's own callbacks.
  uloop_fd_delete(&ctx->sock);
  bus_lost = true;
}

void connect_bus() {
  if (bus && bus_lost) {
    ubus_free(bus);
    bus = nullptr;
  }
  if (bus)
    return;
  bus_lost = false;
  bus = ubus_connect(config->socket);
  if (!bus)
    return;
  bus->connection_lost = lost;
  ubus_add_uloop(bus);
}

// The zero timeout matters when scrape_request ends a scrape itself because nothing could be sent:
// done must not run inside that call. Until the timer fires, finishing makes a new request join
// this scrape.
void end_scrape() {
  running = false;
  finishing = true;
  uloop_timeout_cancel(&deadline);
  uloop_timeout_set(&finish_timer, 0);
}

bool all_ended() {
  for (const call &c : calls)
    if (c.pending)
      return false;
  return true;
}

call *call_of(ubus_request *req) {
  return static_cast<call *>(req->priv);
}

void on_data(ubus_request *req, int, blob_attr *msg) {
  call *c = call_of(req);
  if (!c->pending || c->reply || !msg)
    return;
  // The message belongs to the library and lasts only for the callback, hence the copy. The padded
  // length rounds up to 4 bytes: 13 becomes 16.
  size_t n = blob_pad_len(msg);
  c->reply = static_cast<blob_attr *>(malloc(n));
  if (c->reply)
    memcpy(c->reply, msg, n);
}

void on_complete(ubus_request *req, int status) {
  call *c = call_of(req);
  if (!c->pending)
    return;
  c->pending = false;
  c->out.status = status;
  c->out.answered = status == UBUS_STATUS_OK;
  c->out.seconds = seconds_since(c->started);
  if (running && all_ended())
    end_scrape();
}

void on_deadline(uloop_timeout *) {
  for (call &c : calls) {
    if (!c.pending)
      continue;
    c.pending = false;  // before the abort, which may still hand over data
    if (bus)
      ubus_abort_request(bus, &c.req);
    free(c.reply);
    c.reply = nullptr;
    c.out.status = UBUS_STATUS_TIMEOUT;
    c.out.answered = false;
    c.out.seconds = deadline_ms / 1000.0;
  }
  end_scrape();
}

void on_finish(uloop_timeout *) {
  // Cleared first, so that done can itself start a new scrape.
  finishing = false;
  if (on_done)
    on_done();
}

}  // namespace

void scrape_init(const scrape_config *cfg) {
  config = cfg;
  deadline.cb = on_deadline;
  finish_timer.cb = on_finish;
  blob_buf_init(&no_args, 0);
  connect_bus();
}

bool scrape_running() {
  return running;
}

void scrape_request(void (*done)(), int scraper_ms) {
  // Replaced even when joining a scrape under way: one callback is held, and the latest one given
  // is run. The joining caller's timeout is ignored.
  on_done = done;
  if (running || finishing)
    return;
  for (call &c : calls) {
    free(c.reply);
    c = call{};
  }
  connect_bus();
  running = true;
  uint32_t id = 0;
  int found = bus ? ubus_lookup_id(bus, "kiv-rpc", &id) : UBUS_STATUS_CONNECTION_FAILED;
  if (bus && found != UBUS_STATUS_OK && found != UBUS_STATUS_NOT_FOUND)
    bus_lost = true;  // a bus that cannot answer a lookup: connect again next time
  for (int m = 0; m < metrics_method_count; m++) {
    call &c = calls[m];
    c.out.called = config->methods[m];
    c.out.fitted = true;
    if (!c.out.called)
      continue;
    clock_gettime(CLOCK_MONOTONIC, &c.started);
    // A failed lookup becomes the status of every chosen method, with nothing sent and a duration
    // of 0.
    c.out.status = found;
    if (found != UBUS_STATUS_OK)
      continue;
    int r = ubus_invoke_async(bus, id, metrics_method_name(static_cast<metrics_method>(m)),
                              no_args.head, &c.req);
    if (r != UBUS_STATUS_OK) {
      c.out.status = r;
      continue;
    }
    c.req.data_cb = on_data;
    c.req.complete_cb = on_complete;
    c.req.priv = &c;
    // on_data and on_complete ignore a call that is not pending, so this is set before the request
    // is handed over.
    c.pending = true;
    ubus_complete_request_async(bus, &c.req);
  }
  if (all_ended()) {
    end_scrape();
    return;
  }
  deadline_ms = config->deadline_ms;
  // With 5000 configured, a scraper's 3000 gives 3000, while 0 or 8000 leaves 5000.
  if (scraper_ms > 0 && scraper_ms < deadline_ms)
    deadline_ms = scraper_ms;
  uloop_timeout_set(&deadline, deadline_ms);
}

char *scrape_render(expo_format f, size_t *len) {
  expo_buf buf;
  size_t limit = config->limit;
  // With a limit of 65536 the sections may fill 61440 bytes; the full limit returns for the
  // outcomes below.
  expo_buf_init(&buf, limit > outcome_reserve ? limit - outcome_reserve : 0);
  expo_writer w = {&buf, f};
  metrics_outcome out[metrics_method_count];
  for (int m = 0; m < metrics_method_count; m++) {
    // A copy, since fitted depends on the format being rendered and must not carry over to another
    // rendering.
    out[m] = calls[m].out;
    if (!out[m].answered)
      continue;
    size_t mark = expo_mark(&buf);
    metrics_render(&w, static_cast<metrics_method>(m), calls[m].reply, config->options);
    if (buf.full) {
      // Past the limit: the method's series go, whole, and its up says so.
      expo_rollback(&buf, mark);
      out[m].fitted = false;
    }
  }
  buf.limit = limit;
  metrics_render_outcomes(&w, out);
  expo_finish(&w);
  return expo_buf_release(&buf, len);
}

void scrape_release() {
  for (call &c : calls) {
    free(c.reply);
    c.reply = nullptr;
  }
}

void scrape_shutdown() {
  uloop_timeout_cancel(&deadline);
  uloop_timeout_cancel(&finish_timer);
  for (call &c : calls) {
    // Aborted while the context still exists; a reply copied during the abort is freed just below.
    if (c.pending && bus)
      ubus_abort_request(bus, &c.req);
    c.pending = false;
    free(c.reply);
    c.reply = nullptr;
  }
  running = finishing = false;
  if (bus)
    ubus_free(bus);
  bus = nullptr;
  blob_buf_free(&no_args);
}
