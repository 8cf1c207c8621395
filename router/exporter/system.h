// What the exporter says of the system it runs on and of itself, beside
// the bus's facts: node_uname_info as node_exporter's uname collector
// writes it, the process_* families Prometheus's client libraries write,
// and the exporter's version.
#pragma once

#include "exporter/expo.h"

struct system_process {
  double cpu_seconds;     // user and system time
  double resident_bytes;  // resident memory
  double virtual_bytes;
  double open_fds;
  double max_fds;        // the soft limit; -1: none
  double start_seconds;  // since the epoch
};

// This process's figures from /proc; false when they cannot be read.
bool system_process_read(system_process *p);
// The families of uname(2), of p (none when nullptr) and the build.
void system_render(expo_writer *w, const system_process *p, const char *version);
