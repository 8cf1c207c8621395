// The HTTP side: HTTP/1.1 on the uloop, sharing the loop with the bus.
// Every client is bounded in what it may hold: a request's head must come
// within head_ms and its body within body_ms, a kept-alive connection
// idles for idle_ms, a client that reads nothing for write_ms is dropped,
// and past max_connections the connection idle the longest is closed to
// make room. A JSON-RPC answer is written while it is made and waits for
// the client to read; a file is read as the client reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libubox/uloop.h>
}

#include "gateway.h"

namespace {

// The platform's defaults: connections, header limits, keep-alive.
constexpr size_t max_connections = 100;
constexpr size_t head_max_bytes = 16384;
constexpr unsigned head_max_fields = 100;
constexpr int idle_ms = 20000;
constexpr int head_ms = 10000;
constexpr int body_ms = 30000;
constexpr int write_ms = 30000;
constexpr int linger_ms = 2000;     // reading what a refused client still sends
constexpr size_t out_high = 65536;  // an answer waits while this much is unread
constexpr size_t chunk_line_max = 1024;
constexpr size_t in_keep = 16384;  // input room kept between requests

const char security_headers[] =
    "X-Content-Type-Options: nosniff\r\n"
    // The page loads nothing but its own files.
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'\r\n";

const GatewayConfig *config;
std::string docroot_real;
uloop_fd listener;

enum class St { idle, head, body, busy, closing, linger };

// What the loop hands back knows its connection: found with
// container_of (Conn, with its strings, has no offsetof of its own).
struct Conn;
struct ConnFd {
  uloop_fd u;
  Conn *c;
};
struct ConnTimer {
  uloop_timeout t;
  Conn *c;
};

struct Request {
  std::string method, target, path;
  int minor = 1;
  long long content_length = -1;
  unsigned length_fields = 0, te_fields = 0;
  bool chunked = false, te_unknown = false;
  bool close = false;
  bool expect_continue = false, expect_other = false;
  std::string origin, acr_method, acr_headers;
  bool has_origin = false, has_acr_method = false, has_acr_headers = false;
};

enum class Route { rpc, options, file, status };

struct Conn final : RpcOutput {
  ConnFd fd = {};
  ConnTimer timer = {}, kick = {};
  St st = St::idle;
  int64_t since = 0;     // when the state began
  int64_t progress = 0;  // the last write that moved
  unsigned events = 0;   // what the loop watches
  std::string in, out;
  size_t out_off = 0;
  bool peer_shut = false;  // the client sent all it will
  bool close_after = false;

  Request rq;
  Route route = Route::status;
  uint64_t reads_seen = 0;  // bus_reads_begun() when the request came
  std::string body;
  size_t body_seen = 0;
  long long body_left = 0;
  size_t body_limit = gateway_max_body;
  bool discard = false;
  enum { chunk_size, chunk_data, chunk_crlf, chunk_trailer } chunk = chunk_size;
  long long chunk_left = 0;
  size_t trailer_bytes = 0;

  RpcJob *job = nullptr;
  bool streaming = false;  // the answer's head is out
  bool chunked_out = false;
  int file = -1;
  uint64_t file_left = 0;

