/*
 * Forks and reaps child processes in two ways. process_spawn starts a long-lived program, its
 * output going to a log file, and returns a pid that process_ended polls and process_stop ends.
 * process_run_bounded forks the test program itself, runs a function in the copy and collects what
 * it writes to a pipe until end of file or the deadline. In both, the child drops inherited
 * descriptors and asks to be killed with its parent. A child's wait status is handed out once, by
 * the call that reaps it.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace kiv::test::detail {

namespace {

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Inherited entries whose key also occurs in extra are dropped before extra is appended: with
// HOME=/nowhere in extra, an inherited HOME=/root goes, so the child sees HOME once. Keys are
// compared whole, up to the '='.
std::vector<std::string> merged_env(const std::vector<std::string> &extra) {
  std::vector<std::string> out;
  for (char **e = environ; *e; e++) {
    std::string_view cur(*e);
    std::string_view key = cur.substr(0, cur.find('='));
    bool replaced = false;
    for (const auto &x : extra) {
      if (std::string_view(x).substr(0, x.find('=')) == key)
        replaced = true;
    }
    if (!replaced)
      out.emplace_back(cur);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers borrow v's strings, so v must stay alive and unchanged while they are used; execve
// needs the closing nullptr.
std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> out;
  for (auto &s : v)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In a forked child: only async-signal-safe calls from here on.
void close_from(int lowfd) {
  if (syscall(SYS_close_range, lowfd, ~0U, 0) == 0)
    return;
  for (int fd = lowfd; fd < 1024; fd++)
    close(fd);
}

}  // namespace

pid_t process_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &log) {
  if (argv.empty() || argv[0].empty())
    throw std::runtime_error("spawn: no program (not built?)");
  // Built before the fork: in a child forked from a threaded program, allocating could wait
  // forever on a lock another thread held.
  std::vector<std::string> args = argv, envs = merged_env(env);
  std::vector<char *> cargv = c_strings(args), cenv = c_strings(envs);
  int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logfd < 0)
    throw std::runtime_error("open " + log + ": " + std::strerror(errno));
  int nullfd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(logfd);
    if (nullfd >= 0)
      close(nullfd);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The death signal covers a parent that ends later; comparing getppid() with the pid taken
    // before the fork catches one that ended before prctl ran.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    if (nullfd >= 0)
      dup2(nullfd, 0);
    dup2(logfd, 1);
    dup2(logfd, 2);
    close_from(3);
    // The harness may block or ignore signals (a shell started it in the
    // background); daemons start clean.
    for (int sig = 1; sig < NSIG; sig++)
      signal(sig, SIG_DFL);
    // execve keeps the mask of blocked signals, so it has to be emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(cargv[0], cargv.data(), cenv.data());
    // Reached only if execve failed. process_spawn returns a pid all the same, so the caller
    // learns of it from status 127 and this line in the log.
    const char msg[] = "harness: exec failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  close(logfd);
  if (nullfd >= 0)
    close(nullfd);
  return pid;
}

bool process_ended(pid_t pid, int *wstatus) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0)
    return false;
  if (wstatus)
    *wstatus = r == pid ? st : -1;
  return true;
}

int process_stop(pid_t pid, int sig, int grace_ms) {
  // kill() with 0 or a negative pid would signal a whole process group or more.
  if (pid <= 0)
    return -1;
  int st;
  if (process_ended(pid, &st))
    return st;
  kill(pid, sig);
  long end = now_ms() + grace_ms;
  while (now_ms() < end) {
    if (process_ended(pid, &st))
      return st;
    usleep(2000);
  }
  // The last poll found the child unreaped, so its pid cannot have been reused; SIGKILL cannot be
  // caught, so the wait below may block.
  kill(pid, SIGKILL);
  pid_t r;
  while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {}
  return r == pid ? st : -1;
}

std::string process_describe(int wstatus) {
  char buf[64];
  if (wstatus == -1)
    std::snprintf(buf, sizeof buf, "ended (not our child)");
  else if (WIFEXITED(wstatus))
    std::snprintf(buf, sizeof buf, "exited with status %d", WEXITSTATUS(wstatus));
  else if (WIFSIGNALED(wstatus))
    std::snprintf(buf, sizeof buf, "killed by signal %d (%s)", WTERMSIG(wstatus),
                  strsignal(WTERMSIG(wstatus)));
  else
    std::snprintf(buf, sizeof buf, "ended with wait status %#x", wstatus);
  return buf;
}

bool write_all(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

BoundedRun process_run_bounded(const std::function<void(int fd)> &body, int deadline_ms) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Buffered stdio text would otherwise be copied into the child and could be printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Keep only the result pipe: a descriptor inherited from another
    // thread's run would hold that run's pipe open past its end.
    int out = p[1] == 3 ? 3 : dup2(p[1], 3);
    close_from(4);
    p[1] = out;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_DFL);
    try {
      body(p[1]);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "harness: %s\n", e.what());
      _exit(126);
    }
    // Skip the test program's exit handlers: they belong to the parent.
    _exit(0);
  }
  // With the parent's write end open, read would never report end of file.
  close(p[1]);
  BoundedRun r;
  long end = now_ms() + deadline_ms;
  char buf[65536];
  for (;;) {
    // Recomputed each round, so a child that trickles output cannot stretch the deadline; text
    // read before a timeout stays in r.out.
    long left = end - now_ms();
    if (left <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd pfd = {p[0], POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      continue;
    ssize_t got = read(p[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    r.out.append(buf, static_cast<size_t>(got));
  }
  close(p[0]);
  if (r.timed_out)
    kill(pid, SIGKILL);
  while (waitpid(pid, &r.wstatus, 0) < 0 && errno == EINTR) {}
  return r;
}

}  // namespace kiv::test::detail
