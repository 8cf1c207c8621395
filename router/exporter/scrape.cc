/*
 * Runs a scrape as a small state machine on the event loop: scrape_request hands the chosen
 * methods to the bus worker, on_answer files each reply in the shared state, and the last answer
 * or on_deadline ends the scrape. A timer then runs the owner's callback, after which
 * scrape_render turns the kept replies into text. scrape_init has to come first, since it stores
 * the configuration and callbacks the rest relies on. Replies belong to the shared state until
 * scrape_release, so several renders can read the same ones.
 */
#include "exporter/scrape.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "exporter/bus_worker.h"
#include "exporter/system.h"

namespace {

// Room kept after the methods' sections for the families of the system,
// the process and each method's outcome.
constexpr size_t outcome_reserve = 8192;

struct method_state {
  bool waiting;      // called by this scrape, no answer yet
  blob_attr *reply;  // the first data reply
  double started;
  metrics_outcome out;
};

struct scrape_state {
  const scrape_config *config;
  void (*on_done)();
  method_state methods[metrics_method_count];
  uloop_timeout deadline, finish_timer;
  int deadline_ms;  // of the running scrape
  double begun, ended;
  // Kept apart from methods because scrape_request resets every method_state; scrape_render copies
  // the counts into the outcomes.
  uint64_t failures[metrics_method_count];  // since the start
  bool running;
  bool finishing;  // ended; the waiting scrapes get its answer next
  bool starting;   // inside scrape_request: answers do not end it yet
};
scrape_state scrape;

double now_seconds() {
  // The monotonic clock keeps durations right when the wall clock is set during a scrape.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const char *socket_of(const scrape_config *c) {
  return c->socket[0] ? c->socket : nullptr;
}

void end_scrape() {
  scrape.ended = now_seconds();
  scrape.running = false;
  scrape.finishing = true;
  uloop_timeout_cancel(&scrape.deadline);
  // scrape_request itself gets here when nothing is left to wait for, so the callback is put off
  // to the loop instead of being called directly.
  uloop_timeout_set(&scrape.finish_timer, 0);
}

bool any_waiting() {
  for (const method_state &s : scrape.methods)
    if (s.waiting)
      return true;
  return false;
}

void on_answer(metrics_method m, int status, blob_attr *reply) {
  method_state &s = scrape.methods[m];
  // The reply is owned here from now on. An answer to an earlier scrape's call may also arrive
  // while a new scrape runs; that one found the method busy and left waiting false, so the late
  // reply is freed and not mixed in.
  if (!scrape.running || !s.waiting) {
    free(reply);  // past its scrape's deadline
    return;
  }
  s.waiting = false;
  s.reply = reply;
  s.out.status = status;
  s.out.answered = status == UBUS_STATUS_OK;
  s.out.seconds = now_seconds() - s.started;
  if (status != UBUS_STATUS_OK)
    scrape.failures[m]++;
  // While scrape_request is still calling, later methods are not marked as waiting yet, so an
  // early answer would look like the last one and end the scrape too soon.
  if (!any_waiting() && !scrape.starting)
    end_scrape();
}

void on_deadline(uloop_timeout *) {
  for (method_state &s : scrape.methods) {
    if (!s.waiting)
      continue;
    // The call goes on in the worker; the next scrape sees it running.
    s.waiting = false;
    s.out.status = UBUS_STATUS_TIMEOUT;
    s.out.answered = false;
    s.out.seconds = scrape.deadline_ms / 1000.0;
    // The element's distance from the start of the array is the method's index.
    scrape.failures[&s - scrape.methods]++;
  }
  end_scrape();
}

void on_finish(uloop_timeout *) {
  scrape.finishing = false;
  if (scrape.on_done)
    scrape.on_done();
}

}  // namespace

void scrape_on_done(void (*done)()) {
  scrape.on_done = done;
}

void scrape_init(const scrape_config *cfg) {
  scrape.config = cfg;
  scrape.deadline.cb = on_deadline;
  scrape.finish_timer.cb = on_finish;
  bus_worker_init(on_answer);
}

bool scrape_running() {
  return scrape.running;
}

int scrape_remaining_ms() {
  if (!scrape.running)
    return 0;
  int64_t left = uloop_timeout_remaining64(&scrape.deadline);
  return left > 0 ? static_cast<int>(left) : 0;
}