  size_t pending() const { return out.size() - out_off; }
  bool rpc_room() override { return pending() < out_high; }
  void rpc_write(std::string_view piece) override;
  void rpc_done() override;
};

std::vector<Conn *> conns;

void conn_arm(Conn *c);
void request_done(Conn *c);

bool is_tchar(unsigned char ch) {
  return std::isalnum(ch) || std::strchr("!#$%&'*+-.^_`|~", ch);
}

std::string lower(std::string s) {
  for (char &ch : s)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

const char *reason_of(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

// The cross-origin headers the platform sends with -X, for an allowed
// method of a request that names its origin.
std::string cors_headers(const Request &rq) {
  if (!config->cors || !rq.has_origin)
    return "";
  if (rq.has_acr_method && rq.acr_method != "GET" && rq.acr_method != "POST" &&
      rq.acr_method != "OPTIONS")
    return "";
  std::string h = "Access-Control-Allow-Origin: " + rq.origin + "\r\n";
  if (rq.has_acr_headers)
    h += "Access-Control-Allow-Headers: " + rq.acr_headers + "\r\n";
  return h +
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Credentials: "
         "true\r\n";
}

void put_head(Conn *c, int code, const std::string &extra) {
  std::string &o = c->out;
  o += c->rq.minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
  o += std::to_string(code);
  o += ' ';
  o += reason_of(code);
  o += "\r\n";
  if (c->close_after)
    o += "Connection: close\r\n";
  else
    o += "Connection: Keep-Alive\r\nKeep-Alive: timeout=" + std::to_string(idle_ms / 1000) + "\r\n";
  o += security_headers;
  o += extra;
  o += "\r\n";
}

// A whole answer with its body. An unread body makes the connection close.
void respond(Conn *c, int code, const std::string &type, const std::string &body,
             const std::string &extra = "") {
  bool unread_body =
      c->st == St::body || (c->st == St::head && (c->rq.chunked || c->rq.content_length > 0));
  if (unread_body)
    c->close_after = true;
  std::string h = extra;
  if (!type.empty())
    h += "Content-Type: " + type + "\r\n";
  if (code != 204)
    h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (h.find("Cache-Control:") == std::string::npos)
    h += "Cache-Control: no-store\r\n";
  put_head(c, code, h);
  if (c->rq.method != "HEAD")
    c->out += body;
  request_done(c);
}

void respond_text(Conn *c, int code) {
  respond(c, code, "text/plain; charset=utf-8", std::string(reason_of(code)) + "\n");
}

void respond_rpc_error(Conn *c, int code, int rpc_code) {
  respond(c, code, "application/json", rpc_error_body(rpc_code), cors_headers(c->rq));
}

void conn_close(Conn *c) {
  if (c->job)
    rpc_cancel(c->job);
  c->job = nullptr;
  if (c->file >= 0)
    close(c->file);
  if (c->fd.u.registered)
    uloop_fd_delete(&c->fd.u);
  close(c->fd.u.fd);
  uloop_timeout_cancel(&c->timer.t);
  uloop_timeout_cancel(&c->kick.t);
  conns.erase(std::find(conns.begin(), conns.end(), c));
  delete c;
}

void set_state(Conn *c, St st) {
  c->st = st;
  c->since = gateway_now_ms();
  // A wait for the client to read starts no earlier than the state.
  c->progress = c->since;
}

// The connection is between requests again, or about to close.
void request_done(Conn *c) {
  c->body.clear();
  if (c->body.capacity() > out_high)
    std::string().swap(c->body);
  if (c->in.empty() && c->in.capacity() > in_keep)
    std::string().swap(c->in);
  // A client that has sent all it will may still have requests queued
  // behind this one: they are answered in turn (conn_settle closes).
  set_state(c, c->close_after ? St::closing : St::idle);
  // What the client sent next is read from the loop, not from inside
  // whatever ended this request.
  uloop_timeout_set(&c->kick.t, 0);
}

// Sends what the socket takes now: the end of an answer, made in a bus
// callback, goes out at once instead of on the loop's next round.
// Failures are left for the loop to find (conn_flush).
void conn_send_now(Conn *c) {
  while (c->pending() > 0) {
    ssize_t n = send(c->fd.u.fd, c->out.data() + c->out_off, c->pending(), MSG_NOSIGNAL);
    if (n <= 0)
      return;
    c->out_off += static_cast<size_t>(n);
    c->progress = gateway_now_ms();
  }
}

void Conn::rpc_write(std::string_view piece) {
  if (pending() == 0)
    progress = gateway_now_ms();  // the client has read all so far
  if (!streaming) {
    streaming = true;
    chunked_out = rq.minor > 0;
    if (!chunked_out)
      close_after = true;  // the end of the answer is the end of the connection
    std::string h =
        cors_headers(rq) + "Content-Type: application/json\r\nCache-Control: no-store\r\n";
    if (chunked_out)
      h += "Transfer-Encoding: chunked\r\n";
    put_head(this, 200, h);
  }
  if (piece.empty())
    return;
  if (chunked_out) {
    char len[24];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    out += len;
    out += piece;
    out += "\r\n";
  } else {
    out += piece;
  }
  conn_arm(this);
}

void Conn::rpc_done() {
  job = nullptr;
  if (!streaming) {
    put_head(this, 204, cors_headers(rq) + "Cache-Control: no-store\r\n");
  } else if (chunked_out) {
    out += "0\r\n\r\n";
  }
  streaming = false;
  conn_send_now(this);
  request_done(this);
  conn_arm(this);
}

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

// No segment that starts with a dot: no "..", no ".", no dotfiles.
bool no_dot_segments(const std::string &p) {
  for (size_t i = 0; i < p.size(); i++)
    if (p[i] == '/' && i + 1 < p.size() && p[i + 1] == '.')
      return false;
  return true;
}

// A regular file below the page folder, opened without waiting (a FIFO's
// open would wait for a writer), or -1.
int open_page_file(const std::string &url, std::string *real_out, struct stat *st) {
  std::string rel = url;
  if (rel.empty() || rel[0] != '/' || rel.find('\\') != std::string::npos || !no_dot_segments(rel))
    return -1;
  if (rel.back() == '/')
    rel += "index.html";
  char real[PATH_MAX];
  std::string full = docroot_real + rel;
  if (!realpath(full.c_str(), real))
    return -1;
  std::string r = real;
  if (r.compare(0, docroot_real.size() + 1, docroot_real + "/") != 0 ||
      !no_dot_segments(r.substr(docroot_real.size())))
    return -1;
  int fd = open(r.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  *real_out = r;
  return fd;
}

void serve_file(Conn *c) {
  std::string real;
  struct stat st;
  int fd = open_page_file(c->rq.path, &real, &st);
  if (fd < 0) {
    respond_text(c, 404);
    return;
  }
  std::string h = std::string("Content-Type: ") + content_type(real) +
                  "\r\nContent-Length: " + std::to_string(st.st_size) +
                  "\r\nCache-Control: no-cache\r\n";
  put_head(c, 200, h);
  if (c->rq.method == "HEAD" || st.st_size == 0) {
    close(fd);
    request_done(c);
    return;
  }
  c->file = fd;
  c->file_left = static_cast<uint64_t>(st.st_size);
  set_state(c, St::busy);
}

// Reads more of the file being sent while the client keeps up.
void file_refill(Conn *c) {
  while (c->file >= 0 && c->pending() < out_high) {
    char buf[65536];
    size_t want = c->file_left < sizeof buf ? c->file_left : sizeof buf;
    ssize_t n = read(c->file, buf, want);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // Shorter than it said: the answer cannot end well.
      close(c->file);
      c->file = -1;
      c->close_after = true;
      request_done(c);
      return;
    }
    c->out.append(buf, static_cast<size_t>(n));
    c->file_left -= static_cast<uint64_t>(n);
    if (c->file_left == 0) {
      close(c->file);
      c->file = -1;
      request_done(c);
    }
  }
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  ch = static_cast<char>(ch | 0x20);
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  return -1;
}

bool url_decode(const std::string &in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    int hi = i + 1 < in.size() ? hex_digit(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hex_digit(in[i + 2]) : -1;
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
      return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Parses the head (without its blank line); 0 or the status to refuse with.
int parse_head(const std::string &head, Request *rq) {
  *rq = Request();
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
    return 400;
  rq->method = line.substr(0, sp1);
  rq->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);
  if (rq->method.empty() || !std::all_of(rq->method.begin(), rq->method.end(), [](char ch) {
        return is_tchar(static_cast<unsigned char>(ch));
      }))
    return 400;
  if (version == "HTTP/1.1")
    rq->minor = 1;
  else if (version == "HTTP/1.0")
    rq->minor = 0;
  else
    return 400;
  if (rq->minor == 0)
    rq->close = true;
  for (unsigned char ch : rq->target)
    if (ch <= ' ' || ch == 0x7f)
      return 400;
  if (rq->target.empty() || rq->target[0] != '/')
    return 400;
  std::string raw = rq->target.substr(0, rq->target.find('?'));
  if (!url_decode(raw, &rq->path))
    return 400;

  unsigned fields = 0;
  size_t at = eol == std::string::npos ? head.size() : eol + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos)
      end = head.size();
    std::string l = head.substr(at, end - at);
    at = end + 2;
    if (++fields > head_max_fields)
      return 431;
    size_t colon = l.find(':');
    if (colon == std::string::npos || colon == 0)
      return 400;
    for (size_t i = 0; i < colon; i++)
      if (!is_tchar(static_cast<unsigned char>(l[i])))
        return 400;  // also a folded line, which starts with a blank
    std::string name = lower(l.substr(0, colon));
    size_t v0 = colon + 1, v1 = l.size();
    while (v0 < v1 && (l[v0] == ' ' || l[v0] == '\t'))
      v0++;
    while (v1 > v0 && (l[v1 - 1] == ' ' || l[v1 - 1] == '\t'))
      v1--;
    std::string value = l.substr(v0, v1 - v0);
    for (unsigned char ch : value)
      if ((ch < ' ' && ch != '\t') || ch == 0x7f)
        return 400;
    if (name == "content-length") {
      rq->length_fields++;
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return 400;
      rq->content_length = std::stoll(value);
    } else if (name == "transfer-encoding") {
      rq->te_fields++;
      if (lower(value) == "chunked")
        rq->chunked = true;
      else
        rq->te_unknown = true;
    } else if (name == "connection") {
      std::string v = lower(value);
      if (v.find("close") != std::string::npos)
        rq->close = true;
    } else if (name == "expect") {
      if (lower(value) == "100-continue")
        rq->expect_continue = true;
      else
        rq->expect_other = true;
    } else if (name == "origin") {
      rq->has_origin = true;
      rq->origin = value;
    } else if (name == "access-control-request-method") {
      rq->has_acr_method = true;
      rq->acr_method = value;
    } else if (name == "access-control-request-headers") {
      rq->has_acr_headers = true;
      rq->acr_headers = value;
    }
  }
  // As the platform: one length at most (two equal ones too: a proxy
  // may have read either), and never a length beside a transfer coding.
  if (rq->te_unknown)
    return 501;
  if (rq->length_fields > 1 || (rq->length_fields && rq->te_fields) || rq->te_fields > 1)
    return 400;
  if (rq->expect_other)
    return 412;
  return 0;
}

// The body is in: the request runs.
void dispatch(Conn *c) {
  set_state(c, St::busy);
  // The room a large body came through is not kept while its answer
  // waits for the client.
  if (c->in.empty() && c->in.capacity() > in_keep)
    std::string().swap(c->in);
  switch (c->route) {
    case Route::rpc: {
      std::string body;
      body.swap(c->body);
      c->job = rpc_start(*config, std::move(body), c->reads_seen, c);
      break;
    }
    case Route::file: serve_file(c); break;
    case Route::options: respond(c, 200, "application/json", "", cors_headers(c->rq)); break;
    case Route::status: break;
  }
}

// A complete head: where it goes, and whether its body is wanted.
void head_done(Conn *c, int error) {
  Request &rq = c->rq;
  c->close_after = rq.close;
  c->reads_seen = bus_reads_begun();
  if (error) {
    c->close_after = true;
    respond_text(c, error);
    return;
  }
  const std::string &p = rq.path;
  bool rpc_path = p == "/ubus" || p == "/ubus/";
  bool has_body = rq.chunked || rq.content_length > 0;
  c->discard = true;
  if (rpc_path && rq.method == "POST") {
    c->route = Route::rpc;
    c->discard = false;
  } else if (rpc_path && rq.method == "OPTIONS") {
    c->route = Route::options;
  } else if (p == "/ubus" || p.compare(0, 6, "/ubus/") == 0) {
    // Only POST /ubus serves the bus here; /ubus/call/... and
    // /ubus/list/... are left out, as no page uses them.
    respond_text(c, rpc_path && rq.method != "GET" && rq.method != "HEAD" ? 400 : 404);
    return;
  } else if (rq.method == "GET" || rq.method == "HEAD") {
    c->route = Route::file;
  } else {
    respond_text(c, 405);
    return;
  }
  // A body that would be refused is refused before it is sent.
  if (rq.content_length > static_cast<long long>(c->body_limit)) {
    if (c->route == Route::rpc)
      respond_rpc_error(c, 413, -32600);
    else
      respond_text(c, 413);
    return;
  }
  if (!has_body) {
    dispatch(c);
    return;
  }
  if (rq.expect_continue)
    c->out += rq.minor == 0 ? "HTTP/1.0 100 Continue\r\n\r\n" : "HTTP/1.1 100 Continue\r\n\r\n";
  c->body.clear();
  c->body_seen = 0;
  c->body_left = rq.chunked ? 0 : rq.content_length;
  c->chunk = Conn::chunk_size;
  c->trailer_bytes = 0;
  set_state(c, St::body);
}

void body_too_large(Conn *c) {
  c->close_after = true;
  c->body.clear();
  if (c->route == Route::rpc)
    respond_rpc_error(c, 413, -32600);
  else
    respond_text(c, 413);
}

bool body_take(Conn *c, size_t n) {
  if (c->body_seen + n > c->body_limit) {
    body_too_large(c);
    return false;
  }
  c->body_seen += n;
  if (!c->discard)
    c->body.append(c->in, 0, n);
  c->in.erase(0, n);
  return true;
}

// Takes what has come of the body; true when it is complete.
bool body_feed(Conn *c) {
  if (!c->rq.chunked) {
    size_t n = std::min<size_t>(c->in.size(), static_cast<size_t>(c->body_left));
    if (!body_take(c, n))
      return false;
    c->body_left -= static_cast<long long>(n);
    return c->body_left == 0;
  }
  for (;;) {
    switch (c->chunk) {
      case Conn::chunk_size: {
        size_t eol = c->in.find("\r\n");
        if (eol == std::string::npos) {
          if (c->in.size() > chunk_line_max)
            respond_text(c, 400);
          return false;
        }
        long long size = 0;
        size_t i = 0;
        for (; i < eol && hex_digit(c->in[i]) >= 0; i++) {
          size = size * 16 + hex_digit(c->in[i]);
          if (size > static_cast<long long>(c->body_limit) + 1)
            size = static_cast<long long>(c->body_limit) + 1;
        }
        if (i == 0 || (i < eol && c->in[i] != ';')) {
          respond_text(c, 400);
          return false;
        }
        c->in.erase(0, eol + 2);
        if (size == 0) {
          c->chunk = Conn::chunk_trailer;
        } else if (c->body_seen + static_cast<size_t>(size) > c->body_limit) {
          body_too_large(c);
          return false;
        } else {
          c->chunk_left = size;
          c->chunk = Conn::chunk_data;
        }
        break;
      }
      case Conn::chunk_data: {
        size_t n = std::min<size_t>(c->in.size(), static_cast<size_t>(c->chunk_left));
        if (n == 0)
          return false;
        if (!body_take(c, n))
          return false;
        c->chunk_left -= static_cast<long long>(n);
        if (c->chunk_left == 0)
          c->chunk = Conn::chunk_crlf;
        break;
      }
      case Conn::chunk_crlf:
        if (c->in.size() < 2)
          return false;
        if (c->in.compare(0, 2, "\r\n") != 0) {
          respond_text(c, 400);
          return false;
        }
        c->in.erase(0, 2);
        c->chunk = Conn::chunk_size;
        break;
      case Conn::chunk_trailer: {
        size_t eol = c->in.find("\r\n");
        if (eol == std::string::npos) {
          if (c->in.size() > head_max_bytes)
            respond_text(c, 431);
          return false;
        }
        c->trailer_bytes += eol + 2;
        if (c->trailer_bytes > head_max_bytes) {
          respond_text(c, 431);
          return false;
        }
        c->in.erase(0, eol + 2);
        if (eol == 0)
          return true;
        break;
      }
    }
  }
}

// Works through what the client has sent, request by request.
void conn_process(Conn *c) {
  for (;;) {
    if (c->pending() >= out_high)
      return;  // answers the client has not read yet come first
    switch (c->st) {
      case St::idle:
      case St::head: {
        while (c->in.compare(0, 2, "\r\n") == 0)
          c->in.erase(0, 2);
        if (c->in.empty())
          return;
        if (c->st == St::idle)
          set_state(c, St::head);
        size_t end = c->in.find("\r\n\r\n");
        if (end == std::string::npos || end + 4 > head_max_bytes) {
          if (c->in.size() > head_max_bytes) {
            c->close_after = true;
            respond_text(c, 431);
          }
          return;
        }
        int error = parse_head(c->in.substr(0, end), &c->rq);
        c->in.erase(0, end + 4);
        head_done(c, error);
        break;
      }
      case St::body:
        if (body_feed(c) && c->st == St::body)
          dispatch(c);
        if (c->st == St::body)
          return;
        break;
      default: return;
    }
  }
}

void conn_arm(Conn *c) {
  unsigned want = 0;
  bool reading = c->st == St::idle || c->st == St::head || c->st == St::body || c->st == St::linger;
  if (reading && !c->peer_shut)
    want |= ULOOP_READ;
  if (c->pending() > 0)
    want |= ULOOP_WRITE;
  if (want != c->events || !c->fd.u.registered) {
    c->events = want;
    if (want)
      uloop_fd_add(&c->fd.u, want | ULOOP_ERROR_CB);
    else if (c->fd.u.registered)
      uloop_fd_delete(&c->fd.u);
  }
  int64_t base = c->since, limit = -1;
  switch (c->st) {
    case St::idle: limit = idle_ms; break;
    case St::head: limit = head_ms; break;
    case St::body: limit = body_ms; break;
    case St::linger: limit = linger_ms; break;
    case St::busy:
    case St::closing:
      if (c->pending() > 0) {
        base = c->progress;
        limit = write_ms;
      }
      break;
  }
  if (limit < 0) {
    uloop_timeout_cancel(&c->timer.t);
    return;
  }
  int64_t left = base + limit - gateway_now_ms();
  uloop_timeout_set(&c->timer.t, left > 0 ? static_cast<int>(left) : 0);
}

// Writes what is pending; false when the connection is gone.
bool conn_flush(Conn *c) {
  while (c->pending() > 0) {
    ssize_t n = send(c->fd.u.fd, c->out.data() + c->out_off, c->pending(), MSG_NOSIGNAL);
    if (n > 0) {
      c->out_off += static_cast<size_t>(n);
      c->progress = gateway_now_ms();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    conn_close(c);
    return false;
  }
  if (c->pending() == 0) {
    c->out.clear();
    c->out_off = 0;
    if (c->out.capacity() > 4 * out_high)
      std::string().swap(c->out);
  } else if (c->out_off >= out_high) {
    c->out.erase(0, c->out_off);
    c->out_off = 0;
  }
  if (c->file >= 0)
    file_refill(c);
  if (c->job && c->rpc_room())
    rpc_resume(c->job);
  if (c->pending() == 0 && c->st == St::closing) {
    if (c->peer_shut) {
      conn_close(c);
      return false;
    }
    // Closing with unread input would reset the connection and could
    // lose the answer: read on for a moment first.
    shutdown(c->fd.u.fd, SHUT_WR);
    set_state(c, St::linger);
  }
  return true;
}

bool conn_read(Conn *c) {
  char buf[16384];
  for (int round = 0; round < 8; round++) {
    ssize_t n = recv(c->fd.u.fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (c->st != St::linger)
        c->in.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      c->peer_shut = true;
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      break;
    conn_close(c);
    return false;
  }
  if (c->st == St::linger && c->peer_shut) {
    conn_close(c);
    return false;
  }
  return true;
}

// After everything the client sent has been worked through: a client that
// has sent all it will and waits for nothing more is done.
bool conn_settle(Conn *c) {
  if (c->peer_shut && (c->st == St::idle || c->st == St::head || c->st == St::body)) {
    // Requests still queued are worked through first: the next is read
    // from the loop (request_done), or waits for the client to read the
    // answers before it.
    if (c->kick.t.pending || (c->pending() >= out_high && !c->in.empty()))
      return true;
    if (c->pending() == 0) {
      conn_close(c);
      return false;
    }
    c->close_after = true;
    set_state(c, St::closing);
  }
  return true;
}

void conn_step(Conn *c) {
  conn_process(c);
  if (!conn_flush(c))
    return;
  if (!conn_settle(c))
    return;
  conn_arm(c);
}

void on_conn(uloop_fd *u, unsigned events) {
  Conn *c = container_of(u, ConnFd, u)->c;
  if (u->error) {
    conn_close(c);
    return;
  }
  if ((events & ULOOP_WRITE) && !conn_flush(c))
    return;
  if ((events & ULOOP_READ) && !conn_read(c))
    return;
  conn_step(c);
}

void on_kick(uloop_timeout *t) {
  conn_step(container_of(t, ConnTimer, t)->c);
}

void on_timer(uloop_timeout *t) {
  Conn *c = container_of(t, ConnTimer, t)->c;
  // A deadline passed: the client is too slow, or reads nothing.
  conn_close(c);
}

// Whether the client has yet to take what the kernel holds for it.
bool client_unread(const Conn *c) {
  int queued = 0;
  return ioctl(c->fd.u.fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// Since when the connection has been waiting on its client (to send, or
// to read what it was sent), or -1 when it waits on the gateway or the
// bus alone.
int64_t client_wait_since(const Conn *c) {
  switch (c->st) {
    case St::idle:
    case St::head:
    case St::body:
    case St::linger: return c->since;
    case St::busy:
    case St::closing: return c->pending() > 0 || client_unread(c) ? c->progress : -1;
  }
  return -1;
}

// Makes room for one more: the connection waiting on its client the
// longest goes, one that does not read its answer too. False when every
// connection waits on the bus.
bool evict_one() {
  Conn *victim = nullptr;
  int64_t oldest = 0;
  for (Conn *c : conns) {
    int64_t since = client_wait_since(c);
    if (since >= 0 && (!victim || since < oldest)) {
      victim = c;
      oldest = since;
    }
  }
  if (!victim)
    return false;
  conn_close(victim);
  return true;
}

void on_accept(uloop_fd *u, unsigned) {
  for (int i = 0; i < 256; i++) {
    int fd = accept4(u->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if ((errno == EMFILE || errno == ENFILE) && evict_one())
        continue;
      return;
    }
    if (conns.size() >= max_connections && !evict_one()) {
      close(fd);
      continue;
    }
    // An answer goes out in one piece or in its own pieces: none waits.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto *c = new Conn;
    c->fd.c = c;
    c->fd.u.fd = fd;
    c->fd.u.cb = on_conn;
    c->timer.c = c;
    c->timer.t.cb = on_timer;
    c->kick.c = c;
    c->kick.t.cb = on_kick;
    set_state(c, St::idle);
    conns.push_back(c);
    conn_arm(c);
  }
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
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  if (inet_pton(AF_INET, cfg.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(cfg.port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, cfg.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(cfg.port));
    len = sizeof *v6;
  } else {
    std::fprintf(stderr, "ubus-http: %s is not an IP address\n", cfg.address.c_str());
    return false;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ss.ss_family == AF_INET6)
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    if (fd >= 0)
      close(fd);
    std::fprintf(stderr, "ubus-http: cannot listen on %s port %d\n", cfg.address.c_str(), cfg.port);
    return false;
  }
  listener.fd = fd;
  listener.cb = on_accept;
  uloop_fd_add(&listener, ULOOP_READ);
  return true;
}

void http_stop() {
  while (!conns.empty())
    conn_close(conns.back());
  if (listener.registered)
    uloop_fd_delete(&listener);
  if (listener.fd > 0)
    close(listener.fd);
  listener.fd = -1;
}
