/*
 * Gathers this process's figures and writes them as exposition families. system_process_read fills
 * a plain struct from /proc and the resource limits; system_render takes that struct, or nullptr
 * when reading failed, and then leaves out the process families while still writing the uname and
 * build ones. The two share no state besides the struct.
 */
#include "exporter/system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A small file of /proc whole, NUL-terminated; false if it cannot be read.
bool proc_read(const char *path, char *out, size_t n) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  size_t len = 0;
  // A read may return less than asked, so it repeats until the end, an error or a full buffer,
  // keeping one byte for the NUL. What arrived before an error still counts as the content.
  while (len + 1 < n) {
    ssize_t got = read(fd, out + len, n - 1 - len);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    len += static_cast<size_t>(got);
  }
  close(fd);
  out[len] = '\0';
  return len > 0;
}

}  // namespace

bool system_process_read(system_process *p) {
  *p = system_process{};
  char stat[1024];
  if (!proc_read("/proc/self/stat", stat, sizeof stat))
    return false;
  // The fields after the command's closing parenthesis, from field 3 on.
  const char *s = strrchr(stat, ')');
  // The last parenthesis is searched for because a command name may hold spaces and parentheses
  // itself: in "12 (a) b) S 1" the fields go on after "b)".
  if (!s)
    return false;
  unsigned long long f[24] = {};
  const char *q = s + 2;
  // Field i lands in f[i - 1], so field 14 is f[13]. The state letter is stepped over and its slot
  // stays 0, as do the slots of fields a short text lacks.
  for (int i = 3; i <= 24 && *q; i++) {
    char *end;
    if (i == 3) {  // the state letter
      q++;
    } else {
      f[i - 1] = strtoull(q, &end, 10);
      q = end;
    }
    while (*q == ' ')
      q++;
  }
  // Times in the file are in clock ticks and resident memory is in pages: at 100 ticks a second,
  // 250 user and 50 system ticks make 3 seconds.
  long tick = sysconf(_SC_CLK_TCK);
  long page = sysconf(_SC_PAGESIZE);
  if (tick <= 0 || page <= 0)
    return false;
  // Fields 14 and 15: user and system time; 22: start after boot; 23 and
  // 24: virtual size in bytes and resident pages.
  p->cpu_seconds = static_cast<double>(f[13] + f[14]) / static_cast<double>(tick);
  p->virtual_bytes = static_cast<double>(f[22]);
  p->resident_bytes = static_cast<double>(f[23]) * static_cast<double>(page);
  char st[4096];
  double boot = 0;
  if (proc_read("/proc/stat", st, sizeof st)) {
    // The newline ties the match to the start of a line, and the pattern is 7 characters long, so
    // b + 7 is where the number begins.
    if (const char *b = strstr(st, "\nbtime "))
      boot = strtod(b + 7, nullptr);
  }
  // The start is counted in ticks from boot: a boot time of 1000 and 500 ticks at 100 a second
  // give 1005.
  p->start_seconds = boot + static_cast<double>(f[21]) / static_cast<double>(tick);
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
    p->max_fds = rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(rl.rlim_cur);
  if (DIR *d = opendir("/proc/self/fd")) {
    double n = 0;
    // Skips the "." and ".." entries; the others are each named after a descriptor.
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
    p->open_fds = n;
  }
  return true;
}

void system_render(expo_writer *w, const system_process *p, const char *version) {
  struct utsname u;
  if (uname(&u) == 0) {
    expo_family(w, "node_uname_info", expo_type::gauge,
                "Labeled system information as provided by the uname system call.");
    expo_label l[] = {
        {"domainname", u.domainname, expo_len_auto}, {"machine", u.machine, expo_len_auto},
        {"nodename", u.nodename, expo_len_auto},     {"release", u.release, expo_len_auto},
        {"sysname", u.sysname, expo_len_auto},       {"version", u.version, expo_len_auto}};
    // The 6 has to match the number of labels in l.
    expo_sample(w, "node_uname_info", l, 6, 1);
  }
  if (p) {
    // Each row ties a family to its field through a member pointer, so a new figure needs a field
    // and a row here, and the loop stays as it is.
    static const struct {
      const char *name, *help;
      expo_type type;
      double system_process::*field;
    } rows[] = {
        {"process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
         expo_type::counter, &system_process::cpu_seconds},
        {"process_resident_memory_bytes", "Resident memory size in bytes.", expo_type::gauge,
         &system_process::resident_bytes},
        {"process_virtual_memory_bytes", "Virtual memory size in bytes.", expo_type::gauge,
         &system_process::virtual_bytes},
        {"process_open_fds", "Number of open file descriptors.", expo_type::gauge,
         &system_process::open_fds},
        {"process_max_fds", "Maximum number of open file descriptors.", expo_type::gauge,
         &system_process::max_fds},
        {"process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
         expo_type::gauge, &system_process::start_seconds},
    };
    for (const auto &r : rows) {
      expo_family(w, r.name, r.type, r.help);
      expo_sample(w, r.name, nullptr, 0, p->*r.field);
    }
  }
  expo_family(w, "kiv_exporter_build_info", expo_type::gauge,
              "The version of kiv-exporter, value is always 1.");
  expo_label v = {"version", version, expo_len_auto};
  expo_sample(w, "kiv_exporter_build_info", &v, 1, 1);
}
