// libmicrohttpd runs without threads of its own: the uloop watches its
// epoll descriptor and a timer for its timeouts. A scrape suspends the
// connection until the bus calls end; every connection waiting then gets
// the answer of that one scrape.
#include "exporter/http.h"

#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <microhttpd.h>

extern "C" {
#include <libubox/uloop.h>
}

#include "exporter/scrape.h"

namespace {

// A waiting connection gets a rendered body of its own, so this also bounds how many copies of an
// answer exist at once.
constexpr unsigned max_connections = 32;
constexpr unsigned idle_seconds = 30;

// Lives for one request: made in the first on_request call, kept in the library's per-request
// state and freed by on_completed. ready and waiting tell a later call of the handler how far the
// request has come.
struct conn {
  MHD_Connection *c;
  expo_format format;
  bool waiting;  // suspended for the scrape
  bool ready;    // body holds the answer
  char *body;
  size_t len;
  conn *next;  // in the waiting list
};

MHD_Daemon *daemon_;
uloop_fd mhd_fd;
uloop_timeout mhd_timer;
conn *waiting;

// Lets the library do its pending work, then sets the timer anew. Its timeout may change with each
// run: 250 ms is taken as it is, while none or a longer one becomes 1000 ms.
void mhd_run() {
  MHD_run(daemon_);
  MHD_UNSIGNED_LONG_LONG ms;
  int next = 1000;
  if (MHD_get_timeout(daemon_, &ms) == MHD_YES && ms < 1000)
    next = static_cast<int>(ms);
  uloop_timeout_set(&mhd_timer, next);
}

void on_fd(uloop_fd *, unsigned) {
  mhd_run();
}

void on_timer(uloop_timeout *) {
  mhd_run();
}

// Bodies are rendered before scrape_release, which comes once the whole list is served. ready is
// set before the connection resumes, because the handler runs again for it and must find the
// answer.
void scrape_done() {
  for (conn *p = waiting; p;) {
    conn *next = p->next;
    p->body = scrape_render(p->format, &p->len);
    p->ready = true;
    p->waiting = false;
    p->next = nullptr;
    MHD_resume_connection(p->c);
    p = next;
  }
  waiting = nullptr;
  scrape_release();
  // Resumed connections move on only in the next MHD_run; a timer of 0 brings that at once instead
  // of up to a second later.
  uloop_timeout_set(&mhd_timer, 0);
}

// An owned body is gone for the caller whatever the result: the library frees it with the
// response, or it is freed here if no response could be made.
MHD_Result answer(MHD_Connection *c, unsigned status, const char *type, char *body, size_t len,
                  bool owned) {
  MHD_Response *r = MHD_create_response_from_buffer(
      len, body, owned ? MHD_RESPMEM_MUST_FREE : MHD_RESPMEM_PERSISTENT);
  if (!r) {
    if (owned)
      free(body);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  // A queued response is held by the connection, so the destroy below only drops this function's
  // own reference.
  MHD_Result ret = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ret;
}

MHD_Result fixed(MHD_Connection *c, unsigned status, const char *text) {
  return answer(c, status, "text/plain; charset=utf-8", const_cast<char *>(text), strlen(text),
                false);
}

// Prometheus says how long it waits for the answer; the calls end 0.1 s
// before that, so that the answer still reaches it.
int scraper_deadline_ms(MHD_Connection *c) {
  const char *v =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds");
  if (!v)
    return 0;
  char *end;
  double s = strtod(v, &end);
  // 0 stands for no usable header. !(s > 0) also catches NaN, and end == v a text without a
  // number.
  if (end == v || !(s > 0) || s > 3600)
    return 0;
  // 10 s becomes 9900 ms. 0.05 s would become -50 and is raised to 10 ms.
  long ms = lround(s * 1000) - 100;
  return static_cast<int>(ms < 10 ? 10 : ms);
}

// The library calls this several times per request: first with the headers, when only the state is
// made, then for body data, then with size 0, when the request is answered or suspended. After a
// resume it is called once more and finds ready set.
MHD_Result on_request(void *, MHD_Connection *c, const char *url, const char *method, const char *,
                      const char *, size_t *upload_size, void **state) {
  auto *p = static_cast<conn *>(*state);
  if (!p) {
    p = static_cast<conn *>(calloc(1, sizeof(conn)));
    if (!p)
      return MHD_NO;
    p->c = c;
    *state = p;
    return MHD_YES;
  }
  // Setting the size to 0 reports the data as consumed; left as it was, the library would offer it
  // again.
  if (*upload_size) {
    *upload_size = 0;  // a body has no use here
    return MHD_YES;
  }
  if (strcmp(method, MHD_HTTP_METHOD_GET) != 0 && strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    return fixed(c, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n");
  if (strcmp(url, "/") == 0)
    return fixed(c, MHD_HTTP_OK, "kiv-exporter: the metrics are at /metrics\n");
  if (strcmp(url, "/metrics") != 0)
    return fixed(c, MHD_HTTP_NOT_FOUND, "not found; the metrics are at /metrics\n");
  if (p->ready) {
    if (!p->body)
      return fixed(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "no memory for the answer\n");
    char *body = p->body;
    // answer now owns the body, so on_completed must not find it here and free it a second time.
    p->body = nullptr;
    return answer(c, MHD_HTTP_OK, expo_content_type(p->format), body, p->len, true);
  }
  if (p->waiting)
    return MHD_YES;
  // Read before suspending, since scrape_done renders from the stored format without looking at
  // the request again.
  p->format =
      expo_negotiate(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT));
  p->waiting = true;
  p->next = waiting;
  waiting = p;
  // The connection is listed and suspended before the scrape is asked for, so scrape_done finds it
  // even if the callback comes immediately.
  MHD_suspend_connection(c);
  scrape_request(scrape_done, scraper_deadline_ms(c));
  return MHD_YES;
}

// Also runs for requests that broke off, so it frees a body that was never sent. The state is null
// if the first call had no memory for it.
void on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  auto *p = static_cast<conn *>(*state);
  if (!p)
    return;
  free(p->body);
  free(p);
  *state = nullptr;
}

}  // namespace

bool http_start(const http_config *cfg) {
  sockaddr_storage ss = {};
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  auto port = htons(static_cast<uint16_t>(cfg->port));
  // inet_pton reads numeric addresses and looks nothing up, so a host name such as localhost ends
  // in the error below.
  if (inet_pton(AF_INET, cfg->address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
  } else if (inet_pton(AF_INET6, cfg->address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    flags |= MHD_USE_IPv6;
  } else {
    fprintf(stderr, "kiv-exporter: %s is not an IP address\n", cfg->address);
    return false;
  }
  // With MHD_OPTION_SOCK_ADDR the library binds to that address and ignores the port argument,
  // which is why the port is also stored in ss.
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(cfg->port), nullptr, nullptr, on_request,
                             nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&ss),
                             MHD_OPTION_CONNECTION_LIMIT, max_connections,
                             MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
                             MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_END);
  if (!daemon_) {
    fprintf(stderr, "kiv-exporter: cannot listen on %s port %d\n", cfg->address, cfg->port);
    return false;
  }
  // The epoll descriptor stands for the listening socket and the connections together, so the
  // uloop needs to watch just this one.
  mhd_fd.fd = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
  mhd_fd.cb = on_fd;
  uloop_fd_add(&mhd_fd, ULOOP_READ);
  mhd_timer.cb = on_timer;
  // The first run starts the chain; from then on mhd_run sets the timer itself.
  uloop_timeout_set(&mhd_timer, 0);
  return true;
}

int http_port() {
  const MHD_DaemonInfo *i =
      daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return i ? i->port : 0;
}

void http_stop() {
  if (!daemon_)
    return;
  // The library stops only with no connection suspended.
  for (conn *p = waiting; p; p = p->next) {
    p->waiting = false;
    p->ready = true;  // answered with the 500 of an empty body
    MHD_resume_connection(p->c);
  }
  waiting = nullptr;
  // The descriptor belongs to the daemon, so the uloop must let go of it before MHD_stop_daemon
  // closes it.
  uloop_fd_delete(&mhd_fd);
  uloop_timeout_cancel(&mhd_timer);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}
