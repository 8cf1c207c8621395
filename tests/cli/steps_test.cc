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

}  // namespace
}  // namespace kiv::test
