// Bus: a private ubusd and the daemons a test starts on it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bus_client.h"
#include "harness.h"
#include "process.h"

namespace kiv::test {

using namespace detail;

namespace {

constexpr int start_ms = 10000;  // for a daemon or an object to appear
constexpr int poll_ms = 10;
constexpr int call_grace_ms = 5000;  // beyond a call's own timeout
// Used when a call's timeout is 0 or negative, so that even a call without a limit of its own is
// given up after two minutes.
constexpr int no_timeout_cap_ms = 120000;

// Monotonic, so that setting the wall clock neither cuts a wait short nor stretches it. Only the
// difference of two results means anything.
long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void sleep_ms(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

// Connects for real instead of looking for the file: a socket file can outlive its daemon, and
// then nobody listens behind it.
bool socket_accepts(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The terminating NUL must fit as well, so a path exactly as long as the array is refused too.
  if (path.size() >= sizeof sa.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// A log that cannot be opened gives an empty string, which logs() shows as "no output".
std::string tail(const std::string &path, size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string l; std::getline(in, l);)
    all.push_back(l);
  std::string out;
  // Compared before subtracting, as size_t would wrap: 50 lines with a limit of 40 start at index
  // 10, while 30 lines start at 0.
  size_t from = all.size() > lines ? all.size() - lines : 0;
  for (size_t i = from; i < all.size(); i++)
    out += "  " + all[i] + "\n";
  return out;
}

// KIV_DAEMON_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full"
// runs every daemon under that command; its exit status then counts as
// the daemon's when the Bus stops it.
std::vector<std::string> daemon_wrapper() {
  // Split at whitespace alone, so quotes in the variable group nothing. Unset or empty, it yields
  // no words and the daemon runs directly.
  std::vector<std::string> words;
  const char *w = std::getenv("KIV_DAEMON_WRAPPER");
  std::istringstream in(w ? w : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  // A bare command name is resolved through PATH, first executable match first: "valgrind" may
  // become "/usr/bin/valgrind". A word with a slash, or one found nowhere, stays as given.
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
      if (::access((d + "/" + words[0]).c_str(), X_OK) == 0) {
        words[0] = d + "/" + words[0];
        break;
      }
    }
  }
  return words;
}

}  // namespace

// Returns only once ubusd accepts connections, so a Bus that exists can be used at once. Its
// folder holds the socket, the logs and the plugin links.
Bus::Bus() {
  char tmpl[] = "/tmp/kiv-bus.XXXXXX";
  if (!mkdtemp(tmpl))
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = tmpl;
  socket_ = dir_ + "/ubus.sock";
  try {
    start_ubusd();
  } catch (...) {
    // No destructor runs for a Bus that was never made.
    for (auto &p : procs_)
      process_stop(p.pid);
    // With an error code, a failed cleanup does not throw and cannot replace the exception passed
    // on below.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

Bus::~Bus() {
  // Clients first, the bus last, so that none of them sees the bus go.
  // Each must end cleanly on SIGTERM: under the sanitizers that is also
  // where leaks and late crashes of the daemons and the plugin show.
  std::string unclean;
  for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) {
    if (it->pid <= 0)
      continue;
    int st = process_stop(it->pid);
    it->pid = 0;
    if (st != -1 && !(WIFEXITED(st) && WEXITSTATUS(st) == 0))
      unclean += "  " + it->name + " " + process_describe(st) + " when stopped\n";
  }
  if (!unclean.empty())
    ADD_FAILURE() << "daemons did not end cleanly:\n" << unclean;
  // Must come before the folder is removed, since the logs lie in it. The failure added just above
  // counts here too.
  if (::testing::Test::HasFailure())
    std::fprintf(stderr, "%s", logs().c_str());
  // The next test of this program starts from the platform's own folders.
  if (platform_run()) {
    // An empty folder only lifts the bind that start_host made and puts nothing in its place.
    platform_bind("", paths::platform_prefix() + "/lib/rpcd");
    platform_bind("", paths::platform_prefix() + "/share/rpcd/acl.d");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// The one place where processes are started, so that each gets a log and an entry in procs_, by
// which the destructor stops it. Returns the index of that entry.
size_t Bus::spawn(const std::string &name, const std::vector<std::string> &argv,
                  const std::vector<std::string> &env_in) {
  std::vector<std::string> env = env_in;
  if (platform_run()) {
    // The platform's daemons carry a run path, but a plugin they load does
    // not (as on a router, where the loader's default path holds the
    // libraries): its own dependencies, libnl-tiny among them, are found
    // through the loader's path.
    std::string lib = paths::platform_prefix() + "/lib";
    bool found = false;
    for (auto &e : env) {
      // 16 is the length of "LD_LIBRARY_PATH=". A value "/a" becomes "/a:" plus the platform's
      // folder, so the test's own folder is searched first. An empty value gets no colon, because
      // the loader takes an empty entry for the current folder.
      if (e.rfind("LD_LIBRARY_PATH=", 0) == 0) {
        e += (e.size() > 16 ? ":" : "") + lib;
        found = true;
      }
    }
    if (!found)
      env.push_back("LD_LIBRARY_PATH=" + lib);
  }
  Proc p;
  p.name = name;
  // The number counts across all daemons of this Bus, so a restarted ubusd writes to a new log and
  // the earlier one stays readable.
  p.log = dir_ + "/" + name + "." + std::to_string(++serial_) + ".log";
  std::vector<std::string> cmd = daemon_wrapper();
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  p.pid = process_spawn(cmd, env, p.log);
  procs_.push_back(p);
  return procs_.size() - 1;
}

// Also serves restart_ubusd: the socket path stays the same, so clients can find the new ubusd
// where the old one was.
void Bus::start_ubusd() {
  if (paths::ubusd().empty())
    fail("ubusd is not part of this build");
  spawn("ubusd", {paths::ubusd(), "-s", socket_});
  wait_socket();
}

// Looks at the process in each round, so a ubusd that dies on start is reported at once with its
// exit status, not after the full wait. Entries of earlier ubusds have pid 0 and are passed over.
void Bus::wait_socket() {
  long end = now_ms() + start_ms;
  for (;;) {
    for (const auto &p : procs_)
      if (p.name == "ubusd")
        check_alive(p);
    if (socket_accepts(socket_))
      return;
    if (now_ms() > end)
      fail("ubusd did not open " + socket_);
    sleep_ms(poll_ms);
  }
}

// Throws if the daemon has ended, whatever its exit status. A pid of 0 marks one that was stopped
// or reaped before, which is no error here.
void Bus::check_alive(const Proc &p) {
  if (p.pid <= 0)
    return;
  int st;
  if (!process_ended(p.pid, &st))
    return;
  // Reaped now: forget the pid so that nothing signals a recycled one.
  for (auto &q : procs_)
    if (q.pid == p.pid)
      q.pid = 0;
  fail(p.name + " " + process_describe(st));
}

// Always throws, and callers count on that: they go on without a return after it. The logs are
// copied into the message because the folder may be gone when it is printed.
void Bus::fail(const std::string &what) const {
  throw std::runtime_error(what + "\n" + logs());
}

std::string Bus::logs() const {
  std::string out;
  for (const auto &p : procs_) {
    std::string t = tail(p.log, 40);
    out += "--- " + p.name + " (" + p.log + ")" + (t.empty() ? " no output\n" : ":\n") + t;
  }
  return out;
}

// Makes folder appear at over. An empty folder, or over itself, leaves the platform's own content
// in view.
void platform_bind(const std::string &folder, const std::string &over) {
  // Lifted first, so that binds do not pile up over one folder.
  sh("umount -l " + shell_quote(over) + " 2>/dev/null");
  if (folder.empty() || folder == over)
    return;
  if (sh("mount --bind " + shell_quote(folder) + " " + shell_quote(over)) != 0)
    throw std::runtime_error("cannot bind " + folder + " over " + over);
}

// Returns right after the spawn without waiting for any object; start_rpcd does the waiting.
void Bus::start_host(const std::string &plugin_dir, const std::string &acl_dir,
                     const std::vector<std::string> &env) {
  if (paths::rpcd().empty())
    fail("rpcd is not part of this build");
  std::vector<std::string> argv = {paths::rpcd(), "-s", socket_};
  if (platform_run()) {
    // The platform's rpcd takes both folders from its prefix alone.
    require_sandbox();
    platform_bind(plugin_dir, paths::platform_prefix() + "/lib/rpcd");
    platform_bind(acl_dir, paths::platform_prefix() + "/share/rpcd/acl.d");
  } else {
    argv.insert(argv.end(), {"-P", plugin_dir.empty() ? paths::plugin_dir() : plugin_dir});
    if (!acl_dir.empty())
      argv.insert(argv.end(), {"-A", acl_dir});
  }
  spawn("rpcd", argv, env);
}

// An empty plugin_dir means the plugin of this build, and then the call returns once kiv-rpc is
// listed. With a folder from the caller nothing is waited for, as its objects are not known here:
// follow with wait_object.
void Bus::start_rpcd(std::vector<std::string> env, std::string plugin_dir) {
  if (paths::rpcd().empty())
    fail("rpcd is not part of this build");
  bool own = plugin_dir.empty();
  if (own && platform_run()) {
    // The plugin as installed in the platform's plugin folder.
    start_host("", "", env);
    wait_object("kiv-rpc");
    return;
  }
  if (own) {
    if (paths::plugin().empty())
      fail("kiv-rpc.so is not part of this build");
    // serial_ + 1 is the number the coming spawn will take, so plugins.2 belongs to rpcd.2.log. A
    // second start gets a new folder, where the link cannot exist yet.
    plugin_dir = dir_ + "/plugins." + std::to_string(serial_ + 1);
    std::filesystem::create_directories(plugin_dir);
    std::filesystem::create_symlink(paths::plugin(), plugin_dir + "/kiv-rpc.so");
  }
  start_host(plugin_dir, "", env);
  if (own)
    wait_object("kiv-rpc");
}

// Returns once the object is listed. The process is named after it, so output_of needs
// "ubus-fixture-network.wireless" for the object network.wireless.
void Bus::start_service(const std::string &object, const std::string &fixture,
                        const std::string &record) {
  if (paths::service().empty())
    fail("ubus-fixture is not part of this build");
  std::vector<std::string> argv = {paths::service(), "-s", socket_, "-o", object, "-f", fixture};
  if (!record.empty()) {
    argv.push_back("-r");
    argv.push_back(record);
  }
  spawn("ubus-fixture-" + object, argv);
  wait_object(object);
}

// Does not wait for the daemon to be ready; the caller has to. The destructor expects exit status
// 0 from it on SIGTERM, as from the others.
void Bus::start_daemon(const std::string &name, const std::vector<std::string> &argv,
                       const std::vector<std::string> &env) {
  spawn(name, argv, env);
}

void Bus::wait_object(const std::string &object) {
  long end = now_ms() + start_ms;
  std::string last;
  for (;;) {
    for (const auto &p : procs_)
      check_alive(p);
    // Asked in a child with a time limit, so a bus that accepts but never answers fails the test
    // instead of hanging it.
    BoundedRun r =
        process_run_bounded([&](int fd) { client_lookup(socket_, object, fd); }, start_ms);
    if (r.timed_out)
      fail("listing the bus for " + object + " did not end");
    if (r.out == "1")
      return;
    // Kept for the message: "0" means the bus answered without the object, "E" and a number that
    // it could not be asked.
    last = r.out;
    if (now_ms() > end)
      fail("object " + object + " was not listed within " + std::to_string(start_ms) +
           " ms (last answer: " + (last.empty() ? process_describe(r.wstatus) : last) + ")");
    sleep_ms(poll_ms);
  }
}

// A ubus error is no exception: it comes back in the reply's status. What throws is bad arguments,
// a client that overruns its deadline and one that ends without a status.
Reply Bus::call(const std::string &object, const std::string &method, const std::string &json_args,
                int timeout_ms) {
  std::string blob;
  if (!client_args(json_args, blob))
    throw std::runtime_error("call " + object + " " + method +
                             ": arguments are not a JSON object: " + json_args);
  // The grace lets libubus report its own timeout first: a call of 3000 ms is cut off only after
  // 8000 ms.
  int deadline = timeout_ms > 0 ? timeout_ms + call_grace_ms : no_timeout_cap_ms;
  BoundedRun r = process_run_bounded(
      [&](int fd) { client_call(socket_, object, method, blob, timeout_ms, fd); }, deadline);
  std::string what = "call " + object + " " + method;
  if (r.timed_out)
    fail(what + " did not end " + std::to_string(call_grace_ms) + " ms after its timeout of " +
         std::to_string(timeout_ms) + " ms");
  Reply reply;
  // Tells a client that crashed midway from one that finished, since replies may have arrived
  // before the crash.
  bool ended = false;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty())
      continue;
    std::string rest = line.substr(1);
    switch (line[0]) {
      case 'J': reply.json.push_back(rest); break;
      case 'T': reply.typed.push_back(rest); break;
      case 'S':
        reply.status = std::atoi(rest.c_str());
        ended = true;
        break;
    }
  }
  if (!ended)
    fail(what + ": the calling client " + process_describe(r.wstatus) + " before the status");
  return reply;
}

// The other daemons keep running without a bus. The entry stays with pid 0, so its log still shows
// in logs().
void Bus::stop_ubusd() {
  for (auto &p : procs_) {
    if (p.name == "ubusd" && p.pid > 0) {
      process_stop(p.pid);
      p.pid = 0;
    }
  }
  // A daemon that was killed leaves its socket behind.
  ::unlink(socket_.c_str());
}

// Waits for the new socket only, not for the other daemons to connect again; use wait_object for
// that.
void Bus::restart_ubusd() {
  stop_ubusd();
  start_ubusd();
}

// Searches from the newest entry, because after a restart procs_ holds several of one name.
Bus::Proc *Bus::last(const std::string &name) {
  for (auto it = procs_.rbegin(); it != procs_.rend(); ++it)
    if (it->name == name)
      return &*it;
  return nullptr;
}

const Bus::Proc *Bus::last(const std::string &name) const {
  return const_cast<Bus *>(this)->last(name);
}

pid_t Bus::rpcd_pid() const {
  const Proc *p = last("rpcd");
  return p ? p->pid : 0;
}

pid_t Bus::ubusd_pid() const {
  const Proc *p = last("ubusd");
  return p ? p->pid : 0;
}

// Reaps an rpcd that has ended and clears its pid. After that wait_object no longer throws for it,
// nor does the destructor judge its exit.
bool Bus::rpcd_running() {
  Proc *p = last("rpcd");
  if (!p || p->pid <= 0)
    return false;
  if (!process_ended(p->pid, nullptr))
    return true;
  p->pid = 0;
  return false;
}

// Gives the raw wait status, to be read with WIFEXITED and the like, or -1 if no rpcd runs. With
// the pid cleared, the destructor does not judge this exit.
int Bus::stop_rpcd(int sig) {
  Proc *p = last("rpcd");
  if (!p || p->pid <= 0)
    return -1;
  int st = process_stop(p->pid, sig);
  p->pid = 0;
  return st;
}

std::string Bus::output_of(const std::string &name) const {
  const Proc *p = last(name);
  if (!p)
    return "";
  std::ifstream in(p->log);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Searches the whole log each time, so text written before the call counts as well.
void Bus::wait_output(const std::string &name, const std::string &text) {
  long end = now_ms() + start_ms;
  while (output_of(name).find(text) == std::string::npos) {
    if (now_ms() > end)
      fail(name + " did not write \"" + text + "\"");
    sleep_ms(poll_ms);
  }
}

}  // namespace kiv::test
