// Every program and script: -h and --help print the usage on stdout and
// exit 0; a wrong option or argument is named in one line on stderr,
// then the usage follows and the exit status is 2. ubus and uci keep the
// platform's own ways, and their error lines name what they tried.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::string &program, const std::string &args) {
  const std::string dir = "/tmp/kiv-cli";
  sh("mkdir -p " + dir);
  Outcome r;
  r.status =
      sh(shell_quote(program) + " " + args + " >" + dir + "/out 2>" + dir + "/err </dev/null");
  r.out = sh_out("cat " + dir + "/out");
  r.err = sh_out("cat " + dir + "/err");
  return r;
}

std::string line(const std::string &text, size_t n) {
  size_t at = 0;
  for (; n > 0 && at != std::string::npos; n--) {
    at = text.find('\n', at);
    if (at != std::string::npos)
      at++;
  }
  if (at == std::string::npos || at >= text.size())
    return "";
  return text.substr(at, text.find('\n', at) - at);
}

struct Program {
  std::string name, path;
};

std::vector<Program> programs() {
  const std::string scripts = std::string(KIV_SOURCE_DIR) + "/scripts/";
  return {{"ubusd", paths::ubusd()},          {"rpcd", paths::rpcd()},
          {"ubus-fixture", paths::service()}, {"sandbox", scripts + "sandbox"},
          {"setup", scripts + "setup"},       {"test", scripts + "test"},
          {"demo", scripts + "demo"},         {"format", scripts + "format"}};
}

std::vector<Program> all_programs() {
  std::vector<Program> all = programs();
  for (const char *bench :
       {"bench/run", "bench/netdev/run", "bench/leases/run", "scripts/fuzz", "scripts/test-fuzz",
        "scripts/test-cross", "scripts/test-musl", "scripts/cross-libs", "scripts/debian-source"})
    all.push_back({bench, std::string(KIV_SOURCE_DIR) + "/" + bench});
#ifdef KIV_EXPORTER
  all.push_back({"kiv-exporter", KIV_EXPORTER});
#endif
  return all;
}

class Usage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
};

TEST_F(Usage, HelpGoesToStdoutWithStatusZero) {
  for (const Program &p : all_programs()) {
    for (const char *opt : {"-h", "--help"}) {
      Outcome r = run(p.path, opt);
      EXPECT_EQ(r.status, 0) << p.name << " " << opt << "\n" << r.err;
      EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << p.name << " " << opt << "\n" << r.out;
      EXPECT_EQ(r.err, "") << p.name << " " << opt;
    }
  }
}

TEST_F(Usage, WrongUseIsNamedInOneLineThenTheUsageWithStatusTwo) {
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
      {"demo", "--live --shell", "demo: one option at most"},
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
  };
  for (const auto &c : cases) {
    std::string path;
    for (const Program &p : all_programs())
      if (p.name == c.name)
        path = p.path;
    Outcome r = run(path, c.args);
    EXPECT_EQ(r.status, 2) << c.name << " " << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name << " " << c.args;
    EXPECT_EQ(line(r.err, 0), c.first_line) << c.name << " " << c.args;
    EXPECT_EQ(line(r.err, 1).rfind("usage: ", 0), 0u) << c.name << " " << c.args << "\n" << r.err;
  }
}

TEST_F(Usage, DaemonsShowTheirDefaults) {
  Outcome r = run(paths::rpcd(), "--help");
  EXPECT_NE(r.out.find("-s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("-P DIR      the folder of the plugins to load (default /"),
            std::string::npos)
      << r.out;
  r = run(paths::ubusd(), "-h");
  EXPECT_NE(r.out.find("(default /var/run/ubus/ubus.sock)"), std::string::npos) << r.out;
#ifdef KIV_EXPORTER
  r = run(KIV_EXPORTER, "--help");
  for (const char *d : {"-s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)",
                        "(default 127.0.0.1)", "(default 9734;", "(default 2)"})
    EXPECT_NE(r.out.find(d), std::string::npos) << d << "\n" << r.out;
#endif
}

TEST_F(Usage, UbusAndUciNameWhatTheyCouldNotReach) {
  // No bus here: the sandbox's /var/run is private and has none.
  remove_path("/var/run/ubus");
  Outcome r = run(paths::ubus(), "list");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Failed to connect to ubus at /var/run/ubus/ubus.sock\n");
  r = run(paths::ubus(), "-s /tmp/kiv-cli/none.sock call x y");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Failed to connect to ubus at /tmp/kiv-cli/none.sock\n");

  remove_path("/etc/config");
  r = run(paths::uci(), "show");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "uci: /etc/config: No such file or directory\n");
  write_file("/etc/config/broken", "config x\n option\n");
  r = run(paths::uci(), "show");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("uci: broken: Parse error", 0), 0u) << r.err;
}

TEST_F(Usage, UbusKeepsThePlatformsUsage) {
  // The platform's client has no -h: usage on stderr, status 1, as for
  // any other wrong use.
  for (const char *args : {"-h", "", "frobnicate"}) {
    Outcome r = run(paths::ubus(), args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("Usage: ubus [<options>] <command> [arguments...]\n"), std::string::npos)
        << args;
  }
}

}  // namespace
}  // namespace kiv::test
