// The uci command on a fixture directory.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "uci_util.h"

using namespace uci_test;

namespace {

// One word for /bin/sh: the build folder's path may hold spaces.
std::string sh_word(const std::string &path) {
  return "'" + path + "'";
}

std::pair<int, std::string> run(const std::string &args) {
  std::string cmd = sh_word(UCI_CLI) + " " + args + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(UciCli, ShowAndGet) {
  std::string dir = fresh_dir("cli");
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
  EXPECT_EQ(
      run(c + "show").second.find("system.@system[0].hostname='router'\n") != std::string::npos,
      true);
  EXPECT_EQ(run(c + "get 'dhcp.@dnsmasq[0].leasefile'"),
            std::make_pair(0, std::string("/tmp/dhcp.leases\n")));
  EXPECT_EQ(run(c + "get dhcp.odhcpd"), std::make_pair(0, std::string("odhcpd\n")));
  EXPECT_EQ(run(c + "get dhcp.odhcpd.missing").first, 1);
  EXPECT_EQ(run(c + "get nothing.x.y").first, 1);
  // The platform's statuses: an unknown command 255, no command 0.
  EXPECT_EQ(run(c + "frobnicate").first, 255);
  EXPECT_EQ(run(c).first, 0);
}

// Routers have 64-bit file offsets; a 32-bit build without them fails to
// list folders on file systems with large inode numbers or positions.
static_assert(sizeof(off_t) == 8);

// readdir ends a folder and fails alike, with NULL: a folder that cannot
// be read must not pass for an empty configuration.
TEST(UciCli, ShowReportsAFolderItCannotRead) {
  std::string dir = fresh_dir("cli-readdir");
  write(dir + "/system", "config system\n\toption hostname 'router'\n");
  // (a sanitizer runtime must come first unless told otherwise). The
  // loader splits LD_PRELOAD at blanks, so the library goes by its name
  // and is found through LD_LIBRARY_PATH, which a checkout with a blank
  // in its path does not break.
  std::string cmd =
      "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 LD_LIBRARY_PATH='" READDIR_FAILS_DIR
      "' LD_PRELOAD=" READDIR_FAILS_NAME " " +
      sh_word(UCI_CLI) + " -c " + sh_word(dir) + " show 2>&1 >/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    err.append(buf, n);
  int st = pclose(p);
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1) << err;
  EXPECT_NE(err.find(dir + ": " + strerror(EOVERFLOW)), std::string::npos) << err;
  // the same folder read normally
  EXPECT_EQ(run("-c " + sh_word(dir) + " show"),
            std::make_pair(0, std::string("system.@system[0]=system\n"
                                          "system.@system[0].hostname='router'\n")));
}

}  // namespace
