// The uci command on a fixture directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "uci_util.h"

using namespace uci_test;

namespace {

// One word for /bin/sh: the build folder's path may hold spaces.
std::string sh_word(const std::string &path) { return "'" + path + "'"; }

// Arguments reach the shell unquoted, so callers quote whatever it would interpret. Error text is
// discarded and only standard output is compared.
std::pair<int, std::string> run(const std::string &args) {
  std::string cmd = sh_word(UCI_CLI) + " " + args + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // pclose returns a wait status, not an exit code; a command ended by a signal gives -1.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(UciCli, ShowAndGet) {
  std::string dir = fresh_dir("cli");
  // Adjacent quoted parts join, so 'it''s' is read as its. The dnsmasq section has no name and is
  // addressed by type and index, the odhcpd one by its name.
  write(dir + "/dhcp",
        "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n\tlist server 'it''s'\n"
        "config odhcpd 'odhcpd'\n\toption maindhcp '0'\n");
  write(dir + "/system", "config system\n\toption hostname 'router'\n");
  const std::string c = "-c " + sh_word(dir) + " ";

  EXPECT_EQ(run(c + "show dhcp"),
            std::make_pair(0, std::string("dhcp.@dnsmasq[0]=dnsmasq\n"
                                          "dhcp.@dnsmasq[0].leasefile='/tmp/dhcp.leases'\n"
                                          "dhcp.@dnsmasq[0].server='its'\n"
                                          "dhcp.odhcpd=odhcpd\n"
                                          "dhcp.odhcpd.maindhcp='0'\n")));
  // Searches for one line, so the check depends neither on the order of the packages nor on the
  // rest of the output.
  EXPECT_EQ(run(c + "show").second.find("system.@system[0].hostname='router'\n") != std::string::npos, true);
  // Quoted because the shell would treat [0] as a pattern.
  EXPECT_EQ(run(c + "get 'dhcp.@dnsmasq[0].leasefile'"), std::make_pair(0, std::string("/tmp/dhcp.leases\n")));
  EXPECT_EQ(run(c + "get dhcp.odhcpd"), std::make_pair(0, std::string("odhcpd\n")));
  // A missing option, a missing package and an unknown command all exit with 1.
  EXPECT_EQ(run(c + "get dhcp.odhcpd.missing").first, 1);
  EXPECT_EQ(run(c + "get nothing.x.y").first, 1);
  EXPECT_EQ(run(c + "frobnicate").first, 1);
}

}  // namespace