void scrape_request(int scraper_ms) {
  // A scrape that is finishing also blocks a new one, because scrape_release below would free the
  // replies its waiting scrapes have yet to render.
  if (scrape.running || scrape.finishing)
    return;
  scrape_release();
  bus_worker_check();
  const scrape_config *cfg = scrape.config;
  scrape.running = scrape.starting = true;
  scrape.begun = now_seconds();
  scrape.deadline_ms = cfg->deadline_ms;
  // With 5000 configured, 3000 from the scraper gives 3000, while 0 or 8000 leaves 5000.
  if (scraper_ms > 0 && scraper_ms < scrape.deadline_ms)
    scrape.deadline_ms = scraper_ms;
  for (int i = 0; i < metrics_method_count; i++) {
    auto m = static_cast<metrics_method>(i);
    method_state &s = scrape.methods[i];
    s = method_state{};
    s.out.called = cfg->methods[i];
    s.out.fitted = true;
    if (!s.out.called)
      continue;
    s.started = now_seconds();
    // No failure is added for a busy method: on_deadline counted that call when it gave up on it.
    if (bus_worker_busy(m)) {
      // Called again, it would queue behind itself in rpcd.
      s.out.status = scrape_status_running;
      s.out.seconds = bus_worker_busy_seconds(m);
      continue;
    }
    // Set before the call, so that on_answer accepts an answer delivered while the call is being
    // made.
    s.waiting = true;
    if (!bus_worker_call(m, socket_of(cfg))) {
      s.waiting = false;
      s.out.status = UBUS_STATUS_CONNECTION_FAILED;
      scrape.failures[i]++;
    }
  }
  scrape.starting = false;
  if (!any_waiting()) {
    end_scrape();
    return;
  }
  uloop_timeout_set(&scrape.deadline, scrape.deadline_ms);
}

char *scrape_render(expo_format f, size_t *len) {
  const scrape_config *cfg = scrape.config;
  expo_buf buf;
  size_t limit = cfg->limit;
  // A limit of 65536 leaves the methods 57344 bytes; one of 8192 or less leaves them 0.
  expo_buf_init(&buf, limit > outcome_reserve ? limit - outcome_reserve : 0);
  expo_writer w = {&buf, f};
  metrics_outcome out[metrics_method_count];
  double now = now_seconds();
  metrics_options opt = cfg->options;
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  opt.now = static_cast<double>(wall.tv_sec);
  opt.sysfs_net_fd = open("/sys/class/net", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int m = 0; m < metrics_method_count; m++) {
    const method_state &s = scrape.methods[m];
    out[m] = s.out;
    out[m].failures = scrape.failures[m];
    if (s.waiting) {
      // A scrape that joined this one and reached its own deadline first.
      out[m].status = UBUS_STATUS_TIMEOUT;
      out[m].seconds = now - s.started;
      continue;
    }
    if (!out[m].answered)
      continue;
    // The mark is taken per method, so one that overflows loses its own series and a smaller one
    // after it can still fit.
    size_t mark = expo_mark(&buf);
    metrics_render(&w, static_cast<metrics_method>(m), s.reply, opt);
    if (buf.full) {
      // Past the limit: the method's series go, whole, and its up says so.
      expo_rollback(&buf, mark);
      out[m].fitted = false;
    }
  }
  if (opt.sysfs_net_fd >= 0)
    close(opt.sysfs_net_fd);
  // The full limit opens the reserved room to the closing families. The outcomes come last because
  // fitted is settled only after the methods are rendered.
  buf.limit = limit;
  system_process self;
  system_render(&w, system_process_read(&self) ? &self : nullptr, KIV_EXPORTER_VERSION);
  metrics_render_outcomes(&w, out, (scrape.running ? now : scrape.ended) - scrape.begun);
  expo_finish(&w);
  return expo_buf_release(&buf, len);
}

void scrape_release() {
  for (method_state &s : scrape.methods) {
    free(s.reply);
    // Cleared so that a second release, as in scrape_shutdown after an earlier one, frees nothing
    // twice.
    s.reply = nullptr;
  }
}

void scrape_reconfigured(const char *old_socket) {
  // The configuration already holds the new socket here, hence the old one as argument. Other
  // settings need no action, as each scrape reads them afresh.
  if (strcmp(old_socket, scrape.config->socket) != 0)
    bus_worker_stop();
}

void scrape_shutdown() {
  uloop_timeout_cancel(&scrape.deadline);
  uloop_timeout_cancel(&scrape.finish_timer);
  scrape.running = scrape.finishing = false;
  bus_worker_shutdown();
  scrape_release();
  for (method_state &s : scrape.methods)
    s.waiting = false;
}
