// libmicrohttpd runs without threads of its own: the uloop watches its
// epoll descriptor and a timer for its timeouts. The exporter accepts the
// connections itself and hands them over, so that a full house of idle
// or slow clients never keeps a scraper out: the newcomer takes the place
// of the one that has waited longest without a request. A scrape suspends
// the connection until the bus calls end (or its own deadline comes);
// every connection waiting then gets the answer of that one scrape.
#include "exporter/http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <microhttpd.h>
#include <zlib.h>

extern "C" {
#include <libubox/uloop.h>
}

#include "exporter/scrape.h"

namespace {

constexpr unsigned idle_seconds = 30;
constexpr int listen_backlog = 64;

// One client connection, from accept to close.
struct peer {
  int fd;
  bool in_request;  // its request's head has come, its answer not yet gone
  bool closing;     // shut down for a newcomer
  double idle_since;
  peer *prev, *next;
};

// One request of /metrics.
struct conn {
  MHD_Connection *c;
  peer *p;
  expo_format format;
  bool gzip;     // the scraper takes a gzipped answer
  bool waiting;  // suspended for the scrape
  bool ready;    // body holds the answer
  char *body;
  size_t len;
  uloop_timeout until;  // its own deadline, when shorter than the scrape's
  conn *next;           // in the waiting list
};

struct http_state {
  MHD_Daemon *daemon;
  uloop_fd mhd_fd, listener;
  uloop_timeout mhd_timer;
  int port;
  conn *waiting;
  peer *peers;
  unsigned open;  // peers not closing
};
http_state http;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void mhd_run() {
  MHD_run(http.daemon);
  MHD_UNSIGNED_LONG_LONG ms;
  int next = 1000;
  if (MHD_get_timeout(http.daemon, &ms) == MHD_YES && ms < 1000)
    next = static_cast<int>(ms);
  uloop_timeout_set(&http.mhd_timer, next);
}

void on_fd(uloop_fd *, unsigned) {
  mhd_run();
}

void on_timer(uloop_timeout *) {
  mhd_run();
}

void unlink_waiting(conn *p) {
  for (conn **q = &http.waiting; *q; q = &(*q)->next) {
    if (*q == p) {
      *q = p->next;
      break;
    }
  }
  p->next = nullptr;
}

void answer_waiting(conn *p) {
  uloop_timeout_cancel(&p->until);
  p->body = scrape_render(p->format, &p->len);
  p->ready = true;
  p->waiting = false;
  MHD_resume_connection(p->c);
}

void scrape_done() {
  while (conn *p = http.waiting) {
    http.waiting = p->next;
    p->next = nullptr;
    answer_waiting(p);
  }
  scrape_release();
  uloop_timeout_set(&http.mhd_timer, 0);
}

// A scraper that joined a running scrape and cannot wait for its end.
void on_own_deadline(uloop_timeout *t) {
  conn *p = container_of(t, conn, until);
  unlink_waiting(p);
  answer_waiting(p);
  uloop_timeout_set(&http.mhd_timer, 0);
}

constexpr const char fixed_type[] = "text/plain; charset=utf-8";

MHD_Result answer(MHD_Connection *c, unsigned status, const char *type, char *body, size_t len,
                  bool owned, const char *encoding = nullptr) {
  MHD_Response *r = MHD_create_response_from_buffer(
      len, body, owned ? MHD_RESPMEM_MUST_FREE : MHD_RESPMEM_PERSISTENT);
  if (!r) {
    if (owned)
      free(body);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (encoding)
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, encoding);
  if (status == MHD_HTTP_OK && type != fixed_type)
    MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  MHD_Result ret = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ret;
}

// Whether Accept-Encoding names gzip (or *) with a q above 0.
bool accepts_gzip(const char *accept) {
  for (const char *p = accept; p && *p;) {
    p += strspn(p, " \t,");
    size_t n = strcspn(p, ",");
    size_t name = strcspn(p, ";, \t");
    if ((name == 4 && strncasecmp(p, "gzip", 4) == 0) || (name == 1 && *p == '*')) {
      const char *q = static_cast<const char *>(memchr(p, ';', n));
      bool refused = false;
      for (; q && q < p + n; q = static_cast<const char *>(memchr(q + 1, ';', p + n - q - 1))) {
        const char *v = q + 1 + strspn(q + 1, " \t");
        if ((*v == 'q' || *v == 'Q') && v[1] == '=')
          refused = strtod(v + 2, nullptr) <= 0;
      }
      if (!refused)
        return true;
    }
    p += n;
  }
  return false;
}

// body gzipped (zlib's gzip wrapper): malloc'd, nullptr without memory.
char *gzip_body(const char *body, size_t len, size_t *out_len) {
  z_stream z = {};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return nullptr;
  size_t cap = deflateBound(&z, static_cast<uLong>(len));
  auto *out = static_cast<char *>(malloc(cap));
  if (!out) {
    deflateEnd(&z);
    return nullptr;
  }
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body));
  z.avail_in = static_cast<uInt>(len);
  z.next_out = reinterpret_cast<Bytef *>(out);
  z.avail_out = static_cast<uInt>(cap);
  int r = deflate(&z, Z_FINISH);
  *out_len = z.total_out;
  deflateEnd(&z);
  if (r != Z_STREAM_END) {
    free(out);
    return nullptr;
  }
  return out;
}

