// Every program and script: -h and --help print the usage on stdout and
// exit 0; a wrong option or argument is named in one line on stderr,
// then the usage follows and the exit status is 2. ubus and uci keep the
// platform's own ways, and their error lines name what they tried.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

// What one run left behind. The two streams are kept apart because the rules differ by stream:
// help must leave stderr empty, a usage error must leave stdout empty. Both texts keep their
// newlines, so an exact comparison has to include the last one.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs a program through the shell and collects its status and output by way of two files. The
// program is quoted and stays one word; args is pasted in as it is, so the shell splits it: "-s
// /tmp/a.sock extra" arrives as three arguments and "" as none. A caller quotes whatever has to
// stay whole. The files have fixed names and are overwritten by the next call, so two runs must
// not overlap in the same /tmp.
Outcome run(const std::string &program, const std::string &args) {
  const std::string dir = "/tmp/kiv-cli";
  // Needed before the redirections below: without the folder the shell could not open them and
  // would not start the program at all.
  sh("mkdir -p " + dir);
  Outcome r;
  // With stdin at /dev/null, a program that reads its input meets the end at once instead of
  // waiting for a terminal.
  r.status =
      sh(shell_quote(program) + " " + args + " >" + dir + "/out 2>" + dir + "/err </dev/null");
  r.out = sh_out("cat " + dir + "/out");
  r.err = sh_out("cat " + dir + "/err");
  return r;
}

// Line n of text, counted from 0 and without its newline. A line that is not there gives "", the
// same as an empty one. For "a\nb\n", n = 1 moves at to 2 and gives "b"; n = 2 moves it to 4, the
// size, and gives "".
std::string line(const std::string &text, size_t n) {
  size_t at = 0;
  for (; n > 0 && at != std::string::npos; n--) {
    at = text.find('\n', at);
    // npos must stay as it is: one more would wrap it to 0, and a line past the end would come
    // back as the first line.
    if (at != std::string::npos)
      at++;
  }
  if (at == std::string::npos || at >= text.size())
    return "";
  // For a last line without a newline, find gives npos; the count is then far too large and substr
  // cuts it at the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

// The name is the key by which the table of wrong uses finds a program; the path is what gets run,
// and what is compared with the files of the checkout.
struct Program {
  std::string name, path;
};

// The programs that go by a short name: their rows below say "sandbox", not "scripts/sandbox".
std::vector<Program> programs() {
  const std::string scripts = std::string(KIV_SOURCE_DIR) + "/scripts/";
  return {{"ubusd", paths::ubusd()},          {"rpcd", paths::rpcd()},
          {"ubus-fixture", paths::service()}, {"sandbox", scripts + "sandbox"},
          {"setup", scripts + "setup"},       {"test", scripts + "test"},
          {"demo", scripts + "demo"},         {"format", scripts + "format"}};
}

// Every program of this build and every script of the checkout; the
// benchmarks where this build has them.
std::vector<Program> all_programs() {
  std::vector<Program> all = programs();
  // Here the path within the checkout is the name as well, so rows must spell it in full, as
  // "scripts/fuzz". The messages these scripts print may still begin with the short form, as
  // "fuzz: ".
  for (const char *script :
       {"bench/run", "bench/netdev/run", "bench/leases/run", "scripts/fuzz", "scripts/test-fuzz",
        "scripts/test-cross", "scripts/test-musl", "scripts/cross-libs", "scripts/debian-source",
        "scripts/demo-web", "scripts/setup-web", "scripts/platform-build", "scripts/test-platform",
        "scripts/test-router", "scripts/musl-build", ".ci/run"})
    all.push_back({script, std::string(KIV_SOURCE_DIR) + "/" + script});
  all.push_back({"bus-peer", KIV_BUS_PEER});
  all.push_back({"ubus-http", paths::gateway()});
#ifdef KIV_EXPORTER
  // Guarded by the same macro as the exporter's rows in the table of wrong uses. If the two guards
  // differed, those rows would fail for want of a program.
  all.push_back({"kiv-exporter", KIV_EXPORTER});
#endif
#ifdef KIV_BENCHES
  // The names come as one text separated by white space; >> skips any run of it and ends the loop
  // after the last name.
  std::istringstream benches(KIV_BENCHES);
  for (std::string name; benches >> name;)
    all.push_back({name, std::string(KIV_BENCH_DIR) + "/" + name});
#endif
  return all;
}

// A plain TEST, outside the Usage fixture, as it lists files and starts none of the programs. It
// looks one way, from the tree to the table; an entry whose file is gone shows up in the help
// test, where it cannot run.
TEST(UsageTable, HoldsEveryScriptOfTheCheckout) {
  // A new script is a new row: the table must not fall behind the tree.
  std::vector<std::string> missing;
  // Only executable regular files count, so folders and files without the execute bit need no row.
  // A pattern that matches nothing stays as literal text and is dropped by the -f test.
  std::istringstream found(sh_out("cd " + shell_quote(KIV_SOURCE_DIR) +
                                  " && for f in scripts/* bench/run bench/*/run .ci/run; do"
                                  " [ -f \"$f\" ] && [ -x \"$f\" ] && echo \"$f\"; done"));
  std::vector<Program> all = all_programs();
  for (std::string path; std::getline(found, path);) {
    bool listed = false;
    // Compared by path, since the names are not uniform: "scripts/sandbox" is listed under the
    // name "sandbox".
    for (const Program &p : all)
      listed = listed || p.path == std::string(KIV_SOURCE_DIR) + "/" + path;
    if (!listed)
      missing.push_back(path);
  }
  // Compared with an empty list rather than tested for emptiness, so that a failure prints the
  // scripts that lack a row.
  EXPECT_EQ(missing, std::vector<std::string>{});
}

class Usage : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The tests below remove /var/run/ubus and
  // /etc/config at their real paths, which must therefore be a sandbox's own.
  static void SetUpTestSuite() { require_sandbox(); }
};

