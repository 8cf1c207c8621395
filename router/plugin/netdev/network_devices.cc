// getNetworkDevices: the handler and the walk over /sys/class/net.
#include <dirent.h>
#include <ifaddrs.h>
#include <string.h>

#include "core/file.h"
#include "core/rpc.h"
#include "netdev/netdev.h"

void netdev_reply_build_sysfs(const char *path) {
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
    network_device_add(netfd, de->d_name, &idx);
  }

  addr_index_free(&idx);
  if (list)
    freeifaddrs(list);
  closedir(dir);
}

void netdev_reply_build(const char *path) {
  // One link dump and one address dump per request, shared by every
  // device; without them, every fact from sysfs and getifaddrs().
  struct link_dump dump;
  if (!link_dump_read(&dump)) {
    netdev_reply_build_sysfs(path);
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
    device_add_with_link(netfd, de->d_name, link_dump_find(&dump, de->d_name), &dump, &idx);
  }

  addr_index_free(&idx);
  link_dump_free(&dump);
  closedir(dir);
}

int rpc_get_network_devices(RPC_HANDLER_ARGS) {
  blob_buf_init(&reply_buf, 0);
  netdev_reply_build(netdev_class_path);
  if (file_failed())
    return UBUS_STATUS_UNKNOWN_ERROR;
  return reply_send(ctx, req);
}