MHD_Result fixed(MHD_Connection *c, unsigned status, const char *text) {
  return answer(c, status, fixed_type, const_cast<char *>(text), strlen(text), false);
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

peer *peer_of(MHD_Connection *c) {
  const MHD_ConnectionInfo *i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return i ? static_cast<peer *>(i->socket_context) : nullptr;
}

MHD_Result on_request(void *, MHD_Connection *c, const char *url, const char *method, const char *,
                      const char *, size_t *upload_size, void **state) {
  auto *p = static_cast<conn *>(*state);
  if (!p) {
    p = static_cast<conn *>(calloc(1, sizeof(conn)));
    if (!p)
      return MHD_NO;
    p->c = c;
    p->p = peer_of(c);
    if (p->p)
      p->p->in_request = true;
    p->until.cb = on_own_deadline;
    *state = p;
    return MHD_YES;
  }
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
    size_t len = p->len;
    p->body = nullptr;
    if (p->gzip) {
      size_t zlen;
      if (char *z = gzip_body(body, len, &zlen)) {
        free(body);
        body = z;
        len = zlen;
      } else {
        p->gzip = false;  // no memory to compress: the plain text
      }
    }
    return answer(c, MHD_HTTP_OK, expo_content_type(p->format), body, len, true,
                  p->gzip ? "gzip" : nullptr);
  }
  if (p->waiting)
    return MHD_YES;
  p->format =
      expo_negotiate(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT));
  p->gzip = accepts_gzip(
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING));
  p->waiting = true;
  p->next = http.waiting;
  http.waiting = p;
  MHD_suspend_connection(c);
  int own = scraper_deadline_ms(c);
  if (scrape_running()) {
    // Joining: its own deadline holds, when it comes first.
    if (own > 0 && own < scrape_remaining_ms())
      uloop_timeout_set(&p->until, own);
  } else {
    scrape_request(own);
  }
  return MHD_YES;
}

void on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  auto *p = static_cast<conn *>(*state);
  if (!p)
    return;
  if (p->p) {
    p->p->in_request = false;
    p->p->idle_since = now_seconds();
  }
  uloop_timeout_cancel(&p->until);
  free(p->body);
  free(p);
  *state = nullptr;
}

void on_connection(void *, MHD_Connection *c, void **socket_context,
                   MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto *p = static_cast<peer *>(calloc(1, sizeof(peer)));
    *socket_context = p;
    if (!p)
      return;
    const MHD_ConnectionInfo *i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    p->fd = i ? i->connect_fd : -1;
    p->idle_since = now_seconds();
    p->next = http.peers;
    if (http.peers)
      http.peers->prev = p;
    http.peers = p;
    http.open++;
    return;
  }
  auto *p = static_cast<peer *>(*socket_context);
  if (!p)
    return;
  if (p->prev)
    p->prev->next = p->next;
  else
    http.peers = p->next;
  if (p->next)
    p->next->prev = p->prev;
  if (!p->closing)
    http.open--;
  free(p);
  *socket_context = nullptr;
}