TEST_F(Usage, HelpGoesToStdoutWithStatusZero) {
  for (const Program &p : all_programs()) {
    for (const char *opt : {"-h", "--help"}) {
      Outcome r = run(p.path, opt);
      EXPECT_EQ(r.status, 0) << p.name << " " << opt << "\n" << r.err;
      // rfind from position 0 can match at the very start only, so this asks for a prefix: a usage
      // that follows some other line of output fails.
      EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << p.name << " " << opt << "\n" << r.out;
      EXPECT_EQ(r.err, "") << p.name << " " << opt;
    }
  }
}

TEST_F(Usage, WrongUseIsNamedInOneLineThenTheUsageWithStatusTwo) {
  // The name must equal one in all_programs() letter for letter, and first_line is the complete
  // line, not a part of it. A program may have several rows, one for each kind of mistake. The
  // lookup goes from rows to programs, so a new program is covered here once it has a row.
  struct {
    std::string name, args, first_line;
  } cases[] = {
      {"ubusd", "-x", "ubusd: unknown option '-x'"},
      {"ubusd", "--socket=/x", "ubusd: unknown option '--socket=/x'"},
      {"ubusd", "-s", "ubusd: no argument for '-s'"},
      {"ubusd", "-s /tmp/a.sock extra", "ubusd: unexpected argument 'extra'"},
      {"rpcd", "-x", "rpcd: unknown option '-x'"},
      {"rpcd", "--plugins", "rpcd: unknown option '--plugins'"},
      {"rpcd", "-P", "rpcd: no argument for '-P'"},
      {"rpcd", "extra", "rpcd: unexpected argument 'extra'"},
      {"ubus-fixture", "-x", "ubus-fixture: unknown option '-x'"},
      {"ubus-fixture", "-f /tmp/f.json", "ubus-fixture: no object to register (-o OBJECT)"},
      {"ubus-fixture", "-o obj", "ubus-fixture: no fixture to answer from (-f FIXTURE.json)"},
      {"ubus-fixture", "-o obj -f /tmp/f.json extra", "ubus-fixture: unexpected argument 'extra'"},
      {"sandbox", "-x", "sandbox: unknown option -x (COMMAND comes after --)"},
      {"sandbox", "--keep", "sandbox: --keep needs a folder"},
      {"sandbox", "--keep /nonexistent -- true", "sandbox: --keep /nonexistent is not a folder"},
      {"sandbox", "--", "sandbox: no COMMAND given"},
      {"setup", "tests", "setup: unknown job 'tests'"},
      {"test", "--all", "test: unknown argument '--all'"},
      {"demo", "--web-ui", "demo: unknown option '--web-ui'"},
      {"demo", "--live --shell", "demo: one mode at most (--live and --shell)"},
      {"demo", "--web --port abc", "demo: --port needs a port number from 1 to 65535, not 'abc'"},
      {"demo", "--web --port 99999",
       "demo: --port needs a port number from 1 to 65535, not '99999'"},
      {"demo", "--web --port 0", "demo: --port needs a port number from 1 to 65535, not '0'"},
      {"demo", "--web --port", "demo: --port needs a port number"},
      {"demo", "--shell --port 8080", "demo: --port goes with --web or --metrics"},
      {"demo", "--metrics --prometheus-port 9o90",
       "demo: --prometheus-port needs a port number from 1 to 65535, not '9o90'"},
      {"demo", "--web --prometheus-port 9090", "demo: --prometheus-port goes with --metrics"},
      {"demo", "--platform extra", "demo: unknown option 'extra'"},
      {"format", "--check nosuchfile.cc", "format: no such file 'nosuchfile.cc'"},
      {"bench/run", "netdev /nonexistent", "bench/run: BUILD_DIR /nonexistent is not a folder"},
      {"bench/run", "leases /tmp /nonexistent",
       "bench/run: BUILD_DIR /nonexistent is not a folder"},
      {"bench/run", "leases /tmp /tmp extra", "bench/run: unexpected argument 'extra'"},
      {"scripts/fuzz", "5 build extra", "fuzz: unexpected argument 'extra'"},
      {"scripts/fuzz", "5s", "fuzz: SECONDS must be a number, not '5s'"},
      {"scripts/test-fuzz", "build-fuzz extra", "test-fuzz: unexpected argument 'extra'"},
      {"scripts/test-platform", "--build-only extra", "test-platform: unknown argument 'extra'"},
      {"format", "--fix", "format: unknown option '--fix'"},
      {"bench/run", "netdev --pairs", "bench/run: unknown option '--pairs'"},
      {"bench/run", "", "bench/run: no benchmark named"},
      {"bench/run", "netdevs", "bench/run: unknown benchmark 'netdevs'"},
      {"scripts/fuzz", "--jobs", "fuzz: unknown option '--jobs'"},
#ifdef KIV_EXPORTER
      {"kiv-exporter", "-x", "kiv-exporter: unknown option '-x'"},
      {"kiv-exporter", "--port=1", "kiv-exporter: unknown option '--port=1'"},
      {"kiv-exporter", "-p", "kiv-exporter: no argument for '-p'"},
      {"kiv-exporter", "-p 70000", "kiv-exporter: bad port '70000' (0 to 65535)"},
      {"kiv-exporter", "-t 0", "kiv-exporter: bad deadline '0' (seconds, 0.01 to 60)"},
      {"kiv-exporter", "-t 2s", "kiv-exporter: bad deadline '2s' (seconds, 0.01 to 60)"},
      {"kiv-exporter", "-m getBoardJSON,getFoo", "kiv-exporter: unknown method 'getFoo'"},
      {"kiv-exporter", "-e extra", "kiv-exporter: unexpected argument 'extra'"},
      {"kiv-exporter", "-b 1000",
       "kiv-exporter: bad answer limit '1000' (bytes, 65536 to 1073741824)"},
#endif
      {"scripts/test-cross", "", "test-cross: no ARCH given"},
      {"scripts/test-cross", "sparc", "test-cross: unknown ARCH 'sparc'"},
      {"scripts/test-cross", "mips extra", "test-cross: unexpected argument 'extra'"},
      {"scripts/test-musl", "arm", "test-musl: unknown ARCH 'arm'"},
      {"scripts/cross-libs", "--jobs", "cross-libs: unknown option '--jobs'"},
      {"scripts/cross-libs", "mips-linux-gnu", "cross-libs: no PREFIX given"},
      {"scripts/debian-source", "/tmp/kiv-src", "debian-source: no PACKAGE given"},
      {"setup", "--all", "setup: unknown option '--all'"},
      {"scripts/test-cross", "--all", "test-cross: unknown option '--all'"},
      {"scripts/test-musl", "--fast", "test-musl: unknown option '--fast'"},
      {"scripts/test-fuzz", "--jobs", "test-fuzz: unknown option '--jobs'"},
      {"scripts/demo-web", "--web", "demo-web: unknown option '--web'"},
      {"scripts/demo-web", "--port", "demo-web: --port needs one number"},
      {"scripts/demo-web", "--port 80x",
       "demo-web: --port needs a port number from 1 to 65535, not '80x'"},
      {"scripts/demo-web", "--port 8080 extra", "demo-web: unexpected argument 'extra'"},
      {"scripts/demo-web", "--check /nonexistent -- true",
       "demo-web: --check: BUILD /nonexistent is not a folder"},
      {"scripts/setup-web", "--all", "setup-web: unknown option '--all'"},
      {"scripts/setup-web", "chromium", "setup-web: unknown argument 'chromium'"},
      {"scripts/platform-build", "--fresh", "platform-build: unknown option '--fresh'"},
      {"scripts/test-platform", "--fast", "test-platform: unknown argument '--fast'"},
      {"scripts/test-router", "", "test-router: no ARCH given"},
      {"scripts/test-router", "s390x", "test-router: unknown ARCH 's390x' (only mips)"},
      {"scripts/test-router", "mips extra", "test-router: unexpected argument 'extra'"},
      {"scripts/musl-build", "mips-linux-gnu", "musl-build: no ROOT given"},
      {"scripts/cross-libs", "--root mips-linux-gnu", "cross-libs: no PREFIX given"},
      {"scripts/platform-build", "--toolchain", "platform-build: --toolchain needs a value"},
      {"scripts/platform-build", "--root /tmp/r",
       "platform-build: --toolchain and --root go together"},
      {".ci/run", "--fast", ".ci/run: unknown option '--fast'"},
      {".ci/run", "s390x", ".ci/run: unknown argument 's390x'"},
      {"bench/netdev/run", "-x", "bench/netdev/run: unknown option '-x'"},
      {"bench/leases/run", "--lines", "bench/leases/run: unknown option '--lines'"},
      {"bus-peer", "-x", "bus-peer: unknown option '-x'"},
      {"bus-peer", "--socket", "bus-peer: unknown option '--socket'"},
      {"bus-peer", "-s", "bus-peer: no argument for '-s'"},
      {"bus-peer", "-o obj extra", "bus-peer: unexpected argument 'extra'"},
      {"ubus-http", "-x", "ubus-http: unknown option '-x'"},
      {"ubus-http", "--port=80", "ubus-http: unknown option '--port=80'"},
      {"ubus-http", "-d", "ubus-http: no argument for '-d'"},
      {"ubus-http", "-d /tmp", "ubus-http: no port to listen on (-p PORT)"},
      {"ubus-http", "-p 8080", "ubus-http: no folder to serve (-d FOLDER)"},
      {"ubus-http", "-d /tmp -p 70000", "ubus-http: bad port '70000' (0 to 65535)"},
      {"ubus-http", "-d /tmp -p 80x", "ubus-http: bad port '80x' (0 to 65535)"},
      {"ubus-http", "-d /tmp -p 80 -t 0", "ubus-http: bad timeout '0' (1 to 3600)"},
      {"ubus-http", "-d /tmp -p 80 extra", "ubus-http: unexpected argument 'extra'"},
#ifdef KIV_BENCHES
      {"bus_bench", "-x", "bus_bench: unknown option '-x'"},
      {"bus_bench", "extra", "bus_bench: unexpected argument 'extra'"},
      {"files_bench", "--rounds", "files_bench: unknown option '--rounds'"},
      {"files_bench", "extra", "files_bench: unexpected argument 'extra'"},
      {"gateway_bench", "8080", "gateway_bench: unexpected argument '8080'"},
      {"hosts_bench", "-x", "hosts_bench: unknown option '-x'"},
      {"hosts_bench", "5000", "hosts_bench: unexpected argument '5000'"},
      {"blobmsg_json_bench", "--entries", "blobmsg_json_bench: unknown option '--entries'"},
      {"blobmsg_json_bench", "0", "blobmsg_json_bench: bad count '0' (1 to 50000)"},
      {"blobmsg_json_bench", "10 2x", "blobmsg_json_bench: bad count '2x' (1 to 1000000)"},
      {"blobmsg_json_bench", "10 20 30", "blobmsg_json_bench: unexpected argument '30'"},
      {"netdev_bench", "--pairs", "netdev_bench: unknown option '--pairs'"},
      {"netdev_bench", "500 x", "netdev_bench: bad count 'x' (1 to 100000)"},
      {"netdev_bench", "--calls", "netdev_bench: no count for '--calls'"},
      {"netdev_bench", "--calls 5 proc", "netdev_bench: unexpected argument 'proc'"},
      {"netdev_bench", "500 --calls 5", "netdev_bench: '--calls' comes first"},
      {"netdev_bench", "--before", "netdev_bench: no folder for '--before'"},
      {"netdev_bench", "--before /nonexistent 500",
       "netdev_bench: no kiv-rpc.so in '/nonexistent'"},
      {"leases_bench", "--growth", "leases_bench: unknown option '--growth'"},
      {"leases_bench", "-1", "leases_bench: unknown option '-1'"},
      {"leases_bench", "--calls x", "leases_bench: bad count 'x' (0 to 1000000)"},
      {"leases_bench", "--calls 1 floor extra", "leases_bench: unexpected argument 'extra'"},
      {"leases_bench", "2500 --calls 1", "leases_bench: '--calls' comes first"},
#ifdef KIV_EXPORTER
      {"exporter_bench", "-x", "exporter_bench: unknown option '-x'"},
      {"exporter_bench", "lots", "exporter_bench: bad count 'lots' (1 to 100000)"},
      {"exporter_bench", "500 2500 9", "exporter_bench: unexpected argument '9'"},
#endif
#endif
  };
  const std::vector<Program> all = all_programs();
  for (const auto &c : cases) {
    std::string path;
    for (const Program &p : all)
      if (p.name == c.name)
        path = p.path;
    if (path.empty()) {
      // Recorded without leaving the test, so a misspelt name does not hide the results of the
      // rows after it.
      ADD_FAILURE() << c.name << " is not in the table of programs";
      continue;
    }
    Outcome r = run(path, c.args);
    EXPECT_EQ(r.status, 2) << c.name << " " << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name << " " << c.args;
    EXPECT_EQ(line(r.err, 0), c.first_line) << c.name << " " << c.args;
    // Asking for the usage on the second line also holds the error to one line: a message that
    // wrapped would push the usage down and fail here.
    EXPECT_EQ(line(r.err, 1).rfind("usage: ", 0), 0u) << c.name << " " << c.args << "\n" << r.err;
  }
}

