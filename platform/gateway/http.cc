// The HTTP side: libmicrohttpd without threads of its own, its epoll
// descriptor watched by the uloop, so that HTTP and the bus share one
// loop. A JSON-RPC request suspends its connection until the bus answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <microhttpd.h>

extern "C" {
#include <libubox/uloop.h>
}

#include "gateway.h"

namespace {

constexpr unsigned max_connections = 64;
constexpr unsigned idle_seconds = 60;  // a client that stalls is dropped

// Points at the caller's object and is read on later requests, so the object passed to http_start
// must outlive the daemon.
const GatewayConfig *config;
MHD_Daemon *daemon_;
uloop_fd mhd_fd;
uloop_timeout mhd_timer;
// Resolved by realpath() at start, so safe_path can compare it as a prefix with file paths
// resolved the same way.
std::string docroot_real;
struct Pending;
std::set<Pending *> suspended;  // waiting for the bus

void mhd_poll();

void on_fd(uloop_fd *, unsigned) {
  mhd_poll();
}
void on_timer(uloop_timeout *) {
  mhd_poll();
}

// Gives the library one round of work, then sets the timer again, since a uloop timeout fires
// once. The wait is capped at a second: a library timeout of 250 ms is kept, while 60000 ms or no
// timeout at all gives 1000.
void mhd_poll() {
  MHD_run(daemon_);
  MHD_UNSIGNED_LONG_LONG ms = 0;
  int wait = 1000;
  if (MHD_get_timeout(daemon_, &ms) == MHD_YES)
    wait = ms < 1000 ? static_cast<int>(ms) : 1000;
  uloop_timeout_set(&mhd_timer, wait);
}

// State of one request, created by the first on_request call and freed by on_completed. The
// suspended member is true exactly while the request is in the set of the same name, so both must
// change together.
struct Pending {
  MHD_Connection *conn = nullptr;
  bool rpc = false;
  std::string body;
  bool too_large = false;
  bool started = false;
  bool answered = false;  // the bus is done: status and reply are set
  bool suspended = false;
  int status = 0;
  std::string reply;
  RpcJob *job = nullptr;
};

MHD_Result send_text(MHD_Connection *conn, int status, const std::string &body, const char *type) {
  // The library must copy the body, because callers pass temporaries that are gone before the
  // response is sent.
  MHD_Response *r = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r)
    return MHD_NO;
  if (type)
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_Result ret = MHD_queue_response(conn, static_cast<unsigned>(status), r);
  // Drops only this function's reference; a queued response is kept alive by the library until it
  // has been sent.
  MHD_destroy_response(r);
  return ret;
}

// Goes by the end of the resolved path, so a link is typed by its target's name. The comparison is
// case-sensitive: "a.json" matches ".json", "A.JSON" gets the default type.
const char *content_type(const std::string &path) {
  static const struct {
    const char *ext, *type;
  } types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto &t : types) {
    size_t n = std::strlen(t.ext);
    if (path.size() >= n && path.compare(path.size() - n, n, t.ext) == 0)
      return t.type;
  }
  return "application/octet-stream";
}

// A path below the page folder: no "." or ".." segments, no backslashes,
// and, once links are resolved, still inside the folder.
bool safe_path(const char *url, std::string *out) {
  if (url[0] != '/')
    return false;
  std::string rel = url;
  // A folder stands for its index page: "/" becomes "/index.html" and "/docs/" becomes
  // "/docs/index.html".
  if (rel.back() == '/')
    rel += "index.html";
  if (rel.find('\\') != std::string::npos)
    return false;
  size_t i = 0;
  // Here i is the slash before a segment and j the one after it. For "/a/../b" the first round
  // takes "a" (i 0, j 2), the second takes ".." (i 2, j 5) and refuses the path.
  while (i < rel.size()) {
    size_t j = rel.find('/', i + 1);
    std::string seg = rel.substr(i + 1, (j == std::string::npos ? rel.size() : j) - i - 1);
    if (seg == "." || seg == "..")
      return false;
    if (j == std::string::npos)
      break;
    i = j;
  }
  char real[PATH_MAX];
  std::string full = docroot_real + rel;
  // This also fails for a file that does not exist, which serve_file then answers like a refused
  // path.
  if (!realpath(full.c_str(), real))
    return false;
  std::string r = real;
  // The added slash keeps out siblings that share the prefix: with the root /srv/www, /srv/www2/x
  // does not match.
  if (r.compare(0, docroot_real.size() + 1, docroot_real + "/") != 0)
    return false;
  *out = r;
  return true;
}

