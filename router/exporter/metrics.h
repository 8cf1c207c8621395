// The answer of each method as exposition families. Each renderer takes
// the method's data reply (a root blob of blobmsg attributes, as a data
// callback receives it), writes every family it can fill and skips fields
// that are missing or of another type.
#pragma once

#include <stdint.h>

#include "exporter/expo.h"

struct blob_attr;

struct metrics_options {
  bool per_entry;         // a series per lease and per host (off by default)
  double now = 0;         // seconds since the epoch: lease ends are written as times
  int sysfs_net_fd = -1;  // /sys/class/net opened: the devices' own attributes
};

// The methods of one scrape, in the order their series are written.
enum metrics_method {
  metrics_network_devices,
  metrics_wireless_devices,
  metrics_dhcp_leases,
  metrics_host_hints,
  metrics_board_json,
  metrics_dsl_status,
  metrics_method_count
};

// The bus name of a method ("getNetworkDevices", ...), and the method of
// a name (metrics_method_count if none).
const char *metrics_method_name(metrics_method m);
metrics_method metrics_method_of(const char *name, size_t len);

// The families of one method's answer.
void metrics_render(expo_writer *w, metrics_method m, const blob_attr *msg,
                    const metrics_options &opt);

// What a scrape knows of each method once it ends.
struct metrics_outcome {
  bool called;            // asked this scrape (the -m list)
  bool answered;          // the call ended with status 0 in time
  bool fitted;            // its series fitted in the answer
  int status;             // ubus status; UBUS_STATUS_TIMEOUT past the deadline
  double seconds;         // from the call to its end, or the deadline
  uint64_t failures = 0;  // calls that failed since the exporter started
};
// The families of every called method's up gauge, status, duration and
// failures, and the scrape's own duration.
void metrics_render_outcomes(expo_writer *w, const metrics_outcome *outcomes,
                             double scrape_seconds);
