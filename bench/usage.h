// The command line of a benchmark, with the habits of every program here:
// -h and --help print the usage on stdout and exit 0; a wrong option or
// argument is named in one line on stderr, the usage follows, status 2.
// Each benchmark takes its command line before anything else, so that
// asking for help never needs the sandbox or starts a measurement.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

struct bench_cli {
  const char *name;   // the program's name, which starts each error line
  const char *usage;  // "usage: NAME ...\n", then what it measures
};

[[noreturn]] inline void bench_bad_usage(const bench_cli &cli, const std::string &what) {
  fprintf(stderr, "%s: %s\n%s", cli.name, what.c_str(), cli.usage);
  exit(2);
}

// The arguments in order, once -h/--help has been answered and every
// option outside `options` refused.
inline std::vector<std::string> bench_args(const bench_cli &cli, int argc, char **argv,
                                           std::initializer_list<const char *> options = {}) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      fputs(cli.usage, stdout);
      exit(0);
    }
    args.push_back(argv[i]);
  }
  for (const std::string &a : args) {
    if (a.size() < 2 || a[0] != '-')
      continue;
    bool known = false;
    for (const char *o : options)
      known = known || a == o;
    if (!known)
      bench_bad_usage(cli, "unknown option '" + a + "'");
  }
  return args;
}

// A count on the command line: decimal digits only, from lo to hi.
inline int bench_count(const bench_cli &cli, const std::string &text, long lo, long hi) {
  const char *s = text.c_str();
  char *end = nullptr;
  bool digits = *s >= '0' && *s <= '9';
  long v = digits ? strtol(s, &end, 10) : 0;
  if (!digits || *end != '\0' || v < lo || v > hi)
    bench_bad_usage(
        cli, "bad count '" + text + "' (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
  return static_cast<int>(v);
}

// Refuses arguments beyond the first `max`.
inline void bench_at_most(const bench_cli &cli, const std::vector<std::string> &args, size_t max) {
  if (args.size() > max)
    bench_bad_usage(cli, "unexpected argument '" + args[max] + "'");
}
