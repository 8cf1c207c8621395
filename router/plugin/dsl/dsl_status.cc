// getDSLStatus: runs the platform's DSL control script and answers with
// the fields of its output.
//
// The script runs beside the loop, as the host's own exec does: the
// handler starts it and returns, its output is read as it arrives, a
// timer ends it at its deadline, and the answer goes out, deferred, once
// the script's tree is gone. Calls that come while it runs wait for the
// same answer: one script at a time, however many callers. A script that
// keeps running after its output ended is killed, with everything it
// started. What the script writes to its error output goes to the host's
// log up to a few KiB; the rest is read and dropped, so that the script
// never stalls on it.
//
// The script runs below a keeper: a child of the host that is the
// subreaper of the script's tree. A process that leaves the script's
// process group (setsid, a double fork) is still the keeper's descendant
// and becomes its child when its parent ends; when the host closes the
// control pipe, the keeper kills the group and then every child it has,
// until none is left. The host's loop reaps the keeper (uloop_process);
// its own SIGCHLD handling and its subreaper state stay as they are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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
    bool failed = false;
    if (file_read_attr(dirfd(proc), path, stat, file_max_sysfs, &failed) <= 0)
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

// Of the output, at most this much is read before the loop serves others.
constexpr size_t dsl_read_turn = 65536;

// The one run of the script, and the calls waiting for its answer.
struct dsl_run {
  struct uloop_process keeper;
  struct uloop_fd out, err;
  struct uloop_timeout deadline;
  int ctl;  // the host's end of the control pipe, or -1
  struct dsl_lines lines;
  struct dsl_stderr errors;
  struct blob_buf fields;    // the answer, built once for every caller
  bool any;                  // a byte of output came
  bool ended;                // the reading is over: outcome holds
  int outcome;               // the status of the answer, once ended
  struct list_head waiting;  // of dsl_request
};

// A call waiting for the run's answer.
struct dsl_request {
  struct rpc_request rq;
  struct list_head node;
};

struct dsl_run *dsl_current;

void dsl_fd_close(struct uloop_fd *fd) {
  if (fd->fd < 0)
    return;
  uloop_fd_delete(fd);
  close(fd->fd);
  fd->fd = -1;
}

// The reading is over with outcome: the pipes close, and closing the
// control pipe has the keeper kill what is left of the script. The
// answer waits for the keeper's end.
void dsl_run_end(struct dsl_run *run, int outcome) {
  if (run->ended)
    return;
  run->ended = true;
  run->outcome = outcome;
  uloop_timeout_cancel(&run->deadline);
  dsl_fd_close(&run->out);
  dsl_fd_close(&run->err);
  if (run->ctl >= 0) {
    close(run->ctl);
    run->ctl = -1;
  }
}

// The end of the output: what the error output held by then, and the last
// line if it had no newline.
void dsl_run_output_end(struct dsl_run *run) {
  if (run->err.fd >= 0)
    dsl_stderr_take(run->err.fd, &run->errors, dsl_stderr_tail);
  bool fits = dsl_feed_end(&run->lines, &run->fields);
  dsl_run_end(run, fits ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR);
}

void dsl_out_cb(struct uloop_fd *fd, unsigned int) {
  struct dsl_run *run = container_of(fd, struct dsl_run, out);
  char chunk[4096];
  for (size_t taken = 0; taken < dsl_read_turn;) {
    ssize_t n = read(fd->fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n <= 0) {  // the end of the output, or a pipe that cannot be read
      dsl_run_output_end(run);
      return;
    }
    run->any = true;
    taken += static_cast<size_t>(n);
    if (!dsl_feed(&run->lines, chunk, static_cast<size_t>(n), &run->fields)) {
      dsl_run_end(run, UBUS_STATUS_UNKNOWN_ERROR);  // past one bus message
      return;
    }
  }
}