// The refusal has to come before anything is configured, so the test checks the folder's cache
// afterwards as well as the message.
TEST_F(Usage, FuzzingBuildsOnlyInAFolderOfItsOwn) {
  // A folder that holds another build keeps its configuration.
  write_file("/tmp/kiv-cli/other/CMakeCache.txt", "KIV_FUZZ:BOOL=OFF\nKIV_SANITIZE:BOOL=ON\n");
  // The folder lies inside the one run() uses, which does no harm: run() writes just out and err
  // there.
  Outcome r = run(std::string(KIV_SOURCE_DIR) + "/scripts/fuzz", "5 /tmp/kiv-cli/other");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(line(r.err, 0),
            "fuzz: /tmp/kiv-cli/other holds another build, not a fuzz build; name a folder of its "
            "own (default build-fuzz/)");
  // The complete text is compared, so a setting that was added or switched would show.
  EXPECT_EQ(sh_out("cat /tmp/kiv-cli/other/CMakeCache.txt"),
            "KIV_FUZZ:BOOL=OFF\nKIV_SANITIZE:BOOL=ON\n");
}

// The same lack of sources has two outcomes: a failure by default, and status 0 with a notice when
// --if-available is given.
TEST_F(Usage, PlatformRunWithoutSourcesFailsUnlessToldToSkip) {
  const std::string script = std::string(KIV_SOURCE_DIR) + "/scripts/test-platform";
  // run() quotes its program as one word, so a variable cannot be set in front of it. env takes
  // the assignment as an argument, starts the script and passes its status on. The script's path
  // is quoted here because run() leaves args to the shell.
  Outcome r = run("env", "KIV_PLATFORM_SRC=/nonexistent/platform " + shell_quote(script));
  // Status 1, not 2: the command line was right, and what it needs is absent.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err,
            "platform-build: no platform sources at /nonexistent/platform; set KIV_PLATFORM_SRC to "
            "the folder of the platform's archives, or skip the platform run with "
            "scripts/test-platform --if-available\n");
  r = run("env",
          "KIV_PLATFORM_SRC=/nonexistent/platform " + shell_quote(script) + " --if-available");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The notice now goes to stdout, and just its core is looked for, which leaves the wording
  // around it free.
  EXPECT_NE(r.out.find("no platform sources at /nonexistent/platform"), std::string::npos) << r.out;
}

