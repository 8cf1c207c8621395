// The end-to-end test harness: files at real paths, shell commands, and a
// private bus (ubusd, rpcd, fixture services) per test, stopped when the
// test ends. End-to-end tests run inside scripts/sandbox; see HACKING.md.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct blob_attr;

namespace kiv::test {

// Aborts unless KIV_SANDBOX=1 (set by scripts/sandbox): a test that writes
// at real paths must never run on the machine itself.
void require_sandbox();

// Writes text to path, making missing parent folders.
void write_file(const std::string &path, std::string_view text, mode_t mode = 0644);
// rm -rf path; a missing path is fine.
void remove_path(const std::string &path);
// Runs cmd with /bin/sh -c; returns its exit status (128 + signal if killed).
int sh(const std::string &cmd);
// Runs cmd with /bin/sh -c; returns its stdout.
std::string sh_out(const std::string &cmd);
// text as one word of a /bin/sh command line: a path with spaces or
// quotes in it stays one argument.
std::string shell_quote(std::string_view text);

// What qemu-user does not pass through to a guest. scripts/test-cross runs
// the tests with KIV_EMULATOR=qemu-user.
enum class emulator_gap {
  neighbour_dump,        // the route netlink neighbour dump: "Operation not supported"
  broadcast_big_endian,  // interface broadcast addresses, byte-swapped on big-endian guests
  child_subreaper,       // prctl(PR_SET_CHILD_SUBREAPER): EINVAL
  uname_machine,         // uname(2) names the guest's machine, not this one's
};
// True when the running test cannot check what needs gap here; it then
// prints "qemu-user gap: <test>: <reason>", and the test leaves out the
// part that needs it (or all of itself, with GTEST_SKIP).
bool emulator_lacks(emulator_gap gap);

// Absolute paths of the programs and libraries of this build; empty for a
// component this build does not have.
struct paths {
  static std::string ubusd();       // the bus daemon
  static std::string rpcd();        // the host daemon
  static std::string ubus();        // the ubus command
  static std::string service();     // ubus-fixture
  static std::string uci();         // the uci command
  static std::string plugin();      // kiv-rpc.so
  static std::string plugin_dir();  // the folder of kiv-rpc.so
  static std::string iwinfo();      // the folder of libiwinfo.so
  static std::string gateway();     // ubus-http, or the platform's uhttpd
  // The prefix of the platform whose daemons the tests run on (the
  // platform run), or empty on the stand-ins.
  static std::string platform_prefix();
};

// True in the platform run: the bus, the host, the command-line tools and
// the gateway are the platform's own (paths::platform_prefix()).
inline bool platform_run() {
  return !paths::platform_prefix().empty();
}
// The platform's daemons read fixed folders of their prefix: in the
// sandbox's own mount namespace, folder is bound over the folder over
// (an empty folder, or over itself, lifts an earlier bind).
void platform_bind(const std::string &folder, const std::string &over);

struct Reply {
  int status = -1;                 // ubus status of the call
  std::vector<std::string> json;   // each data reply, compact JSON
  std::vector<std::string> typed;  // each data reply in the typed form
};

// A message (a blob whose payload is blobmsg attributes, as data callbacks
// receive it) as a compact JSON table. int8 is a boolean, unspec is null.
std::string compact_json(const blob_attr *msg);
// The same with every scalar marked by its blobmsg type: "x", b:1, i16:5,
// i32:-1, i64:5, d:1.5, null. An attribute that fails the length and
// type checks renders as <malformed> and ends its container.
std::string typed_json(const blob_attr *msg);

// A running bus: ubusd on a socket of its own, plus the processes started
// on it. Setup failures throw std::runtime_error with the daemons' output.
// call() and wait_object() may run on several threads at once (each call
// is a short-lived client process); start daemons from the test's thread,
// as each dies with the thread that started it. KIV_DAEMON_WRAPPER (for
// example "valgrind -q --error-exitcode=99 --leak-check=full") runs every
// daemon under that command.
class Bus {
 public:
  Bus();  // starts ubusd on a fresh socket under /tmp
  // Stops everything it started (SIGTERM, then SIGKILL after 3 s); a
  // daemon that does not then exit with status 0 fails the test.
  ~Bus();
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;

  const std::string &socket() const { return socket_; }
  // A folder of this bus under /tmp, for fixtures and records.
  const std::string &dir() const { return dir_; }

  // rpcd loading kiv-rpc.so (or the plugins in dir); env entries "K=V" are
  // added. With the default folder it waits until "kiv-rpc" is listed.
  void start_rpcd(std::vector<std::string> env = {}, std::string plugin_dir = "");
  // rpcd with the plugins of plugin_dir and the access rules of acl_dir
  // (each empty: the host's default), without waiting for any object.
  void start_host(const std::string &plugin_dir, const std::string &acl_dir,
                  const std::vector<std::string> &env = {});
  // ubus-fixture as object `object`, answering from `fixture` (a JSON file
  // path); waits until the object is listed.
  void start_service(const std::string &object, const std::string &fixture,
                     const std::string &record = "");
  void wait_object(const std::string &object);  // until listed (10 s at most)
  // Any other daemon, under name (see output_of), stopped with the rest.
  void start_daemon(const std::string &name, const std::vector<std::string> &argv,
                    const std::vector<std::string> &env = {});
  Reply call(const std::string &object, const std::string &method,
             const std::string &json_args = "{}", int timeout_ms = 10000);

  // ubusd on the same socket again: stop (the other processes stay), start
  // (returns once it accepts connections), or both.
  void stop_ubusd();
  void start_ubusd();
  void restart_ubusd();
  // The pid of rpcd (0 before start_rpcd or once stopped), whether it is
  // still running, and stopping it with sig (SIGKILL after 3 s): its wait
  // status, or -1 if it was not running.
  pid_t rpcd_pid() const;
  pid_t ubusd_pid() const;  // 0 while stopped
  bool rpcd_running();
  int stop_rpcd(int sig = SIGTERM);

  // What the last process started under name ("ubusd", "rpcd",
  // "ubus-fixture-<object>") wrote to stdout and stderr so far, and
  // waiting (10 s at most) until that holds text.
  std::string output_of(const std::string &name) const;
  void wait_output(const std::string &name, const std::string &text);
  // The last lines of every daemon's output, for failure messages.
  std::string logs() const;

 private:
  struct Proc {
    std::string name;
    pid_t pid = 0;
    std::string log;
  };
  size_t spawn(const std::string &name, const std::vector<std::string> &argv,
               const std::vector<std::string> &env = {});
  void wait_socket();
  Proc *last(const std::string &name);
  const Proc *last(const std::string &name) const;
  void check_alive(const Proc &p);
  [[noreturn]] void fail(const std::string &what) const;

  std::string dir_, socket_;
  std::vector<Proc> procs_;
  int serial_ = 0;
};

}  // namespace kiv::test
