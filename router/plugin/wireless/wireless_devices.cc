// getWirelessDevices: the status of network.wireless, copied entry by entry,
// with a table "iwinfo" of live details added to every interface and radio.
#include <stdlib.h>
#include <string.h>

#include "wireless/wireless.h"

namespace {

// The iteration macro only checks that an attribute fits its container; the
// name inside must fit as well before it is compared or copied.
bool wireless_attr_sound(const struct blob_attr *attr) {
  // The walk passes over an attribute whose length is shorter than its
  // own header (1 to 3 pad to a header's size): its length would wrap.
  if (blob_raw_len(attr) < sizeof(struct blob_attr) || !blob_is_extended(attr))
    return false;
  size_t len = blob_len(attr);
  if (len < sizeof(struct blobmsg_hdr))
    return false;
  const struct blobmsg_hdr *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
  size_t namelen = blobmsg_namelen(hdr);
  if (static_cast<size_t>(blobmsg_hdrlen(namelen)) > len)
    return false;
  return hdr->name[namelen] == 0;
}

bool wireless_named(const struct blob_attr *attr, const char *name) {
  return strcmp(blobmsg_name(attr), name) == 0;
}

// A text that ends inside its attribute, or none.
const char *wireless_string(struct blob_attr *attr) {
  if (blobmsg_type(attr) != BLOBMSG_TYPE_STRING)
    return nullptr;
  const void *data = blobmsg_data(attr);
  if (!memchr(data, 0, blobmsg_data_len(attr)))
    return nullptr;
  return static_cast<const char *>(data);
}

// Calls fn for each attribute of container in order, up to the first that
// is not sound: nothing after it can be trusted.
template <typename F>
void wireless_each_attr(struct blob_attr *container, F fn) {
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, container, rem) {
    if (!wireless_attr_sound(cur))
      break;
    fn(cur);
  }
}

// Copies one interface; returns its "ifname" (the last one given), if any.
const char *wireless_copy_interface(struct blob_buf *buf, struct blob_attr *iface) {
  const char *ifname = nullptr;
  wireless_each_attr(iface, [&](struct blob_attr *cur) {
    if (wireless_named(cur, "iwinfo"))
      return;
    if (wireless_named(cur, "ifname")) {
      // Only a text names an interface; anything else is passed on as is.
      if (const char *text = wireless_string(cur))
        ifname = text;
    }
    blobmsg_add_blob(buf, cur);
  });
  return ifname;
}

// Rebuilds "interfaces"; `first_found` gets the first interface with details.
void wireless_walk_interfaces(struct blob_buf *buf, struct blob_attr *list,
                              const char **first_found) {
  void *array = blobmsg_open_array(buf, "interfaces");
  wireless_each_attr(list, [&](struct blob_attr *cur) {
    if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
      return;
    void *table = blobmsg_open_table(buf, nullptr);
    const char *ifname = wireless_copy_interface(buf, cur);
    if (ifname && wireless_add_details(buf, ifname, false) && !*first_found)
      *first_found = ifname;
    blobmsg_close_table(buf, table);
  });
  blobmsg_close_array(buf, array);
}

void wireless_walk_radio(struct blob_buf *buf, struct blob_attr *radio) {
  const char *first_found = nullptr;
  void *table = blobmsg_open_table(buf, blobmsg_name(radio));
  wireless_each_attr(radio, [&](struct blob_attr *cur) {
    if (wireless_named(cur, "iwinfo"))
      return;
    if (!wireless_named(cur, "interfaces"))
      blobmsg_add_blob(buf, cur);
    else if (blobmsg_type(cur) == BLOBMSG_TYPE_ARRAY)
      wireless_walk_interfaces(buf, cur, &first_found);
  });
  // A radio is best described through one of its live interfaces.
  wireless_add_details(buf, first_found ? first_found : blobmsg_name(radio), true);
  blobmsg_close_table(buf, table);
}

}  // namespace

void wireless_status_walk(struct blob_buf *buf, struct blob_attr *msg) {
  wireless_each_attr(msg, [&](struct blob_attr *cur) {
    if (blobmsg_type(cur) == BLOBMSG_TYPE_TABLE)
      wireless_walk_radio(buf, cur);
  });
}

namespace {

void wireless_status_cb(struct ubus_request *request, int, struct blob_attr *msg) {
  auto *rq = static_cast<struct rpc_request *>(request->priv);
  if (msg)
    wireless_status_walk(&rq->buf, msg);
  rpc_request_finish(rq, UBUS_STATUS_OK);
}

void wireless_request_release(struct rpc_request *rq) {
  free(rq);
}

}  // namespace

int rpc_get_wireless_devices(struct ubus_context *ctx, struct ubus_object *,
                             struct ubus_request_data *req, const char *, struct blob_attr *) {
  auto *rq = static_cast<struct rpc_request *>(malloc(sizeof(struct rpc_request)));
  if (!rq)
    return UBUS_STATUS_UNKNOWN_ERROR;
  rpc_request_init(rq, ctx, req, wireless_request_release);
  if (!upstream_call_invoke(ctx, "network.wireless", "status", nullptr, wireless_status_cb, rq))
    return rpc_request_finish(rq, UBUS_STATUS_NOT_FOUND);
  rpc_request_defer(rq);
  return UBUS_STATUS_OK;
}
