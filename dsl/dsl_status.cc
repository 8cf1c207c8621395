// getDSLStatus: runs the platform's DSL control script and answers with
// the fields of its output.
//
// The host serves nothing while the script runs, so the script gets a
// deadline, and the answer goes out as soon as its output ends: a script
// that keeps running after that is killed, with everything it started,
// never waited for. The child is reaped by its own pid; the host's SIGCHLD
// handling stays as it is.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

int64_t dsl_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The shell runs the command line in a process group of its own, writing
// into a pipe whose read end is returned in *out.
pid_t dsl_start(int *out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char sh[] = "sh", dash_c[] = "-c";
  char *argv[] = {sh, dash_c, const_cast<char *>(dsl_command), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

enum class dsl_end { output_end, deadline, too_big };

// Reads the output into buf until it ends, the deadline passes, or the
// answer outgrows the bus. *any tells whether a byte came.
dsl_end dsl_read(int fd, struct blob_buf *buf, bool *any) {
  const int64_t deadline = dsl_now_ms() + dsl_deadline_ms;
  struct dsl_lines lines = {};
  char chunk[4096];
  for (;;) {
    int64_t left = deadline - dsl_now_ms();
    if (left <= 0)
      return dsl_end::deadline;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      return dsl_end::deadline;
    ssize_t n = ready < 0 ? -1 : read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // the end of the output, or a pipe that cannot be read
    *any = true;
    if (!dsl_feed(&lines, chunk, static_cast<size_t>(n), buf))
      return dsl_end::too_big;
  }
  return dsl_feed_end(&lines, buf) ? dsl_end::output_end : dsl_end::too_big;
}

// Kills what is left of the script's process group, then reaps the shell.
// The leader is not yet reaped, so its group id cannot have been reused.
int dsl_stop(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

}  // namespace

int rpc_get_dsl_status(RPC_HANDLER_ARGS) {
  if (access(dsl_script, X_OK) != 0)
    return UBUS_STATUS_NOT_FOUND;
  int out;
  pid_t pid = dsl_start(&out);
  if (pid < 0)
    return UBUS_STATUS_NOT_FOUND;

  blob_buf_init(&reply_buf, 0);
  bool any = false;
  dsl_end end = dsl_read(out, &reply_buf, &any);
  int status = dsl_stop(pid);
  close(out);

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
