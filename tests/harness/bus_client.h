// The harness's own bus client, run inside a bounded child process.
#pragma once

#include <string>

namespace kiv::test::detail {

// Parses a JSON object into a blobmsg message (the blob's bytes); false if
// json is not an object.
bool client_args(const std::string &json, std::string &blob);

// Whether object is listed on the bus at socket: writes "1" or "0" to fd,
// or "E<status>" when the bus cannot be asked.
void client_lookup(const std::string &socket, const std::string &object, int fd);

// Calls object.method with the message blob (from client_args) and writes
// to fd one line "J<json>" and one "T<typed>" per data reply, then
// "S<status>".
void client_call(const std::string &socket, const std::string &object, const std::string &method,
                 const std::string &blob, int timeout_ms, int fd);

}  // namespace kiv::test::detail
