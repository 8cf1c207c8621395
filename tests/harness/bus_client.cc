/*
 * Asks ubus questions for the Bus through libubus. Arguments are turned from JSON into blob bytes
 * in the test's own process; a lookup or call then runs in a child with its own connection and
 * answers as text on fd. Bus::wait_object and Bus::call parse that text, so the leading letters
 * must change on both sides together.
 */
#include "bus_client.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.h"
#include "process.h"

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

namespace kiv::test::detail {

namespace {

struct Lookup {
  const std::string *object;
  bool found;
};

void lookup_cb(ubus_context *, ubus_object_data *obj, void *priv) {
  auto *l = static_cast<Lookup *>(priv);
  if (obj && obj->path && *l->object == obj->path)
    l->found = true;
}

void data_cb(ubus_request *req, int, blob_attr *msg) {
  int fd = *static_cast<int *>(req->priv);
  write_all(fd, "J" + compact_json(msg) + "\n" + "T" + typed_json(msg) + "\n");
}

}  // namespace

bool client_args(const std::string &json, std::string &blob) {
  blob_buf b;
  std::memset(&b, 0, sizeof b);
  blob_buf_init(&b, 0);
  bool ok = blobmsg_add_json_from_string(&b, json.c_str());
  // The padded length covers header and fill bytes. Copied out here, as blob_buf_free releases the
  // buffer.
  if (ok)
    blob.assign(reinterpret_cast<const char *>(b.head), blob_pad_len(b.head));
  blob_buf_free(&b);
  return ok;
}

void client_lookup(const std::string &socket, const std::string &object, int fd) {
  uloop_init();
  ubus_context *ctx = ubus_connect(socket.c_str());
  if (!ctx) {
    write_all(fd, "E" + std::to_string(UBUS_STATUS_CONNECTION_FAILED));
    return;
  }
  Lookup l{&object, false};
  int rc = ubus_lookup(ctx, object.c_str(), lookup_cb, &l);
  // An unknown object is a plain "0", so that the caller can tell it from a failing bus.
  if (rc != 0 && rc != UBUS_STATUS_NOT_FOUND)
    write_all(fd, "E" + std::to_string(rc));
  else
    write_all(fd, l.found ? "1" : "0");
  ubus_free(ctx);
}

void client_call(const std::string &socket, const std::string &object, const std::string &method,
                 const std::string &blob, int timeout_ms, int fd) {
  uloop_init();
  ubus_context *ctx = ubus_connect(socket.c_str());
  if (!ctx) {
    write_all(fd, "S" + std::to_string(UBUS_STATUS_CONNECTION_FAILED) + "\n");
    return;
  }
  uint32_t id;
  int rc = ubus_lookup_id(ctx, object.c_str(), &id);
  if (rc == 0) {
    // Copied into words: blob attributes are read 4-byte aligned.
    std::vector<uint32_t> args((blob.size() + 3) / 4);
    std::memcpy(args.data(), blob.data(), blob.size());
    auto *msg = reinterpret_cast<blob_attr *>(args.data());
    int out = fd;
    rc = ubus_invoke(ctx, id, method.c_str(), msg, data_cb, &out, timeout_ms);
  }
  // Written last and also after a failed lookup, because Bus::call takes this line as the sign of
  // a complete answer.
  write_all(fd, "S" + std::to_string(rc) + "\n");
  ubus_free(ctx);
}

}  // namespace kiv::test::detail
