// A network device's attributes in sysfs (/sys/class/net/<device>/...),
// read as node_exporter's netclass and netdev collectors read them: an
// attribute that cannot be read (EINVAL for the speed of a device that is
// down, a bridge's duplex) is left out.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Whether name can be a folder below /sys/class/net (no slash, not . or ..).
bool netclass_name_ok(const char *name);
// The device's folder (netfd is /sys/class/net opened), for the readers
// below: a descriptor to close, or -1 (none, or a name that is no plain
// folder name). Each attribute is then one step from it, not a walk
// through /sys/class/net's link each time.
int netclass_open(int netfd, const char *device);
// The attribute's text without its line end, into out (n bytes); false when
// it cannot be read (or devfd is -1).
bool netclass_text(int devfd, const char *attr, char *out, size_t n);
// An integer attribute in any base C reads (flags and dev_id are 0x...).
bool netclass_int(int devfd, const char *attr, int64_t *v);
bool netclass_u64(int devfd, const char *attr, uint64_t *v);