// Makes room for one more connection: the one that has waited longest
// without a request is shut down (the library closes it on its next
// round). false when every connection is inside a request.
bool make_room() {
  peer *oldest = nullptr;
  for (peer *p = http.peers; p; p = p->next)
    if (!p->in_request && !p->closing && p->fd >= 0 &&
        (!oldest || p->idle_since < oldest->idle_since))
      oldest = p;
  if (!oldest)
    return false;
  shutdown(oldest->fd, SHUT_RDWR);
  oldest->closing = true;
  http.open--;
  return true;
}

// At most the cap of newcomers per round: those shut down for them close
// only on the library's next round and count against its own limit until
// then. The rest wait in the backlog; the listener, still readable, comes
// back after that round.
void on_accept(uloop_fd *u, unsigned) {
  for (unsigned n = 0; n < http_max_connections; n++) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int fd = accept4(u->fd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      break;  // EAGAIN, or out of descriptors until one closes
    }
    if (http.open >= http_max_connections && !make_room()) {
      close(fd);
      continue;
    }
    // The library closes fd itself when it refuses it.
    MHD_add_connection(http.daemon, fd, reinterpret_cast<sockaddr *>(&ss), len);
  }
  mhd_run();
}

// A listening socket on cfg's address, or -1 after one line on stderr.
// An IPv6 address takes IPv4 clients too where it can (:: takes all).
int listen_on(const http_config *cfg, int *bound_port) {
  sockaddr_storage ss = {};
  socklen_t len;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  auto port = htons(static_cast<uint16_t>(cfg->port));
  if (inet_pton(AF_INET, cfg->address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, cfg->address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    len = sizeof *v6;
  } else {
    fprintf(stderr, "kiv-exporter: %s is not an IP address\n", cfg->address);
    return -1;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1, off = 0;
  if (fd >= 0) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ss.ss_family == AF_INET6)
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
      listen(fd, listen_backlog) != 0) {
    fprintf(stderr, "kiv-exporter: cannot listen on %s port %d: %s\n", cfg->address, cfg->port,
            strerror(errno));
    if (fd >= 0)
      close(fd);
    return -1;
  }
  len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  *bound_port = ntohs(ss.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  return fd;
}

}  // namespace

bool http_start(const http_config *cfg) {
  int fd = listen_on(cfg, &http.port);
  if (fd < 0)
    return false;
  unsigned flags =
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET;
  // The library's own cap stays above the exporter's: connections shut
  // down for newcomers close only on its next round.
  http.daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, nullptr, MHD_OPTION_CONNECTION_LIMIT,
                       4 * http_max_connections, MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
                       MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr,
                       MHD_OPTION_NOTIFY_CONNECTION, on_connection, nullptr, MHD_OPTION_END);
  if (!http.daemon) {
    fprintf(stderr, "kiv-exporter: cannot start the HTTP server\n");
    close(fd);
    return false;
  }
  scrape_on_done(scrape_done);
  http.mhd_fd.fd = MHD_get_daemon_info(http.daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
  http.mhd_fd.cb = on_fd;
  uloop_fd_add(&http.mhd_fd, ULOOP_READ);
  http.mhd_timer.cb = on_timer;
  uloop_timeout_set(&http.mhd_timer, 0);
  http.listener.fd = fd;
  http.listener.cb = on_accept;
  uloop_fd_add(&http.listener, ULOOP_READ);
  return true;
}

bool http_relisten(const http_config *cfg) {
  int port;
  int fd = listen_on(cfg, &port);
  if (fd < 0)
    return false;
  uloop_fd_delete(&http.listener);
  close(http.listener.fd);
  http.listener.fd = fd;
  http.port = port;
  uloop_fd_add(&http.listener, ULOOP_READ);
  return true;
}

int http_port() {
  return http.port;
}

void http_stop() {
  if (!http.daemon)
    return;
  uloop_fd_delete(&http.listener);
  close(http.listener.fd);
  // The library stops only with no connection suspended.
  while (conn *p = http.waiting) {
    http.waiting = p->next;
    p->next = nullptr;
    uloop_timeout_cancel(&p->until);
    p->waiting = false;
    p->ready = true;  // answered with the 500 of an empty body
    MHD_resume_connection(p->c);
  }
  uloop_fd_delete(&http.mhd_fd);
  uloop_timeout_cancel(&http.mhd_timer);
  MHD_stop_daemon(http.daemon);
  http.daemon = nullptr;
}
