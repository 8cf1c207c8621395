// The progress line of scripts/steps.sh: the figure of a build only
// rises, whatever order make and ninja print their counts in, and lines
// of other programs that look alike do not count.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

std::string percent_of(const std::string &log) {
  const std::string steps = std::string(KIV_SOURCE_DIR) + "/scripts/steps.sh";
  return sh_out("printf '%s' " + shell_quote(log) +
                " | bash -c '. \"$0\" && step_percent /dev/stdin' " + shell_quote(steps));
}

TEST(StepPercent, OnlyRisesOverTheWholeBuild) {
  struct {
    const char *name, *log, *figure;
  } cases[] = {
      {"before the first figure", "-- Configuring done\n-- Generating done\n", ""},
      {"make, one target",
       "[  5%] Building C object a.o\n[ 40%] Building C object b.o\n[ 42%] Linking C x\n", "42%\n"},
      {"make's parallel jobs out of order", "[ 12%] Building C object a.o\n[ 11%] Built target b\n",
       "12%\n"},
      {"make starts again for a second target",
       "[ 90%] Building CXX object p.o\n[100%] Built target kiv-rpc\n[ 40%] Built target ubox\n"
       "[ 75%] Linking C executable ubusd\n",
       "100%\n"},
      {"make's first line", "[  0%] Built target x\n", "0%\n"},
      {"ninja, done of the whole build",
       "[3/292] Building CXX object a.o\n[146/292] Linking CXX executable x\n", "50%\n"},
      {"test output after the build",
       "[146/292] Linking CXX executable x\n[==========] Running 3 tests\n[ RUN      ] A.B\n"
       "  1/74 Test  #1: harness_render ...   Passed\n",
       "50%\n"},
      {"a figure inside a line", "note: [ 99%] is not at the start\n", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(percent_of(c.log), c.figure) << c.name;
}

// The summary's lines on skipped tests: each skipped test of ctest's
// summary with the line of its output that says why, from ctest's own
// log of every test's output.
TEST(CtestSkipped, NamesEachSkippedTestWithItsReason) {
  // In the test's own build folder, where ctest runs it.
  const std::string d = "ctest_skipped_case";
  remove_path(d);
  write_file(d + "/ctest.log",
             "96% tests passed, 0 tests failed out of 3\n\n"
             "The following tests did not run:\n"
             "\t 78 - web_browser (Skipped)\n"
             "\t 80 - exporter_fleet (Skipped)\n");
  write_file(d + "/Testing/Temporary/LastTest.log",
             "1/3 Testing: web_browser\n1/3 Test: web_browser\nCommand: x\nOutput:\n"
             "----------------------------------------------------------\n"
             "SKIPPED: the browser test needs chromium; run scripts/setup-web\n"
             "<end of output>\nTest time =   0.01 sec\n"
             "----------------------------------------------------------\nTest Passed.\n"
             "2/3 Testing: cli_usage\n2/3 Test: cli_usage\nOutput:\n"
             "----------------------------------------------------------\n"
             "a line that says skipped, of a test that ran\n<end of output>\n"
             "3/3 Testing: exporter_fleet\n3/3 Test: exporter_fleet\nOutput:\n"
             "----------------------------------------------------------\n"
             "[==========] Running 1 test\n"
             "skipped: Debian's prometheus is not installed\n<end of output>\n");
  const std::string steps = std::string(KIV_SOURCE_DIR) + "/scripts/steps.sh";
  EXPECT_EQ(sh_out("bash -c '. \"$0\" && ctest_skipped \"$1\" \"$1/ctest.log\"' " +
                   shell_quote(steps) + " " + shell_quote(d)),
            "  skipped web_browser: the browser test needs chromium; run scripts/setup-web\n"
            "  skipped exporter_fleet: Debian's prometheus is not installed\n");
  remove_path(d);
}

}  // namespace
}  // namespace kiv::test
