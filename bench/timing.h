// Timing for the benchmarks: one clock, and the best or the median of
// repeated runs.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

// The monotonic clock in microseconds.
inline double bench_now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Milliseconds since start, a bench_now_us() reading.
inline double bench_ms_since(double start_us) {
  return (bench_now_us() - start_us) / 1e3;
}

// One run of f, in microseconds.
template <typename F>
double bench_run_us(F &&f) {
  double start = bench_now_us();
  f();
  return bench_now_us() - start;
}

// The times of n runs of f, in milliseconds, sorted.
template <typename F>
std::vector<double> bench_runs_ms(int n, F &&f) {
  std::vector<double> t;
  for (int i = 0; i < n; i++)
    t.push_back(bench_run_us(f) / 1e3);
  std::sort(t.begin(), t.end());
  return t;
}

// The best of n runs: the machine's other load only ever adds time.
template <typename F>
double bench_best_ms(int n, F &&f) {
  return bench_runs_ms(n, f).front();
}

// The median of n runs.
template <typename F>
double bench_median_ms(int n, F &&f) {
  std::vector<double> t = bench_runs_ms(n, f);
  return t[t.size() / 2];
}

// Mean, median and 99th percentile of samples in any unit.
struct bench_stats {
  double mean, median, p99;
};

inline bench_stats bench_summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v)
    sum += x;
  return {sum / static_cast<double>(v.size()), v[v.size() / 2], v[v.size() * 99 / 100]};
}
