// getDSLStatus: runs the platform's DSL control script and answers with
// the fields of its output.
//
// The host serves nothing while the script runs, so the script gets a
// deadline, and the answer goes out as soon as its output ends: a script
// that keeps running after that is killed, with everything it started,
// never waited for. What the script writes to its error output goes to
// the host's log up to a few KiB; the rest is read and dropped, so that
// the script never stalls on it.
//
// The script runs below a keeper: a child of the host that is the
// subreaper of the script's tree. A process that leaves the script's
// process group (setsid, a double fork) is still the keeper's descendant
// and becomes its child when its parent ends; when the output has ended,
// the keeper kills the group and then every child it has, until none is
// left. The host reaps only the keeper, by its pid; its own SIGCHLD
// handling and its subreaper state stay as they are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/file.h"
#include "dsl/dsl.h"

extern char **environ;

namespace {

constexpr const char *dsl_script = "/etc/init.d/dsl_control";
// The shell replaces itself with the script, so that the script's end of
// output is the end of the pipe (a waiting shell would hold it open).
constexpr const char *dsl_command = "exec /etc/init.d/dsl_control kivstat";
// From the script's start to the end of its output.
constexpr int dsl_deadline_ms = 5000;
// The shell's exit status for a command it cannot run: not executable,
// not found.
constexpr int dsl_shell_cannot_exec = 126;
constexpr int dsl_shell_not_found = 127;
// The keeper's exit status when the shell did not exit by itself.
constexpr int dsl_keeper_no_exit = 255;
// Of the script's error output, this much reaches the host's log.
constexpr size_t dsl_stderr_max = 4096;
// What is read of the error output after the output ended: what the
// script wrote before, not what it keeps writing.
constexpr size_t dsl_stderr_tail = 65536;

int64_t dsl_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The pipes between the host and the keeper's script.
struct dsl_pipes {
  int out[2], err[2], ctl[2];
};

void dsl_pipes_close(struct dsl_pipes *p) {
  for (int *pair : {p->out, p->err, p->ctl})
    for (int i = 0; i < 2; i++)
      if (pair[i] >= 0) {
        close(pair[i]);
        pair[i] = -1;
      }
}

// Sends SIGKILL to every child of the calling process that /proc shows.
// Whether it found one.
bool dsl_kill_children() {
  char self[16];
  snprintf(self, sizeof(self), "%d", static_cast<int>(getpid()));
  DIR *proc = opendir("/proc");
  if (!proc)
    return false;
  bool found = false;
  // A stat line is a few hundred bytes: an attribute's bound holds it.
  char stat[file_max_sysfs + file_probe + 1];
  while (struct dirent *e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9')
      continue;
    char path[sizeof(e->d_name) + 8];
    snprintf(path, sizeof(path), "%s/stat", e->d_name);
    if (file_read_attr(dirfd(proc), path, stat, file_max_sysfs) <= 0)
      continue;
    // "pid (name) state ppid ...": the name may hold anything, ")" too.
    const char *end = strrchr(stat, ')');
    if (!end || strncmp(end, ") ", 2) != 0 || !end[2] || end[3] != ' ')
      continue;
    const char *ppid = end + 4;
    size_t len = strlen(self);
    if (strncmp(ppid, self, len) == 0 && ppid[len] == ' ') {
      kill(atoi(e->d_name), SIGKILL);
      found = true;
    }
  }
  closedir(proc);
  return found;
}

// The keeper: starts the shell in a process group of its own, waits for
// the host to close the control pipe (or to end), then kills and reaps
// the whole tree. Exits with the shell's exit status.
[[noreturn]] void dsl_keeper(struct dsl_pipes *p) {
  // The host's handlers are no business of the keeper's: it waits itself.
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p->out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, p->err[1], STDERR_FILENO);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char sh[] = "sh", dash_c[] = "-c";
  char *argv[] = {sh, dash_c, const_cast<char *>(dsl_command), nullptr};
  pid_t shell;
  if (posix_spawn(&shell, "/bin/sh", &actions, &attr, argv, environ) != 0)
    _exit(dsl_shell_not_found);
  close(p->out[1]);
  close(p->err[1]);

  char byte;
  while (read(p->ctl[0], &byte, 1) < 0 && errno == EINTR) {}

  // The leader is not yet reaped, so its group id cannot have been reused.
  kill(-shell, SIGKILL);
  int code = dsl_keeper_no_exit;
  for (int idle = 0;;) {
    bool found = dsl_kill_children();
    int status;
    // The first child gone, or none left; then every other one gone.
    pid_t pid = waitpid(-1, &status, found ? 0 : WNOHANG);
    if (pid < 0 && errno == EINTR)
      continue;
    if (pid < 0)
      break;  // no child left
    if (pid == 0) {
      // Children that /proc does not show: give them a moment, not more.
      if (++idle > 100)
        break;
      struct timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
      continue;
    }
    for (; pid > 0; pid = waitpid(-1, &status, WNOHANG))
      if (pid == shell && WIFEXITED(status))
        code = WEXITSTATUS(status);
  }
  _exit(code);
}