// The defaults are part of what users read, so a changed default or a reworded option line must be
// changed here too. The spaces between the columns count in the match.
TEST_F(Usage, DaemonsShowTheirDefaults) {
  Outcome r = run(paths::rpcd(), "--help");
  EXPECT_NE(r.out.find("-s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)"),
            std::string::npos)
      << r.out;
  // The text stops after the slash, so any absolute folder passes as the default.
  EXPECT_NE(r.out.find("-P DIR      the folder of the plugins to load (default /"),
            std::string::npos)
      << r.out;
  r = run(paths::ubusd(), "-h");
  EXPECT_NE(r.out.find("(default /var/run/ubus/ubus.sock)"), std::string::npos) << r.out;
#ifdef KIV_EXPORTER
  r = run(KIV_EXPORTER, "--help");
  // Each piece is looked for by itself, so their order is not checked. The one for 9734 ends at
  // the semicolon and leaves the rest of that remark open.
  for (const char *d : {"-s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)",
                        "(default 127.0.0.1)", "(default 9734;", "(default 2)"})
    EXPECT_NE(r.out.find(d), std::string::npos) << d << "\n" << r.out;
#endif
}

// The steps build on each other: first no bus, then no /etc/config, then a folder with one bad
// file in it.
TEST_F(Usage, UbusAndUciNameWhatTheyCouldNotReach) {
  // No bus here: the sandbox's /var/run is private and has none.
  remove_path("/var/run/ubus");
  Outcome r = run(paths::ubus(), "list");
  EXPECT_NE(r.status, 0);
  // As the platform's client, which names no socket.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Failed to connect to ubus\n");
  // A socket named with -s that does not exist gives the same sentence as the default one; for
  // this call the status only has to differ from 0.
  r = run(paths::ubus(), "-s /tmp/kiv-cli/none.sock call x y");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Failed to connect to ubus\n");

  remove_path("/etc/config");
  r = run(paths::uci(), "show");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "uci: /etc/config: No such file or directory\n");
  // Must follow the check above, which needs the folder to be absent. The option line has neither
  // name nor value, so the file cannot be parsed.
  write_file("/etc/config/broken", "config x\n option\n");
  r = run(paths::uci(), "show");
  EXPECT_EQ(r.status, 1);
  // Only the start is fixed: the file's name and the kind of error. Details after that may vary.
  EXPECT_EQ(r.err.rfind("uci: broken: Parse error", 0), 0u) << r.err;
}

TEST_F(Usage, UbusKeepsThePlatformsUsage) {
  // The platform's client has no -h: usage on stderr, status 1, as for
  // any other wrong option or no command. A command it does not know is
  // looked at only once connected: here, with no bus, status 255.
  Outcome f = run(paths::ubus(), "frobnicate");
  EXPECT_EQ(f.status, 255);
  EXPECT_EQ(f.err, "Failed to connect to ubus\n");
  // A wrong option and no command at all must end alike. The usage line is searched for anywhere
  // in stderr, so a complaint about the option may stand before it.
  for (const char *args : {"-h", ""}) {
    Outcome r = run(paths::ubus(), args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    // Named as it was called, as the platform's does.
    EXPECT_NE(r.err.find("Usage: " + paths::ubus() + " [<options>] <command> [arguments...]\n"),
              std::string::npos)
        << args << r.err;
  }
}

}  // namespace
}  // namespace kiv::test
