// The ubus command against bus-peer: its output, stderr and exit status.
#include "bus_test.h"

namespace bus_test {
namespace {

// Arguments go to the shell as written, so each test quotes its own JSON and patterns; the helpers
// quote only the program path and the file names they make.
class Cli : public BusTest {
 protected:
  // stdout and stderr of `ubus -s <socket> <args>`, then "rc=<status>".
  std::string ubus(const std::string &args) {
    // The echo runs after the client whatever its outcome, so the exit status joins the compared
    // text and one string comparison checks both.
    return kiv::test::sh_out(kiv::test::shell_quote(kiv::test::paths::ubus()) + " -s " +
                             bus.socket() + " " + args + " 2>&1; echo rc=$?");
  }
  // The same with stdout and stderr apart: the client writes its replies
  // through stdio and its failure line to stderr, and the C library
  // decides when the buffered replies reach a pipe they would share.
  std::string ubus_apart(const std::string &args) {
    // The names are fixed, but each redirection truncates its file, so a later call in the same
    // test sees only its own output.
    const std::string out = bus.dir() + "/cli.out", err = bus.dir() + "/cli.err";
    int rc = kiv::test::sh(kiv::test::shell_quote(kiv::test::paths::ubus()) + " -s " +
                           bus.socket() + " " + args + " >" + kiv::test::shell_quote(out) + " 2>" +
                           kiv::test::shell_quote(err));
    return "stdout:\n" + kiv::test::sh_out("cat " + kiv::test::shell_quote(out)) + "stderr:\n" +
           kiv::test::sh_out("cat " + kiv::test::shell_quote(err)) + "rc=" + std::to_string(rc) +
           "\n";
  }
};

TEST_F(Cli, CallPrintsEachReplyAsTabIndentedJson) {
  start_peer("peer");
  EXPECT_EQ(ubus(R"(call peer echo '{"a":1,"b":{"c":[1,"x"]},"d":true}')"),
            "{\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": "
            "[\n\t\t\t1,\n\t\t\t\"x\"\n\t\t]\n\t},\n\t\"d\": true\n}\n"
            "rc=0\n");
  EXPECT_EQ(ubus(R"(call peer multi '{"n":2}')"), "{\n\t\"i\": 0\n}\n{\n\t\"i\": 1\n}\nrc=0\n");
  // The echo and multi calls above make 2; the count call does not include itself.
  EXPECT_EQ(ubus("call peer count"), "{\n\t\"calls\": 2\n}\nrc=0\n");
}

TEST_F(Cli, FailuresExitWithTheStatus) {
  start_peer("peer");
  // A failed call exits with the negated status cut to 8 bits: status 6 gives 256 - 6 = 250, a
  // timeout (7) gives 249. A failed object lookup exits with the plain status, 4. Bad JSON for an
  // absent object still gives 244, so the arguments are parsed before the lookup.
  struct Case {
    std::string args, out;
  } cases[] = {
      {R"(call peer fail '{"status":6}')",
       R"(Command failed: ubus call peer fail {"status":6} (Permission denied))"
       "\nrc=250\n"},
      {R"(call peer fail '{"status":4}')",
       R"(Command failed: ubus call peer fail {"status":4} (Not found))"
       "\nrc=252\n"},
      {"call peer nosuch", "Command failed: ubus call peer nosuch (Method not found)\nrc=253\n"},
      {"call absent echo", "Command failed: Not found\nrc=4\n"},
      {"-t 1 call peer never",
       "Command failed: ubus call peer never (Request timed out)\nrc=249\n"},
      {"call peer echo '{bad'",
       "Command failed: ubus call peer echo {bad (Parsing message data failed)\nrc=244\n"},
      {"call peer echo '[1]'",
       "Command failed: ubus call peer echo [1] (Parsing message data failed)\nrc=244\n"},
      {"call absent echo '{bad'",
       "Command failed: ubus call absent echo {bad (Parsing message data failed)\nrc=244\n"},
      {"list absent", "Command failed: Not found\nrc=4\n"},
  };
  // One shared pipe is enough here, since none of these cases prints a reply that could change
  // places with the failure line.
  for (const Case &c : cases)
    EXPECT_EQ(ubus(c.args), c.out) << c.args;
  // Replies come out even when the status is an error.
  EXPECT_EQ(ubus_apart(R"(call peer multi '{"n":1,"status":4}')"),
            "stdout:\n{\n\t\"i\": 0\n}\n"
            "stderr:\n"
            R"(Command failed: ubus call peer multi {"n":1,"status":4} (Not found))"
            "\nrc=252\n");
  // No socket exists at this path, and the failed connection ends as -1, seen as 255. The helpers
  // cannot be used because they pass the live socket.
  EXPECT_EQ(kiv::test::sh(kiv::test::shell_quote(kiv::test::paths::ubus()) + " -s " + bus.dir() +
                          "/none.sock list 2>/dev/null"),
            255);
}

TEST_F(Cli, ListShowsPathsAndWithVerboseTheSignatures) {
  // Started in reverse, so the sorted list below cannot be mere registration order.
  start_peer("b.peer");
  start_peer("a.peer");
  EXPECT_EQ(ubus("list"), "a.peer\nb.peer\nrc=0\n");
  // The quotes keep the shell from expanding the pattern, which the client must receive intact.
  EXPECT_EQ(ubus("list 'b.*'"), "b.peer\nrc=0\n");
  char id[16];
  snprintf(id, sizeof(id), "%08x", id_of("a.peer"));
  std::string verbose = ubus("list -v a.peer");
  std::string want = std::string("'a.peer' @") + id + "\n\t\"echo\":{}\n";
  EXPECT_EQ(verbose.substr(0, want.size()), want);
  EXPECT_NE(
      verbose.find(
          "\t\"typed\":{\"name\":\"String\",\"count\":\"Integer\",\"on\":\"Boolean\","
          "\"list\":\"Array\",\"opts\":\"Table\",\"ratio\":\"(unknown)\",\"total\":\"(unknown)\","
          "\"any\":\"(unknown)\"}\n"),
      std::string::npos)
      << verbose;
  // The helper's last line has at least five characters, so this substr cannot start before the
  // text.
  EXPECT_EQ(verbose.substr(verbose.size() - 5), "rc=0\n");
}

}  // namespace
}  // namespace bus_test