// Starts the keeper with the script; *p holds the host's ends: output,
// error output and control.
pid_t dsl_start(struct dsl_pipes *p) {
  *p = {{-1, -1}, {-1, -1}, {-1, -1}};
  if (pipe2(p->out, O_CLOEXEC) < 0 || pipe2(p->err, O_CLOEXEC) < 0 ||
      pipe2(p->ctl, O_CLOEXEC) < 0) {
    dsl_pipes_close(p);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(p->out[0]);
    close(p->err[0]);
    close(p->ctl[1]);
    dsl_keeper(p);
  }
  close(p->out[1]);
  close(p->err[1]);
  close(p->ctl[0]);
  p->out[1] = p->err[1] = p->ctl[0] = -1;
  if (pid < 0) {
    dsl_pipes_close(p);
    return -1;
  }
  fcntl(p->err[0], F_SETFL, O_NONBLOCK);
  return pid;
}

// The script's error output: the first dsl_stderr_max bytes to the log.
struct dsl_stderr {
  size_t logged;
  bool dropped;
};

// Reads what the error output holds now, up to limit bytes; false at its
// end.
bool dsl_stderr_take(int fd, struct dsl_stderr *e, size_t limit) {
  char chunk[4096];
  for (size_t taken = 0; taken < limit;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0)
      return false;
    taken += static_cast<size_t>(n);
    size_t keep = dsl_stderr_max - e->logged;
    if (keep > static_cast<size_t>(n))
      keep = static_cast<size_t>(n);
    if (keep > 0 && write(STDERR_FILENO, chunk, keep) > 0)
      e->logged += keep;
    if (keep < static_cast<size_t>(n) && !e->dropped) {
      e->dropped = true;
      static const char note[] =
          "\nkiv-rpc: getDSLStatus: the rest of the script's errors dropped\n";
      if (write(STDERR_FILENO, note, sizeof(note) - 1) < 0) {}
    }
  }
  return true;
}

enum class dsl_end { output_end, deadline, too_big };

// Reads the output into buf until it ends, the deadline passes, or the
// answer outgrows the bus, and the error output alongside. *any tells
// whether a byte of output came.
dsl_end dsl_read(int out, int err, struct blob_buf *buf, bool *any) {
  const int64_t deadline = dsl_now_ms() + dsl_deadline_ms;
  struct dsl_lines lines = {};
  struct dsl_stderr errors = {};
  char chunk[4096];
  struct pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  for (;;) {
    int64_t left = deadline - dsl_now_ms();
    if (left <= 0)
      return dsl_end::deadline;
    int ready = poll(p, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      return dsl_end::deadline;
    if (ready > 0 && p[1].revents && !dsl_stderr_take(err, &errors, sizeof(chunk) * 16))
      p[1].fd = -1;  // its end: poll no more
    if (ready > 0 && !p[0].revents)
      continue;
    ssize_t n = ready < 0 ? -1 : read(out, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // the end of the output, or a pipe that cannot be read
    *any = true;
    if (!dsl_feed(&lines, chunk, static_cast<size_t>(n), buf))
      return dsl_end::too_big;
  }
  if (p[1].fd >= 0)
    dsl_stderr_take(err, &errors, dsl_stderr_tail);
  return dsl_feed_end(&lines, buf) ? dsl_end::output_end : dsl_end::too_big;
}

// Lets the keeper kill what is left of the script, then reaps the keeper.
int dsl_stop(pid_t keeper, struct dsl_pipes *p) {
  close(p->ctl[1]);
  p->ctl[1] = -1;
  int status = 0;
  while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

}  // namespace

int rpc_get_dsl_status(RPC_HANDLER_ARGS) {
  if (access(dsl_script, X_OK) != 0)
    return UBUS_STATUS_NOT_FOUND;
  struct dsl_pipes pipes;
  pid_t keeper = dsl_start(&pipes);
  if (keeper < 0)
    return UBUS_STATUS_NOT_FOUND;

  blob_buf_init(&reply_buf, 0);
  bool any = false;
  dsl_end end = dsl_read(pipes.out[0], pipes.err[0], &reply_buf, &any);
  int status = dsl_stop(keeper, &pipes);
  dsl_pipes_close(&pipes);

  if (end == dsl_end::deadline)
    return UBUS_STATUS_TIMEOUT;
  if (end == dsl_end::too_big)
    return UBUS_STATUS_UNKNOWN_ERROR;
  // Silent, and the shell could not run the script: it never started. The
  // exit status of a script that did run says nothing its output does not.
  if (!any && WIFEXITED(status) &&
      (WEXITSTATUS(status) == dsl_shell_cannot_exec || WEXITSTATUS(status) == dsl_shell_not_found))
    return UBUS_STATUS_NOT_FOUND;
  return reply_send(ctx, req);
}
