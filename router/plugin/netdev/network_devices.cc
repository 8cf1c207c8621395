// getNetworkDevices: the handler and the walk over /sys/class/net.
#include <dirent.h>
#include <ifaddrs.h>
#include <string.h>

#include "core/rpc.h"
#include "netdev/netdev.h"

void netdev_reply_build_sysfs(struct rpc_request *rq, const char *path) {
  DIR *dir = opendir(path);
  if (!dir)
    return;
  // One address list per request, shared by every device.
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0)
    list = nullptr;
  struct addr_index idx;
  addr_index_build(&idx, list);

  int netfd = dirfd(dir);
  while (struct dirent *de = readdir(dir)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
      continue;
    network_device_add(rq, netfd, de->d_name, &idx);
  }

  addr_index_free(&idx);
  if (list)
    freeifaddrs(list);
  closedir(dir);
}

void netdev_reply_build(struct rpc_request *rq, const char *path) {
  // One link dump and one address dump per request, shared by every
  // device; without them, every fact from sysfs and getifaddrs().
  struct link_dump dump;
  if (!link_dump_read(&dump)) {
    netdev_reply_build_sysfs(rq, path);
    return;
  }
  DIR *dir = opendir(path);
  if (!dir) {
    link_dump_free(&dump);
    return;
  }
  struct addr_index idx;
  addr_index_build(&idx, link_dump_ifaddrs(&dump));

  int netfd = dirfd(dir);
  while (struct dirent *de = readdir(dir)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
      continue;
    device_add_with_link(rq, netfd, de->d_name, link_dump_find(&dump, de->d_name), &dump, &idx);
  }

  addr_index_free(&idx);
  link_dump_free(&dump);
  closedir(dir);
}

int rpc_get_network_devices(struct ubus_context *ctx, struct ubus_object *,
                            struct ubus_request_data *req, const char *, struct blob_attr *) {
  struct rpc_request rq;
  rpc_request_init(&rq, ctx, req, nullptr);
  netdev_reply_build(&rq, netdev_class_path);
  return rpc_request_finish(&rq, UBUS_STATUS_OK);
}
