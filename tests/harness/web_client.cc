/*
 * Builds the world a web test runs in and then speaks HTTP to it over loopback sockets. The logins
 * and access rules must be on disk before the host starts, and the gateway comes last because it
 * is given the bus socket. A call then goes from rpc_call's text through http to http_raw, which
 * sends it, reads until the connection ends and splits the answer. Setup failures throw, whereas a
 * request that cannot connect gives an empty answer that the test must check.
 */
#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "web_client.h"

using namespace kiv::test;

namespace webtest {

std::string hash_of(const std::string &password) {
  // crypt_r works in this buffer, and its result may point into it, so the hash has to be copied
  // into the returned string before data goes out of scope.
  crypt_data data = {};
  const char *h = crypt_r(password.c_str(), "$6$kivtestsalt$", &data);
  // A crypt library may report failure as a text starting with '*' instead of null, so both are
  // tested.
  if (!h || h[0] == '*')
    throw std::runtime_error("crypt failed");
  return h;
}

void write_fixture(const std::string &acl_dir) {
  write_file("/etc/config/rpcd",
             "config login\n\toption username 'admin'\n\toption password '" + hash_of("secret") +
                 "'\n\tlist read '*'\n\tlist write '*'\n\n"
                 "config login\n\toption username 'viewer'\n\toption password '$p$viewer'\n\tlist "
                 "read 'kiv-rpc'\n\n"
                 "config login\n\toption username 'guest'\n\toption password '" +
                 hash_of("guest") +
                 "'\n\tlist read 'other'\n\n"
                 "config login\n\toption username 'reader'\n\toption password '" +
                 hash_of("reader") +
                 "'\n\tlist read 'tools'\n\n"
                 "config login\n\toption username 'writer'\n\toption password '" +
                 hash_of("writer") +
                 "'\n\tlist write 'tools'\n\n"
                 "config login\n\toption username 'locked'\n\toption password '$p$locked'\n\tlist "
                 "read '*'\n\n"
                 "config login\n\toption username 'nopass'\n\tlist read '*'\n");
  // The hash of "locked" is that of the right password. With "!" in front it matches nothing, so a
  // refusal comes from the lock and not from a wrong password.
  write_file("/etc/shadow",
             "root:*:19000:0:99999:7:::\n"
             "viewer:" +
                 hash_of("view") +
                 ":19000:0:99999:7:::\n"
                 "locked:!" +
                 hash_of("locked") + ":19000:0:99999:7:::\n",
             0600);
  std::filesystem::create_directories(acl_dir);
  // copy_file throws when the target exists, so acl_dir must not already hold these rule files.
  std::filesystem::copy_file(KIV_SOURCE_DIR "/router/acl.d/kiv-rpc.json",
                             acl_dir + "/kiv-rpc.json");
  // The host's own rules of the unauthenticated session.
  std::string unauth =
      platform_run() ? paths::platform_prefix() + "/share/rpcd/acl.d/unauthenticated.json"
                     : std::string(KIV_SOURCE_DIR "/platform/rpcd/acl.d/unauthenticated.json");
  std::filesystem::copy_file(unauth, acl_dir + "/unauthenticated.json");
  write_file(acl_dir + "/test.json", R"({
    "other": {"description": "wireless only", "read": {"ubus": {"network.wireless": ["status"]}}},
    "tools": {"description": "tools", "read": {"ubus": {"tools.*": ["ping"]}},
              "write": {"ubus": {"tools.x": ["reset"]}, "uci": ["network"]}},
    "extra": {"description": "objects for the gateway's tests", "read": {"ubus": {"slow": ["*"], "absent": ["*"]}}}
  })");
  write_file(acl_dir + "/broken.json", "{ not json");
  write_file(acl_dir + "/README", "not a rule file\n");
}

void start_host(Bus &bus, const std::string &acl_dir) {
  std::string plugins = bus.dir() + "/plugins.web";
  std::filesystem::create_directories(plugins);
  // create_symlink throws if the link is already there, so this can run once per bus directory.
  std::filesystem::create_symlink(paths::plugin(), plugins + "/kiv-rpc.so");
  bus.start_host(plugins, acl_dir);
  bus.wait_object("session");
  bus.wait_object("kiv-rpc");
}