MHD_Result serve_file(MHD_Connection *conn, const char *url, bool head) {
  std::string path;
  int fd = -1;
  struct stat st;
  if (safe_path(url, &path))
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Folders and devices can be opened too, so the type is checked on the descriptor itself, and
  // they end in the same 404 as a missing file.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0)
    return send_text(conn, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain; charset=utf-8");
  // A response made from a descriptor takes it over and closes it when destroyed. The HEAD
  // response does not use the descriptor, so it is closed by hand below.
  MHD_Response *r = head ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                         : MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
  if (head)
    close(fd);
  if (!r)
    return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, content_type(path));
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // The page loads nothing but its own files.
  MHD_add_response_header(r, "Content-Security-Policy",
                          "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  MHD_Result ret = MHD_queue_response(conn, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ret;
}

// Completion callback of rpc_start. If it runs before rpc_start returns, the connection is not
// suspended yet and on_request sends the reply itself; if it runs later from the loop, the
// connection is resumed and the library calls on_request again to collect the reply.
void rpc_answered(Pending *p, int status, const std::string &body) {
  p->job = nullptr;
  p->answered = true;
  p->status = status;
  p->reply = body;
  if (p->suspended) {
    p->suspended = false;
    suspended.erase(p);
    MHD_resume_connection(p->conn);
    // Has the loop run mhd_poll at once, instead of leaving the resumed connection to wait for the
    // timer, up to a second.
    uloop_timeout_set(&mhd_timer, 0);
  }
}

// The library calls this several times per request: first with the headers only, then once for
// each piece of body, then with *upload_size at 0 when the body is complete. The Pending in *state
// tells these calls apart. Returning MHD_YES without queuing a response asks for the next call.
MHD_Result on_request(void *, MHD_Connection *conn, const char *url, const char *method,
                      const char *, const char *upload, size_t *upload_size, void **state) {
  auto *p = static_cast<Pending *>(*state);
  if (!p) {
    p = new Pending;
    p->conn = conn;
    *state = p;
    p->rpc = std::strcmp(url, "/ubus") == 0;
    if (!p->rpc) {
      bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                 std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
      if (!get)
        return send_text(conn, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n",
                         "text/plain; charset=utf-8");
      return MHD_YES;
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0)
      return send_text(conn, MHD_HTTP_METHOD_NOT_ALLOWED, "POST only\n",
                       "text/plain; charset=utf-8");
    const char *len =
        MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // An early verdict from the announced length. A chunked upload announces none, so the size is
    // also checked as the pieces arrive.
    if (len && std::strtoull(len, nullptr, 10) > config->max_body)
      p->too_large = true;
    return MHD_YES;
  }
  if (!p->rpc) {
    if (*upload_size) {
      *upload_size = 0;  // a GET has no use for a body
      return MHD_YES;
    }
    return serve_file(conn, url, std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0);
  }
  // With a limit of 1000 and 900 bytes held, a piece of 200 sets too_large, and from then on even
  // a piece that would fit is dropped. Setting *upload_size to 0 tells the library that the piece
  // was consumed.
  if (*upload_size) {
    // Over the limit the rest is read and dropped, so the answer can say why.
    if (!p->too_large && p->body.size() + *upload_size <= config->max_body)
      p->body.append(upload, *upload_size);
    else
      p->too_large = true;
    *upload_size = 0;
    return MHD_YES;
  }
  if (p->too_large) {
    p->body.clear();
    return send_text(conn, MHD_HTTP_CONTENT_TOO_LARGE, rpc_error_body(-32600, nullptr),
                     "application/json");
  }
  // After a resume this point is reached again with the same arguments; started keeps the call
  // from being sent to the bus twice.
  if (!p->started) {
    p->started = true;
    p->job = rpc_start(*config, p->body,
                       [p](int status, const std::string &body) { rpc_answered(p, status, body); });
    p->body.clear();
    // Suspend only while the answer is outstanding: an answer that has already come would leave
    // nobody to resume the connection.
    if (!p->answered) {
      p->suspended = true;
      suspended.insert(p);
      MHD_suspend_connection(conn);
      return MHD_YES;
    }
  }
  if (!p->answered)
    return MHD_YES;
  // HTTP allows no body with 204, so no reply text and no content type are sent.
  if (p->status == 204)
    return send_text(conn, MHD_HTTP_NO_CONTENT, "", nullptr);
  return send_text(conn, p->status, p->reply, "application/json");
}

void on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  auto *p = static_cast<Pending *>(*state);
  if (!p)
    return;
  // The callback given to rpc_start holds p as a plain pointer, so the job must be cancelled
  // before p is deleted.
  rpc_cancel(p->job);
  delete p;
  *state = nullptr;
}

}  // namespace

