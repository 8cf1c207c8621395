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
// rpcd/plugin.h defines _GNU_SOURCE without a value; g++ predefines it as
// 1, and a differing redefinition warns. Undefined around the header and
// given back its predefined value after, so that nothing else sees a change.
#undef _GNU_SOURCE
#include <rpcd/plugin.h>
#undef _GNU_SOURCE
#define _GNU_SOURCE 1
#include <uci.h>
}