namespace {

// On success the caller owns the descriptor and must close it. On failure it is closed here.
int connect_port(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  // Set after connect, so the 60 seconds bound each later send and recv, not the connect. A silent
  // server then makes recv fail instead of hanging the test.
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

int http_connect(int port) {
  return connect_port(port);
}

std::string http_exchange(int port, const std::string &request, int timeout_ms, bool half_close) {
  int fd = connect_port(port);
  if (fd < 0)
    return "";
  // Replaces the 60 seconds of connect_port: 1500 ms becomes 1 s and 500000 us. The limit holds
  // for each call, so a server that keeps sending can take longer in total. Zero switches the
  // limit off.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t off = 0;
  while (off < request.size()) {
    // send may take just a part, hence the offset. MSG_NOSIGNAL turns a closed peer into an error
    // return, where SIGPIPE would end the test process.
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  if (half_close)
    ::shutdown(fd, SHUT_WR);
  std::string in;
  char buf[65536];
  // Ends on 0 (closed) as well as on -1 (timeout or error), and either way keeps what has arrived.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return in;
}

// Each round reads a hexadecimal size line and copies that many bytes. In "4\r\nwifi\r\n0\r\n\r\n"
// the first size is 4, the data starts at 3, and the next size line at 3 + 4 + 2 = 9 reads 0 and
// ends the body.
std::string dechunk(const std::string &body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos)
      return out + "<unterminated chunked body>";
    // strtoul stops at the first character that is no hex digit, so an extension after the size is
    // ignored.
    size_t n = std::strtoul(body.c_str() + at, nullptr, 16);
    at = eol + 2;
    if (n == 0)
      return out;
    // The 2 stands for the line end behind the data. A chunk cut short is dropped whole, and the
    // marker follows the chunks before it.
    if (at + n + 2 > body.size())
      return out + "<unterminated chunked body>";
    out.append(body, at, n);
    at += n + 2;
  }
}

void start_gateway(Bus &bus, int port, const std::string &docroot,
                   const std::vector<std::string> &extra) {
  std::vector<std::string> argv;
  if (platform_run()) {
    // uhttpd in the foreground, with its ubus module on /ubus.
    argv = {paths::gateway(),
            "-f",
            "-p",
            "127.0.0.1:" + std::to_string(port),
            "-h",
            docroot,
            "-u",
            "/ubus",
            "-U",
            bus.socket()};
  } else {
    argv = {paths::gateway(), "-s", bus.socket(), "-d", docroot, "-p", std::to_string(port)};
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  bus.start_daemon("ubus-http", argv);
  // Up to 1000 tries with 10 ms between them, so about ten seconds before giving up. A successful
  // probe is closed without sending a request.
  for (int i = 0; i < 1000; i++) {
    int fd = connect_port(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("ubus-http did not listen\n" + bus.logs());
}

// A status of 0 tells the caller that no usable answer came: no connection, another protocol
// version, or headers that never ended.
Http http_raw(int port, const std::string &request) {
  Http r;
  int fd = connect_port(port);
  if (fd < 0)
    return r;
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0)
      break;  // the server may answer and close before it read all
    off += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t end = in.find("\r\n\r\n");
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
    return r;
  // "HTTP/1.1 " is nine characters long, so the status digits start at index 9.
  r.status = std::atoi(in.c_str() + 9);
  r.headers = in.substr(0, end);
  // Lowers the header values along with the names, so tests must search for lower-case text in
  // both.
  std::transform(r.headers.begin(), r.headers.end(), r.headers.begin(), ::tolower);
  r.body = in.substr(end + 4);
  // Both gateways send their JSON-RPC answers in chunks.
  if (r.headers.find("\r\ntransfer-encoding: chunked") != std::string::npos)
    r.body = dechunk(r.body);
  return r;
}

Http http(int port, const std::string &method, const std::string &path, const std::string &body,
          const std::string &headers) {
  // The headers argument is pasted in as it is, so each of its lines must bring its own "\r\n".
  std::string req =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
  if (method == "POST")
    req +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return http_raw(port, req + "\r\n" + body);
}

std::string rpc_call(const std::string &sid, const std::string &object, const std::string &method,
                     const std::string &args, const std::string &id) {
  // Nothing is escaped. args and id are raw JSON, so a string id has to carry its own quotes.
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"call","params":[")" + sid + R"(",")" +
         object + R"(",")" + method + R"(",)" + args + "]}";
}

std::string sid_of(const std::string &json) {
  // The key takes in the value's opening quote, so the 32 characters after it start with the id
  // itself. A space after the colon would make the search fail.
  const std::string key = "\"ubus_rpc_session\":\"";
  size_t at = json.find(key);
  if (at == std::string::npos)
    return "";
  return json.substr(at + key.size(), 32);
}

}  // namespace webtest