bool http_start(const GatewayConfig &cfg) {
  config = &cfg;
  char real[PATH_MAX];
  if (!realpath(cfg.docroot.c_str(), real)) {
    std::fprintf(stderr, "ubus-http: page folder %s not found\n", cfg.docroot.c_str());
    return false;
  }
  docroot_real = real;

  sockaddr_storage ss = {};
  socklen_t len = 0;
  // No threading flag is set, so the library works only when mhd_poll calls MHD_run. Suspending
  // connections has to be allowed here, at start.
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  // Only numeric addresses are accepted, IPv4 tried first; a host name such as "localhost" matches
  // neither form and start fails.
  if (inet_pton(AF_INET, cfg.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(cfg.port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, cfg.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(cfg.port));
    len = sizeof *v6;
    flags |= MHD_USE_IPv6;
  } else {
    std::fprintf(stderr, "ubus-http: %s is not an IP address\n", cfg.address.c_str());
    return false;
  }
  (void)len;
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(cfg.port), nullptr, nullptr, on_request,
                             nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&ss),
                             MHD_OPTION_CONNECTION_LIMIT, max_connections,
                             MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
                             MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_END);
  if (!daemon_) {
    std::fprintf(stderr, "ubus-http: cannot listen on %s port %d\n", cfg.address.c_str(), cfg.port);
    return false;
  }
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  mhd_fd.fd = info->epoll_fd;
  mhd_fd.cb = on_fd;
  uloop_fd_add(&mhd_fd, ULOOP_READ);
  mhd_timer.cb = on_timer;
  // Runs the first mhd_poll as soon as the loop does; from then on it sets its own timer.
  uloop_timeout_set(&mhd_timer, 0);
  return true;
}

void http_stop() {
  if (!daemon_)
    return;
  // The library stops only with every connection resumed.
  while (!suspended.empty()) {
    // Each round takes the first element afresh, since erasing invalidates its iterator. The job
    // is cancelled before the connection resumes, so no answer can arrive for it during shutdown.
    Pending *p = *suspended.begin();
    suspended.erase(p);
    rpc_cancel(p->job);
    p->job = nullptr;
    p->suspended = false;
    MHD_resume_connection(p->conn);
  }
  // The epoll descriptor belongs to the daemon, so the loop must stop watching it before the
  // daemon is stopped.
  uloop_fd_delete(&mhd_fd);
  uloop_timeout_cancel(&mhd_timer);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}
