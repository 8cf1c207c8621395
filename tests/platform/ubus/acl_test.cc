// ubusd's access files for clients that are not root: a client running as
// "nobody" (setpriv) against a ubusd reading a folder of them, with a
// bus-peer (root) holding the objects "p" and "pq".
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_test.h"

namespace {

using kiv::test::sh;
using kiv::test::sh_out;
using kiv::test::shell_quote;

// One access file, with its mode as octal text, and what a single command may then do. The args go
// into a shell line as they stand, so a row brings its own quotes, as the JSON of the echo call
// does.
struct AclCase {
  const char *name;
  const char *file;  // nullptr: no file
  const char *mode;
  const char *args;  // of the ubus command, run as nobody
  const char *want;  // its output, then "rc=<status>"
};

// The rows that expect nothing differ from a granting one in a single respect where they can. Mode
// 664 only adds group write to 644, yet its grant of every method no longer counts. Likewise,
// listening for probe.x succeeds, but adding the ungranted name other makes the whole command
// fail.
const AclCase acl_cases[] = {
    {"no file: nothing listed", nullptr, "644", "list", "rc=0\n"},
    {"no file: a call finds nothing", nullptr, "644", "call p echo", "rc=252\n"},
    {"a user's method: listed alone", R"({"user":"nobody","access":{"p":{"methods":["echo"]}}})",
     "644", "-v list p", "'p' @ID\n\t\"echo\":{}\nrc=0\n"},
    {"a user's method: called", R"({"user":"nobody","access":{"p":{"methods":["echo"]}}})", "644",
     "call p echo '{\"a\":1}'", "{\n\t\"a\": 1\n}\nrc=0\n"},
    {"another method: refused", R"({"user":"nobody","access":{"p":{"methods":["echo"]}}})", "644",
     "call p multi", "rc=250\n"},
    {"a group's prefix and every method",
     R"({"group":"nogroup","access":{"p*":{"methods":["*"]}}})", "644", "list", "p\npq\nrc=0\n"},
    {"another user's file", R"({"user":"root","access":{"p":{"methods":["*"]}}})", "644", "list",
     "rc=0\n"},
    {"a file others may write", R"({"user":"nobody","access":{"p":{"methods":["*"]}}})", "664",
     "list", "rc=0\n"},
    {"an entry without methods", R"({"user":"nobody","access":{"p":{}}})", "644", "list", "rc=0\n"},
    {"no file: no event sent", nullptr, "644", "send probe.x", "rc=6\n"},
    {"no file: no event heard", nullptr, "644", "-t 1 listen", "rc=255\n"},
    {"events the file names: heard", R"({"user":"nobody","listen":["probe.*"]})", "644",
     "-t 1 listen probe.x", "rc=0\n"},
    {"events the file names: not all", R"({"user":"nobody","listen":["probe.*"]})", "644",
     "-t 1 listen probe.x other", "rc=255\n"},
    {"events the file names: sent", R"({"user":"nobody","send":["probe.*"]})", "644",
     "send probe.x", "rc=0\n"},
    {"publishing is not sending", R"({"user":"nobody","publish":["probe.*"]})", "644",
     "send probe.x", "rc=6\n"},
};

class Acl : public bus_test::BusTest {};

// Every case runs a ubusd of its own on a separate socket, with the rules written before it
// starts. Root checks that daemon and objects are up, and only then does nobody run the command
// under test.
TEST_F(Acl, ClientsThatAreNotRootDoWhatTheFilesGrant) {
  if (geteuid() != 0 || sh("command -v setpriv >/dev/null && id nobody >/dev/null") != 0)
    GTEST_SKIP() << "needs root, setpriv and the user nobody";
  const std::string dir = bus.dir() + "/acl.d", sock = bus.dir() + "/acl.sock";
  const std::string ubus = shell_quote(kiv::test::paths::ubus());
  // The bus's folder is root's: nobody must reach the socket in it.
  chmod(bus.dir().c_str(), 0755);
  for (const AclCase &c : acl_cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder keeps the previous case's rules out, and making it again gives the rows
    // without a file an empty folder rather than a missing one.
    ASSERT_EQ(sh("rm -rf " + shell_quote(dir) + " && mkdir -p " + shell_quote(dir)), 0);
    if (c.file)
      kiv::test::write_file(dir + "/rules.json", c.file, std::stoi(c.mode, nullptr, 8));
    pid_t ubusd = fork();
    if (ubusd == 0) {
      execl(kiv::test::paths::ubusd().c_str(), "ubusd", "-s", sock.c_str(), "-A", dir.c_str(),
            static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit ends the forked copy at once, without running the
      // test program's exit handlers.
      _exit(127);
    }
    std::string as_root = ubus + " -s " + shell_quote(sock);
    // A successful list shows that the daemon answers on the socket, which the peers need before
    // they connect.
    ASSERT_TRUE(run_until([&] { return sh(as_root + " list >/dev/null 2>&1") == 0; }));
    std::vector<pid_t> peers;
    for (const char *object : {"p", "pq"}) {
      pid_t peer = fork();
      if (peer == 0) {
        execl(BUS_PEER_PATH, "bus-peer", "-s", sock.c_str(), "-o", object,
              static_cast<char *>(nullptr));
        _exit(127);
      }
      peers.push_back(peer);
      // Waits for registration, so an empty list for nobody comes from the rules and not from a
      // slow peer. The -x compares whole lines, so pq cannot pass for p.
      ASSERT_TRUE(run_until([&] {
        return sh(as_root + " list " + object + " 2>/dev/null | grep -qx " + object) == 0;
      }));
    }
    std::string out =
        sh_out("setpriv --reuid=nobody --regid=nogroup --clear-groups " + ubus + " -s " +
               shell_quote(sock) + " " + c.args + " 2>/dev/null; echo rc=$?");
    // Object ids are the daemon's own.
    size_t at = out.find(" @");
    // Replaces the eight characters after " @", so "'p' @1a2b3c4d" becomes "'p' @ID". The length
    // check makes sure that all eight are there.
    if (at != std::string::npos && out.size() > at + 10)
      out.replace(at + 2, 8, "ID");
    EXPECT_EQ(out, c.want);
    // Waiting for each process after its signal reaps it and ensures that it is gone before the
    // next case starts a daemon on the same socket path.
    for (pid_t peer : peers) {
      kill(peer, SIGKILL);
      waitpid(peer, nullptr, 0);
    }
    kill(ubusd, SIGTERM);
    waitpid(ubusd, nullptr, 0);
  }
}

}  // namespace
