// scripts/sandbox keeps the checkout and every --keep folder visible and
// writable at its own path, also where it lays fresh layers (/tmp, /var,
// /run), and refuses up front the folders it cannot show. Runs nested:
// this test is itself inside a sandbox, so its /tmp and /var are private.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

const std::string sandbox = std::string(KIV_SOURCE_DIR) + "/scripts/sandbox";

class Sandbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
};

TEST_F(Sandbox, KeptFoldersStayAtTheirPathsAndWritable) {
  // Under the fresh /tmp, under the /var overlay, through a link, with a
  // space and a quote in the name.
  const std::string tmp = "/tmp/kiv keep/it's", var = "/var/tmp/kiv-keep",
                    link = "/tmp/kiv-keep-link";
  for (const std::string &dir : {tmp, var}) {
    remove_path(dir);
    write_file(dir + "/probe", "#!/bin/sh\necho \"run from $0\"\n", 0755);
  }
  remove_path(link);
  ASSERT_EQ(sh("ln -s " + shell_quote(var) + " " + link), 0);
  write_file("/tmp/kiv-keep-outer", "the outer sandbox's /tmp\n");

  std::string out = sh_out(
      shell_quote(sandbox) + " --keep " + shell_quote(tmp) + " --keep " + link + " -- sh -c " +
      shell_quote("\"$0/probe\" && \"$1/probe\" && touch \"$0/made\" \"$1/made\" "
                  "&& test ! -e /tmp/kiv-keep-outer && echo fresh && ls -d \"$2/\"") +
      " " + shell_quote(tmp) + " " + link + " " + shell_quote(KIV_SOURCE_DIR) + " 2>&1");
  EXPECT_EQ(out, "run from " + tmp + "/probe\nrun from " + link + "/probe\n" +
                     // A fresh /tmp all the same, and the checkout is there too.
                     "fresh\n" + KIV_SOURCE_DIR + "/\n");
  // Writes went to the real folders, not to the inner sandbox's layers.
  EXPECT_EQ(sh("test -f " + shell_quote(tmp + "/made") + " && test -f " + var + "/made"), 0);
}

TEST_F(Sandbox, FoldersItCannotShowAreRefusedInOneSentence) {
  struct {
    const char *dir, *said;
  } cases[] = {
      {"/tmp",
       "sandbox: cannot keep /tmp visible: the sandbox lays its own /tmp there; use a folder below "
       "it or elsewhere\n"},
      {"/etc",
       "sandbox: cannot keep /etc visible: the sandbox lays its own /etc there; use a folder below "
       "it or elsewhere\n"},
      {"/",
       "sandbox: cannot keep / visible: the sandbox needs its own /etc, /var, /run and /tmp\n"},
      {"/proc/sys",
       "sandbox: cannot keep /proc/sys visible: the sandbox mounts its own /sys and /proc; use a "
       "folder elsewhere\n"},
  };
  for (const auto &c : cases) {
    std::string cmd = shell_quote(sandbox) + " --keep " + c.dir + " -- echo ran";
    EXPECT_EQ(sh_out(cmd + " 2>&1"), c.said) << c.dir;
    EXPECT_EQ(sh(cmd + " >/dev/null 2>&1"), 125) << c.dir;
  }
}

}  // namespace
}  // namespace kiv::test
