/*
 * Turns one ubus call into a JSON object on a line of its own and appends it to the record file.
 * The method name is escaped here, the arguments are formatted by libubox, and the file is opened
 * and closed for each call.
 */
#include "record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

std::string json_string(const std::string &s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up pass through instead of comparing below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void record_call(const std::string &path, const std::string &method, blob_attr *args) {
  std::string line = "{\"method\":" + json_string(method) + ",\"args\":";
  char *json = args ? blobmsg_format_json(args, true) : nullptr;
  // No arguments give {}, arguments that could not be formatted give null.
  line += json ? json : (args ? "null" : "{}");
  std::free(json);
  line += "}\n";
  // One write per line, appended: a reader never sees half a call.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "ubus-fixture: record %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::fprintf(stderr, "ubus-fixture: record %s: short write\n", path.c_str());
  close(fd);
}
