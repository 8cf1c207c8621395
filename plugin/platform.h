// The platform headers, by their public names. Some of them carry no C++
// guards, so all are taken in as C.
#pragma once

extern "C" {
#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubox/utils.h>
#include <libubus.h>
#include <rpcd/plugin.h>
#include <uci.h>
}
