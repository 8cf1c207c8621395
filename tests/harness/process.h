// Child processes of the harness: daemons it starts and stops, and short
// bus clients run in a child so that a hanging call cannot hang a test.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kiv::test::detail {

// Starts argv[0] with stdin from /dev/null and stdout and stderr appended
// to log; env entries "K=V" are added to (or replace in) our environment.
// The child is killed when the calling thread ends (PR_SET_PDEATHSIG), so
// start daemons from the test's own thread.
pid_t process_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &log);

// Whether pid has ended (then reaped, its wait status in *wstatus; -1 if
// it was no child of ours).
bool process_ended(pid_t pid, int *wstatus);

// Sends sig, gives it grace_ms to end, then SIGKILL; reaps it and returns
// its wait status (-1 if it was no child of ours any more).
int process_stop(pid_t pid, int sig = SIGTERM, int grace_ms = 3000);

// "exited with status 3", "killed by signal 9".
std::string process_describe(int wstatus);

struct BoundedRun {
  std::string out;  // what the child wrote to its descriptor
  int wstatus = 0;
  bool timed_out = false;
};

// Runs body(fd) in a forked child that writes its result to fd, killing
// it if it has not ended after deadline_ms.
BoundedRun process_run_bounded(const std::function<void(int fd)> &body, int deadline_ms);

// Writes all of s to fd (retrying short writes); false on error.
bool write_all(int fd, const std::string &s);

}  // namespace kiv::test::detail
