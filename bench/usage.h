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

// The count at position i, from lo to hi, or `fallback` when there is none.
inline int bench_count_at(const bench_cli &cli, const std::vector<std::string> &args, size_t i,
                          long lo, long hi, int fallback) {
  return i < args.size() ? bench_count(cli, args[i], lo, hi) : fallback;
}

// The form "--calls N [WORD]" of a benchmark that then only repeats its
// call, for strace and callgrind: true when the arguments start with
// --calls, with N in *calls and whether WORD followed in *with_word.
inline bool bench_calls_form(const bench_cli &cli, const std::vector<std::string> &args,
                             const char *word, int *calls, bool *with_word) {
  if (args.empty() || args[0] != "--calls")
    return false;
  if (args.size() < 2)
    bench_bad_usage(cli, "no count for '--calls'");
  bench_at_most(cli, args, 3);
  *calls = bench_count(cli, args[1], 0, 1000000);
  if (args.size() == 3 && args[2] != word)
    bench_bad_usage(cli, "unexpected argument '" + args[2] + "'");
  *with_word = args.size() == 3;
  return true;
}

// The sizes of a measuring run, one count per argument from lo to hi;
// the options in `flags` are skipped (the caller reads them), --calls is
// refused here: it comes first or not at all.
inline std::vector<int> bench_sizes(const bench_cli &cli, const std::vector<std::string> &args,
                                    long lo, long hi,
                                    std::initializer_list<const char *> flags = {}) {
  std::vector<int> sizes;
  for (const std::string &a : args) {
    bool flag = false;
    for (const char *f : flags)
      flag = flag || a == f;
    if (flag)
      continue;
    if (a == "--calls")
      bench_bad_usage(cli, "'--calls' comes first");
    sizes.push_back(bench_count(cli, a, lo, hi));
  }
  return sizes;
}
