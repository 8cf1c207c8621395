// Debian's Prometheus server for the end-to-end tests: started on a Bus
// with a scrape configuration of its own, and asked through its HTTP API.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exporter_test.h"
#include "harness.h"

namespace kiv::test {

// Without the server the tests cannot run: ctest counts status 77 as a skip.
inline void require_prometheus() {
  if (sh("command -v prometheus >/dev/null && command -v promtool >/dev/null") != 0) {
    printf("skipped: Debian's prometheus is not installed (scripts/setup test installs it)\n");
    fflush(stdout);
    _exit(77);
  }
}

constexpr int prometheus_port = 9090;

// Scrapes each target (host:port) every second.
inline void start_prometheus(Bus &bus, const std::vector<std::string> &targets) {
  std::string cfg =
      "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      "scrape_configs:\n  - job_name: router\n    static_configs:\n      - targets:\n";
  for (const auto &t : targets)
    cfg += "          - '" + t + "'\n";
  write_file(bus.dir() + "/prometheus.yml", cfg);
  bus.start_daemon(
      "prometheus",
      {program_path("prometheus"), "--config.file=" + bus.dir() + "/prometheus.yml",
       "--storage.tsdb.path=" + bus.dir() + "/tsdb",
       "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port), "--log.level=warn"});
  for (int i = 0; i < 300; i++) {
    if (http_request("127.0.0.1", prometheus_port, "GET", "/-/ready").status == 200)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FAIL() << "Prometheus did not get ready within 30 s\n" << bus.logs();
}

inline std::string url_encode(const std::string &s) {
  std::string out;
  char hex[4];
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Series {
  std::map<std::string, std::string> labels;
  double value;
};

// An instant query; the series of its vector (none on any error).
inline std::vector<Series> promql(const std::string &expr) {
  HttpAnswer a =
      http_request("127.0.0.1", prometheus_port, "GET", "/api/v1/query?query=" + url_encode(expr));
  std::vector<Series> out;
  if (a.status != 200)
    return out;
  // Each item: {"metric":{"k":"v",...},"value":[TIME,"VALUE"]}. Label
  // values here hold no quotes.
  const std::string &b = a.body;
  for (size_t at = b.find("{\"metric\":{"); at != std::string::npos;
       at = b.find("{\"metric\":{", at)) {
    at += 11;
    size_t end = b.find('}', at);
    if (end == std::string::npos)
      break;
    Series s;
    for (size_t k = b.find('"', at); k < end; k = b.find('"', k)) {
      size_t k_end = b.find('"', k + 1), v = b.find('"', k_end + 1), v_end = b.find('"', v + 1);
      if (v_end == std::string::npos || v_end > end)
        break;
      s.labels[b.substr(k + 1, k_end - k - 1)] = b.substr(v + 1, v_end - v - 1);
      k = v_end + 1;
    }
    size_t value = b.find("\"value\":[", end);
    if (value == std::string::npos)
      break;
    size_t q = b.find('"', value + 9);
    if (q == std::string::npos)
      break;
    s.value = std::strtod(b.c_str() + q + 1, nullptr);
    out.push_back(s);
    at = q;
  }
  return out;
}

// The value of a query that gives one series; NAN otherwise.
inline double promql_one(const std::string &expr) {
  std::vector<Series> r = promql(expr);
  return r.size() == 1 ? r[0].value : NAN;
}

// Polls (timeout_s at most) until the query gives one series of value want.
inline bool promql_until(const std::string &expr, double want, int timeout_s = 20) {
  for (int i = 0; i < timeout_s * 10; i++) {
    if (promql_one(expr) == want)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace kiv::test
