// The web path in the sandbox: rpcd with its session object and the
// access rules of the package, the logins of a fixture UCI package
// "rpcd" and /etc/shadow, and the gateway with a tiny HTTP client.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace webtest {

constexpr const char *unauth_session = "00000000000000000000000000000000";

// A crypt(3) SHA-512 hash of password.
std::string hash_of(const std::string &password);

// Writes /etc/config/rpcd and /etc/shadow with these users:
//   admin/secret   read and write "*"
//   viewer/view    read "kiv-rpc", password "$p$viewer" (in /etc/shadow)
//   guest/guest    read "other" only: no kiv-rpc
//   reader/reader  read "tools"; writer/writer write "tools"
//   locked         "$p$locked", locked in /etc/shadow ("!" hash)
//   nopass         no password option
// and the access-rule folder: the package's kiv-rpc.json, the host's
// unauthenticated.json, and test groups "other", "tools" and "extra"
// (any method of the objects "slow" and "absent").
void write_fixture(const std::string &acl_dir);

// rpcd with kiv-rpc.so and acl_dir; waits for "session" and "kiv-rpc".
void start_host(kiv::test::Bus &bus, const std::string &acl_dir);

// The gateway on 127.0.0.1:port (extra arguments appended); waits until
// it accepts connections.
void start_gateway(kiv::test::Bus &bus, int port, const std::string &docroot,
                   const std::vector<std::string> &extra = {});

struct Http {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
};
// One request on a fresh connection ("Connection: close").
Http http(int port, const std::string &method, const std::string &path,
          const std::string &body = "", const std::string &headers = "");
// The body of a chunked answer, decoded ("<unterminated chunked body>"
// appended where it breaks off).
std::string dechunk(const std::string &body);
// Sends raw bytes and reads the whole answer; a chunked body is decoded.
Http http_raw(int port, const std::string &request);

// A connected socket to 127.0.0.1:port, or -1.
int http_connect(int port);
// Sends request on a fresh connection (then shuts down its sending side
// when half_close) and returns every byte of the answer, read until the
// server closes or sends nothing for timeout_ms.
std::string http_exchange(int port, const std::string &request, int timeout_ms,
                          bool half_close = false);

// A JSON-RPC "call" request text.
std::string rpc_call(const std::string &sid, const std::string &object, const std::string &method,
                     const std::string &args = "{}", const std::string &id = "1");

// The session id of a successful login answer (compact JSON), or "".
std::string sid_of(const std::string &json);

}  // namespace webtest
