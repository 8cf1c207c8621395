// A small rpcd plugin for the host daemon's tests. Built twice, as "a" and
// "b": both export plugin_tag(), so a daemon that loaded plugins into the
// global namespace would have b answer with a's tag.
#include <cstring>

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
#undef _GNU_SOURCE  // plugin.h defines it without a value
#include <rpcd/plugin.h>
#undef _GNU_SOURCE
#define _GNU_SOURCE 1
}

#ifndef PLUGIN_TAG
#error "PLUGIN_TAG must name this copy of the plugin"
#endif

extern "C" __attribute__((noinline, visibility("default"))) const char *plugin_tag() {
  return PLUGIN_TAG;
}

namespace {

int inits;
blob_buf buf;

// Answers with the tag it resolves, the number of inits, and whether the
// daemon passed an operations table.
int test_ping(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *) {
  blob_buf_init(&buf, 0);
  blobmsg_add_string(&buf, "tag", plugin_tag());
  blobmsg_add_u32(&buf, "inits", static_cast<uint32_t>(inits));
  return ubus_send_reply(ctx, req, buf.head);
}

enum { FILE_PATH, __FILE_MAX };
const blobmsg_policy file_policy[] = {{"path", BLOBMSG_TYPE_STRING}};

// The JSON reader comes from the daemon's process: this plugin does not
// link libblobmsg_json.
int test_file(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
              blob_attr *msg) {
  blob_attr *tb[__FILE_MAX];
  blobmsg_parse(file_policy, __FILE_MAX, tb, blob_data(msg), blob_len(msg));
  if (!tb[FILE_PATH])
    return UBUS_STATUS_INVALID_ARGUMENT;
  blob_buf_init(&buf, 0);
  if (!blobmsg_add_json_from_file(&buf, blobmsg_get_string(tb[FILE_PATH])))
    return UBUS_STATUS_UNKNOWN_ERROR;
  return ubus_send_reply(ctx, req, buf.head);
}

const ubus_method test_methods[] = {
    UBUS_METHOD_NOARG("ping", test_ping),
    UBUS_METHOD("file", test_file, file_policy),
};

ubus_object_type test_type = UBUS_OBJECT_TYPE("rpcd-test", test_methods);

ubus_object test_object = {
    .list = {},
    .name = "rpcd-test." PLUGIN_TAG,
    .id = 0,
    .path = nullptr,
    .type = &test_type,
    .subscribe_cb = nullptr,
    .has_subscribers = false,
    .methods = test_methods,
    .n_methods = static_cast<int>(ARRAY_SIZE(test_methods)),
};

int test_init(const rpc_daemon_ops *, ubus_context *ctx) {
  inits++;
  return ubus_add_object(ctx, &test_object);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {{nullptr, nullptr},
                                                                       test_init};
}