void dsl_err_cb(struct uloop_fd *fd, unsigned int) {
  struct dsl_run *run = container_of(fd, struct dsl_run, err);
  if (!dsl_stderr_take(fd->fd, &run->errors, dsl_read_turn))
    dsl_fd_close(fd);  // its end
}

void dsl_deadline_cb(struct uloop_timeout *t) {
  dsl_run_end(container_of(t, struct dsl_run, deadline), UBUS_STATUS_TIMEOUT);
}

// The keeper has ended, and the script's tree with it: every waiting call
// gets the answer.
void dsl_keeper_cb(struct uloop_process *p, int status) {
  struct dsl_run *run = container_of(p, struct dsl_run, keeper);
  if (!run->ended)  // the keeper died first: take what came
    dsl_run_output_end(run);
  int outcome = run->outcome;
  // Silent, and the shell could not run the script: it never started. The
  // exit status of a script that did run says nothing its output does not.
  if (outcome == UBUS_STATUS_OK && !run->any && WIFEXITED(status) &&
      (WEXITSTATUS(status) == dsl_shell_cannot_exec || WEXITSTATUS(status) == dsl_shell_not_found))
    outcome = UBUS_STATUS_NOT_FOUND;
  dsl_current = nullptr;  // a call from now on starts the script again
  struct dsl_request *dq, *next;
  list_for_each_entry_safe(dq, next, &run->waiting, node) {
    list_del(&dq->node);
    if (outcome == UBUS_STATUS_OK)
      reply_put_payload(&dq->rq.buf, run->fields.head);
    rpc_request_finish(&dq->rq, outcome);
  }
  blob_buf_free(&run->fields);
  free(run);
}

// Starts the script below its keeper, watched by the loop; nullptr when
// it cannot be started.
struct dsl_run *dsl_run_start() {
  auto *run = static_cast<struct dsl_run *>(calloc(1, sizeof(struct dsl_run)));
  if (!run)
    return nullptr;
  struct dsl_pipes pipes;
  pid_t keeper = dsl_start(&pipes);
  if (keeper < 0) {
    free(run);
    return nullptr;
  }
  INIT_LIST_HEAD(&run->waiting);
  run->fields.grow = reply_grow;
  blob_buf_init(&run->fields, 0);
  fcntl(pipes.out[0], F_SETFL, O_NONBLOCK);
  run->out.fd = pipes.out[0];
  run->out.cb = dsl_out_cb;
  run->err.fd = pipes.err[0];
  run->err.cb = dsl_err_cb;
  run->ctl = pipes.ctl[1];
  uloop_fd_add(&run->out, ULOOP_READ);
  uloop_fd_add(&run->err, ULOOP_READ);
  run->deadline.cb = dsl_deadline_cb;
  uloop_timeout_set(&run->deadline, dsl_deadline_ms);
  run->keeper.pid = keeper;
  run->keeper.cb = dsl_keeper_cb;
  uloop_process_add(&run->keeper);
  return run;
}

void dsl_request_release(struct rpc_request *rq) {
  free(container_of(rq, struct dsl_request, rq));
}

}  // namespace

int rpc_get_dsl_status(struct ubus_context *ctx, struct ubus_object *,
                       struct ubus_request_data *req, const char *, struct blob_attr *) {
  if (!dsl_current && access(dsl_script, X_OK) != 0)
    return UBUS_STATUS_NOT_FOUND;
  auto *dq = static_cast<struct dsl_request *>(calloc(1, sizeof(struct dsl_request)));
  if (!dq)
    return UBUS_STATUS_UNKNOWN_ERROR;
  rpc_request_init(&dq->rq, ctx, req, dsl_request_release);
  if (!dsl_current && !(dsl_current = dsl_run_start()))
    return rpc_request_finish(&dq->rq, UBUS_STATUS_NOT_FOUND);
  rpc_request_defer(&dq->rq);
  list_add_tail(&dq->node, &dsl_current->waiting);
  return UBUS_STATUS_OK;
}
